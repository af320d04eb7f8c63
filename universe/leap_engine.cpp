#include "universe/leap_engine.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelk {

namespace {

constexpr uint32_t None = 0;
constexpr int LeafLevel = 3;    // a leaf holds 8 x 8 cells, one byte a row, bit x of row y at y * 8 + x
constexpr int BaseLevel = 4;    // 16 x 16 cells, stepped cell-wise by up to 4 generations
constexpr int TorusLevel = 32;  // the whole plane, which closes on itself
constexpr int MaxLog = 31;      // the largest leap: the node of 2 x 2 tori stepped in full
constexpr uint32_t Unset = 0xFFFFFFFFu;
constexpr uint32_t FreeLevel = 0xFF;
constexpr uint32_t ChunkBits = 16;
constexpr uint32_t ChunkSize = 1u << ChunkBits;

// What a leap gives within one quadrant of its result square: the extent (relative to the
// quadrant) of every cell alive at any generation of the leap, and upper bounds of the records
// that lie in the quadrant, |D(U)| there, U the cells alive at a generation or the one before
// (counted exactly where the cells beside the quadrant are known). A bound is the most over some
// of the leap's generations, so that the bounds of the quadrants of a partition add up to a
// bound of the records at those generations. The generations are the even or the odd ones
// (counted from the start of the leap) of each of TimeSlots equal parts of the leap: the records
// of gliders and most oscillators swing from one generation to the next, and ships cross from
// one quadrant to the next, and a quadrant's most over a longer time would add every quadrant's
// own worst generation.
constexpr int TimeSlots = 4;
constexpr int Bounds = 2 * TimeSlots;  // index 2 * slot + parity

struct Quad {
  uint32_t x0, y0, x1, y1;  // empty while x0 > x1
  uint32_t records[Bounds];
};

struct Meta {
  Quad q[4];      // NW, NE, SW, SE
  uint32_t both;  // the cells of the result square alive at the last generation or the one before
};

// A square of cells of the torus: a node of level < TorusLevel at (x, y) of the torus, or the
// whole torus at (0, 0).
struct Window {
  uint32_t node;
  int level;
  uint32_t x, y;
};

// One leap: the torus after it, what it gives per quadrant of its result square (whose NW
// corner is at (x, y) of the torus, each quadrant half cells wide) and the cells alive at its
// last generation or the one before.
struct Leapt {
  uint32_t next;
  Meta meta;
  Window both;
  uint32_t x, y, half;
};

// The live cells' extent in torus coordinates; empty while x0 > x1.
struct Box {
  uint64_t x0 = ~uint64_t(0), y0 = ~uint64_t(0), x1 = 0, y1 = 0;
};

// The same facts in under half the bytes where they fit: extents below 255 and bounds below 2^16,
// as in every result of a node of level 9 or less (quadrants of 64 cells; a quadrant's bounds
// are at most 36 at level 4 and four times as many a level up). Most results are of such nodes;
// any that does not fit keeps the whole form. An empty extent is kept as 255 to 0.
struct SmallQuad {
  uint8_t x0, y0, x1, y1;
  uint16_t records[Bounds];
};

struct SmallMeta {
  SmallQuad q[4];
  uint32_t both;  // the free list's link while unused
};

constexpr uint32_t SmallTag = 0x80000000u;  // in the index of a SmallMeta

constexpr Quad EmptyQuad{Unset, Unset, 0, 0, {}};
constexpr Meta EmptyMeta{{EmptyQuad, EmptyQuad, EmptyQuad, EmptyQuad}, 0};

// Without a population-count instruction in the baseline of every build, the library's call is
// slower than these few operations.
inline uint32_t Count(uint32_t v) {
  v = v - ((v >> 1) & 0x55555555u);
  v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
  return (((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24;
}

// The node table is open addressing with each node's hash beside its index, so that a probe
// reads a node only when the hashes agree; it is kept at most three quarters full.
struct Slot {
  uint32_t hash;
  uint32_t node;
};

// How many bits of each nibble of v are set, in that nibble.
inline uint64_t NibbleCounts(uint64_t v) {
  v = v - ((v >> 1) & 0x5555555555555555ull);
  return (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
}

// The bound that generation t (1 .. steps) of a base step of steps generations falls in.
constexpr int BoundAt(int t, int steps) { return 2 * ((t - 1) * TimeSlots / steps) + (t & 1); }

// Sixteen rows of sixteen cells as two vectors of eight rows (0 to 7, 8 to 15), a row a lane.
using Lanes16 = uint16_t __attribute__((vector_size(16)));
using Bytes16 = uint8_t __attribute__((vector_size(16)));
struct Square {
  Lanes16 a, b;
};

inline Square operator|(Square l, Square r) { return {l.a | r.a, l.b | r.b}; }
inline Square operator&(Square l, Square r) { return {l.a & r.a, l.b & r.b}; }
inline Square operator^(Square l, Square r) { return {l.a ^ r.a, l.b ^ r.b}; }
inline Square operator~(Square l) { return {~l.a, ~l.b}; }
inline Square operator<<(Square l, int k) { return {Lanes16(l.a << k), Lanes16(l.b << k)}; }
inline Square operator>>(Square l, int k) { return {Lanes16(l.a >> k), Lanes16(l.b >> k)}; }

// Row y given row y - 1 (row 0 an empty one), and row y + 1 (row 15 an empty one): shifts of
// whole registers where there are such, which a general shuffle is not compiled to.
#if defined(__SSE2__)
inline Square Above(Square s) {
  const __m128i a = __m128i(s.a), b = __m128i(s.b);
  return {Lanes16(_mm_slli_si128(a, 2)), Lanes16(_mm_or_si128(_mm_slli_si128(b, 2), _mm_srli_si128(a, 14)))};
}
inline Square Below(Square s) {
  const __m128i a = __m128i(s.a), b = __m128i(s.b);
  return {Lanes16(_mm_or_si128(_mm_srli_si128(a, 2), _mm_slli_si128(b, 14))), Lanes16(_mm_srli_si128(b, 2))};
}
#else
inline Square Above(Square s) {
  const Lanes16 z = {};
  return {__builtin_shufflevector(z, s.a, 0, 8, 9, 10, 11, 12, 13, 14),
          __builtin_shufflevector(s.a, s.b, 7, 8, 9, 10, 11, 12, 13, 14)};
}
inline Square Below(Square s) {
  const Lanes16 z = {};
  return {__builtin_shufflevector(s.a, s.b, 1, 2, 3, 4, 5, 6, 7, 8),
          __builtin_shufflevector(s.b, z, 1, 2, 3, 4, 5, 6, 7, 8)};
}
#endif

// The next generation of all sixteen rows at once; the cells within t of the edge after t
// generations are not exact. Each row's cells and their two neighbours in the row are summed once,
// as two bit planes; a cell's 3 x 3 sum is then three of those added, and it lives on a sum of 3,
// or of 4 with itself.
inline Square Generation(Square r) {
  const Square l = r << 1, c = r >> 1, lr = l ^ r;
  const Square h0 = lr ^ c, h1 = (l & r) | (c & lr);
  const Square a0 = Above(h0), c0 = Below(h0), ab0 = a0 ^ h0;
  const Square s0 = ab0 ^ c0, k0 = (a0 & h0) | (c0 & ab0);
  const Square a1 = Above(h1), c1 = Below(h1), ab1 = a1 ^ h1;
  const Square u = ab1 ^ c1, v = (a1 & h1) | (c1 & ab1);
  const Square s1 = u ^ k0, w = u & k0;
  const Square s2 = v ^ w, s3 = v & w;
  return ~s3 & ((s0 & s1 & ~s2) | (r & ~s0 & ~s1 & s2));
}

// The cells within one cell of those of ring (the result square and the ring around it), which
// every square beside the result square knows of too.
inline Square Heard(Square cells, Square ring) {
  const Square x = cells & ring, rows = Above(x) | x | Below(x);
  return rows | (rows << 1) | (rows >> 1);
}

// Columns 4 to 11 of rows 4 to 11, a byte a row: the cells of a leaf.
inline uint64_t CentreBits(Square s) {
  const Lanes16 mid = {0xFF0, 0xFF0, 0xFF0, 0xFF0, 0xFF0, 0xFF0, 0xFF0, 0xFF0};
  uint64_t bits;
#if defined(__SSE2__)
  const __m128i bytes = _mm_packus_epi16(__m128i((s.a & mid) >> 4), __m128i((s.b & mid) >> 4));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(&bits), _mm_srli_si128(bytes, 4));
#else
  const Bytes16 a = Bytes16((s.a & mid) >> 4), b = Bytes16((s.b & mid) >> 4);
  const Bytes16 bytes = __builtin_shufflevector(a, b, 8, 10, 12, 14, 16, 18, 20, 22, 0, 0, 0, 0, 0, 0, 0, 0);
  std::memcpy(&bits, &bytes, sizeof bits);
#endif
  return bits;
}

inline Square Load(const uint32_t* rows) {
  uint16_t r[16];
  for (int y = 0; y < 16; ++y) r[y] = uint16_t(rows[y]);
  Square s;
  std::memcpy(&s.a, r, sizeof s.a);
  std::memcpy(&s.b, r + 8, sizeof s.b);
  return s;
}

inline void Store(Square s, uint32_t* rows) {
  uint16_t r[16];
  std::memcpy(r, &s.a, sizeof s.a);
  std::memcpy(r + 8, &s.b, sizeof s.b);
  for (int y = 0; y < 16; ++y) rows[y] = r[y];
}

// A level-4 node's rows 2^log generations on (rows 4 to 11 hold the result square), the cells of
// its last generation and the one before in last, and what the leap gives per quadrant of the
// result square. Every row is stepped; after t generations those within t of the edge are not
// exact and are not read.
//
// Within three generations the cells one beyond the result square are known too, so each
// quadrant's share of the records is counted exactly. At the fourth those beyond are not (they
// belong to the neighbouring squares, stepped to the same generation); each quadrant counts
// instead the records its own cells reach beyond the square, so that a record next to the
// square's edge is counted by one side or the other, less those the neighbouring squares count
// themselves (Heard). A quadrant is four cells of four rows, so its counts go by nibbles, the
// four quadrants' shares within the square together in one word.
void StepRows(const uint32_t* rows, int log, SmallQuad* q, uint32_t* result, uint32_t* last) {
  // Rows and columns 3 to 12, and 4 to 11.
  constexpr uint16_t R = 0x1FF8, C = 0x0FF0;
  const Square ring{{0, 0, 0, R, R, R, R, R}, {R, R, R, R, R, 0, 0, 0}};
  const Square centre{{0, 0, 0, 0, C, C, C, C}, {C, C, C, C, 0, 0, 0, 0}};
  Square prev = Load(rows), before{}, seen{};
  const int steps = 1 << log;
  uint16_t most[4][Bounds] = {};
  for (int t = 1; t <= steps; ++t) {
    const Square cur = Generation(prev);
    // Within three generations the cells one beyond the result square are known too.
    const Square both = (prev & ring) | (cur & (t <= 3 ? ring : centre));
    // The records of rows and columns 4 to 11, a byte a row: each quadrant is four nibbles.
    const Square rowsNear = Above(both) | both | Below(both);
    const uint64_t near = CentreBits(rowsNear | (rowsNear << 1) | (rowsNear >> 1));
    seen = seen | cur;
    const uint64_t v = NibbleCounts(near);
    const uint64_t west = v & 0x0F0F0F0F0F0F0F0Full, east = (v >> 4) & 0x0F0F0F0F0F0F0F0Full;
    uint32_t share[4] = {(uint32_t(west) * 0x01010101u) >> 24, (uint32_t(east) * 0x01010101u) >> 24,
                         (uint32_t(west >> 32) * 0x01010101u) >> 24, (uint32_t(east >> 32) * 0x01010101u) >> 24};
    if (t == 4) {
      uint32_t c32[16], heard[16];
      Store(cur, c32);
      Store(Heard(prev, ring), heard);
      for (int p = 0; p < 4; ++p) {
        const int y0 = 4 + 4 * (p >> 1), shift = 4 + 4 * (p & 1);
        // The rows of the quadrant's cells, widened by one row up and down and one column either
        // side, a byte a row from row y0 - 1; only the outer of those rows lies wholly beyond the
        // square, within it only the column beside the quadrant.
        uint64_t cells = 0, known = 0;
        for (int i = 0; i < 4; ++i) cells |= uint64_t((c32[y0 + i] >> shift) & 0xFu) << (8 * i);
        for (int i = 0; i < 6; ++i) known |= uint64_t((heard[y0 - 1 + i] >> (shift - 1)) & 0x3Fu) << (8 * i);
        const uint64_t rows = cells | cells << 8 | cells << 16;
        const int edge = (p & 1) ? 5 : 0;
        const int outer = (p >> 1) ? 5 : 0;
        const uint64_t beyond = ((0x010101010101ull << edge) & ~(uint64_t(0xFF) << (8 * outer))) |
                                uint64_t(0x3F) << (8 * outer);
        uint64_t v = NibbleCounts((rows | rows << 1 | rows << 2) & ~known & beyond);
        v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
        share[p] += uint32_t((v * 0x0101010101010101ull) >> 56);
      }
    }
    const int slot = BoundAt(t, steps);
    for (int p = 0; p < 4; ++p) most[p][slot] = uint16_t(std::max<uint32_t>(most[p][slot], share[p]));
    before = prev;
    prev = cur;
  }
  // The extents of the cells seen, from the leaf-shaped centre: byte y - 4 is row y.
  const uint64_t cells = CentreBits(seen);
  for (int p = 0; p < 4; ++p) {
    const uint64_t part = (cells >> (32 * (p >> 1) + 4 * (p & 1))) & 0x0F0F0F0Full;
    SmallQuad& to = q[p];
    std::copy(most[p], most[p] + Bounds, to.records);
    if (part) {
      uint32_t columns = uint32_t(part | part >> 8 | part >> 16 | part >> 24) & 0xFu;
      to.x0 = uint8_t(std::countr_zero(columns));
      to.x1 = uint8_t(31 - std::countl_zero(columns));
      to.y0 = uint8_t(std::countr_zero(part) >> 3);
      to.y1 = uint8_t((63 - std::countl_zero(part)) >> 3);
    } else {
      to.x0 = to.y0 = 0xFF;
      to.x1 = to.y1 = 0;
    }
  }
  Store(prev, result);
  Store(prev | before, last);
}

uint32_t Byte(uint64_t bits, int row) { return uint32_t(bits >> (row * 8)) & 0xFFu; }

// Bit i of v moved to bit 2i.
constexpr uint64_t Spread(uint32_t v) {
  uint64_t x = v;
  x = (x | x << 16) & 0x0000FFFF0000FFFFull;
  x = (x | x << 8) & 0x00FF00FF00FF00FFull;
  x = (x | x << 4) & 0x0F0F0F0F0F0F0F0Full;
  x = (x | x << 2) & 0x3333333333333333ull;
  return (x | x << 1) & 0x5555555555555555ull;
}

// Leaves as (place, cells): the place interleaves the bits of the leaf's coordinates (y above
// x), so that sorting puts every node's leaves in one run, in the order of a node's children.
using Leaves = std::vector<std::pair<uint64_t, uint64_t>>;

// A cell's leaf place and, below it, its bit in the leaf: one word to sort.
uint64_t CellOrder(CellKey c) {
  const uint32_t rx = uint32_t(c.x) ^ 0x80000000u, ry = uint32_t(c.y) ^ 0x80000000u;
  return (Spread(rx >> LeafLevel) | Spread(ry >> LeafLevel) << 1) << 6 | ((ry & 7) * 8 + (rx & 7));
}

// Sorts words by their bytes from the lowest up, each byte a pass; the bytes every word shares
// (the high ones of cells that lie together) take none.
void SortWords(std::vector<uint64_t>& words) {
  if (words.size() < 1024) {
    std::sort(words.begin(), words.end());
    return;
  }
  uint64_t all = ~uint64_t(0), any = 0;
  for (const uint64_t w : words) {
    all &= w;
    any |= w;
  }
  const uint64_t differ = all ^ any;
  std::vector<uint64_t> spare;
  try {
    spare.resize(words.size());
  } catch (const std::bad_alloc&) {
    // The sort in place needs no more memory.
    std::sort(words.begin(), words.end());
    return;
  }
  uint64_t* from = words.data();
  uint64_t* to = spare.data();
  const std::size_t n = words.size();
  for (int shift = 0; shift < 64; shift += 8) {
    if (((differ >> shift) & 0xFF) == 0) continue;
    std::size_t start[256] = {};
    for (std::size_t i = 0; i < n; ++i) ++start[(from[i] >> shift) & 0xFF];
    std::size_t sum = 0;
    for (std::size_t& s : start) sum += std::exchange(s, sum);
    for (std::size_t i = 0; i < n; ++i) to[start[(from[i] >> shift) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from != words.data()) std::copy(from, from + n, words.data());
}

// The leaves of cells given by CellOrder, sorted by place; order is sorted on the way.
Leaves SortedLeaves(std::vector<uint64_t>& order) {
  SortWords(order);
  Leaves leaves;
  for (const uint64_t o : order) {
    const uint64_t place = o >> 6, bit = uint64_t(1) << (o & 63);
    if (!leaves.empty() && leaves.back().first == place) {
      leaves.back().second |= bit;
    } else {
      leaves.emplace_back(place, bit);
    }
  }
  return leaves;
}

// A set of cells in one open-addressed table (linear probing, deletion by shifting back): a load
// puts every cell and record into these, and emptying a node-based set of millions of cells cost
// more than the leap that followed. One key is the empty slot's mark and is held aside.
class CellSet {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }

  bool count(CellKey key) const {
    const uint64_t k = Pack(key);
    if (k == Empty) return holdsEmpty_;
    if (slots_.empty()) return false;
    for (std::size_t at = Home(k);; at = (at + 1) & mask_) {
      if (slots_[at] == k) return true;
      if (slots_[at] == Empty) return false;
    }
  }

  // True when the key was not there. Growing may throw, and then nothing has changed.
  bool insert(CellKey key) {
    const uint64_t k = Pack(key);
    if (k == Empty) {
      if (holdsEmpty_) return false;
      holdsEmpty_ = true;
      ++size_;
      return true;
    }
    if (2 * (size_ + 1) > slots_.size()) Grow();
    std::size_t at = Home(k);
    for (; slots_[at] != Empty; at = (at + 1) & mask_) {
      if (slots_[at] == k) return false;
    }
    slots_[at] = k;
    ++size_;
    return true;
  }

  bool erase(CellKey key) {
    const uint64_t k = Pack(key);
    if (k == Empty) {
      if (!holdsEmpty_) return false;
      holdsEmpty_ = false;
      --size_;
      return true;
    }
    if (slots_.empty()) return false;
    std::size_t at = Home(k);
    for (; slots_[at] != k; at = (at + 1) & mask_) {
      if (slots_[at] == Empty) return false;
    }
    // Later keys of the run move back into the gap unless their home lies after it.
    for (std::size_t next = (at + 1) & mask_; slots_[next] != Empty; next = (next + 1) & mask_) {
      const std::size_t home = Home(slots_[next]);
      if (((next - home) & mask_) >= ((next - at) & mask_)) {
        slots_[at] = slots_[next];
        at = next;
      }
    }
    slots_[at] = Empty;
    --size_;
    return true;
  }

  void clear() {
    std::vector<uint64_t>().swap(slots_);
    mask_ = 0;
    size_ = 0;
    holdsEmpty_ = false;
  }

  template <class F>
  void ForEach(F&& f) const {
    for (const uint64_t k : slots_) {
      if (k != Empty) f(Unpack(k));
    }
    if (holdsEmpty_) f(Unpack(Empty));
  }

 private:
  static constexpr uint64_t Empty = ~uint64_t(0);
  static uint64_t Pack(CellKey key) { return uint64_t(uint32_t(key.x)) | uint64_t(uint32_t(key.y)) << 32; }
  static CellKey Unpack(uint64_t k) { return CellKey{int32_t(uint32_t(k)), int32_t(uint32_t(k >> 32))}; }
  std::size_t Home(uint64_t k) const { return std::size_t((k * 0x9E3779B97F4A7C15ull) >> 32) & mask_; }

  void Grow() {
    std::vector<uint64_t> bigger(slots_.empty() ? 64 : 2 * slots_.size(), Empty);
    const std::size_t mask = bigger.size() - 1;
    for (const uint64_t k : slots_) {
      if (k == Empty) continue;
      std::size_t at = std::size_t((k * 0x9E3779B97F4A7C15ull) >> 32) & mask;
      while (bigger[at] != Empty) at = (at + 1) & mask;
      bigger[at] = k;
    }
    slots_.swap(bigger);
    mask_ = mask;
  }

  std::vector<uint64_t> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
  bool holdsEmpty_ = false;
};

}  // namespace

class LeapEngine::Tree {
 public:
  // Half a cache line, what a lookup and a memoised step read; the rarer facts of a node are
  // kept aside in Extra.
  struct alignas(32) Node {
    uint32_t c[4];  // children NW, NE, SW, SE; a leaf keeps its cells in c[0] (rows 0-3) and c[1]; the free list's link
    uint32_t pop;
    uint32_t result;  // the centre 2^(level-2) generations on
    uint32_t meta;
    uint8_t level;
    uint8_t mark;
    uint8_t hasExtra;  // an entry of extras_ may exist
    uint8_t spare;
  };
  static_assert(sizeof(Node) == 32);

  // What only the top levels of a leap shorter than a node's own, and the record counts at the
  // end of a call, need: kept for the nodes that have it, until the next collection.
  struct Extra {
    uint32_t node;      // None for a free entry
    uint32_t part;      // the centre 2^partLog generations on, partLog < level - 2, or None
    uint32_t partMeta;
    uint32_t dcount;    // |D(cells) ∩ centre square|, or Unset
    uint32_t partLog;
  };

  // Thrown when the cache reaches its budget inside a leap: the leap is given up, the cache
  // collected and the leap tried again.
  struct CacheFull {};

  explicit Tree(Universe& universe) : u_(universe) {
    // The table of nodes counts too, so this is about all the memory the cache takes.
    budget_ = sizeof(void*) == 4 ? std::size_t(400) << 20 : std::size_t(480) << 20;
    Reset();
  }

  Universe& u_;
  std::vector<std::unique_ptr<Node[]>> chunks_;
  uint32_t used_ = 1;  // indices below are in use or free; 0 is None
  uint32_t free_ = None;
  uint32_t liveNodes_ = 0;
  std::vector<Slot> slots_;
  std::vector<Extra> extras_;
  uint32_t liveExtras_ = 0;
  std::vector<std::unique_ptr<Meta[]>> metaChunks_;
  uint32_t metaUsed_ = 1;
  uint32_t metaFree_ = None;
  uint32_t liveMetas_ = 0;
  std::vector<std::unique_ptr<SmallMeta[]>> smallChunks_;
  uint32_t smallUsed_ = 1;
  uint32_t smallFree_ = None;
  uint32_t liveSmall_ = 0;
  uint32_t empty_[TorusLevel + 2] = {};
  std::size_t budget_;
  std::size_t kept_ = 0;  // the cache's bytes after the last collection between leaps
  bool guarded_ = false;  // inside a leap, where the budget is enforced

  uint32_t torus_ = None;  // the live cells, before the edits in flips_
  uint32_t seeds_ = None;  // L[g-1] + L[g], or L alone after a refused generation or a load
  uint32_t frameBase_ = None;
  Window lastBoth_{None, TorusLevel, 0, 0};  // the last two generations of the last leap, within a Step call
  CellSet flips_;      // cells edited to the other state than torus_ has
  CellSet editSeeds_;  // births by edits since the last generation
  CellSet extra_;      // records of editSeeds_ outside D(seeds_)
  int leapLog_ = 0;
  bool limited_ = false;  // the limit has shortened the leaps (ShortenLeaps)
  struct {
    uint32_t from = None;
    int log = 0;
    Leapt leapt;
  } lastLeap_;  // a still life or a cycle leaps from the same torus again; forgotten when collected
  struct LeafEntry {
    uint32_t root = None, lx = 0, ly = 0;
    uint64_t bits = 0;
  };
  mutable LeafEntry leaves_[128];  // see CachedLeaf; forgotten when collected
  uint32_t boxOf_ = None;  // the torus whose cells lie within box_; forgotten when collected
  // A torus whose next generation is itself, and its records: every call from it only counts its
  // generations. Forgotten when collected.
  uint32_t still_ = None;
  int32_t stillRecords_ = 0;
  Box box_;
  uint32_t fromOf_ = None;  // the same for the torus the last leap started from
  Box fromBox_;
  // Near the record limit a leap refused for its bound is not tried again at once: the records
  // mostly keep rising there, so each refusal doubles the leaps of half the length made first.
  uint32_t growAfter_ = 1;
  uint32_t sinceRefused_ = 0;
  std::vector<uint32_t> history_;  // the tori after the last leaps of 2^historyLog_, within this call
  int historyLog_ = -1;
  uint64_t lookups_ = 0, hits_ = 0;
  double hitRate_ = 0.0;

  Node& N(uint32_t i) { return chunks_[i >> ChunkBits][i & (ChunkSize - 1)]; }
  const Node& N(uint32_t i) const { return chunks_[i >> ChunkBits][i & (ChunkSize - 1)]; }
  const Meta& M(uint32_t i) const { return i ? metaChunks_[i >> ChunkBits][i & (ChunkSize - 1)] : EmptyMeta; }
  Meta& MutableMeta(uint32_t i) { return metaChunks_[i >> ChunkBits][i & (ChunkSize - 1)]; }
  SmallMeta& Small(uint32_t i) const {
    i &= ~SmallTag;
    return smallChunks_[i >> ChunkBits][i & (ChunkSize - 1)];
  }

  // Quadrant p of a result's facts, in the whole form.
  Quad QuadOf(uint32_t m, int p) const {
    if (!(m & SmallTag)) return M(m).q[p];
    const SmallQuad& from = Small(m).q[p];
    Quad q;
    q.x0 = from.x0 == 0xFF ? Unset : from.x0;
    q.y0 = from.y0 == 0xFF ? Unset : from.y0;
    q.x1 = from.x1;
    q.y1 = from.y1;
    for (int k = 0; k < Bounds; ++k) q.records[k] = from.records[k];
    return q;
  }

  Meta MetaOf(uint32_t m) const {
    if (!(m & SmallTag)) return M(m);
    Meta meta;
    for (int p = 0; p < 4; ++p) meta.q[p] = QuadOf(m, p);
    meta.both = Small(m).both;
    return meta;
  }

  // The cells of a result square alive at the last generation or the one before; m is not None.
  uint32_t BothOf(uint32_t m) const { return m & SmallTag ? Small(m).both : M(m).both; }

  static bool FitsSmall(const Meta& m) {
    for (const Quad& q : m.q) {
      if (q.x0 <= q.x1 && (q.x1 >= 0xFF || q.y1 >= 0xFF)) return false;
      for (uint32_t r : q.records) {
        if (r > 0xFFFF) return false;
      }
    }
    return true;
  }
  static uint64_t LeafBits(const Node& n) { return n.c[0] | uint64_t(n.c[1]) << 32; }

  std::size_t Bytes() const {
    return std::size_t(liveNodes_) * sizeof(Node) + std::size_t(liveMetas_) * sizeof(Meta) +
           std::size_t(liveSmall_) * sizeof(SmallMeta) +
           extras_.size() * sizeof(Extra) + slots_.size() * sizeof(Slot);
  }

  static uint32_t ExtraHash(uint32_t n) { return uint32_t((uint64_t(n) * 0x9E3779B97F4A7C15ull) >> 32); }

  const Extra* FindExtra(uint32_t n) const {
    if (!N(n).hasExtra) return nullptr;
    const uint32_t mask = uint32_t(extras_.size() - 1);
    for (uint32_t at = ExtraHash(n) & mask;; at = (at + 1) & mask) {
      if (extras_[at].node == n) return &extras_[at];
      if (extras_[at].node == None) return nullptr;
    }
  }

  Extra& GetExtra(uint32_t n) {
    if (N(n).hasExtra) {
      const uint32_t mask = uint32_t(extras_.size() - 1);
      for (uint32_t at = ExtraHash(n) & mask; extras_[at].node != None; at = (at + 1) & mask) {
        if (extras_[at].node == n) return extras_[at];
      }
    }
    if (2 * std::size_t(liveExtras_ + 1) > extras_.size()) {
      if (guarded_ && Bytes() + extras_.size() * sizeof(Extra) >= budget_) throw CacheFull{};
      std::vector<Extra> bigger(extras_.size() * 2, Extra{None, None, None, Unset, 0});
      const uint32_t mask = uint32_t(bigger.size() - 1);
      for (const Extra& e : extras_) {
        if (e.node == None) continue;
        uint32_t at = ExtraHash(e.node) & mask;
        while (bigger[at].node != None) at = (at + 1) & mask;
        bigger[at] = e;
      }
      extras_.swap(bigger);
    }
    const uint32_t mask = uint32_t(extras_.size() - 1);
    uint32_t at = ExtraHash(n) & mask;
    while (extras_[at].node != None) at = (at + 1) & mask;
    ++liveExtras_;
    N(n).hasExtra = 1;
    extras_[at] = Extra{n, None, None, Unset, 0};
    return extras_[at];
  }

  void ClearExtras() {
    std::vector<Extra> fresh(1u << 10, Extra{None, None, None, Unset, 0});
    for (const Extra& e : extras_) {
      if (e.node != None) N(e.node).hasExtra = 0;
    }
    extras_.swap(fresh);
    liveExtras_ = 0;
  }

  void Reset() {
    chunks_.clear();
    metaChunks_.clear();
    used_ = 1;
    free_ = None;
    liveNodes_ = 0;
    metaUsed_ = 1;
    metaFree_ = None;
    liveMetas_ = 0;
    smallChunks_.clear();
    smallUsed_ = 1;
    smallFree_ = None;
    liveSmall_ = 0;
    slots_.assign(1u << 12, Slot{0, None});
    std::vector<Extra>(1u << 10, Extra{None, None, None, Unset, 0}).swap(extras_);
    liveExtras_ = 0;
    flips_.clear();
    editSeeds_.clear();
    extra_.clear();
    lastLeap_.from = None;
    for (LeafEntry& e : leaves_) e.root = None;
    boxOf_ = fromOf_ = still_ = None;
    kept_ = 0;
    limited_ = false;
    empty_[LeafLevel] = Make(LeafLevel, 0, 0, 0, 0);
    for (int k = LeafLevel + 1; k <= TorusLevel + 1; ++k) {
      const uint32_t e = empty_[k - 1];
      empty_[k] = Make(k, e, e, e, e);
    }
    torus_ = seeds_ = frameBase_ = empty_[TorusLevel];
    lastBoth_ = NoneBoth();
  }

  // No leap of a call is under way: an empty window, which keeps no result alive in a collection.
  Window NoneBoth() const { return Window{empty_[TorusLevel], TorusLevel, 0, 0}; }

  static uint32_t Hash(int level, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    uint64_t h = uint64_t(a) * 0x9E3779B97F4A7C15ull;
    h = (h ^ b) * 0xC2B2AE3D27D4EB4Full;
    h = (h ^ c) * 0x165667B19E3779F9ull;
    h = (h ^ d ^ (uint64_t(level) << 40)) * 0x9E3779B97F4A7C15ull;
    return uint32_t(h >> 32);
  }

  uint32_t Allocate() {
    if (guarded_ && Bytes() >= budget_) throw CacheFull{};
    uint32_t i;
    if (free_ != None) {
      i = free_;
      free_ = N(i).c[0];
    } else {
      if ((used_ >> ChunkBits) >= chunks_.size()) chunks_.push_back(std::make_unique_for_overwrite<Node[]>(ChunkSize));
      i = used_++;
    }
    ++liveNodes_;
    return i;
  }

  void Rehash(std::size_t size) {
    std::vector<Slot> slots(size, Slot{0, None});
    Refill(slots);
  }

  void Refill(std::vector<Slot>& slots) {
    const uint32_t mask = uint32_t(slots.size() - 1);
    for (uint32_t i = 1; i < used_; ++i) {
      const Node& n = N(i);
      if (n.level == FreeLevel) continue;
      const uint32_t h = Hash(n.level, n.c[0], n.c[1], n.c[2], n.c[3]);
      uint32_t at = h & mask;
      while (slots[at].node != None) at = (at + 1) & mask;
      slots[at] = Slot{h, i};
    }
    slots_.swap(slots);
  }

  uint32_t Make(int level, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return MakeHashed(level, a, b, c, d, Hash(level, a, b, c, d));
  }

  // Several nodes of one level: the table is large and read at random, so their slots, then
  // the nodes these name, are fetched together and the waits overlap.
  void MakeMany(int level, const uint32_t (*kids)[4], int count, uint32_t* out) {
    uint32_t h[16];
    const uint32_t mask = uint32_t(slots_.size() - 1);
    for (int i = 0; i < count; ++i) {
      h[i] = Hash(level, kids[i][0], kids[i][1], kids[i][2], kids[i][3]);
      __builtin_prefetch(&slots_[h[i] & mask]);
    }
    for (int i = 0; i < count; ++i) {
      const Slot& slot = slots_[h[i] & mask];
      if (slot.node != None && slot.hash == h[i]) __builtin_prefetch(&N(slot.node));
    }
    for (int i = 0; i < count; ++i) out[i] = MakeHashed(level, kids[i][0], kids[i][1], kids[i][2], kids[i][3], h[i]);
  }

  // Most makes find the node: the search is inlined where it is made, the insertion kept apart.
  __attribute__((always_inline)) uint32_t MakeHashed(int level, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                                                     uint32_t h) {
    const Slot* slots = slots_.data();
    const uint32_t mask = uint32_t(slots_.size() - 1);
    for (uint32_t at = h & mask;; at = (at + 1) & mask) {
      const Slot slot = slots[at];
      if (slot.node == None) return Insert(level, a, b, c, d, h, at);
      if (slot.hash != h) continue;
      const Node& n = N(slot.node);
      if (n.c[0] == a && n.c[1] == b && n.c[2] == c && n.c[3] == d && n.level == level) return slot.node;
    }
  }

  // A new node at the free slot at, which the search for it ended on.
  __attribute__((noinline)) uint32_t Insert(int level, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t h,
                                            uint32_t at) {
    if (4 * std::size_t(liveNodes_ + 1) > 3 * slots_.size()) {
      Rehash(slots_.size() * 2);
      return MakeHashed(level, a, b, c, d, h);
    }
    const uint32_t i = Allocate();
    Node& n = N(i);
    n.c[0] = a;
    n.c[1] = b;
    n.c[2] = c;
    n.c[3] = d;
    n.level = uint8_t(level);
    n.pop = level == LeafLevel ? uint32_t(Count(a) + Count(b))
                               : N(a).pop + N(b).pop + N(c).pop + N(d).pop;
    n.result = n.meta = None;
    n.mark = 0;
    n.hasExtra = 0;
    slots_[at] = Slot{h, i};
    return i;
  }

  uint32_t MakeLeaf(uint64_t bits) { return Make(LeafLevel, uint32_t(bits), uint32_t(bits >> 32), 0, 0); }

  // A SmallMeta to fill, its index tagged.
  uint32_t NewSmall() {
    if (guarded_ && Bytes() >= budget_) throw CacheFull{};
    uint32_t i;
    if (smallFree_ != None) {
      i = smallFree_;
      smallFree_ = Small(i).both;
    } else {
      if ((smallUsed_ >> ChunkBits) >= smallChunks_.size()) {
        smallChunks_.push_back(std::make_unique_for_overwrite<SmallMeta[]>(ChunkSize));
      }
      i = smallUsed_++;
    }
    ++liveSmall_;
    return i | SmallTag;
  }

  // A SmallMeta holding q and both, its index tagged.
  uint32_t KeepSmall(const SmallQuad (&q)[4], uint32_t both) {
    const uint32_t m = NewSmall();
    SmallMeta& to = Small(m);
    std::copy(q, q + 4, to.q);
    to.both = both;
    return m;
  }

  uint32_t NewMeta(const Meta& m) {
    uint32_t any = 0;
    for (const Quad& q : m.q) {
      for (uint32_t r : q.records) any |= r;
    }
    if (any == 0) return None;
    if (FitsSmall(m)) {
      const uint32_t i = NewSmall();
      SmallMeta& to = Small(i);
      for (int p = 0; p < 4; ++p) {
        const Quad& q = m.q[p];
        const bool empty = q.x0 > q.x1;
        to.q[p].x0 = empty ? 0xFF : uint8_t(q.x0);
        to.q[p].y0 = empty ? 0xFF : uint8_t(q.y0);
        to.q[p].x1 = empty ? 0 : uint8_t(q.x1);
        to.q[p].y1 = empty ? 0 : uint8_t(q.y1);
        for (int k = 0; k < Bounds; ++k) to.q[p].records[k] = uint16_t(q.records[k]);
      }
      to.both = m.both;
      return i;
    }
    if (guarded_ && Bytes() >= budget_) throw CacheFull{};
    uint32_t i;
    if (metaFree_ != None) {
      i = metaFree_;
      metaFree_ = MutableMeta(i).q[0].x0;
    } else {
      if ((metaUsed_ >> ChunkBits) >= metaChunks_.size()) metaChunks_.push_back(std::make_unique_for_overwrite<Meta[]>(ChunkSize));
      i = metaUsed_++;
    }
    ++liveMetas_;
    MutableMeta(i) = m;
    return i;
  }

  // The 16 rows of a level-4 node, 16 cells each.
  void Rows16(uint32_t n, uint32_t* rows) const {
    const Node& node = N(n);
    for (int half = 0; half < 2; ++half) {
      const uint64_t w = LeafBits(N(node.c[2 * half])), e = LeafBits(N(node.c[2 * half + 1]));
      for (int y = 0; y < 8; ++y) rows[half * 8 + y] = Byte(w, y) | Byte(e, y) << 8;
    }
  }

  uint32_t CentreLeaf(const uint32_t* rows) {
    uint64_t bits = 0;
    for (int y = 0; y < 8; ++y) bits |= uint64_t((rows[y + 4] >> 4) & 0xFFu) << (8 * y);
    return MakeLeaf(bits);
  }

  // The centre of a level-4 node 2^log generations on, cell by cell.
  uint32_t BaseStep(uint32_t n, int log, uint32_t& metaOut) {
    uint32_t rows[16], result[16], last[16];
    Rows16(n, rows);
    SmallQuad q[4];
    StepRows(rows, log, q, result, last);
    uint32_t any = 0;
    for (const SmallQuad& from : q) {
      for (const uint16_t r : from.records) any |= r;
    }
    metaOut = any ? KeepSmall(q, CentreLeaf(last)) : None;
    return CentreLeaf(result);
  }

  uint32_t Centre(uint32_t n, int level) {
    if (level == BaseLevel) {
      uint32_t rows[16];
      Rows16(n, rows);
      return CentreLeaf(rows);
    }
    const Node& node = N(n);
    return Make(level - 1, N(node.c[0]).c[3], N(node.c[1]).c[2], N(node.c[2]).c[1], N(node.c[3]).c[0]);
  }

  // The nine overlapping sub-squares of half the size, at steps of a quarter.
  void Nine(uint32_t n, int level, uint32_t sub[3][3]) {
    const Node& node = N(n);
    const uint32_t a = node.c[0], b = node.c[1], c = node.c[2], d = node.c[3];
    const uint32_t* A = N(a).c;
    const uint32_t* B = N(b).c;
    const uint32_t* C = N(c).c;
    const uint32_t* D = N(d).c;
    const int k = level - 1;
    const uint32_t a1 = A[1], a2 = A[2], a3 = A[3], b0 = B[0], b2 = B[2], b3 = B[3];
    const uint32_t c0 = C[0], c1 = C[1], c3 = C[3], d0 = D[0], d1 = D[1], d2 = D[2];
    const uint32_t kids[5][4] = {{a1, b0, a3, b2}, {a2, a3, c0, c1}, {a3, b2, c1, d0}, {b2, b3, d0, d1}, {c1, d0, c3, d2}};
    uint32_t made[5];
    MakeMany(k, kids, 5, made);
    sub[0][0] = a;
    sub[0][1] = made[0];
    sub[0][2] = b;
    sub[1][0] = made[1];
    sub[1][1] = made[2];
    sub[1][2] = made[3];
    sub[2][0] = c;
    sub[2][1] = made[4];
    sub[2][2] = d;
  }

  // Quadrant p of a result, in whichever form it is kept.
  template <class F>
  void WithQuad(uint32_t m, int p, F&& f) const {
    if (m & SmallTag) {
      f(Small(m).q[p]);
    } else {
      f(M(m).q[p]);
    }
  }

  static bool IsEmpty(const Quad& q) { return q.x0 > q.x1; }
  static bool IsEmpty(const SmallQuad& q) { return q.x0 == 0xFF; }

  template <class From>
  static void ComposeQuad(Quad& out, const From& from, int p, uint32_t half) {
    Quad& q = out;
    if (IsEmpty(from)) return;
    const uint32_t dx = (p & 1) ? half : 0, dy = (p >> 1) ? half : 0;
    if (q.x0 > q.x1) {
      q.x0 = from.x0 + dx;
      q.x1 = from.x1 + dx;
      q.y0 = from.y0 + dy;
      q.y1 = from.y1 + dy;
      return;
    }
    q.x0 = std::min(q.x0, from.x0 + dx);
    q.x1 = std::max(q.x1, from.x1 + dx);
    q.y0 = std::min(q.y0, from.y0 + dy);
    q.y1 = std::max(q.y1, from.y1 + dy);
  }

  // Four bounds at a time: a sum that wraps is below either term, and becomes Unset.
  static void AddBounds(Quad& to, const Quad& from) {
    using Lanes = uint32_t __attribute__((vector_size(16)));
    static_assert(Bounds % 4 == 0);
    for (int k = 0; k < Bounds; k += 4) {
      Lanes a, b;
      std::memcpy(&a, &to.records[k], sizeof a);
      std::memcpy(&b, &from.records[k], sizeof b);
      const Lanes s = a + b;
      const Lanes sum = s | Lanes(s < a);
      std::memcpy(&to.records[k], &sum, sizeof sum);
    }
  }

  static void AddBounds(Quad& to, const SmallQuad& from) {
    using Lanes = uint32_t __attribute__((vector_size(16)));
    using Narrow = uint16_t __attribute__((vector_size(8)));
    for (int k = 0; k < Bounds; k += 4) {
      Lanes a;
      Narrow b;
      std::memcpy(&a, &to.records[k], sizeof a);
      std::memcpy(&b, &from.records[k], sizeof b);
      const Lanes s = a + __builtin_convertvector(b, Lanes);
      const Lanes sum = s | Lanes(s < a);
      std::memcpy(&to.records[k], &sum, sizeof sum);
    }
  }

  // The bounds of a leap from those of its two halves: each part of the leap is two parts of a
  // half. The second half begins at an even generation, so the parities of both halves agree.
  static void JoinHalves(Quad& to, const Quad& first, const Quad& second) {
    static_assert(TimeSlots >= 2 && (TimeSlots & (TimeSlots - 1)) == 0);
    for (int slot = 0; slot < TimeSlots; ++slot) {
      const Quad& from = slot < TimeSlots / 2 ? first : second;
      const int part = 2 * (slot % (TimeSlots / 2));
      for (int parity = 0; parity < 2; ++parity) {
        to.records[2 * slot + parity] =
            std::max(from.records[2 * part + parity], from.records[2 * (part + 1) + parity]);
      }
    }
  }

  uint32_t Both(uint32_t meta, int level) const { return meta ? BothOf(meta) : empty_[level]; }

  uint32_t StepLog(uint32_t n, int level, int log, uint32_t& meta) {
    return log == level - 2 ? Full(n, level, meta) : Partial(n, level, log, meta);
  }

  // Most calls find an empty node or a kept result; the rest, with its large frame, is apart.
  uint32_t Full(uint32_t n, int level, uint32_t& metaOut) {
    const Node& node = N(n);
    if (node.pop == 0) {
      metaOut = None;
      return empty_[level - 1];
    }
    ++lookups_;
    if (node.result != None) {
      ++hits_;
      metaOut = node.meta;
      return node.result;
    }
    return FullAnew(n, level, metaOut);
  }

  __attribute__((noinline)) uint32_t FullAnew(uint32_t n, int level, uint32_t& metaOut) {
    uint32_t result;
    if (level == BaseLevel) {
      result = BaseStep(n, 2, metaOut);
    } else {
      uint32_t sub[3][3], r[3][3], rm[3][3], s[2][2], sm[2][2];
      Nine(n, level, sub);
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) r[i][j] = Full(sub[i][j], level - 1, rm[i][j]);
      }
      const uint32_t kids[4][4] = {{r[0][0], r[0][1], r[1][0], r[1][1]}, {r[0][1], r[0][2], r[1][1], r[1][2]},
                                   {r[1][0], r[1][1], r[2][0], r[2][1]}, {r[1][1], r[1][2], r[2][1], r[2][2]}};
      uint32_t y[4];
      MakeMany(level - 1, kids, 4, y);
      for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) s[i][j] = Full(y[2 * i + j], level - 1, sm[i][j]);
      }
      result = Make(level - 1, s[0][0], s[0][1], s[1][0], s[1][1]);
      const uint32_t both = Make(level - 1, Both(sm[0][0], level - 2), Both(sm[0][1], level - 2),
                                 Both(sm[1][0], level - 2), Both(sm[1][1], level - 2));
      metaOut = level <= SmallLevel ? ComposeSmall(level, rm, sm, both) : ComposeFull(level, rm, sm, both);
    }
    Node& node = N(n);
    node.result = result;
    node.meta = metaOut;
    return result;
  }

  // Every result of a node of level 9 or less is kept small (see SmallQuad), and so are those it
  // is made of: its facts are composed in the small form, eight bounds a vector.
  static constexpr int SmallLevel = 9;

  uint32_t ComposeSmall(int level, const uint32_t (&rm)[3][3], const uint32_t (&sm)[2][2], uint32_t both) {
    uint32_t tags = SmallTag;
    for (const auto& row : rm) {
      for (const uint32_t m : row) tags &= m | SmallTag * (m == None);
    }
    for (const auto& row : sm) {
      for (const uint32_t m : row) tags &= m | SmallTag * (m == None);
    }
    if (!tags) return ComposeFull(level, rm, sm, both);
    using V16 = uint16_t __attribute__((vector_size(16)));
    const int half = 1 << (level - 3);
    SmallQuad out[4];
    V16 any = {};
    for (int i = 0; i < 2; ++i) {
      for (int j = 0; j < 2; ++j) {
        const uint32_t firstMeta[4] = {rm[i][j], rm[i][j + 1], rm[i + 1][j], rm[i + 1][j + 1]};
        int x0 = 0xFF, y0 = 0xFF, x1 = -1, y1 = -1;
        V16 b1 = {}, b2 = {};
        auto add = [&](const SmallQuad& from, int p, V16& b) {
          V16 r;
          std::memcpy(&r, from.records, sizeof r);
          b += r;
          if (from.x0 == 0xFF) return;
          const int dx = (p & 1) ? half : 0, dy = (p >> 1) ? half : 0;
          x0 = std::min(x0, from.x0 + dx);
          y0 = std::min(y0, from.y0 + dy);
          x1 = std::max(x1, from.x1 + dx);
          y1 = std::max(y1, from.y1 + dy);
        };
        for (int p = 0; p < 4; ++p) {
          if (firstMeta[p] != None) add(Small(firstMeta[p]).q[3 - p], p, b1);
          if (sm[i][j] != None) add(Small(sm[i][j]).q[p], p, b2);
        }
        // As JoinHalves: each part of the leap is two parts of a half, parities kept apart.
        const V16 a = __builtin_shufflevector(b1, b2, 0, 1, 4, 5, 8, 9, 12, 13);
        const V16 b = __builtin_shufflevector(b1, b2, 2, 3, 6, 7, 10, 11, 14, 15);
        const V16 most = a > b ? a : b;
        any |= most;
        SmallQuad& q = out[2 * i + j];
        std::memcpy(q.records, &most, sizeof most);
        const bool empty = x1 < 0;
        q.x0 = empty ? 0xFF : uint8_t(x0);
        q.y0 = empty ? 0xFF : uint8_t(y0);
        q.x1 = empty ? 0 : uint8_t(x1);
        q.y1 = empty ? 0 : uint8_t(y1);
      }
    }
    uint64_t lanes[2];
    std::memcpy(lanes, &any, sizeof lanes);
    if ((lanes[0] | lanes[1]) == 0) return None;
    return KeepSmall(out, both);
  }

  uint32_t ComposeFull(int level, const uint32_t (&rm)[3][3], const uint32_t (&sm)[2][2], uint32_t both) {
    const uint32_t half = 1u << (level - 3);
    Meta meta = EmptyMeta;
    for (int i = 0; i < 2; ++i) {
      for (int j = 0; j < 2; ++j) {
        Quad& q = meta.q[2 * i + j];
        const uint32_t firstMeta[4] = {rm[i][j], rm[i][j + 1], rm[i + 1][j], rm[i + 1][j + 1]};
        Quad b1 = EmptyQuad, b2 = EmptyQuad;
        for (int p = 0; p < 4; ++p) {
          if (firstMeta[p] != None) {
            WithQuad(firstMeta[p], 3 - p, [&](const auto& first) {
              ComposeQuad(q, first, p, half);
              AddBounds(b1, first);
            });
          }
          if (sm[i][j] != None) {
            WithQuad(sm[i][j], p, [&](const auto& second) {
              ComposeQuad(q, second, p, half);
              AddBounds(b2, second);
            });
          }
        }
        JoinHalves(q, b1, b2);
      }
    }
    meta.both = both;
    return NewMeta(meta);
  }

  // The four sub-squares of half the size around the centre's quadrants, taken at no time.
  void CentredFour(uint32_t n, int level, uint32_t y[2][2]) {
    uint32_t c[3][3];
    if (level == BaseLevel + 1) {
      uint32_t sub[3][3];
      Nine(n, level, sub);
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) c[i][j] = Centre(sub[i][j], level - 1);
      }
    } else {
      // Straight from the 4 x 4 grandchildren, without making the overlapping squares.
      const Node& node = N(n);
      uint32_t g[4][4];
      for (int q = 0; q < 4; ++q) {
        const Node& child = N(node.c[q]);
        for (int r = 0; r < 4; ++r) g[(q >> 1) * 2 + (r >> 1)][(q & 1) * 2 + (r & 1)] = child.c[r];
      }
      uint32_t kids[9][4];
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
          const uint32_t k[4] = {N(g[i][j]).c[3], N(g[i][j + 1]).c[2], N(g[i + 1][j]).c[1], N(g[i + 1][j + 1]).c[0]};
          std::copy(k, k + 4, kids[3 * i + j]);
        }
      }
      MakeMany(level - 2, kids, 9, &c[0][0]);
    }
    const uint32_t kids[4][4] = {{c[0][0], c[0][1], c[1][0], c[1][1]}, {c[0][1], c[0][2], c[1][1], c[1][2]},
                                 {c[1][0], c[1][1], c[2][0], c[2][1]}, {c[1][1], c[1][2], c[2][1], c[2][2]}};
    MakeMany(level - 1, kids, 4, &y[0][0]);
  }

  uint32_t Partial(uint32_t n, int level, int log, uint32_t& metaOut) {
    if (N(n).pop == 0) {
      metaOut = None;
      return empty_[level - 1];
    }
    ++lookups_;
    if (const Extra* e = FindExtra(n); e && e->part != None && e->partLog == uint32_t(log)) {
      ++hits_;
      metaOut = e->partMeta;
      return e->part;
    }
    uint32_t result;
    if (level == BaseLevel) {
      result = BaseStep(n, log, metaOut);
    } else {
      uint32_t y[2][2], s[2][2], sm[2][2];
      CentredFour(n, level, y);
      for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) s[i][j] = StepLog(y[i][j], level - 1, log, sm[i][j]);
      }
      result = Make(level - 1, s[0][0], s[0][1], s[1][0], s[1][1]);
      const uint32_t half = 1u << (level - 3);
      Meta meta = EmptyMeta;
      for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
          Quad& q = meta.q[2 * i + j];
          if (sm[i][j] == None) continue;
          for (int p = 0; p < 4; ++p) {
            WithQuad(sm[i][j], p, [&](const auto& from) {
              ComposeQuad(q, from, p, half);
              AddBounds(q, from);
            });
          }
        }
      }
      meta.both = Make(level - 1, Both(sm[0][0], level - 2), Both(sm[0][1], level - 2), Both(sm[1][0], level - 2),
                       Both(sm[1][1], level - 2));
      metaOut = NewMeta(meta);
    }
    Extra& e = GetExtra(n);
    e.part = result;
    e.partLog = uint32_t(log);
    e.partMeta = metaOut;
    return result;
  }

  // |D(cells) ∩ centre square| of a node of level 4 or more.
  uint32_t CentreRecords(uint32_t n, int level) {
    if (N(n).pop == 0) return 0;
    if (const Extra* e = FindExtra(n); e && e->dcount != Unset) return e->dcount;
    uint32_t count = 0;
    if (level == BaseLevel) {
      uint32_t rows[16];
      Rows16(n, rows);
      for (int y = 4; y < 12; ++y) {
        const uint32_t row = rows[y - 1] | rows[y] | rows[y + 1];
        count += Count((row | (row << 1) | (row >> 1)) & 0x0FF0u);
      }
    } else if (level == BaseLevel + 1) {
      // Straight from the 32 rows, without making the centred squares of level 4.
      uint32_t rows[32], half[16];
      for (int q = 0; q < 4; ++q) {
        Rows16(N(n).c[q], half);
        for (int y = 0; y < 16; ++y) {
          uint32_t& row = rows[(q >> 1) * 16 + y];
          row = (q & 1) ? row | half[y] << 16 : half[y];
        }
      }
      for (int y = 8; y < 24; ++y) {
        const uint32_t row = rows[y - 1] | rows[y] | rows[y + 1];
        count += Count((row | (row << 1) | (row >> 1)) & 0x00FFFF00u);
      }
    } else {
      uint32_t y[2][2];
      CentredFour(n, level, y);
      for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) count += CentreRecords(y[i][j], level - 1);
      }
    }
    GetExtra(n).dcount = count;
    return count;
  }

  // Records of a torus: |D(cells)|, counted as the centre of 2 x 2 copies.
  int64_t TorusRecords(uint32_t t) {
    if (N(t).pop == 0) return 0;
    return CentreRecords(Make(TorusLevel + 1, t, t, t, t), TorusLevel + 1);
  }

  // |D(cells)| of a window whose cells lie at least two cells inside it (as every leap's do), or
  // of a torus.
  int64_t WindowRecords(const Window& w) {
    if (w.level == TorusLevel) return TorusRecords(w.node);
    if (N(w.node).pop == 0) return 0;
    const Node& n = N(w.node);
    const uint32_t e = empty_[w.level - 1];
    const uint32_t c0 = n.c[0], c1 = n.c[1], c2 = n.c[2], c3 = n.c[3];
    const uint32_t padded = Make(w.level + 1, Make(w.level, e, e, e, c0), Make(w.level, e, e, c1, e),
                                 Make(w.level, e, c2, e, e), Make(w.level, c3, e, e, e));
    return CentreRecords(padded, w.level + 1);
  }

  void Extent(uint32_t n, int level, uint64_t x, uint64_t y, Box& b) const {
    const Node& node = N(n);
    if (node.pop == 0) return;
    const uint64_t size = uint64_t(1) << level;
    if (b.x0 <= b.x1 && x >= b.x0 && x + size - 1 <= b.x1 && y >= b.y0 && y + size - 1 <= b.y1) return;
    if (level == LeafLevel) {
      const uint64_t bits = LeafBits(node);
      uint32_t columns = 0;
      for (int r = 0; r < 8; ++r) columns |= Byte(bits, r);
      b.x0 = std::min<uint64_t>(b.x0, x + uint64_t(std::countr_zero(columns)));
      b.x1 = std::max<uint64_t>(b.x1, x + uint64_t(31 - std::countl_zero(columns)));
      b.y0 = std::min<uint64_t>(b.y0, y + uint64_t(std::countr_zero(bits) >> 3));
      b.y1 = std::max<uint64_t>(b.y1, y + uint64_t((63 - std::countl_zero(bits)) >> 3));
      return;
    }
    const uint64_t half = size / 2;
    Extent(node.c[0], level - 1, x, y, b);
    Extent(node.c[1], level - 1, x + half, y, b);
    Extent(node.c[2], level - 1, x, y + half, b);
    Extent(node.c[3], level - 1, x + half, y + half, b);
  }

  // The node of the given level whose NW corner is at (x, y) of the torus, aligned to its size.
  uint32_t NodeAt(uint32_t n, int level, uint32_t x, uint32_t y) const {
    for (int k = TorusLevel; k > level; --k) {
      const Node& node = N(n);
      if (node.pop == 0) return empty_[level];
      const int bit = k - 1;
      n = node.c[((y >> bit) & 1) * 2 + ((x >> bit) & 1)];
    }
    return n;
  }

  // root with the node of the given level at (x, y), aligned to its size, replaced by piece.
  uint32_t Insert(uint32_t root, int level, uint32_t x, uint32_t y, int pieceLevel, uint32_t piece) {
    if (level == pieceLevel) return piece;
    const Node& node = N(root);
    uint32_t c[4] = {node.c[0], node.c[1], node.c[2], node.c[3]};
    const int bit = level - 1;
    const int i = int(((y >> bit) & 1) * 2 + ((x >> bit) & 1));
    c[i] = Insert(c[i], level - 1, x, y, pieceLevel, piece);
    return Make(level, c[0], c[1], c[2], c[3]);
  }

  // The torus holding a window's cells and nothing else.
  uint32_t Place(const Window& w) {
    if (w.level == TorusLevel) return w.node;
    const Node n = N(w.node);
    const uint32_t q = 1u << (w.level - 1);
    uint32_t t = empty_[TorusLevel];
    for (int i = 0; i < 4; ++i) {
      if (N(n.c[i]).pop != 0) t = Insert(t, TorusLevel, w.x + (i & 1) * q, w.y + (i >> 1) * q, w.level - 1, n.c[i]);
    }
    return t;
  }

  // The torus 2^log generations on. A small pattern is stepped in the smallest node around it
  // whose centre holds every cell the leap can reach, away from the torus's edge: the levels
  // above it would only carry empty space. Otherwise the torus is the centre of 2 x 2 copies of
  // itself, shifted by half its size, and its quadrants are swapped back.
  void Leap(uint32_t t, int log, Leapt& out) {
    if (t == lastLeap_.from && log == lastLeap_.log) {
      out = lastLeap_.leapt;
      return;
    }
    Box b;
    if (t == boxOf_) {
      b = box_;
    } else if (t == fromOf_) {
      b = fromBox_;
    } else {
      Extent(t, TorusLevel, 0, 0, b);
    }
    // A leap refused at the limit is tried again, shorter, from the same torus.
    fromOf_ = t;
    fromBox_ = b;
    Leap(t, log, out, b);
    lastLeap_ = {t, log, out};
    // Every cell alive after the leap lies within the extents of the cells it saw.
    box_ = Box{};
    for (int p = 0; p < 4; ++p) {
      const Quad& q = out.meta.q[p];
      if (q.x0 > q.x1) continue;
      const uint64_t ox = uint32_t(out.x + ((p & 1) ? out.half : 0)), oy = uint32_t(out.y + ((p >> 1) ? out.half : 0));
      box_.x0 = std::min(box_.x0, ox + q.x0);
      box_.x1 = std::max(box_.x1, ox + q.x1);
      box_.y0 = std::min(box_.y0, oy + q.y0);
      box_.y1 = std::max(box_.y1, oy + q.y1);
    }
    boxOf_ = out.next;
  }

  void Leap(uint32_t t, int log, Leapt& out, const Box& b) {
    if (b.x0 > b.x1) {
      out.next = t;
      out.meta = EmptyMeta;
      out.both = Window{t, TorusLevel, 0, 0};
      out.x = out.y = 0;
      out.half = 1u << (TorusLevel - 1);
      return;
    }
    const uint64_t reach = (uint64_t(1) << log) + 2, side = uint64_t(1) << TorusLevel;
    if (b.x0 >= reach && b.y0 >= reach) {
      for (int k = std::max(BaseLevel, log + 1); k < TorusLevel; ++k) {
        const uint64_t q = uint64_t(1) << (k - 1);
        const uint64_t cx = (b.x0 - reach) / q * q, cy = (b.y0 - reach) / q * q;
        if (cx + 2 * q <= b.x1 + reach || cy + 2 * q <= b.y1 + reach) continue;
        if (cx < q || cy < q || cx + 3 * q > side || cy + 3 * q > side) break;
        uint32_t g[4][4];
        for (int r = 0; r < 4; ++r) {
          for (int c = 0; c < 4; ++c) g[r][c] = NodeAt(t, k - 1, uint32_t(cx + (c - 1) * q), uint32_t(cy + (r - 1) * q));
        }
        uint32_t sub[4];
        for (int i = 0; i < 4; ++i) {
          const int r = 2 * (i >> 1), c = 2 * (i & 1);
          sub[i] = Make(k, g[r][c], g[r][c + 1], g[r + 1][c], g[r + 1][c + 1]);
        }
        uint32_t m;
        const uint32_t result = StepLog(Make(k + 1, sub[0], sub[1], sub[2], sub[3]), k + 1, log, m);
        out.meta = m ? MetaOf(m) : EmptyMeta;
        out.x = uint32_t(cx);
        out.y = uint32_t(cy);
        out.half = uint32_t(q);
        out.both = Window{Both(m, k), k, out.x, out.y};
        out.next = Place(Window{result, k, out.x, out.y});
        return;
      }
    }
    uint32_t m;
    const uint32_t r = StepLog(Make(TorusLevel + 1, t, t, t, t), TorusLevel + 1, log, m);
    out.meta = m ? MetaOf(m) : EmptyMeta;
    const Node& both = N(Both(m, TorusLevel));
    out.both = Window{Make(TorusLevel, both.c[3], both.c[2], both.c[1], both.c[0]), TorusLevel, 0, 0};
    out.x = out.y = out.half = 1u << (TorusLevel - 1);
    const Node& rn = N(r);
    out.next = Make(TorusLevel, rn.c[3], rn.c[2], rn.c[1], rn.c[0]);
  }

  static uint32_t Rel(int32_t v) { return uint32_t(v) ^ 0x80000000u; }
  static int32_t Abs(uint32_t r) { return int32_t(r ^ 0x80000000u); }

  bool Get(uint32_t n, uint32_t rx, uint32_t ry) const {
    for (int level = TorusLevel; level > LeafLevel; --level) {
      const Node& node = N(n);
      if (node.pop == 0) return false;
      const int bit = level - 1;
      n = node.c[((ry >> bit) & 1) * 2 + ((rx >> bit) & 1)];
    }
    return (LeafBits(N(n)) >> ((ry & 7) * 8 + (rx & 7))) & 1;
  }

  bool Alive(int32_t x, int32_t y) const {
    const uint32_t rx = Rel(x), ry = Rel(y);
    const bool was = (CachedLeaf(torus_, rx >> 3, ry >> 3) >> ((ry & 7) * 8 + (rx & 7))) & 1;
    return was != (flips_.count(CellKey{x, y}) != 0);
  }

  uint32_t Build(int level, Leaves::const_iterator begin, Leaves::const_iterator end) {
    if (begin == end) return empty_[level];
    if (level == LeafLevel) return MakeLeaf(begin->second);
    const int shift = 2 * (level - 1 - LeafLevel);
    uint32_t c[4];
    for (uint64_t q = 0; q < 4; ++q) {
      const auto stop = std::partition_point(begin, end, [&](const auto& leaf) { return ((leaf.first >> shift) & 3) <= q; });
      c[q] = Build(level - 1, begin, stop);
      begin = stop;
    }
    return Make(level, c[0], c[1], c[2], c[3]);
  }

  uint32_t Merge(uint32_t a, uint32_t b, int level, bool orMode) {
    if (N(b).pop == 0) return a;
    if (N(a).pop == 0) return b;
    if (level == LeafLevel) {
      const uint64_t x = LeafBits(N(a)), y = LeafBits(N(b));
      return MakeLeaf(orMode ? x | y : x ^ y);
    }
    const Node na = N(a), nb = N(b);
    const uint32_t c0 = Merge(na.c[0], nb.c[0], level - 1, orMode), c1 = Merge(na.c[1], nb.c[1], level - 1, orMode);
    const uint32_t c2 = Merge(na.c[2], nb.c[2], level - 1, orMode), c3 = Merge(na.c[3], nb.c[3], level - 1, orMode);
    return Make(level, c0, c1, c2, c3);
  }

  // The cells built into a tree of their own, then merged into root (or, exclusive-or).
  uint32_t ApplyCells(uint32_t root, const CellSet& cells, bool orMode) {
    std::vector<uint64_t> order;
    order.reserve(cells.size());
    cells.ForEach([&](CellKey key) { order.push_back(CellOrder(key)); });
    const Leaves leaves = SortedLeaves(order);
    return Merge(root, Build(TorusLevel, leaves.begin(), leaves.end()), TorusLevel, orMode);
  }

  // The edits go into the trees: the flips into the live cells and, when asked, the edit
  // births into the seeds (the records stay the same set: D(seeds) and D(edit births) together).
  void FoldEdits(bool seedsToo) {
    if (!flips_.empty()) {
      const uint32_t t = ApplyCells(torus_, flips_, false);
      torus_ = t;
      flips_.clear();
    }
    if (seedsToo && !editSeeds_.empty()) {
      seeds_ = ApplyCells(seeds_, editSeeds_, true);
      editSeeds_.clear();
      extra_.clear();
    }
  }

  template <class F>
  void Walk(uint32_t n, int level, uint32_t rx, uint32_t ry, F& f) const {
    const Node& node = N(n);
    if (node.pop == 0) return;
    if (level == LeafLevel) {
      uint64_t bits = LeafBits(node);
      while (bits) {
        const int b = std::countr_zero(bits);
        bits &= bits - 1;
        f(CellKey{Abs(rx + uint32_t(b & 7)), Abs(ry + uint32_t(b >> 3))});
      }
      return;
    }
    const uint32_t half = 1u << (level - 1);
    Walk(node.c[0], level - 1, rx, ry, f);
    Walk(node.c[1], level - 1, rx + half, ry, f);
    Walk(node.c[2], level - 1, rx, ry + half, f);
    Walk(node.c[3], level - 1, rx + half, ry + half, f);
  }

  void Diff(uint32_t a, uint32_t b, int level, uint32_t rx, uint32_t ry, CellView& view) const {
    if (a == b) return;
    if (level == LeafLevel) {
      const uint64_t nb = LeafBits(N(b));
      uint64_t change = LeafBits(N(a)) ^ nb;
      while (change) {
        const int bit = std::countr_zero(change);
        change &= change - 1;
        view.CellChanged(CellKey{Abs(rx + uint32_t(bit & 7)), Abs(ry + uint32_t(bit >> 3))}, (nb >> bit) & 1);
      }
      return;
    }
    const uint32_t half = 1u << (level - 1);
    const Node na = N(a), nb = N(b);
    Diff(na.c[0], nb.c[0], level - 1, rx, ry, view);
    Diff(na.c[1], nb.c[1], level - 1, rx + half, ry, view);
    Diff(na.c[2], nb.c[2], level - 1, rx, ry + half, view);
    Diff(na.c[3], nb.c[3], level - 1, rx + half, ry + half, view);
  }

  // Mark and sweep from the trees the engine holds; results are kept where their node is kept
  // unless dropAll, which keeps nothing but the cells.
  void Collect(bool dropAll) {
    history_.clear();
    lastLeap_.from = None;
    for (LeafEntry& e : leaves_) e.root = None;
    boxOf_ = fromOf_ = still_ = None;
    for (uint32_t i = 1; i < used_; ++i) N(i).mark = 0;
    std::vector<uint32_t> stack;
    auto push = [&](uint32_t i) {
      if (i != None && !N(i).mark) {
        N(i).mark = 1;
        stack.push_back(i);
      }
    };
    for (int k = LeafLevel; k <= TorusLevel + 1; ++k) push(empty_[k]);
    push(torus_);
    push(seeds_);
    push(frameBase_);
    push(lastBoth_.node);
    while (!stack.empty()) {
      const uint32_t i = stack.back();
      stack.pop_back();
      const Node& n = N(i);
      if (n.level > LeafLevel) {
        for (uint32_t c : n.c) push(c);
      }
      if (!dropAll) {
        push(n.result);
        if (n.meta) push(BothOf(n.meta));
        if (const Extra* e = FindExtra(i); e && e->part != None) {
          push(e->part);
          if (e->partMeta) push(BothOf(e->partMeta));
        }
      }
    }
    // Everything made here is made before anything is freed, so that running out of memory
    // leaves the cache as it was; the tables are then refilled where they are.
    std::vector<uint8_t> metaMark(metaUsed_, 0), smallMark(smallUsed_, 0);
    auto keepMeta = [&](uint32_t m) {
      if (m & SmallTag) {
        smallMark[m & ~SmallTag] = 1;
      } else {
        metaMark[m] = 1;
      }
    };
    std::vector<Extra> extras;
    if (!dropAll) {
      std::size_t kept = 0;
      for (const Extra& e : extras_) kept += e.node != None && N(e.node).mark;
      std::size_t size = 1u << 10;
      while (size < 2 * kept) size *= 2;
      extras.assign(size, Extra{None, None, None, Unset, 0});
      for (const Extra& e : extras_) {
        if (e.node == None || !N(e.node).mark) continue;
        if (e.partMeta) keepMeta(e.partMeta);
        uint32_t at = ExtraHash(e.node) & uint32_t(size - 1);
        while (extras[at].node != None) at = (at + 1) & uint32_t(size - 1);
        extras[at] = e;
      }
      for (const Extra& e : extras_) {
        if (e.node != None) N(e.node).hasExtra = 0;
      }
      for (const Extra& e : extras) {
        if (e.node != None) N(e.node).hasExtra = 1;
      }
      liveExtras_ = uint32_t(kept);
      extras_.swap(extras);
    } else {
      // Shorter leaps' results and record counts go with the rest.
      ClearExtras();
    }
    for (uint32_t i = 1; i < used_; ++i) {
      Node& n = N(i);
      if (n.level == FreeLevel) continue;
      if (!n.mark) {
        n.level = FreeLevel;
        n.c[0] = free_;
        free_ = i;
        --liveNodes_;
        continue;
      }
      if (dropAll) {
        n.result = n.meta = None;
      } else {
        keepMeta(n.meta);
      }
    }
    metaFree_ = None;
    liveMetas_ = 0;
    for (uint32_t i = metaUsed_ - 1; i >= 1; --i) {
      if (metaMark[i]) {
        ++liveMetas_;
      } else {
        MutableMeta(i).q[0].x0 = metaFree_;
        metaFree_ = i;
      }
    }
    smallFree_ = None;
    liveSmall_ = 0;
    for (uint32_t i = smallUsed_ - 1; i >= 1; --i) {
      if (smallMark[i]) {
        ++liveSmall_;
      } else {
        Small(i).both = smallFree_;
        smallFree_ = i;
      }
    }
    std::size_t fit = 1u << 12;
    while (fit < 2 * std::size_t(liveNodes_)) fit *= 2;
    std::vector<Slot> slots;
    if (fit < slots_.size()) {
      try {
        slots.assign(fit, Slot{0, None});
      } catch (const std::bad_alloc&) {
        slots.clear();
      }
    }
    if (slots.empty()) {
      slots.swap(slots_);
      std::fill(slots.begin(), slots.end(), Slot{0, None});
    }
    Refill(slots);
  }

  // Between leaps the cache is collected when it has doubled since the last time (from 64 MB
  // on), so a pattern that leaves most of its past behind holds no more than twice what it
  // keeps; the budget bounds the rest.
  void CollectIfDue() {
    const std::size_t due = std::min(budget_ / 4 * 3, std::max(std::size_t(64) << 20, 2 * kept_));
    if (Bytes() < due) return;
    Collect(false);
    if (Bytes() >= budget_ / 2) Collect(true);
    kept_ = Bytes();
  }

  // One leap of the torus. When the cache fills, it is collected and the leap tried again; a
  // leap that fills even the emptied cache is made shorter (log is lowered, and the leaps after
  // it start from there), and one of a single generation that needs more than the whole budget
  // is given the memory it needs, so a run never ends for a full cache, only for a full memory.
  void GuardedLeap(uint32_t t, int& log, Leapt& out) {
    for (int attempt = 0;; ++attempt) {
      guarded_ = attempt < 2 || log > 0;
      try {
        Leap(t, log, out);
        guarded_ = false;
        return;
      } catch (const CacheFull&) {
        guarded_ = false;
        Collect(true);
        if (attempt >= 1 && log > 0) {
          --log;
          leapLog_ = std::min(leapLog_, log);
        }
      } catch (...) {
        guarded_ = false;
        throw;
      }
    }
  }

  // No quadrant of a result square crosses the torus's edge, where the coordinates wrap.
  void WidenBox(const Leapt& leap) {
    for (int p = 0; p < 4; ++p) {
      const Quad& q = leap.meta.q[p];
      if (q.x0 > q.x1) continue;
      const uint32_t ox = leap.x + ((p & 1) ? leap.half : 0), oy = leap.y + ((p >> 1) ? leap.half : 0);
      u_.minX = std::min(u_.minX, Abs(ox + q.x0));
      u_.maxX = std::max(u_.maxX, Abs(ox + q.x1));
      u_.minY = std::min(u_.minY, Abs(oy + q.y0));
      u_.maxY = std::max(u_.maxY, Abs(oy + q.y1));
    }
  }

  // The most records any generation of a leap may have.
  static uint64_t Bound(const Meta& meta) {
    uint64_t most = 0;
    for (int k = 0; k < Bounds; ++k) {
      uint64_t sum = 0;
      for (const Quad& q : meta.q) sum += q.records[k];
      most = std::max(most, sum);
    }
    return most;
  }

  void Report(CellView& view) {
    if (!view.needsFullRedraw) Diff(frameBase_, torus_, TorusLevel, 0, 0, view);
    frameBase_ = torus_;
  }

  static constexpr uint32_t LeafMask = (1u << (TorusLevel - LeafLevel)) - 1;

  // The records within the leaf at (lx, ly): its cells within one cell of a live one.
  uint32_t LeafRecords(uint32_t root, uint32_t lx, uint32_t ly) const {
    uint64_t b[3][3];
    for (int dy = 0; dy < 3; ++dy) {
      for (int dx = 0; dx < 3; ++dx) b[dy][dx] = LeafAt(root, (lx + dx - 1) & LeafMask, (ly + dy - 1) & LeafMask);
    }
    uint32_t rows[10];
    for (int y = -1; y <= 8; ++y) {
      const int band = y < 0 ? 0 : y > 7 ? 2 : 1, r = (y + 8) & 7;
      rows[y + 1] = uint32_t((b[band][0] >> (r * 8 + 7)) & 1) | Byte(b[band][1], r) << 1 |
                    uint32_t((b[band][2] >> (r * 8)) & 1) << 9;
    }
    uint32_t count = 0;
    for (int y = 1; y <= 8; ++y) {
      const uint32_t r = rows[y - 1] | rows[y] | rows[y + 1];
      count += Count((r | (r << 1) | (r >> 1)) & 0x1FEu);
    }
    return count;
  }

  // |D(cells)| of a torus by a walk of its leaves, making no node: each leaf within one leaf
  // of a live one is counted by the first live leaf around it.
  int64_t RecordsByWalk(uint32_t root) const {
    int64_t total = 0;
    struct Counter {
      const Tree& t;
      uint32_t root;
      int64_t& total;
      void operator()(uint32_t lx, uint32_t ly) const {
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const uint32_t cx = (lx + dx) & LeafMask, cy = (ly + dy) & LeafMask;
            bool mine = false;
            for (int oy = -1; oy <= 1 && !mine; ++oy) {
              int ox = -1;
              for (; ox <= 1; ++ox) {
                const uint32_t px = (cx + ox) & LeafMask, py = (cy + oy) & LeafMask;
                if (t.LeafAt(root, px, py) == 0) continue;
                mine = px == lx && py == ly;
                break;
              }
              if (ox <= 1) break;
            }
            if (mine) total += t.LeafRecords(root, cx, cy);
          }
        }
      }
    } counter{*this, root, total};
    WalkLeaves(root, TorusLevel, 0, 0, counter);
    return total;
  }

  template <class F>
  void WalkLeaves(uint32_t n, int level, uint32_t lx, uint32_t ly, F& f) const {
    const Node& node = N(n);
    if (node.pop == 0) return;
    if (level == LeafLevel) {
      f(lx, ly);
      return;
    }
    const uint32_t half = 1u << (level - 1 - LeafLevel);
    WalkLeaves(node.c[0], level - 1, lx, ly, f);
    WalkLeaves(node.c[1], level - 1, lx + half, ly, f);
    WalkLeaves(node.c[2], level - 1, lx, ly + half, f);
    WalkLeaves(node.c[3], level - 1, lx + half, ly + half, f);
  }

  // After a generation: seeds are the record seeds, records their count, and the edits made before
  // it no longer stand apart.
  void Settle(uint32_t seeds, int64_t records) {
    editSeeds_.clear();
    extra_.clear();
    seeds_ = seeds;
    lastBoth_ = NoneBoth();
    u_.population = int32_t(N(torus_).pop);
    u_.recordCount = int32_t(records);
  }

  // The records become those of the live cells alone, as after a refused or failed generation.
  void SettleOnCurrent() { Settle(torus_, TorusRecords(torus_)); }

  int Step(uint64_t count, CellView& view) {
    if (count == 0) return 0;
    const uint64_t room = std::numeric_limits<uint64_t>::max() - u_.generation;
    if (count > room) count = room;
    if (count == 0) return 0;
    const int64_t limit = u_.RecordLimit();
    lookups_ = hits_ = 0;
    try {
      FoldEdits(false);
      frameBase_ = torus_;
      if (torus_ == still_) {
        // Nothing changes but the generation; the records are those of the cells alone.
        u_.generation += count;
        Settle(torus_, stillRecords_);
        return 0;
      }
      history_.clear();
      history_.push_back(torus_);
      historyLog_ = -1;
      // A call that nothing can end early need not start with short leaps, which keep one that
      // can be ended responsive: it leaps as far as its count allows, until the limit is near. It
      // makes the short leaps of its count first, while a growing pattern is smallest (each is a
      // sweep of the whole pattern), and the longest last.
      const bool endless = !u_.interrupt;
      if (endless && !limited_) leapLog_ = MaxLog;
      // The last leap gives the last two generations, whose neighbourhoods are the records.
      uint64_t remaining = count;
      bool leapt = false;
      uint32_t lastFrom = None;
      while (remaining > 0) {
        if (leapt && u_.interrupt && u_.interrupt()) break;
        CollectIfDue();
        int log = std::min(leapLog_, endless ? std::countr_zero(remaining) : 63 - std::countl_zero(remaining));
        Leapt leap;
        GuardedLeap(torus_, log, leap);
        if (Bound(leap.meta) > uint64_t(limit)) {
          if (log > 0) {
            ShortenLeaps(log);
            continue;
          }
          // A single generation near the limit: its records are counted exactly.
          if (WindowRecords(leap.both) > limit) return Refuse(view);
        }
        lastFrom = torus_;
        torus_ = leap.next;
        lastBoth_ = leap.both;
        leapt = true;
        WidenBox(leap);
        u_.generation += uint64_t(1) << log;
        remaining -= uint64_t(1) << log;
        SkipCycles(log, remaining);
        if (log == leapLog_) LengthenLeaps();
      }
      const int64_t records = WindowRecords(lastBoth_);
      const uint32_t seeds = Place(lastBoth_);
      // Cells that came back after the last leap and lived through its last generation unchanged
      // may be a still life: one generation more tells.
      if (seeds == torus_ && lastFrom == torus_ && torus_ != still_) {
        Leapt one;
        int single = 0;
        GuardedLeap(torus_, single, one);
        if (one.next == torus_) {
          still_ = torus_;
          stillRecords_ = int32_t(records);
        }
      }
      Settle(seeds, records);
      Report(view);
    } catch (...) {
      // Out of memory: the universe stays at the last whole generation, with that generation's
      // records alone; room for counting them is made by dropping every result.
      // If even that finds no room, they are counted by a walk that makes nothing.
      try {
        Collect(true);
        SettleOnCurrent();
      } catch (...) {
        Settle(torus_, RecordsByWalk(torus_));
      }
      Report(view);
      throw;
    }
    if (lookups_ > 0) hitRate_ = double(hits_) / double(lookups_);
    return 0;
  }

  void ShortenLeaps(int refused) {
    limited_ = true;
    leapLog_ = refused - 1;
    growAfter_ = std::min<uint32_t>(2 * growAfter_, 64);
    sinceRefused_ = 0;
  }

  void LengthenLeaps() {
    if (leapLog_ >= MaxLog || ++sinceRefused_ < growAfter_) return;
    ++leapLog_;
    // Leaps that fit again after the wait may grow faster.
    growAfter_ = std::max<uint32_t>(1, growAfter_ / 2);
    sinceRefused_ = 0;
  }

  // A torus that comes back to a state of a few leaps before repeats those leaps for ever, with
  // the same extents and bounds: whole rounds of them are only counted.
  void SkipCycles(int log, uint64_t& remaining) {
    if (log != historyLog_) {
      history_.clear();
      historyLog_ = log;
    }
    for (std::size_t c = 1; c <= history_.size(); ++c) {
      if (history_[history_.size() - c] != torus_) continue;
      const uint64_t round = uint64_t(c) << log;
      const uint64_t rounds = remaining / round;
      u_.generation += rounds * round;
      remaining -= rounds * round;
      history_.clear();
      break;
    }
    history_.push_back(torus_);
    if (history_.size() > 8) history_.erase(history_.begin());
  }

  int Refuse(CellView& view) {
    SettleOnCurrent();
    Report(view);
    u_.Overflow();
    return 1;
  }

  // The 64 cells of the leaf at leaf coordinates (lx, ly) of a torus.
  uint64_t LeafAt(uint32_t n, uint32_t lx, uint32_t ly) const {
    for (int level = TorusLevel; level > LeafLevel; --level) {
      const Node& node = N(n);
      if (node.pop == 0) return 0;
      const int bit = level - 1 - LeafLevel;
      n = node.c[((ly >> bit) & 1) * 2 + ((lx >> bit) & 1)];
    }
    return LeafBits(N(n));
  }

  // The seeds within two cells of (x, y): bit 2 + dx of row 2 + dy, from the few leaves there.
  // A leaf of a torus; edits come in runs (a load row by row), so the last leaves looked up
  // are kept, each with the tree it was found in.
  uint64_t CachedLeaf(uint32_t root, uint32_t lx, uint32_t ly) const {
    LeafEntry& e = leaves_[(lx * 0x9E3779B1u ^ ly * 0x85EBCA77u ^ root * 0xC2B2AE35u) >> 25];
    if (e.root != root || e.lx != lx || e.ly != ly) e = {root, lx, ly, LeafAt(root, lx, ly)};
    return e.bits;
  }

  void SeedsAround(int32_t x, int32_t y, uint32_t rows[5]) const {
    uint64_t keys[4], bits[4];
    int cached = 0;
    for (int dy = 0; dy < 5; ++dy) {
      rows[dy] = 0;
      for (int dx = 0; dx < 5; ++dx) {
        const uint32_t rx = Rel(x) + uint32_t(dx - 2), ry = Rel(y) + uint32_t(dy - 2);
        const uint64_t key = uint64_t(rx >> 3) << 32 | (ry >> 3);
        int i = 0;
        while (i < cached && keys[i] != key) ++i;
        if (i == cached) {
          keys[i] = key;
          bits[i] = CachedLeaf(seeds_, rx >> 3, ry >> 3);
          ++cached;
        }
        if ((bits[i] >> ((ry & 7) * 8 + (rx & 7))) & 1) rows[dy] |= 1u << dx;
      }
    }
  }

  int EditCell(bool kill, CellView& view, int32_t x, int32_t y) {
    if (u_.recordCount >= u_.RecordLimit()) {
      u_.Overflow();
      return 1;
    }
    const bool alive = Alive(x, y);
    const CellKey key{x, y};
    if (kill) {
      if (!alive) return 0;
      Flip(key);
      --u_.population;
      if (!view.needsFullRedraw) view.CellChanged(key, false);
      return 0;
    }
    if (alive) return 0;
    // A cell is a record when a seed lies within one cell of it or an edit's record is there.
    uint32_t seeds[5] = {};
    if (N(seeds_).pop != 0) SeedsAround(x, y, seeds);
    CellKey missing[9];
    int count = 0;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const CellKey k{int32_t(uint32_t(x) + uint32_t(dx)), int32_t(uint32_t(y) + uint32_t(dy))};
        const uint32_t near = (seeds[dy + 1] | seeds[dy + 2] | seeds[dy + 3]) >> (dx + 1) & 7u;
        if (!near && !extra_.count(k)) missing[count++] = k;
      }
    }
    if (int64_t(u_.recordCount) + count > u_.RecordLimit()) {
      u_.Overflow();
      return 1;
    }
    // All or nothing, also when memory runs out on the way.
    int added = 0;
    bool seeded = false;
    try {
      for (; added < count; ++added) extra_.insert(missing[added]);
      seeded = editSeeds_.insert(key);
      Flip(key);
    } catch (...) {
      for (int i = 0; i < added; ++i) extra_.erase(missing[i]);
      if (seeded) editSeeds_.erase(key);
      throw;
    }
    u_.recordCount += count;
    ++u_.population;
    if (!view.needsFullRedraw) view.CellChanged(key, true);
    u_.minX = std::min(u_.minX, x);
    u_.minY = std::min(u_.minY, y);
    u_.maxX = std::max(u_.maxX, x);
    u_.maxY = std::max(u_.maxY, y);
    // Large edits (a load) go into the trees now and then, which keeps the side sets small.
    if (extra_.size() > (1u << 16)) {
      FoldEdits(true);
      CollectIfDue();
    }
    return 0;
  }

  void Flip(CellKey key) {
    if (!flips_.erase(key)) flips_.insert(key);
  }
};

LeapEngine::LeapEngine(Universe& universe) : tree_(std::make_unique<Tree>(universe)) {}

LeapEngine::~LeapEngine() = default;

bool LeapEngine::IsAlive(int32_t x, int32_t y) const { return tree_->Alive(x, y); }

void LeapEngine::Clear() {
  tree_->Reset();
  tree_->u_.ResetCounters();
}

int LeapEngine::EditCell(bool kill, CellView& view, int32_t x, int32_t y) { return tree_->EditCell(kill, view, x, y); }

int LeapEngine::Step(uint64_t count, CellView& view) { return tree_->Step(count, view); }

void LeapEngine::VisitLive(LiveVisitor visit, void* context) const {
  const Tree& t = *tree_;
  auto f = [&](CellKey key) {
    if (!t.flips_.count(key)) visit(context, key);
  };
  t.Walk(t.torus_, TorusLevel, 0, 0, f);
  t.flips_.ForEach([&](CellKey key) {
    if (!t.Get(t.torus_, Tree::Rel(key.x), Tree::Rel(key.y))) visit(context, key);
  });
}

void LeapEngine::VisitRecordSeeds(LiveVisitor visit, void* context) const {
  const Tree& t = *tree_;
  auto f = [&](CellKey key) { visit(context, key); };
  t.Walk(t.seeds_, TorusLevel, 0, 0, f);
  t.editSeeds_.ForEach([&](CellKey key) {
    if (!t.Get(t.seeds_, Tree::Rel(key.x), Tree::Rel(key.y))) visit(context, key);
  });
}

double LeapEngine::HitRate() const { return tree_->hitRate_; }

void LeapEngine::LeapAtLeast(int log) {
  Tree& t = *tree_;
  if (!t.limited_) t.leapLog_ = std::max(t.leapLog_, std::min(log, MaxLog));
}

void LeapEngine::SetCacheBudget(std::size_t bytes) { tree_->budget_ = bytes; }

std::size_t LeapEngine::CacheBytes() const { return tree_->Bytes(); }

namespace {

uint32_t BuildTree(LeapEngine::Tree& t, const std::vector<CellKey>& cells) {
  std::vector<uint64_t> order;
  order.reserve(cells.size());
  for (const CellKey c : cells) order.push_back(CellOrder(c));
  const Leaves leaves = SortedLeaves(order);
  return t.Build(TorusLevel, leaves.begin(), leaves.end());
}

}  // namespace

void LeapEngine::Load(const std::vector<CellKey>& seeds, const std::vector<CellKey>& live) {
  Tree& t = *tree_;
  // The nodes and their results depend on nothing but their cells, so they stay for the new ones;
  // the next collection drops what is no longer reached.
  t.flips_.clear();
  t.editSeeds_.clear();
  t.extra_.clear();
  t.history_.clear();
  t.historyLog_ = -1;
  t.torus_ = BuildTree(t, live);
  t.seeds_ = BuildTree(t, seeds);
  t.frameBase_ = t.torus_;
  t.lastBoth_ = t.NoneBoth();
}

}  // namespace zelk
