#include "universe/bit_engine.h"

#include "universe/repeat_watch.h"
#include "universe/system_memory.h"
#include "universe/worker_pool.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

namespace zelk {

namespace {

constexpr int H = BitEngine::TileHeight;
static_assert(RepeatWatch::Rows == H, "the watch hears whole tiles");
constexpr uint32_t TileXMask = (1u << 26) - 1;  // 2^32 / 64 tiles across
constexpr uint32_t TileYMask = (1u << 28) - 1;  // 2^32 / 16 tiles down
constexpr int32_t TileCells = BitEngine::TileWidth * BitEngine::TileHeight;

// Neighbour directions, in the neighbour order of cells: the opposite of d is 7 - d.
enum Direction { NW, N, NE, W, E, SW, S, SE };
constexpr int DirX[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
constexpr int DirY[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
// The direction of the offset (dx, dy), each -1, 0 or 1, as DirOf[dy + 1][dx + 1].
constexpr int DirOf[3][3] = {{NW, N, NE}, {W, -1, E}, {SW, S, SE}};

// The tile coordinates of the neighbour in direction d, wrapping with the plane.
inline uint32_t NeighbourX(uint32_t tx, int d) { return (tx + static_cast<uint32_t>(DirX[d])) & TileXMask; }
inline uint32_t NeighbourY(uint32_t ty, int d) { return (ty + static_cast<uint32_t>(DirY[d])) & TileYMask; }

enum Flag : uint16_t {
  InUse = 1,
  Computed = 2,      // has next rows of its own this generation (see NextRowsOf)
  Changed = 4,       // its next rows differ from the plane they go into
  Flipped = 8,       // its next rows differ from its current rows
  InCounting = 16,
  InPending = 32,
  HasSnapshot = 64,
  Candidate = 128,   // listed among the tiles found empty
  Oscillating = 256, // listed among the tiles whose planes may differ
  HasGhost = 512,    // has a ghost: G where an edit has killed a cell since the last generation
};

inline int LowBit(uint64_t v) {
#if defined(__GNUC__)
  return __builtin_ctzll(v);
#else
  int n = 0;
  while (!(v & 1)) v >>= 1, ++n;
  return n;
#endif
}

inline int HighBit(uint64_t v) {
#if defined(__GNUC__)
  return 63 - __builtin_clzll(v);
#else
  int n = 63;
  while (!(v >> 63)) v <<= 1, --n;
  return n;
#endif
}

inline int PopCount(uint64_t v) {
  v = v - ((v >> 1) & 0x5555555555555555ull);
  v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int>((v * 0x0101010101010101ull) >> 56);
}

// A row with its cells spread one cell sideways, from the rows of its west and east neighbours.
inline uint64_t Spread(uint64_t m, uint64_t w, uint64_t e) { return m | m << 1 | m >> 1 | w >> 63 | e << 63; }

const uint64_t ZeroRows[H] = {};
uint64_t* const Zero = const_cast<uint64_t*>(ZeroRows);

// Asks for the line that holds p to be fetched. An instruction of its own on x86-64: the compiler
// has been seen dropping the builtin's fetches.
inline void FetchLine(const void* p) {
#if defined(__GNUC__) && defined(__x86_64__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#elif defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

// Room for extra more entries, growing geometrically so that steady running stops allocating.
template <class T, class A>
void Room(std::vector<T, A>& v, std::size_t extra) {
  if (v.capacity() - v.size() < extra) v.reserve(std::max(2 * v.capacity(), v.size() + extra));
}

inline void Unset(uint16_t& flags, unsigned which) { flags = static_cast<uint16_t>(flags & ~which); }

}  // namespace

struct BitEngine::Tile {
  uint64_t* rows[2];  // the cells of the even and the odd generation; one plane while they agree
  Tile* nb[8];        // neighbours; the shared absent tile where there is none
  uint32_t tx, ty;
  int32_t share;      // |D(G) within this tile|
  uint32_t slot;      // place of its next rows while Computed (see NextRowsOf)
  uint32_t snapshot;  // index of its snapshot while HasSnapshot
  uint8_t act;        // to be computed in the coming generation
  uint8_t actNext;
  uint16_t push;      // the tiles its change reaches: bit d for direction d, bit 8 itself
  uint8_t forced;     // generations to compute whatever they give: an edit changed its cells
  uint8_t missing;    // bit d: no neighbour is held in direction d
  uint16_t made;      // the engine's generation clock when the tile was made, its low half
  uint16_t flags;
  // Once threads have listed the next generation's tiles, till that generation's rules: 0xFFFF
  // less the first range of the active list that listed it, which keeps it; 0 otherwise.
  uint16_t claim;
};

namespace {

// A tile's two listing flags, act and actNext, read at once.
inline uint16_t Flags(const BitEngine::Tile* t) {
  static_assert(offsetof(BitEngine::Tile, actNext) == offsetof(BitEngine::Tile, act) + 1, "adjacent flags");
  uint16_t both;
  std::memcpy(&both, reinterpret_cast<const unsigned char*>(t) + offsetof(BitEngine::Tile, act), sizeof both);
  return both;
}

// Whether a pull lists the computed tile t: it changed, or a neighbour's change reaches it (every
// tile not computed in the generation has an empty push).
inline unsigned Reached(const BitEngine::Tile* t) {
  unsigned in = t->push >> 8;
  if (!in) {
    for (int d = 0; d < 8; ++d) in |= static_cast<unsigned>(t->nb[d]->push >> (7 - d));
  }
  return in & 1u;
}

// Stands for every tile that is not held: no cells, no neighbours. Only its listing flag is ever
// written, by the listing without branches, and only with the value it holds.
BitEngine::Tile AbsentTile = [] {
  BitEngine::Tile t{};
  t.rows[0] = t.rows[1] = Zero;
  t.actNext = 1;  // counts as listed already, so that listing its neighbours needs no test for it
  return t;
}();
BitEngine::Tile* const Absent = &AbsentTile;

// Lists for the next generation the tiles of mask not listed yet: bit 8 the tile itself, then bit d
// its neighbour in direction d, in that order; out has room for nine more. Where which of them are
// listed already is random, as in soups, branches on it mispredict: every candidate is then written
// (spread), and the end moves past the new ones. Regular patterns, such as guns and the edges of
// breeders, repeat their branches, which the processor then foresees: there the candidates are
// cheaper looked at one by one. Both ways list the same tiles in the same order.
inline BitEngine::Tile** ListNext(BitEngine::Tile* t, unsigned mask, BitEngine::Tile** out, bool spread) {
  if (spread) {
    auto list = [&out](BitEngine::Tile* n, unsigned bit) {
      const unsigned fresh = bit & ~static_cast<unsigned>(n->actNext);
      n->actNext = static_cast<uint8_t>(n->actNext | bit);
      *out = n;
      out += fresh;
    };
    list(t, (mask >> 8) & 1);
    for (int d = 0; d < 8; ++d) list(t->nb[d], (mask >> d) & 1);
    return out;
  }
  auto list = [&out](BitEngine::Tile* n) {
    if (n->actNext) return;
    n->actNext = 1;
    *out++ = n;
  };
  if (mask & 0x100u) list(t);
  for (unsigned m = mask & 0xFFu; m; m &= m - 1) list(t->nb[LowBit(m)]);
  return out;
}

// A full mix of both coordinates: tiles of regular patterns lie on regular strides, which a weaker
// hash would pile into long runs of the probe sequence.
inline uint64_t TileHash(uint32_t gx, uint32_t gy) {
  uint64_t key = (uint64_t{gy} << 32) | gx;
  key ^= key >> 33;
  key *= 0xFF51AFD7ED558CCDull;
  key ^= key >> 33;
  key *= 0xC4CEB9FE1A85EC53ull;
  key ^= key >> 33;
  return key;
}

// For a tile made beside another in direction d: the neighbours it shares with that tile (bit e
// for its direction e) and, for each, the direction from the other tile (-1: the tile itself).
struct Shared {
  unsigned known;
  int via[8];
};
constexpr std::array<Shared, 8> SharedWith = [] {
  std::array<Shared, 8> all{};
  for (int d = 0; d < 8; ++d) {
    for (int e = 0; e < 8; ++e) {
      const int ox = DirX[d] + DirX[e], oy = DirY[d] + DirY[e];
      all[d].via[e] = -2;
      if (ox < -1 || ox > 1 || oy < -1 || oy > 1) continue;
      all[d].via[e] = ox == 0 && oy == 0 ? -1 : DirOf[oy + 1][ox + 1];
      all[d].known |= 1u << e;
    }
  }
  return all;
}();

}  // namespace

// The records an edit gives to a tile that is not held, until the tile is made: at most the
// cells along the edge it shares with held tiles.
struct BitEngine::BorderShare {
  uint32_t tx, ty;
  int32_t share;
  uint8_t direction;  // from the tile it was counted from, which is held until the share is taken
  bool taken;         // by a tile made in its place, or not in the table yet
  Tile* from;
};

// Open addressing, linear probing, at most 70 % full. The tiles of a 4 x 4 group have consecutive
// homes in the group's bucket of 16 slots, the buckets of a run of groups along x in turn from one
// chosen by a hash of the run: a tile's neighbours are then mostly found in the line of tags where
// the tile itself is, or in the lines beside it. Beside the tile
// pointers a second array keeps a tag of each tile (0: empty): the group hash's top bits, from
// which the home follows at every size, and the place in the group. A search reads only tags until
// one matches, and growing or erasing never reads a tile. The border shares of edits (see
// BorderShare) are kept in the same slots, their tags marked, so that a search for a tile never
// meets one and a tile made where one is takes its place.
class BitEngine::TileTable {
 public:
  TileTable() = default;
  ~TileTable() { Reset(); }
  TileTable(const TileTable&) = delete;
  TileTable& operator=(const TileTable&) = delete;

  // Holds nothing until the first tile comes, and gives everything back when reset.
  void Reset() noexcept {
    if (slots_) {
      FreeZeroed(slots_, Count() * sizeof(void*));
      FreeZeroed(tags_, Count() * sizeof(uint32_t));
    }
    slots_ = nullptr;
    tags_ = nullptr;
    mask_ = 0;
    homeShift_ = 31;
    size_ = 0;
  }

  // Fetches the tags where a search for the tile begins.
  void Prefetch(uint32_t tx, uint32_t ty) const { Fetch(TagOf(tx, ty)); }
  // Fetches the tags and the slots where the tile or its border share lies.
  void PrefetchPlace(uint32_t tx, uint32_t ty) const {
    if (!slots_) return;
    const uint32_t home = Home(TagOf(tx, ty));
    FetchLine(&tags_[home]);
    FetchLine(&slots_[home]);
  }

  Tile* Find(uint32_t tx, uint32_t ty) const {
    if (size_ == 0) return nullptr;
    return Search<Tile>(tx, ty, TagOf(tx, ty));
  }

  BorderShare* FindBorder(uint32_t tx, uint32_t ty) const {
    if (size_ == 0) return nullptr;
    return Search<BorderShare>(tx, ty, TagOf(tx, ty) | BorderMark);
  }

  // The eight neighbours of (tx, ty), null where none is held. They lie in at most four groups,
  // whose tags' group part and buckets are worked out once, and fetched before any is searched.
  // Those of known (bit d for direction d) are given already.
  void FindAround(uint32_t tx, uint32_t ty, Tile* found[8], unsigned known) const {
    if (size_ == 0) {
      for (int d = 0; d < 8; ++d) {
        if (!((known >> d) & 1)) found[d] = nullptr;
      }
      return;
    }
    const uint32_t west = (tx - 1) & TileXMask, east = (tx + 1) & TileXMask;
    const uint32_t north = (ty - 1) & TileYMask, south = (ty + 1) & TileYMask;
    const uint32_t gx[2] = {west >> GroupBits, east >> GroupBits}, gy[2] = {north >> GroupBits, south >> GroupBits};
    // The west and east columns, or the north and south rows, often lie in one group: each group
    // is searched once, with the places wanted in it and the direction of each.
    struct Group {
      uint32_t tag;   // the group hash's part of its tiles' tags
      uint32_t base;  // the first slot of its bucket
      unsigned places;
      int8_t direction[1 << LocalBits];
    } group[2][2];
    for (int j = 0; j < 2; ++j) {
      for (int i = 0; i < 2; ++i) {
        group[j][i].places = 0;
        if ((i == 1 && gx[1] == gx[0]) || (j == 1 && gy[1] == gy[0])) continue;
        const uint32_t tag = GroupTag(gx[i], gy[j]);
        group[j][i].tag = tag;
        group[j][i].base = Home(tag);
        Fetch(tag);
      }
    }
    for (int d = 0; d < 8; ++d) {
      if ((known >> d) & 1) continue;
      found[d] = nullptr;
      const uint32_t x = NeighbourX(tx, d), y = NeighbourY(ty, d);
      // A neighbour shares its group with the west or the east one, and the north or the south.
      const int j = (y >> GroupBits) != gy[0], i = (x >> GroupBits) != gx[0];
      Group& g = group[j][i];
      const uint32_t place = (y & Within) << GroupBits | (x & Within);
      g.places |= 1u << place;
      g.direction[place] = static_cast<int8_t>(d);
    }
    for (int j = 0; j < 2; ++j) {
      for (int i = 0; i < 2; ++i) {
        Group& g = group[j][i];
        if (!g.places) continue;
        // A tile of the group lies at its home or after it, before the first empty slot there:
        // the lines from the bucket's are read until one holds an empty slot past the last home.
        const int last = HighBit(g.places);
        for (uint32_t line = g.base, first = 1;; line = NextLine(line), first = 0) {
          const LineScan scan = Scan(line, g.tag, ~PlaceBits);
          for (unsigned m = scan.matches; m; m &= m - 1) {
            const uint32_t slot = line + static_cast<uint32_t>(LowBit(m));
            const unsigned place = (tags_[slot] >> 1) & (Line - 1);
            if (!((g.places >> place) & 1)) continue;
            const int d = g.direction[place];
            auto* tile = static_cast<Tile*>(slots_[slot]);
            if (tile->tx != NeighbourX(tx, d) || tile->ty != NeighbourY(ty, d)) continue;
            found[d] = tile;
            g.places &= ~(1u << place);
          }
          if (!g.places || (first ? scan.empty >> last : scan.empty)) break;
        }
      }
    }
  }

  // Gives the border share that the tile takes the place of, if borders says there may be one.
  BorderShare* Insert(Tile* tile, bool borders) {
    if (!slots_ || 10 * (size_ + 1) > 7 * Count()) Resize(slots_ ? 2 * Count() : Smallest);
    const uint32_t tag = TagOf(tile->tx, tile->ty);
    const uint32_t home = Home(tag);
    const int place = static_cast<int>(home & (Line - 1));
    // The first empty slot from the home on, unless a border share of the place comes before it.
    for (uint32_t line = home - static_cast<uint32_t>(place), first = 1;; line = NextLine(line), first = 0) {
      const LineScan scan = Scan(line, tag | BorderMark, ~0u);
      const unsigned empty = first ? scan.empty >> place << place : scan.empty;
      const unsigned before = empty ? (empty & (0u - empty)) - 1 : ~0u;
      if (borders) {
        for (unsigned m = scan.matches & before; m; m &= m - 1) {
          const uint32_t i = line + static_cast<uint32_t>(LowBit(m));
          auto* share = static_cast<BorderShare*>(slots_[i]);
          if (share->tx != tile->tx || share->ty != tile->ty) continue;
          slots_[i] = tile;
          tags_[i] = tag;
          return share;
        }
      }
      if (empty) {
        const uint32_t i = line + static_cast<uint32_t>(LowBit(empty));
        slots_[i] = tile;
        tags_[i] = tag;
        ++size_;
        return nullptr;
      }
    }
  }

  void InsertBorder(BorderShare* share) {
    if (!slots_ || 10 * (size_ + 1) > 7 * Count()) Resize(slots_ ? 2 * Count() : Smallest);
    PutBack(share);
  }

  // A border share where a tile just erased took its place: the room is there.
  void PutBack(BorderShare* share) {
    Place(share, TagOf(share->tx, share->ty) | BorderMark);
    ++size_;
  }

  // The tile takes the place of the border share.
  void TakeOver(const BorderShare* share, Tile* tile) {
    const uint32_t tag = TagOf(tile->tx, tile->ty);
    uint32_t i = Home(tag);
    while (slots_[i] != share) i = Next(i);
    slots_[i] = tile;
    tags_[i] = tag;
  }

  void Erase(const Tile* tile) {
    uint32_t i = Home(TagOf(tile->tx, tile->ty));
    while (slots_[i] != tile) i = Next(i);
    // Backward shift: later entries of the run move into the hole when their home allows.
    uint32_t hole = i;
    for (uint32_t j = Next(i); tags_[j]; j = Next(j)) {
      const uint32_t at = Order(j);
      if (((at - Order(Home(tags_[j]))) & mask_) >= ((at - Order(hole)) & mask_)) {
        slots_[hole] = slots_[j];
        tags_[hole] = tags_[j];
        hole = j;
      }
    }
    slots_[hole] = nullptr;
    tags_[hole] = 0;
    --size_;
  }

 private:
  // A group is 2^GroupBits tiles each way: at least two, so that the three columns and rows around a
  // tile lie in two groups. Measured on a load of isolated blocks, 4 x 4 groups beat 2 x 2 and none.
  static constexpr int GroupBits = 2;
  static constexpr int LocalBits = 2 * GroupBits;  // a bucket holds a group's 2^LocalBits slots
  static constexpr std::size_t Smallest = std::size_t{2} << LocalBits;  // two buckets
  // Groups come in runs of 2^RunBits along x, whose buckets follow one another from a bucket
  // chosen by a hash of the run: a load or a row of tiles made from west to east then reads the
  // table in order, as the processor fetches ahead, and a tile's west and east groups lie in the
  // lines beside its own.
  static constexpr int RunBits = 4;
  static constexpr int HashBits = 22;          // of the run hash in a tag: up to 2^26 slots
  static constexpr int HashShift = 32 - HashBits;

  // Bits 31..10: the run hash's top bits; 9..6: the group's place in the run; 5: a border share;
  // 4..1: the place in the group; 0: set, so never 0.
  static constexpr uint32_t BorderMark = 1u << 5;
  static constexpr uint32_t Within = (1u << GroupBits) - 1;  // of a tile coordinate, its place in the group
  static constexpr uint32_t RunPlace = (1u << RunBits) - 1;
  static uint32_t TagFrom(uint64_t runHash, uint32_t gx, uint32_t tx, uint32_t ty) {
    return static_cast<uint32_t>(runHash >> (64 - HashBits)) << HashShift | (gx & RunPlace) << 6 |
           (ty & Within) << (GroupBits + 1) | (tx & Within) << 1 | 1u;
  }
  // The tags of the group's tiles without their places.
  static uint32_t GroupTag(uint32_t gx, uint32_t gy) { return TagFrom(TileHash(gx >> RunBits, gy), gx, 0, 0); }
  static uint32_t TagOf(uint32_t tx, uint32_t ty) { return GroupTag(tx >> GroupBits, ty >> GroupBits) | (TagFrom(0, 0, tx, ty) & PlaceBits); }

  static constexpr uint32_t Line = 1u << LocalBits;  // a bucket: one line of tags
  // A search goes on past a full line into the line Stride buckets on, past the run: the runs
  // that share a crowded stretch of buckets then spill into buckets of other runs, where they
  // would pile up along their own. Every slot lies on one cycle, as Stride is odd.
  static constexpr uint32_t Stride = (1u << RunBits) + 1;
  static constexpr uint32_t InverseStride = [] {
    uint32_t inverse = 1;  // Newton's steps: each doubles the bits that are right
    for (int k = 0; k < 5; ++k) inverse *= 2 - Stride * inverse;
    return inverse;
  }();
  static_assert(Stride * InverseStride == 1, "the stride is odd");
  uint32_t NextLine(uint32_t line) const { return (line + Stride * Line) & mask_; }
  uint32_t Next(uint32_t i) const { return (i & (Line - 1)) == Line - 1 ? NextLine(i & ~(Line - 1)) : i + 1; }
  // The place of a slot along the cycle, for the distances of the backward shift.
  uint32_t Order(uint32_t i) const {
    return (((i >> LocalBits) * InverseStride) << LocalBits | (i & (Line - 1))) & mask_;
  }
  static constexpr uint32_t PlaceBits = ((1u << LocalBits) - 1) << 1;

  // Of the tags of the line that begins at slot line: bit k where tag k with keep's bits is part,
  // and where it is empty.
  struct LineScan {
    unsigned matches, empty;
  };
  LineScan Scan(uint32_t line, uint32_t part, uint32_t keep) const {
    const uint32_t* tags = tags_ + line;
#if defined(__SSE2__)
    const __m128i k = _mm_set1_epi32(static_cast<int>(keep)), p = _mm_set1_epi32(static_cast<int>(part));
    const __m128i zero = _mm_setzero_si128();
    unsigned matches = 0, empty = 0;
    for (int q = 0; q < static_cast<int>(Line / 4); ++q) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tags) + q);
      matches |= static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(v, k), p))))
                 << (4 * q);
      empty |= static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(v, zero)))) << (4 * q);
    }
    return {matches, empty};
#else
    unsigned matches = 0, empty = 0;
    for (uint32_t i = 0; i < Line; ++i) {
      matches |= unsigned{(tags[i] & keep) == part} << i;
      empty |= unsigned{tags[i] == 0} << i;
    }
    return {matches, empty};
#endif
  }

  // The entry with the tag, from the line of its home on, as FindAround reads them.
  template <class Entry>
  Entry* Search(uint32_t tx, uint32_t ty, uint32_t tag) const {
    const uint32_t home = Home(tag);
    const int place = static_cast<int>(home & (Line - 1));
    for (uint32_t line = home - static_cast<uint32_t>(place), first = 1;; line = NextLine(line), first = 0) {
      const LineScan scan = Scan(line, tag, ~0u);
      for (unsigned m = scan.matches; m; m &= m - 1) {
        auto* entry = static_cast<Entry*>(slots_[line + static_cast<uint32_t>(LowBit(m))]);
        if (entry->tx == tx && entry->ty == ty) return entry;
      }
      if (first ? scan.empty >> place : scan.empty) return nullptr;
    }
  }

  void Fetch(uint32_t tag) const {
#if defined(__GNUC__)
    if (slots_) __builtin_prefetch(&tags_[Home(tag)]);
#else
    (void)tag;
#endif
  }
  uint32_t Home(uint32_t tag) const {
    const uint32_t bucket = ((tag >> homeShift_) + ((tag >> 6) & RunPlace)) & (mask_ >> LocalBits);
    return bucket << LocalBits | ((tag >> 1) & ((1u << LocalBits) - 1));
  }
  std::size_t Count() const { return std::size_t{mask_} + 1; }

  void Place(void* entry, uint32_t tag) {
    uint32_t i = Home(tag);
    while (tags_[i]) i = Next(i);
    slots_[i] = entry;
    tags_[i] = tag;
  }

  void Resize(std::size_t count) {
    int bits = 0;
    while ((std::size_t{1} << (bits + LocalBits)) < count) ++bits;
    if (bits > HashBits) throw std::bad_alloc();
    const std::size_t oldCount = slots_ ? Count() : 0;
    void** oldSlots = slots_;
    uint32_t* oldTags = tags_;
    // Made resident before use, the pointers by the other thread while this one does the tags:
    // the searches of a growing table would map the shared zero page first and copy it at the
    // first write into each page.
    void** slots = static_cast<void**>(AllocateZeroed(count * sizeof(void*)));
    const bool aside = FaultInSoon(slots, count * sizeof(void*), true);
    uint32_t* tags;
    try {
      tags = static_cast<uint32_t*>(AllocateZeroed(count * sizeof(uint32_t), true));
    } catch (...) {
      if (aside) FaultsDone();
      FreeZeroed(slots, count * sizeof(void*));
      throw;
    }
    if (aside) {
      FaultsDone();
    } else {
      FaultIn(slots, count * sizeof(void*));
    }
    slots_ = slots;
    tags_ = tags;
    mask_ = static_cast<uint32_t>(count - 1);
    homeShift_ = HashShift + HashBits - bits;
    for (std::size_t i = 0; i < oldCount; ++i) {
      if (oldTags[i]) Place(oldSlots[i], oldTags[i]);
    }
    if (oldSlots) {
      FreeZeroed(oldSlots, oldCount * sizeof(void*));
      FreeZeroed(oldTags, oldCount * sizeof(uint32_t));
    }
  }

  void** slots_ = nullptr;  // tiles, and border shares where the tag is marked
  uint32_t* tags_ = nullptr;
  uint32_t mask_ = 0;
  int homeShift_ = 31;  // of a tag, to the first bucket of its run: the top bits of its hash, at least one
  std::size_t size_ = 0;
};

static_assert(sizeof(void*) != 8 || sizeof(BitEngine::Tile) == 112, "a tile is kept small: the sparsest loads hold millions");


struct BitEngine::Snapshot {
  // Left unset: Commit fills every field, and the threads' snapshots are made in one resize first.
  Snapshot() {}
  Tile* tile;  // null once the tile has been freed: it now holds no cell
  uint32_t tx, ty;
  uint64_t before[H];
};

// The extent of a generation's births outside a box that grows with them: births inside it
// change nothing.
struct BitEngine::BirthBox {
  int32_t lowX, highX, lowY, highY;
  int32_t minX = 2147483647, minY = 2147483647, maxX = -2147483647 - 1, maxY = -2147483647 - 1;

  void Widen(const Tile* t, uint64_t bornAny, const uint64_t* now, const uint64_t* next);

  // The births found by another box that began as this one.
  void Join(const BirthBox& other) {
    minX = std::min(minX, other.minX);
    minY = std::min(minY, other.minY);
    maxX = std::max(maxX, other.maxX);
    maxY = std::max(maxY, other.maxY);
  }
};

namespace {

// Tiles in order, with room made ahead (which may throw): adding one then needs no test.
class TileList {
 public:
  void Reserve(std::size_t count) {
    if (room_ >= count) return;
    const std::size_t room = std::max(count, 2 * room_);
    std::unique_ptr<BitEngine::Tile*[]> grown(new BitEngine::Tile*[room]);
    if (size_) std::memcpy(grown.get(), tiles_.get(), size_ * sizeof(BitEngine::Tile*));
    tiles_ = std::move(grown);
    room_ = room;
  }
  void Add(BitEngine::Tile* t) { tiles_[size_++] = t; }
  void Clear() { size_ = 0; }
  std::size_t Size() const { return size_; }
  BitEngine::Tile** begin() const { return tiles_.get(); }
  BitEngine::Tile** end() const { return tiles_.get() + size_; }

 private:
  std::unique_ptr<BitEngine::Tile*[]> tiles_;
  std::size_t size_ = 0, room_ = 0;
};

}  // namespace

// A range of the active list in a generation shared out to threads. One thread computes and writes
// the range's tiles in each pass, and what they give to the engine's lists is kept here, to be
// joined in the ranges' order: every list then comes out as one thread makes it. Shared
// generations are big enough to list by pulls (see Alone::Pull).
struct BitEngine::Range {
  struct Edges {
    Tile* tile;
    unsigned edges;  // the missing neighbours its births need: bit d for direction d
  };
  BitEngine* engine;
  std::size_t begin, end;
  uint16_t claim;  // of the tiles it lists for the next generation: the first range wins
  BirthBox births;
  std::size_t changed, forced, snapshots, planes;
  // The next rows of its changed tiles, in their order, with room for one more: as on one thread,
  // only the tiles that change hold them.
  std::unique_ptr<uint64_t[]> rows;
  std::size_t rowsRoom = 0;  // tiles
  uint32_t slots;            // the range's number, in the slot's high bits (see NextRowsOf)
  uint32_t snapshotAt;  // the index of its next snapshot
  std::size_t planeAt;  // of its next plane among those taken for the generation
  std::size_t nextAt;   // of its first tile in the next generation's list
  std::vector<Tile*> idle, pending, oscillating;
  TileList pushed, next;
  std::vector<Edges> ensure;
  uint64_t* freed;  // planes given back, threaded as in the pool, the last one first
  uint64_t* firstFreed;
  std::size_t freedCount;

  // More room for the rows of its changed tiles, kept changed tiles' rows kept; may throw.
  uint64_t* GrowRows(std::size_t kept) {
    const std::size_t room = std::max<std::size_t>(4, 2 * rowsRoom);
    std::unique_ptr<uint64_t[]> grown(new uint64_t[room * H]);
    if (kept) std::memcpy(grown.get(), rows.get(), kept * H * sizeof(uint64_t));
    rows = std::move(grown);
    rowsRoom = room;
    return rows.get();
  }

  // As the engine's own lists take them on one thread, for Commit and Write.
  uint32_t NewSnapshot() { return snapshotAt++; }
  uint64_t* NewPlane(const uint64_t* rows) {
    uint64_t* plane = engine->taken_[planeAt++];
    std::memcpy(plane, rows, sizeof(uint64_t) * H);
    return plane;
  }
  void FreePlane(uint64_t* plane) {
    std::memcpy(plane, &freed, sizeof freed);
    if (!freed) firstFreed = plane;
    freed = plane;
    ++freedCount;
  }
  void Pending(Tile* t) { pending.push_back(t); }
  void Oscillating(Tile* t) { oscillating.push_back(t); }
  // Listed unless a range before it or this one has claimed it already. Two ranges may claim a
  // tile at once, and the later range may then hold it: the ranges mend that before keeping any.
  // A plain store, not an exchange: a locked one would wait for the tile's line at every push.
  void Push(Tile* n) {
    std::atomic_ref<uint16_t> owner(n->claim);
    if (owner.load(std::memory_order_relaxed) >= claim) return;
    owner.store(claim, std::memory_order_relaxed);
    pushed.Add(n);
  }
  // Pulls list what pushes would.
  void List(Tile*, unsigned) {}
  // As Alone::Pull, into the claims. A computed tile is pulled by its own range alone: no other
  // range pushes it, as it is computed (act) till every range has pulled.
  void Pull(Tile* t) {
    const unsigned mine = t->push;
    const unsigned in = Reached(t);
    for (int d = 0; d < 8; ++d) {
      Tile* n = t->nb[d];
      const unsigned fresh = (mine >> d) & ~static_cast<unsigned>(n->act) & 1u;
      if (fresh && n != Absent) [[unlikely]] Push(n);
    }
    if (in) {
      std::atomic_ref<uint16_t>(t->claim).store(claim, std::memory_order_relaxed);
      pushed.Add(t);
    }
  }
  void Idle(Tile* t) { idle.push_back(t); }
  void Born(Tile* t, uint64_t born, const uint64_t* now, const uint64_t* next, unsigned edges) {
    births.Widen(t, born, now, next);
    if (edges) [[unlikely]] ensure.push_back({t, edges});
  }
};

namespace {
BitEngine::Sharing sharing = BitEngine::Sharing::Measured;
}  // namespace

BitEngine::BitEngine(Universe& universe)
    : u_(universe),
      table_(std::make_unique<TileTable>()),
      threads_(MachineThreads()),
      measureSharing_(sharing == Sharing::Measured),
      rule_(ChooseRule()),
      count_(ChooseCount()),
      cells_(ChooseCells()) {}

// The machine's threads, up to a point: past it a generation's ranges are too small to pay.
int BitEngine::MachineThreads() { return std::min(WorkerPool::MachineThreads(), 8); }

BitEngine::~BitEngine() = default;

void BitEngine::SetThreads(int threads) {
  const int wanted = threads <= 0 ? MachineThreads() : std::min(threads, MaxThreads);
  if (wanted == threads_) return;
  threads_ = wanted;
  sharingThreads_ = 0;
  pool_.reset();
}


BitEngine::Tile* BitEngine::Find(uint32_t tx, uint32_t ty) const { return table_->Find(tx, ty); }

BitEngine::RecentTile& BitEngine::Recent(uint32_t tx, uint32_t ty) {
  return recent_[(tx ^ (ty * 0x9E3779B1u)) & (RecentTiles - 1)];
}

// The tile at (tx, ty) if held, through the tiles of the last rows edited.
BitEngine::Tile* BitEngine::Remembered(RecentTile& recent, uint32_t tx, uint32_t ty) const {
  return recent.tile && recent.tx == tx && recent.ty == ty ? recent.tile : Find(tx, ty);
}

// Planes of cells and ghosts share one pool; free planes are threaded through their first word.
void BitEngine::FreePlane(uint64_t* plane) {
  std::memcpy(plane, &freePlanes_, sizeof freePlanes_);
  freePlanes_ = plane;
  ++freePlaneCount_;
}

void BitEngine::ReservePlanes(std::size_t count) {
  while (freePlaneCount_ < count) {
    FreePlane(planes_.Take()->rows);
  }
}

uint64_t* BitEngine::NewPlane(const uint64_t* rows) {
  ReservePlanes(1);
  uint64_t* plane = freePlanes_;
  std::memcpy(&freePlanes_, plane, sizeof freePlanes_);
  --freePlaneCount_;
  std::memcpy(plane, rows, sizeof(uint64_t) * H);
  return plane;
}

// The plane of the given phase becomes the tile's own, to be written; planes gives the new plane.
template <class Planes>
inline void BitEngine::MakeOwn(Tile* t, int phase, Planes& planes) {
  if (t->rows[phase] == Zero || t->rows[phase] == t->rows[phase ^ 1]) t->rows[phase] = planes.NewPlane(t->rows[phase]);
}

// The plane an edit writes. Where the two planes agree the edit goes into both: the tile's history
// is lost either way, and a tile edited after a load or a still life needs no second plane.
uint64_t* BitEngine::Edited(Tile* t) {
  if (t->rows[0] == t->rows[1]) {
    if (t->rows[0] == Zero) t->rows[0] = t->rows[1] = NewPlane(ZeroRows);
    return t->rows[0];
  }
  MakeOwn(t, phase_, *this);
  return t->rows[phase_];
}

// Two planes of the same cells become one again; empty ones go back to planes.
template <class Planes>
void BitEngine::Merge(Tile* t, Planes& planes) {
  if (t->rows[0] != t->rows[1] && std::memcmp(t->rows[0], t->rows[1], sizeof(uint64_t) * H) == 0) {
    if (t->rows[1] != Zero) planes.FreePlane(t->rows[1]);
    t->rows[1] = t->rows[0];
  }
  if (t->rows[0] == t->rows[1] && t->rows[0] != Zero &&
      std::memcmp(t->rows[0], ZeroRows, sizeof(uint64_t) * H) == 0) {
    planes.FreePlane(t->rows[0]);
    t->rows[0] = t->rows[1] = Zero;
  }
}

BitEngine::Tile* BitEngine::NewTile(uint32_t tx, uint32_t ty) {
  Tile* t;
  if (freeTiles_) {
    t = freeTiles_;
    freeTiles_ = t->nb[0];  // a free tile keeps the next free one there
  } else {
    t = tiles_.Take();
  }
  *t = Tile{};
  t->rows[0] = t->rows[1] = Zero;
  t->tx = tx;
  t->ty = ty;
  t->made = static_cast<uint16_t>(clock_);
  return t;
}

BitEngine::Tile* BitEngine::Create(uint32_t tx, uint32_t ty, Tile* from, int direction) {
  Tile* t = NewTile(tx, ty);
  BorderShare* took;
  try {
    took = table_->Insert(t, borderCount_ != 0);
  } catch (...) {
    t->nb[0] = freeTiles_;
    freeTiles_ = t;
    throw;
  }
  tookBorder_ = took;
  if (took) {
    took->taken = true;
    --borderCount_;
    t->share = took->share;
  }
  Link(t, from, direction);
  return t;
}

void BitEngine::Link(Tile* t, Tile* from, int direction) {
  t->flags = InUse;
  // The neighbours it shares with the tile it is made from are that tile's; only the rest are searched.
  Tile* around[8];
  unsigned known = 0;
  if (from) {
    const Shared& shared = SharedWith[direction];
    known = shared.known;
    for (int e = 0; e < 8; ++e) {
      if (!((known >> e) & 1)) continue;
      Tile* n = shared.via[e] < 0 ? from : from->nb[shared.via[e]];
      around[e] = n == Absent ? nullptr : n;
    }
  }
  table_->FindAround(t->tx, t->ty, around, known);
  for (int d = 0; d < 8; ++d) {
    Tile* n = around[d];
    if (n && n != t) {
      t->nb[d] = n;
      n->nb[7 - d] = t;
      n->missing = static_cast<uint8_t>(n->missing & ~(1u << (7 - d)));
    } else {
      t->nb[d] = Absent;
      t->missing = static_cast<uint8_t>(t->missing | 1u << d);
    }
  }
  ++tileCount_;
}

void BitEngine::Unmake(Tile* t) {
  BorderShare* took = tookBorder_;
  tookBorder_ = nullptr;
  const int32_t share = t->share;
  t->share = 0;
  Free(t);
  if (!took) return;
  took->share = share;
  took->taken = false;
  ++borderCount_;
  table_->PutBack(took);
}

int32_t* BitEngine::ShareBeside(Tile* from, int d) {
  Tile* n = from->nb[d];
  if (n != Absent) return &n->share;
  // Loads go from north to south: the tiles below a row of births are soon given cells.
  if (d == S || d == SW || d == SE) return &Ensure(from, d)->share;
  const uint32_t x = NeighbourX(from->tx, d), y = NeighbourY(from->ty, d);
  // A row of tiles shares the border shares above it with its neighbours west and east.
  BorderShare*& recent = recentBorders_[(x ^ (y * 0x9E3779B1u)) & (RecentBorders - 1)];
  BorderShare* b = recent && !recent->taken && recent->tx == x && recent->ty == y ? recent
                   : borderCount_                                                  ? table_->FindBorder(x, y)
                                                                                   : nullptr;
  if (!b) {
    b = borders_.Take();
    *b = BorderShare{x, y, 0, static_cast<uint8_t>(d), true, from};
    bordersHeld_ = true;
    table_->InsertBorder(b);
    b->taken = false;
    ++borderCount_;
  }
  recent = b;
  return &b->share;
}

void BitEngine::MakeBorderTiles() {
  if (!bordersHeld_) return;
  tiles_.Reserve(borderCount_);
  Room(active_, borderCount_);
  auto make = [this](BorderShare& b) {
    Tile* t = NewTile(b.tx, b.ty);
    t->share = b.share;
    table_->TakeOver(&b, t);
    const bool beside = (b.from->flags & InUse) && NeighbourX(b.from->tx, b.direction) == b.tx &&
                        NeighbourY(b.from->ty, b.direction) == b.ty;
    Link(t, beside ? b.from : nullptr, b.direction);
    // Its share comes from births beside it, which would have made it and computed it next.
    Activate(t);
  };
  // In the order they were counted, each made when the lines of the table and the tile it was
  // counted from have been fetched for it while the ones before it were made.
  constexpr std::size_t Ahead = 8;
  BorderShare* waiting[Ahead];
  std::size_t seen = 0;
  borders_.ForEach([&](BorderShare& b) {
    if (b.taken) return;
    table_->PrefetchPlace(b.tx, b.ty);
    FetchLine(b.from);
    BorderShare*& next = waiting[seen++ % Ahead];
    if (seen > Ahead) make(*next);
    next = &b;
  });
  for (std::size_t k = seen > Ahead ? seen - Ahead : 0; k < seen; ++k) make(*waiting[k % Ahead]);
  DropBorders();
}

void BitEngine::DropBorders() {
  borderCount_ = 0;
  tookBorder_ = nullptr;
  borders_.Release();
  std::fill(std::begin(recentBorders_), std::end(recentBorders_), nullptr);
  bordersHeld_ = false;
}

void BitEngine::RecountBorders() {
  if (borderCount_ == 0) return;
  borders_.ForEach([this](BorderShare& b) {
    if (b.taken) return;
    Tile probe{};
    probe.rows[0] = probe.rows[1] = Zero;
    Tile* around[8];
    table_->FindAround(b.tx, b.ty, around, 0);
    for (int d = 0; d < 8; ++d) probe.nb[d] = around[d] ? around[d] : Absent;
    const int32_t share = CountRecords(&probe, Within::Current);
    records_ += share - b.share;
    b.share = share;
  });
}

bool BitEngine::NoneBeside(const Tile* t) {
  unsigned held = 0;
  for (const Tile* n : t->nb) held |= n != Absent;
  return !held;
}

BitEngine::Tile* BitEngine::Ensure(Tile* from, int d) {
  Tile* n = from->nb[d];
  if (n != Absent) return n;
  return Create(NeighbourX(from->tx, d), NeighbourY(from->ty, d), from, d);
}

void BitEngine::Free(Tile* t) {
  for (int d = 0; d < 8; ++d) {
    if (t->nb[d] == Absent) continue;
    t->nb[d]->nb[7 - d] = Absent;
    t->nb[d]->missing = static_cast<uint8_t>(t->nb[d]->missing | 1u << (7 - d));
  }
  table_->Erase(t);
  if (t->rows[0] != Zero) FreePlane(t->rows[0]);
  if (t->rows[1] != Zero && t->rows[1] != t->rows[0]) FreePlane(t->rows[1]);
  if (t->flags & HasGhost) {
    const auto ghost = ghosts_.find(t);
    FreePlane(ghost->second);
    ghosts_.erase(ghost);
  }
  if (t->flags & HasSnapshot) snapshots_[t->snapshot].tile = nullptr;
  records_ -= t->share;
  t->flags = 0;
  t->nb[0] = freeTiles_;
  freeTiles_ = t;
  RecentTile& recent = Recent(t->tx, t->ty);
  if (recent.tile == t) recent.tile = nullptr;
  --tileCount_;
}

void BitEngine::FreeAll() {
  tiles_.Release();
  freeTiles_ = nullptr;
  planes_.Release();
  freePlanes_ = nullptr;
  freePlaneCount_ = 0;
  table_->Reset();
  tileCount_ = 0;
  DropBorders();
  std::fill(std::begin(recent_), std::end(recent_), RecentTile{});
  ghosts_.clear();
  for (auto* list : {&oscillating_, &active_, &next_, &pendingCount_, &counting_, &idle_}) {
    list->clear();
    list->shrink_to_fit();
  }
  snapshots_.clear();
  snapshots_.shrink_to_fit();
  scratch_.clear();
  scratch_.shrink_to_fit();
  scratchBlocks_.clear();
  scratchBlocks_.shrink_to_fit();
  ranges_.clear();
  ranges_.shrink_to_fit();
  taken_.clear();
  taken_.shrink_to_fit();
  claimed_ = false;
  listing_.reset();
  listingRoom_ = 0;
  shares_.clear();
  shares_.shrink_to_fit();
  records_ = 0;
  phase_ = startPhase_ = 0;
  sinceSweep_ = 0;
  previousCounts_ = true;
  recountOscillating_ = false;
}

void BitEngine::Clear() {
  FreeAll();
  u_.ResetCounters();
}

bool BitEngine::IsAlive(int32_t x, int32_t y) const {
  const uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
  const Tile* t = Find(ux >> 6, uy >> 4);
  return t && ((t->rows[phase_][uy & 15] >> (ux & 63)) & 1);
}

void BitEngine::VisitLive(LiveVisitor visit, void* context) const {
  tiles_.ForEach([&](const Tile& t) {
    const uint64_t* rows = t.rows[phase_];
    if (!(t.flags & InUse) || rows == Zero) return;
    for (int r = 0; r < H; ++r) {
      for (uint64_t w = rows[r]; w; w &= w - 1) {
        visit(context, CellKey{static_cast<int32_t>((t.tx << 6) + static_cast<uint32_t>(LowBit(w))),
                               static_cast<int32_t>((t.ty << 4) + static_cast<uint32_t>(r))});
      }
    }
  });
}

void BitEngine::VisitRecordSeeds(LiveVisitor visit, void* context) const {
  tiles_.ForEach([&](const Tile& t) {
    if (!(t.flags & InUse)) return;
    const uint64_t* ghost = (t.flags & HasGhost) ? ghosts_.find(const_cast<Tile*>(&t))->second : nullptr;
    for (int r = 0; r < H; ++r) {
      const uint64_t g = ghost ? ghost[r] : t.rows[phase_][r] | (previousCounts_ ? t.rows[phase_ ^ 1][r] : 0);
      for (uint64_t w = g; w; w &= w - 1) {
        visit(context, CellKey{static_cast<int32_t>((t.tx << 6) + static_cast<uint32_t>(LowBit(w))),
                               static_cast<int32_t>((t.ty << 4) + static_cast<uint32_t>(r))});
      }
    }
  });
}

void BitEngine::Activate(Tile* t) {
  if (t == Absent || t->act) return;
  t->act = 1;
  active_.push_back(t);
}

void BitEngine::ActivateAround(Tile* t, int bx, int by) {
  Activate(t);
  if (bx == 0) Activate(t->nb[W]);
  if (bx == 63) Activate(t->nb[E]);
  if (by == 0) {
    Activate(t->nb[N]);
    if (bx == 0) Activate(t->nb[NW]);
    if (bx == 63) Activate(t->nb[NE]);
  }
  if (by == 15) {
    Activate(t->nb[S]);
    if (bx == 0) Activate(t->nb[SW]);
    if (bx == 63) Activate(t->nb[SE]);
  }
}

namespace {

// Five bits of the plane around column bx (bx - 2 .. bx + 2) in row r, with the rows of its west
// and east neighbours.
inline uint32_t Window5(uint64_t m, uint64_t w, uint64_t e, int bx) {
  if (bx >= 2 && bx <= 61) return static_cast<uint32_t>((m >> (bx - 2)) & 31u);
  if (bx < 2) return static_cast<uint32_t>(((m << (2 - bx)) | (w >> (62 + bx))) & 31u);
  return static_cast<uint32_t>(((m >> (bx - 2)) | (e << (66 - bx))) & 31u);
}

}  // namespace

namespace {

// Row r of the tile t, -2 to H + 1: the tile holding it, with its west and east neighbours.
struct RowOf {
  const BitEngine::Tile *v, *w, *e;
  int row;
};

inline RowOf RowAt(const BitEngine::Tile* t, int r) {
  if (r < 0) return {t->nb[N], t->nb[NW], t->nb[NE], r + H};
  if (r >= H) return {t->nb[S], t->nb[SW], t->nb[SE], r - H};
  return {t, t->nb[W], t->nb[E], r};
}

}  // namespace

int BitEngine::EditCell(bool kill, CellView& view, int32_t x, int32_t y) {
  if (records_ >= u_.RecordLimit()) {
    u_.Overflow();
    return 1;
  }
  const uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
  const uint32_t tx = ux >> 6, ty = uy >> 4;
  const int bx = static_cast<int>(ux & 63), by = static_cast<int>(uy & 15);
  // Edits come in rows (a stroke, a file): the tiles of the last rows are remembered.
  RecentTile& recent = Recent(tx, ty);
  Tile* t = Remembered(recent, tx, ty);
  const uint64_t bit = uint64_t{1} << bx;
  // G of one row of a tile: the ghost, or the live cells with the other generation's.
  auto g = [this](const Tile* x, int r) {
    if (x->flags & HasGhost) return ghosts_.find(const_cast<Tile*>(x))->second[r];
    return x->rows[phase_][r] | (previousCounts_ ? x->rows[phase_ ^ 1][r] : 0);
  };
  if (kill) {
    if (!t || !(t->rows[phase_][by] & bit)) return 0;
    Room(active_, 4);
    ReservePlanes(2);
    if (!(t->flags & HasGhost)) {
      uint64_t rows[H];
      for (int r = 0; r < H; ++r) rows[r] = g(t, r);
      uint64_t* ghost = NewPlane(rows);
      try {
        ghosts_.emplace(t, ghost);
      } catch (...) {
        FreePlane(ghost);
        throw;
      }
      t->flags |= HasGhost;
    }
    Edited(t)[by] &= ~bit;
    t->forced = 2;
    --u_.population;
    if (!view.needsFullRedraw) view.CellChanged(CellKey{x, y}, false);
    ActivateAround(t, bx, by);
    recent = {tx, ty, t};
    return 0;
  }
  if (t && (t->rows[phase_][by] & bit)) return 0;

  // G may reach the cell's square from a neighbouring tile even where its own tile is not held.
  const bool created = t == nullptr;
  if (created) t = Create(tx, ty);
  // The records this birth adds: cells of its 3 x 3 square not yet within one step of G.
  uint32_t spread[5];
  for (int k = 0; k < 5; ++k) {
    const RowOf at = RowAt(t, by + k - 2);
    const uint32_t w = Window5(g(at.v, at.row), g(at.w, at.row), g(at.e, at.row), bx);
    spread[k] = w | w << 1 | w >> 1;
  }
  uint32_t known[3];
  for (int k = 0; k < 3; ++k) known[k] = ((spread[k] | spread[k + 1] | spread[k + 2]) >> 1) & 7u;
  const int missing = 9 - PopCount(known[0]) - PopCount(known[1]) - PopCount(known[2]);
  if (records_ + missing > u_.RecordLimit()) {
    if (created) Unmake(t);
    u_.Overflow();
    return 1;
  }

  // The shares of the 3 x 3 square's tiles take the new records; tiles not held keep them as
  // border shares until a Step makes the tiles, where this cell's neighbours may be born.
  int32_t* around[3][3];  // [row][column] of shares for offsets -1, 0, 1
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) {
      const int cx = bx + i - 1, cy = by + j - 1;
      const int dx = cx < 0 ? -1 : cx > 63 ? 1 : 0;
      const int dy = cy < 0 ? -1 : cy > 15 ? 1 : 0;
      around[j][i] = dx == 0 && dy == 0 ? &t->share : ShareBeside(t, DirOf[dy + 1][dx + 1]);
    }
  }
  Room(active_, 4);
  ReservePlanes(1);
  Edited(t)[by] |= bit;
  if (t->flags & HasGhost) ghosts_.find(t)->second[by] |= bit;
  t->forced = 2;
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) {
      if (!((known[j] >> i) & 1)) ++*around[j][i];
    }
  }
  records_ += missing;
  u_.recordCount = static_cast<int32_t>(records_);
  ++u_.population;
  if (x < u_.minX) u_.minX = x;
  if (y < u_.minY) u_.minY = y;
  if (x > u_.maxX) u_.maxX = x;
  if (y > u_.maxY) u_.maxY = y;
  if (!view.needsFullRedraw) view.CellChanged(CellKey{x, y}, true);
  ActivateAround(t, bx, by);
  recent = {tx, ty, t};
  return 0;
}

// G in one row of a tile: the ghost, or the live cells with the other generation's.
inline uint64_t BitEngine::G(const Tile* x, int r) const {
  if (x->flags & HasGhost) [[unlikely]] return ghosts_.find(const_cast<Tile*>(x))->second[r];
  return x->rows[phase_][r] | (previousCounts_ ? x->rows[phase_ ^ 1][r] : 0);
}

int BitEngine::EditRow(CellView& view, int32_t x, int32_t y, uint64_t cells) {
  const uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
  const uint32_t tx = ux >> 6, ty = uy >> 4;
  const int bx = static_cast<int>(ux & 63), by = static_cast<int>(uy & 15);
  if (cells << bx && BirthsInTile(view, tx, ty, by, cells << bx) != 0) return 1;
  if (bx == 0) return 0;
  const uint64_t rest = cells >> (64 - bx);
  return rest ? BirthsInTile(view, (tx + 1) & TileXMask, ty, by, rest) : 0;
}

// A load's tiles lie in random places of the table: the searches of the rows to come are fetched
// while the rows before them are made.
int BitEngine::EditRows(CellView& view, const RowOfCells* rows, std::size_t count) {
  constexpr std::size_t Ahead = 8;
  auto fetch = [this](const RowOfCells& row) {
    // The groups of the tiles from one west of the row's to one east of it, a row above and below.
    const uint32_t tx = static_cast<uint32_t>(row.x) >> 6, ty = static_cast<uint32_t>(row.y) >> 4;
    for (const uint32_t gy : {(ty - 1) & TileYMask, (ty + 1) & TileYMask}) {
      table_->Prefetch((tx - 1) & TileXMask, gy);
      table_->Prefetch((tx + 2) & TileXMask, gy);
    }
  };
  for (std::size_t i = 0; i < std::min(count, Ahead); ++i) fetch(rows[i]);
  for (std::size_t i = 0; i < count; ++i) {
    if (i + Ahead < count) fetch(rows[i + Ahead]);
    if (EditRow(view, rows[i].x, rows[i].y, rows[i].cells) != 0) return 1;
  }
  return 0;
}

// The births of one row of one tile at once, where the record limit cannot stop any of them;
// otherwise one at a time, so that a refusal comes exactly where it would.
int BitEngine::BirthsInTile(CellView& view, uint32_t tx, uint32_t ty, int by, uint64_t cells) {
  auto oneByOne = [&] {
    for (uint64_t m = cells; m; m &= m - 1) {
      const int32_t cx = static_cast<int32_t>((tx << 6) + static_cast<uint32_t>(LowBit(m)));
      if (EditCell(false, view, cx, static_cast<int32_t>((ty << 4) + static_cast<uint32_t>(by))) != 0) return 1;
    }
    return 0;
  };
  if (records_ >= u_.RecordLimit()) return oneByOne();
  RecentTile& recent = Recent(tx, ty);
  Tile* t = Remembered(recent, tx, ty);
  const uint64_t born = cells & ~(t ? t->rows[phase_][by] : 0);
  if (born == 0) return 0;
  const bool created = t == nullptr;
  if (created) t = Create(tx, ty);

  // Rows by - 2 .. by + 2 of G: the tile's own 64 columns spread one cell sideways, and the
  // spread into the last column of the west neighbour and the first of the east one.
  // Without ghosts G needs no look at the tiles' flags, which lie in another line of the tile.
  // A tile just made with no neighbour held, as most of a sparse load's, has no G around it.
  uint64_t spread[5] = {}, west[5] = {}, east[5] = {};
  if (!created || !NoneBeside(t)) {
    const bool plain = ghosts_.empty();
    const uint64_t other = previousCounts_ ? ~uint64_t{0} : 0;
    auto g = [&](const Tile* x, int r) {
      if (!plain) [[unlikely]] return G(x, r);
      return x->rows[phase_][r] | (x->rows[phase_ ^ 1][r] & other);
    };
    for (int k = 0; k < 5; ++k) {
      const RowOf at = RowAt(t, by + k - 2);
      const uint64_t m = g(at.v, at.row), w = g(at.w, at.row), e = g(at.e, at.row);
      spread[k] = Spread(m, w, e);
      west[k] = ((w >> 63) | (w >> 62) | m) & 1;
      east[k] = (e | (e >> 1) | (m >> 63)) & 1;
    }
  }
  const uint64_t reach = born | born << 1 | born >> 1;
  const uint64_t reachWest = born & 1, reachEast = born >> 63;
  uint64_t added[3], addedWest[3], addedEast[3];  // new records in rows by - 1 .. by + 1
  int64_t missing = 0;
  for (int j = 0; j < 3; ++j) {
    added[j] = reach & ~(spread[j] | spread[j + 1] | spread[j + 2]);
    addedWest[j] = reachWest & ~(west[j] | west[j + 1] | west[j + 2]);
    addedEast[j] = reachEast & ~(east[j] | east[j + 1] | east[j + 2]);
    missing += PopCount(added[j]) + static_cast<int>(addedWest[j] + addedEast[j]);
  }
  if (records_ + missing >= u_.RecordLimit()) {
    if (created) Unmake(t);
    return oneByOne();
  }

  // The shares of the rows around the births, as EditCell finds them.
  int32_t* around[3][3];  // [row][column]: rows by - 1 .. by + 1, tiles west, own, east
  for (int j = 0; j < 3; ++j) {
    const int cy = by + j - 1;
    const int dy = cy < 0 ? -1 : cy > 15 ? 1 : 0;
    around[j][1] = dy == 0 ? &t->share : added[j] ? ShareBeside(t, DirOf[dy + 1][1]) : nullptr;
    around[j][0] = addedWest[j] ? ShareBeside(t, DirOf[dy + 1][0]) : nullptr;
    around[j][2] = addedEast[j] ? ShareBeside(t, DirOf[dy + 1][2]) : nullptr;
  }
  Room(active_, 9);
  ReservePlanes(1);
  Edited(t)[by] |= born;
  if (t->flags & HasGhost) ghosts_.find(t)->second[by] |= born;
  t->forced = 2;
  for (int j = 0; j < 3; ++j) {
    if (added[j]) *around[j][1] += PopCount(added[j]);
    if (addedWest[j]) ++*around[j][0];
    if (addedEast[j]) ++*around[j][2];
  }
  records_ += missing;
  u_.recordCount = static_cast<int32_t>(records_);
  u_.population += PopCount(born);
  const int32_t x0 = static_cast<int32_t>(tx << 6), y = static_cast<int32_t>((ty << 4) + static_cast<uint32_t>(by));
  const int32_t low = x0 + LowBit(born), high = x0 + HighBit(born);
  if (low < u_.minX) u_.minX = low;
  if (y < u_.minY) u_.minY = y;
  if (high > u_.maxX) u_.maxX = high;
  if (y > u_.maxY) u_.maxY = y;
  if (!view.needsFullRedraw) {
    for (uint64_t m = born; m; m &= m - 1) view.CellChanged(CellKey{x0 + LowBit(m), y}, true);
  }
  if (reachWest) ActivateAround(t, 0, by);
  if (reachEast) ActivateAround(t, 63, by);
  if (!reachWest && !reachEast) ActivateAround(t, 1, by);
  recent = {tx, ty, t};
  return 0;
}

inline void BitEngine::AddPendingCount(Tile* t) {
  if (t->flags & InPending) return;
  t->flags |= InPending;
  pendingCount_.push_back(t);
}

void BitEngine::DropGhosts() {
  Room(pendingCount_, ghosts_.size() + (recountOscillating_ ? oscillating_.size() : 0));
  for (const auto& [t, ghost] : ghosts_) {
    FreePlane(ghost);
    Unset(t->flags, HasGhost);
    AddPendingCount(t);
  }
  ghosts_.clear();
  if (recountOscillating_) {
    for (Tile* t : oscillating_) {
      if (t->flags & InUse) AddPendingCount(t);
    }
    recountOscillating_ = false;
  }
  previousCounts_ = true;
}

namespace {

// The next rows of a tile from its rows and the rows around them, in the given phase. Each row's
// horizontal three-cell sums are found once as two bit planes; three of them give the nine-cell
// count, from which B3/S23 reads: alive next when the count (the cell included) is 3, or 4 with
// the cell alive.
#if !defined(__GNUC__) && !defined(__clang__)
void TileRulePlain(const BitEngine::Tile* t, int p, uint64_t* next, BitEngine::Outcome& o) {
  uint64_t m[H + 2], w[H + 2], e[H + 2];
  std::memcpy(m + 1, t->rows[p], sizeof(uint64_t) * H);
  std::memcpy(w + 1, t->nb[W]->rows[p], sizeof(uint64_t) * H);
  std::memcpy(e + 1, t->nb[E]->rows[p], sizeof(uint64_t) * H);
  m[0] = t->nb[N]->rows[p][H - 1];
  w[0] = t->nb[NW]->rows[p][H - 1];
  e[0] = t->nb[NE]->rows[p][H - 1];
  m[H + 1] = t->nb[S]->rows[p][0];
  w[H + 1] = t->nb[SW]->rows[p][0];
  e[H + 1] = t->nb[SE]->rows[p][0];
  const uint64_t* before = t->rows[p ^ 1];
  uint64_t s0[H + 2], s1[H + 2];
  for (int i = 0; i < H + 2; ++i) {
    const uint64_t l = (m[i] << 1) | (w[i] >> 63);
    const uint64_t r = (m[i] >> 1) | (e[i] << 63);
    const uint64_t x = l ^ m[i];
    s0[i] = x ^ r;
    s1[i] = (l & m[i]) | (r & x);
  }
  uint64_t diff = 0, diff2 = 0, born = 0, live = 0;
  for (int y = 0; y < H; ++y) {
    const uint64_t a0 = s0[y], a1 = s1[y], b0 = s0[y + 1], b1 = s1[y + 1], d0 = s0[y + 2], d1 = s1[y + 2];
    const uint64_t c = m[y + 1];
    const uint64_t ab = a0 ^ b0;
    const uint64_t x0 = ab ^ d0;
    const uint64_t carry = (a0 & b0) | (d0 & ab);
    const uint64_t p0 = a1 ^ b1, p1 = a1 & b1;
    const uint64_t q0 = d1 ^ carry, q1 = d1 & carry;
    const uint64_t k0 = p0 ^ q0;
    const uint64_t k1 = p1 ^ q1 ^ (p0 & q0);
    const uint64_t n = (x0 & k0 & ~k1) | (c & ~x0 & ~k0 & k1);
    next[y] = n;
    const uint64_t d = n ^ c;
    diff |= d;
    diff2 |= n ^ before[y];
    born |= d & n;
    live |= n;
  }
  o = {diff, diff2, born, live};
}
#else
// The same rule on four rows at a time in GCC's and Clang's vector types, which become SSE2 pairs
// or AVX2 registers; the rows above and below come from lane shifts, not from memory.
using V4 = uint64_t __attribute__((vector_size(32)));
// The vectors never cross a call boundary: every function taking or giving one is inlined.
#pragma GCC diagnostic ignored "-Wpsabi"
#if defined(__clang__)
#define ZELK_SHUFFLE(a, b, i, j, k, l) __builtin_shufflevector(a, b, i, j, k, l)
#else
#define ZELK_SHUFFLE(a, b, i, j, k, l) __builtin_shuffle(a, b, V4{i, j, k, l})
#endif

[[gnu::always_inline]] inline V4 Load4(const uint64_t* p) {
  V4 v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

[[gnu::always_inline]] inline void VectorRule(const BitEngine::Tile* t, int p, uint64_t* next,
                                              BitEngine::Outcome& o) {
  const uint64_t* c = t->rows[p];
  const uint64_t* wr = t->nb[W]->rows[p];
  const uint64_t* er = t->nb[E]->rows[p];
  const uint64_t* before = t->rows[p ^ 1];
  V4 s0[4], s1[4], cur[4];
  for (int k = 0; k < 4; ++k) {
    const V4 m = Load4(c + 4 * k), w = Load4(wr + 4 * k), e = Load4(er + 4 * k);
    const V4 l = (m << 1) | (w >> 63);
    const V4 r = (m >> 1) | (e << 63);
    const V4 x = l ^ m;
    s0[k] = x ^ r;
    s1[k] = (l & m) | (r & x);
    cur[k] = m;
  }
  auto edge = [](uint64_t m, uint64_t w, uint64_t e, uint64_t& sum0, uint64_t& sum1) {
    const uint64_t l = (m << 1) | (w >> 63);
    const uint64_t r = (m >> 1) | (e << 63);
    const uint64_t x = l ^ m;
    sum0 = x ^ r;
    sum1 = (l & m) | (r & x);
  };
  uint64_t t0, t1, b0, b1;
  edge(t->nb[N]->rows[p][H - 1], t->nb[NW]->rows[p][H - 1], t->nb[NE]->rows[p][H - 1], t0, t1);
  edge(t->nb[S]->rows[p][0], t->nb[SW]->rows[p][0], t->nb[SE]->rows[p][0], b0, b1);
  const V4 top0 = {0, 0, 0, t0}, top1 = {0, 0, 0, t1}, bottom0 = {b0, 0, 0, 0}, bottom1 = {b1, 0, 0, 0};
  V4 diff = {}, diff2 = {}, born = {}, live = {};
  for (int k = 0; k < 4; ++k) {
    const V4 a0 = ZELK_SHUFFLE(k ? s0[k - 1] : top0, s0[k], 3, 4, 5, 6);
    const V4 a1 = ZELK_SHUFFLE(k ? s1[k - 1] : top1, s1[k], 3, 4, 5, 6);
    const V4 d0 = ZELK_SHUFFLE(s0[k], k < 3 ? s0[k + 1] : bottom0, 1, 2, 3, 4);
    const V4 d1 = ZELK_SHUFFLE(s1[k], k < 3 ? s1[k + 1] : bottom1, 1, 2, 3, 4);
    const V4 m0 = s0[k], m1 = s1[k];
    const V4 ab = a0 ^ m0;
    const V4 x0 = ab ^ d0;
    const V4 carry = (a0 & m0) | (d0 & ab);
    const V4 p0 = a1 ^ m1, p1 = a1 & m1;
    const V4 q0 = d1 ^ carry, q1 = d1 & carry;
    const V4 k0 = p0 ^ q0;
    const V4 k1 = p1 ^ q1 ^ (p0 & q0);
    const V4 n = (x0 & k0 & ~k1) | (cur[k] & ~x0 & ~k0 & k1);
    std::memcpy(next + 4 * k, &n, sizeof(n));
    const V4 d = n ^ cur[k];
    diff |= d;
    diff2 |= n ^ Load4(before + 4 * k);
    born |= d & n;
    live |= n;
  }
  // The four ORs across the lanes at once: pairs of lanes, then halves.
  const V4 u = ZELK_SHUFFLE(diff, diff2, 0, 4, 2, 6) | ZELK_SHUFFLE(diff, diff2, 1, 5, 3, 7);
  const V4 v = ZELK_SHUFFLE(born, live, 0, 4, 2, 6) | ZELK_SHUFFLE(born, live, 1, 5, 3, 7);
  const V4 all = ZELK_SHUFFLE(u, v, 0, 1, 4, 5) | ZELK_SHUFFLE(u, v, 2, 3, 6, 7);
  static_assert(sizeof(BitEngine::Outcome) == sizeof(V4), "an outcome is its four ORs in order");
  std::memcpy(&o, &all, sizeof(all));
}

void TileRulePlain(const BitEngine::Tile* t, int p, uint64_t* next, BitEngine::Outcome& o) {
  VectorRule(t, p, next, o);
}

#if defined(__x86_64__) || defined(__i386__)
#define ZELK_HAVE_AVX2 1
[[gnu::target("avx2")]] void TileRuleAvx2(const BitEngine::Tile* t, int p, uint64_t* next, BitEngine::Outcome& o) {
  VectorRule(t, p, next, o);
}

// The same on the same 256-bit vectors where AVX-512VL has the three-input logic instructions:
// each merges two or three of the adder's operations, which shortens the rule's chains.
[[gnu::target("avx2,avx512f,avx512vl")]] void TileRuleAvx512(const BitEngine::Tile* t, int p, uint64_t* next,
                                                               BitEngine::Outcome& o) {
  VectorRule(t, p, next, o);
}
#endif
#endif

}  // namespace

namespace {

// The cells within one step of U in a tile, U being the union of two planes of each tile: p holds
// the tile's two, then those of its neighbours west, east, north, north-west, north-east, south,
// south-west and south-east.
#if !defined(__GNUC__) && !defined(__clang__)
template <bool>
int32_t CountNear(const uint64_t* const* p) {
  uint64_t spread[H + 2];
  for (int i = 0; i < H; ++i) spread[i + 1] = Spread(p[0][i] | p[1][i], p[2][i] | p[3][i], p[4][i] | p[5][i]);
  spread[0] = Spread(p[6][H - 1] | p[7][H - 1], p[8][H - 1] | p[9][H - 1], p[10][H - 1] | p[11][H - 1]);
  spread[H + 1] = Spread(p[12][0] | p[13][0], p[14][0] | p[15][0], p[16][0] | p[17][0]);
  int32_t count = 0;
  for (int y = 0; y < H; ++y) count += PopCount(spread[y] | spread[y + 1] | spread[y + 2]);
  return count;
}
#else
// Four rows at a time, as the rule: the rows above and below from lane shifts.
[[gnu::always_inline]] inline void NearRows(const uint64_t* const* p, V4 (&near)[4]) {
  V4 spread[4];
  for (int k = 0; k < 4; ++k) {
    const V4 m = Load4(p[0] + 4 * k) | Load4(p[1] + 4 * k);
    const V4 w = Load4(p[2] + 4 * k) | Load4(p[3] + 4 * k);
    const V4 e = Load4(p[4] + 4 * k) | Load4(p[5] + 4 * k);
    spread[k] = m | m << 1 | m >> 1 | w >> 63 | e << 63;
  }
  const uint64_t top = Spread(p[6][H - 1] | p[7][H - 1], p[8][H - 1] | p[9][H - 1], p[10][H - 1] | p[11][H - 1]);
  const uint64_t bottom = Spread(p[12][0] | p[13][0], p[14][0] | p[15][0], p[16][0] | p[17][0]);
  const V4 above = {0, 0, 0, top}, below = {bottom, 0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    near[k] = spread[k] | ZELK_SHUFFLE(k ? spread[k - 1] : above, spread[k], 3, 4, 5, 6) |
              ZELK_SHUFFLE(spread[k], k < 3 ? spread[k + 1] : below, 1, 2, 3, 4);
  }
}

template <bool Hardware>
[[gnu::always_inline]] inline int32_t CountNear(const uint64_t* const* p) {
  V4 rows[4];
  NearRows(p, rows);
  alignas(32) uint64_t near[H];
  std::memcpy(near, rows, sizeof near);
  int32_t count = 0;
  for (int y = 0; y < H; ++y) {
    if constexpr (Hardware) {
      count += __builtin_popcountll(near[y]);
    } else {
      count += PopCount(near[y]);
    }
  }
  return count;
}
#endif

int32_t CountNearPlain(const uint64_t* const* p) { return CountNear<false>(p); }

#if defined(ZELK_HAVE_AVX2)
[[gnu::target("avx2,popcnt")]] int32_t CountNearAvx2(const uint64_t* const* p) { return CountNear<true>(p); }

// With AVX-512's population count of each lane: no rows go through memory.
[[gnu::target("avx2,avx512f,avx512vl,avx512vpopcntdq")]] int32_t CountNearAvx512(const uint64_t* const* p) {
  V4 near[4];
  NearRows(p, near);
  const __m256i sum = _mm256_add_epi64(
      _mm256_add_epi64(_mm256_popcnt_epi64(reinterpret_cast<__m256i>(near[0])),
                       _mm256_popcnt_epi64(reinterpret_cast<__m256i>(near[1]))),
      _mm256_add_epi64(_mm256_popcnt_epi64(reinterpret_cast<__m256i>(near[2])),
                       _mm256_popcnt_epi64(reinterpret_cast<__m256i>(near[3]))));
  const V4 lanes = reinterpret_cast<V4>(sum);
  return static_cast<int32_t>(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
}
#endif

// The live cells of a tile's rows.
template <bool Hardware>
[[gnu::always_inline]] inline int32_t Cells(const uint64_t* rows) {
  int32_t count = 0;
  for (int y = 0; y < H; ++y) {
#if defined(__GNUC__)
    if constexpr (Hardware) {
      count += __builtin_popcountll(rows[y]);
      continue;
    }
#endif
    count += PopCount(rows[y]);
  }
  return count;
}

int32_t CellsPlain(const uint64_t* rows) { return Cells<false>(rows); }

#if defined(ZELK_HAVE_AVX2)
[[gnu::target("popcnt")]] int32_t CellsPopcnt(const uint64_t* rows) { return Cells<true>(rows); }
#endif

BitEngine::Kernels kernels = BitEngine::Kernels::Best;

}  // namespace

void BitEngine::UseKernels(Kernels which) { kernels = which; }
void BitEngine::UseSharing(Sharing how) { sharing = how; }

BitEngine::CellsFunction BitEngine::ChooseCells() {
#if defined(ZELK_HAVE_AVX2)
  __builtin_cpu_init();
  if (kernels != Kernels::Plain && __builtin_cpu_supports("popcnt")) return CellsPopcnt;
#endif
  return CellsPlain;
}

BitEngine::CountFunction BitEngine::ChooseCount() {
#if defined(ZELK_HAVE_AVX2)
  __builtin_cpu_init();
  if (kernels == Kernels::Best && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512vpopcntdq")) {
    return CountNearAvx512;
  }
  if (kernels != Kernels::Plain && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) {
    return CountNearAvx2;
  }
#endif
  return CountNearPlain;
}

BitEngine::RuleFunction BitEngine::ChooseRule() {
#if defined(ZELK_HAVE_AVX2)
  __builtin_cpu_init();
  if (kernels == Kernels::Best && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) {
    return TileRuleAvx512;
  }
  if (kernels != Kernels::Plain && __builtin_cpu_supports("avx2")) return TileRuleAvx2;
#endif
  return TileRulePlain;
}

// A Computed tile's next rows: at its slot in the scratch area on one thread, and in a shared
// generation at the place the slot's low bits give in the room of the range its high bits give.
inline const uint64_t* BitEngine::NextRowsOf(const Tile* t) const {
  if (rangeRows_) return &ranges_[t->slot >> RangePlaceBits].rows[std::size_t{t->slot & RangePlaces} * H];
  return ScratchRows(t->slot);
}

BitEngine::ScratchBlock::ScratchBlock(std::size_t tiles, bool huge) : bytes(tiles * H * sizeof(uint64_t)) {
  rows = static_cast<uint64_t*>(huge ? AllocateZeroed(bytes) : AllocateZeroedSmallPages(bytes));
}

BitEngine::ScratchBlock::ScratchBlock(ScratchBlock&& other) noexcept : rows(other.rows), bytes(other.bytes) {
  other.rows = nullptr;
}

BitEngine::ScratchBlock::~ScratchBlock() { FreeZeroed(rows, bytes); }

// The place of the kept tile k's next rows on one thread, its block made when it is the first.
// The blocks double from one segment, as a small generation needs, to a huge page's worth; at
// most more tiles may follow in the generation, and where they would fill most of a huge page,
// as in a large soup's first generation, it comes at once: a huge page is zeroed whole at its
// first touch, which pays only where most of it is used.
inline uint64_t* BitEngine::ScratchAt(std::size_t k, std::size_t more) {
  if (k / ScratchSegment == scratch_.size()) {
    const bool big = more >= ScratchLargest / 2;
    std::size_t tiles = ScratchSegment;
    if (big) {
      tiles = ScratchLargest;
    } else if (!scratchBlocks_.empty()) {
      tiles = std::min(ScratchLargest, 2 * scratchBlocks_.back().bytes / (H * sizeof(uint64_t)));
    }
    const bool huge = big && !HugePagesSlow();
    scratch_.reserve(scratch_.size() + tiles / ScratchSegment);
    scratchBlocks_.reserve(scratchBlocks_.size() + 1);
    scratchBlocks_.emplace_back(tiles, huge);
    for (std::size_t i = 0; i < tiles; i += ScratchSegment) scratch_.push_back(scratchBlocks_.back().rows + i * H);
  }
  return ScratchRows(k);
}

// |D(U) within the tile|. U is each tile's current cells with, for Within::Both, its next ones:
// those a computed tile's rule gave, the other plane of any other.
int32_t BitEngine::CountRecords(const Tile* t, Within within) const {
  auto next = [&](const Tile* x) {
    return within == Within::Current ? x->rows[phase_] : (x->flags & Computed) ? NextRowsOf(x) : x->rows[phase_ ^ 1];
  };
  const uint64_t* planes[18];
  const Tile* const tiles[9] = {t, t->nb[W], t->nb[E], t->nb[N], t->nb[NW], t->nb[NE], t->nb[S], t->nb[SW], t->nb[SE]};
  for (int k = 0; k < 9; ++k) {
    planes[2 * k] = tiles[k]->rows[phase_];
    planes[2 * k + 1] = next(tiles[k]);
  }
  return count_(planes);
}

// Brings the shares of the pending tiles, the changed ones and their neighbours up to date.
void BitEngine::Recount(bool withChanged) {
  counting_.clear();
  Room(counting_, 9 * (pendingCount_.size() + (withChanged ? active_.size() : 0)));
  auto add = [&](Tile* x) {
    // The absent tile is not in use.
    if ((x->flags & (InCounting | InUse)) != InUse) return;
    x->flags |= InCounting;
    counting_.push_back(x);
  };
  auto addAround = [&](Tile* x) {
    if (!(x->flags & InUse)) return;
    add(x);
    for (Tile* n : x->nb) add(n);
  };
  for (Tile* x : pendingCount_) {
    Unset(x->flags, InPending);
    addAround(x);
  }
  pendingCount_.clear();
  if (withChanged) {
    // A changed tile's records move only where its cells differ from two generations before,
    // so besides itself only the tiles its change reaches are counted again.
    for (Tile* x : active_) {
      if (!(x->flags & Changed)) continue;
      add(x);
      for (unsigned m = x->push & 0xFFu; m; m &= m - 1) add(x->nb[LowBit(m)]);
    }
  }
  for (Tile* x : counting_) Unset(x->flags, InCounting);
  RecountSet(Within::Both);
}

void BitEngine::RecountSet(Within within) {
  // The shares are counted on every thread and applied in the list's order: a tile listed twice
  // then changes the sum once, as alone.
  if (pool_ && pool_->Using() > 1 && counting_.size() >= ParallelTiles && shares_.capacity() >= counting_.size()) {
    shares_.resize(counting_.size());
    pool_->ForEach(counting_.size(), 64, [this, within](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) shares_[i] = CountRecords(counting_[i], within);
    });
    for (std::size_t i = 0; i < counting_.size(); ++i) {
      Tile* x = counting_[i];
      records_ += shares_[i] - x->share;
      x->share = shares_[i];
    }
    return;
  }
  for (Tile* x : counting_) {
    const int32_t share = CountRecords(x, within);
    records_ += share - x->share;
    x->share = share;
  }
}

// Every share from scratch; needs no memory.
void BitEngine::RecountAll(Within within) {
  tiles_.ForEach([&](Tile& t) {
    if (!(t.flags & InUse)) return;
    const int32_t share = CountRecords(&t, within);
    records_ += share - t.share;
    t.share = share;
  });
}

// Applies a computed tile's next rows (its Changed ones are written into the other plane, which
// then becomes the current one), and marks what must be computed in the next generation; out
// takes the snapshots, planes and tiles listed.
template <class Out>
inline void BitEngine::Commit(Tile* t, const uint64_t* next, bool final, Out& out) {
  if (!(t->flags & HasSnapshot)) {
    t->flags |= HasSnapshot;
    t->snapshot = out.NewSnapshot();
    Snapshot& s = snapshots_[t->snapshot];
    s.tile = t;
    s.tx = t->tx;
    s.ty = t->ty;
    std::memcpy(s.before, t->rows[startPhase_], sizeof(s.before));
  }
  if (t->flags & Changed) {
    Write(t, next, final, out);
    // The repeat watch is one table, fed only by generations on one thread.
    if constexpr (std::is_same_v<Out, Alone>) {
      if (watch_ && watch_->Wants(u_.generation)) watch_->Note(next);
    }
  }
  if (!(t->flags & Oscillating) && t->rows[0] != t->rows[1]) {
    t->flags |= Oscillating;
    out.Oscillating(t);
  }
}

// Puts a Changed tile's next rows into its other plane and lists what they reach.
template <class Out>
inline void BitEngine::Write(Tile* t, const uint64_t* next, bool final, Out& out) {
  const int other = phase_ ^ 1;
  // A plane made here is filled with the next rows at once, not with a copy to be overwritten.
  if (t->rows[other] == Zero || t->rows[other] == t->rows[phase_]) {
    t->rows[other] = out.NewPlane(next);
  } else {
    std::memcpy(t->rows[other], next, sizeof(uint64_t) * H);
  }
  if (!(t->flags & Flipped)) Merge(t, out);
  if (!final && !(t->flags & InPending)) {
    t->flags |= InPending;
    out.Pending(t);
  }
  out.List(t, t->push);
}

namespace {

// No live cell in the tiles around t next to it, rows(tile, r) giving the cells looked at.
template <class Rows>
bool NothingBeside(const BitEngine::Tile* t, Rows rows) {
  if (rows(t->nb[N], H - 1) || rows(t->nb[S], 0)) return false;
  if ((rows(t->nb[NW], H - 1) >> 63) || (rows(t->nb[NE], H - 1) & 1)) return false;
  if ((rows(t->nb[SW], 0) >> 63) || (rows(t->nb[SE], 0) & 1)) return false;
  uint64_t edge = 0;
  for (int y = 0; y < H; ++y) edge |= (rows(t->nb[W], y) >> 63) | (rows(t->nb[E], y) & 1);
  return edge == 0;
}

}  // namespace

// No live cell next to the tile in the current generation.
bool BitEngine::Quiet(const Tile* t) const {
  const int p = phase_;
  return NothingBeside(t, [p](const Tile* x, int r) { return x->rows[p][r]; });
}

// No live cell in the tile or next to it, in either generation of its planes.
bool BitEngine::Isolated(const Tile* t) const {
  auto rows = [](const Tile* x, int r) { return x->rows[0][r] | x->rows[1][r]; };
  for (int y = 0; y < H; ++y) {
    if (rows(t, y)) return false;
  }
  return NothingBeside(t, rows);
}

// Frees the tiles found empty that still hold nothing. With exact shares those whose share is 0
// go (no G cell in or next to them); inside a call, before the shares are brought up to date,
// those with no live cell in or next to them. Empty tiles are kept a while, so that the tiles
// beside a moving object are not freed and made again at every step.
void BitEngine::SweepIdle(bool sharesExact) {
  sinceSweep_ = 0;
  for (Tile* t : idle_) {
    if (!(t->flags & InUse)) continue;
    Unset(t->flags, Candidate);
    if ((t->flags & HasGhost) || t->act) continue;
    if (Freeable(t, sharesExact)) {
      FreeEmpty(t, sharesExact);
      continue;
    }
    Merge(t, *this);
  }
  idle_.clear();
}

void BitEngine::FreeEmpty(Tile* t, bool sharesExact) {
  // Inside a call the neighbours' shares may still count this tile's old cells. Nothing here may
  // fail once a generation is applied: a tile whose neighbours find no room in the list stays.
  if (!sharesExact) {
    if (pendingCount_.capacity() - pendingCount_.size() < 8) return;
    for (Tile* n : t->nb) {
      if (n != Absent) AddPendingCount(n);
    }
  }
  Free(t);
}

bool BitEngine::Freeable(const Tile* t, bool sharesExact) const {
  return !(t->flags & HasGhost) && !t->act && (sharesExact ? t->share == 0 : Isolated(t));
}

bool BitEngine::SweepDue() const { return sinceSweep_ >= SweepEvery || idle_.size() > tileCount_ / 2 + 64; }

namespace {

// The first and the last row of a tile with a birth.
void BornRows(const uint64_t* now, const uint64_t* next, int& top, int& bottom) {
  top = 0;
  bottom = H - 1;
  while (!(next[top] & ~now[top])) ++top;
  while (!(next[bottom] & ~now[bottom])) --bottom;
}

// The directions whose neighbours a tile's births reach, from the OR of its births over its rows
// and the births of its first and last rows: bit d for direction d.
inline unsigned BornEdges(uint64_t born, uint64_t bornTop, uint64_t bornBottom) {
  return static_cast<unsigned>((born & 1) << W | (born >> 63) << E | uint64_t{bornTop != 0} << N |
                               (bornTop & 1) << NW | (bornTop >> 63) << NE | uint64_t{bornBottom != 0} << S |
                               (bornBottom & 1) << SW | (bornBottom >> 63) << SE);
}

// The directions in which a tile has no neighbour: bit d for direction d.
inline unsigned Missing(const BitEngine::Tile* t) { return t->missing; }

}  // namespace

inline void BitEngine::BirthBox::Widen(const Tile* t, uint64_t bornAny, const uint64_t* now, const uint64_t* next) {
  const int32_t x0 = static_cast<int32_t>(t->tx << 6), y0 = static_cast<int32_t>(t->ty << 4);
  const bool insideY = y0 >= lowY && y0 + (H - 1) <= highY;
  if (insideY && x0 >= lowX && x0 + 63 <= highX) return;
  minX = std::min(minX, x0 + LowBit(bornAny));
  maxX = std::max(maxX, x0 + HighBit(bornAny));
  lowX = std::min(lowX, minX);
  highX = std::max(highX, maxX);
  if (!insideY) {
    int top, bottom;
    BornRows(now, next, top, bottom);
    minY = std::min(minY, y0 + top);
    maxY = std::max(maxY, y0 + bottom);
    lowY = std::min(lowY, minY);
    highY = std::max(highY, maxY);
  }
}

// What Commit, Write and the rule of a tile give, into the engine's own lists, as on one thread.
class BitEngine::Alone {
 public:
  Alone(BitEngine& engine, BirthBox& births) : e_(engine), births_(births) {}
  uint32_t NewSnapshot() {
    e_.snapshots_.emplace_back();
    return static_cast<uint32_t>(e_.snapshots_.size() - 1);
  }
  uint64_t* NewPlane(const uint64_t* rows) { return e_.NewPlane(rows); }
  void FreePlane(uint64_t* plane) { e_.FreePlane(plane); }
  void Pending(Tile* t) { e_.pendingCount_.push_back(t); }
  void Oscillating(Tile* t) { e_.oscillating_.push_back(t); }
  // Into the engine's listing, without a branch where it spreads changes (see ListNext).
  void List(Tile* t, unsigned mask) {
    if (!pulled_) listed_ = ListNext(t, mask, listed_, e_.spreadChanges_);
  }
  void BeginListing(bool pulled) {
    listed_ = e_.listing_.get();
    pulled_ = pulled;
  }
  Tile** Listed() const { return listed_; }
  // Lists the tiles that listing by pushes lists, in another order, each looked at once: the
  // tiles not computed that the change of the computed tile t reaches, then t where Reached.
  // The pushes' stores into up to nine tiles become loads of eight.
  void Pull(Tile* t) {
    const unsigned mine = t->push;
    const unsigned in = Reached(t);
    for (int d = 0; d < 8; ++d) {
      Tile* n = t->nb[d];
      // Every operand read, so that the one branch is taken only at the edge of the activity.
      const unsigned fresh = (mine >> d) & static_cast<unsigned>(Flags(n) == 0);
      if (fresh) [[unlikely]] {
        n->act = 1;
        *listed_++ = n;
      }
    }
    *listed_ = t;
    listed_ += in;
    // The flags are left as the next generation wants them, with no pass over either list: a
    // tile listed keeps act, which also marks the tiles pulled; one that is not is reached by no
    // change, so no later pull looks at it.
    t->act = static_cast<uint8_t>(in);
  }
  void Idle(Tile* t) { e_.idle_.push_back(t); }
  // The planes and snapshots that the tiles to be written take, for the room made for them.
  std::size_t planes = 0, snapshots = 0;
  void Born(Tile* t, uint64_t born, const uint64_t* now, const uint64_t* next, unsigned edges) {
    births_.Widen(t, born, now, next);
    // Births on edges are common and random, missing neighbours rare: only those branch.
    if (edges) [[unlikely]] {
      for (const int d : {W, E, N, NW, NE, S, SW, SE}) {
        if ((edges >> d) & 1) e_.Ensure(t, d);
      }
    }
  }

 private:
  BitEngine& e_;
  BirthBox& births_;
  Tile** listed_ = nullptr;
  bool pulled_ = false;
};

// One tile's next rows, into next; true when they differ from two generations before, and then
// the tile is Changed with its next rows at slot. out takes the idle tile and the births.
template <class Out, bool CountRoom>
inline bool BitEngine::RuleTile(Tile* t, uint64_t* next, uint32_t slot, Out& out) {
  Outcome o;
  rule_(t, phase_, next, o);
  // Nothing next and nothing changed: nothing now either.
  if (!o.live && !o.diff && !(t->flags & Candidate)) {
    t->flags |= Candidate;
    out.Idle(t);
  }
  const uint64_t* now = t->rows[phase_];
  const uint64_t* before = t->rows[phase_ ^ 1];
  if (o.diff) t->flags |= Flipped;
  if (o.diff2) {
    // Different from two generations before: what lies next to it must be computed again.
    t->slot = slot;
    t->flags |= Changed | Computed;
    const uint64_t top = next[0] ^ before[0], bottom = next[H - 1] ^ before[H - 1];
    t->push = static_cast<uint16_t>(0x100u | (o.diff2 & 1) << W | (o.diff2 >> 63) << E |
                                    uint64_t{top != 0} << N | (top & 1) << NW | (top >> 63) << NE |
                                    uint64_t{bottom != 0} << S | (bottom & 1) << SW |
                                    (bottom >> 63) << SE);
  } else {
    t->push = 0;
  }
  // A tile must stand beside every live cell: births on an edge may need a new neighbour.
  // Where every neighbour is held, as inside soups, which edges the births reach does not matter.
  if (o.born) {
    const unsigned missing = Missing(t);
    out.Born(t, o.born, now, next,
             missing ? BornEdges(o.born, next[0] & ~now[0], next[H - 1] & ~now[H - 1]) & missing : 0u);
  }
  // Counted here, where the planes and the flags are at hand.
  if constexpr (CountRoom) {
    out.planes += o.diff2 && (before == Zero || before == now);
    out.snapshots += (o.diff | o.diff2) && !(t->flags & HasSnapshot);
  }
  return o.diff2 != 0;
}

// The rules of a range's tiles, the next rows of those that change kept in the range's own room.
void BitEngine::RuleRange(Range& r) {
  // Held here: the rule's stores of rows could otherwise be taken to change them.
  uint64_t* rows = r.rows.get();
  std::size_t room = r.rowsRoom, changed = 0;
  for (std::size_t i = r.begin; i < r.end; ++i) {
    Tile* t = active_[i];
    t->claim = 0;
    if (t->rows[0] == Zero && t->rows[1] == Zero && !t->forced && Quiet(t)) {
      t->push = 0;
      continue;
    }
    if (changed == room) {
      rows = r.GrowRows(changed);
      room = r.rowsRoom;
    }
    if (RuleTile(t, rows + changed * H, r.slots | static_cast<uint32_t>(changed), r)) {
      ++changed;
      r.changed = changed;
      // Write makes the plane it writes its own.
      const uint64_t* other = t->rows[phase_ ^ 1];
      if (other == Zero || other == t->rows[phase_]) ++r.planes;
    }
    if (t->forced) {
      ++r.forced;
      t->push = 0x1FFu;
    }
    if ((t->flags & (Changed | Flipped)) && !(t->flags & HasSnapshot)) ++r.snapshots;
  }
}

// Applies a range's tiles, as the loop of one thread does.
void BitEngine::CommitRange(Range& r, bool counted) {
  for (std::size_t i = r.begin; i < r.end; ++i) {
    Tile* t = active_[i];
    // Only a Changed tile's slot is of this generation, and only it writes its next rows.
    if (t->flags & (Changed | Flipped)) {
      Commit(t, (t->flags & Changed) ? &r.rows[std::size_t{t->slot & RangePlaces} * H] : nullptr, counted, r);
    }
    // Its push already reaches all nine.
    if (t->forced) --t->forced;
    r.Pull(t);
    Unset(t->flags, Computed | Changed | Flipped);
  }
}

// Lists the tiles the range pushed and still holds; true where it took back a tile that a later
// range held. Its own tiles stop being computed (act) first: only it pulls them, and no range
// pushes a tile that is computed, so no other range writes their act here.
bool BitEngine::KeepRange(Range& r) {
  for (std::size_t i = r.begin; i < r.end; ++i) active_[i]->act = 0;
  bool mended = false;
  for (Tile* n : r.pushed) {
    std::atomic_ref<uint16_t> owner(n->claim);
    const uint16_t holder = owner.load(std::memory_order_relaxed);
    if (holder < r.claim) {
      owner.store(r.claim, std::memory_order_relaxed);
      mended = true;
    } else if (holder == r.claim && !n->act) {
      // Once: a range pushes a tile again where a later one claimed it in between.
      n->act = 1;
      r.next.Add(n);
    }
  }
  return mended;
}

int BitEngine::Generation(bool first, bool final) {
  const std::size_t idleStart = idle_.size();
  BirthBox births{u_.minX, u_.maxX, u_.minY, u_.maxY};
  Alone alone(*this, births);
  std::size_t changedTiles = 0, forcedTiles = 0, rangeCount = 0;
  // Big generations are shared out to the threads in ranges of the active list where that pays.
  static_assert(ParallelTiles >= PullTiles, "shared generations list by pulls");
  const std::size_t computing = active_.size();
  int sharedBy = 1;
  bool shareTimed = false;
  uint32_t shareTrial = 0, shareWay = 0;
  const uint32_t shareWays = threads_ >= 4 ? 3 : 2;
  if (threads_ > 1 && computing >= ParallelTiles) {
    sharedBy = sharingThreads_ ? sharingThreads_ : threads_;
    if (measureSharing_) {
      // The first trial after a few such generations: the first ones after a load still grow the
      // ranges' rooms and find every tile in the caller's cache, which makes all threads look slow.
      shareTrial = (sharingClock_++ + SharingTrialEvery - SharingTrialStart) % SharingTrialEvery;
      shareWay = shareTrial / SharingTrialLength;
      // All threads first. The first generation of each count is not timed: it finds the tiles in
      // the caches of others.
      if (shareWay < shareWays) {
        sharedBy = SharingThreadsOf(shareWay, shareWays);
        shareTimed = shareTrial % SharingTrialLength != 0;
        if (shareTrial == 0) sharingCost_[0] = sharingCost_[1] = sharingCost_[2] = HUGE_VAL;
      }
    }
  }
  const bool parallel = sharedBy > 1;
  rangeRows_ = parallel;
  std::chrono::steady_clock::time_point began;
  // Chosen from the list alone, so that one thread and several list alike.
  pulling_ = active_.size() >= PullTiles;
  if (claimed_ && !parallel) {
    for (Tile* t : active_) t->claim = 0;
    claimed_ = false;
  }
  try {
    if (parallel && !pool_) pool_ = std::make_unique<WorkerPool>(threads_);
    if (pool_) pool_->Use(sharedBy);
    if (shareTimed) began = std::chrono::steady_clock::now();
    Room(idle_, active_.size());
    // Tiles left alone this generation turn to their other plane; in the first generation of a
    // call their births may still widen the box, which may have been narrowed to the live cells.
    if (first) {
      for (Tile* t : oscillating_) {
        if (!(t->flags & InUse) || t->act || t->rows[0] == t->rows[1]) continue;
        const uint64_t* now = t->rows[phase_];
        const uint64_t* next = t->rows[phase_ ^ 1];
        uint64_t born = 0;
        for (int y = 0; y < H; ++y) born |= next[y] & ~now[y];
        if (born) births.Widen(t, born, now, next);
      }
    }
    if (parallel) {
      rangeCount = RuleInParallel(births, changedTiles, forcedTiles);
    } else {
      // Big generations count the planes and snapshots their tiles take, so that the room made
      // for them touches no page they do not use; small ones make room for every tile.
      auto rules = [&](auto countRoom) __attribute__((always_inline)) {
        std::size_t kept = 0;  // tiles whose next rows are kept in the scratch area
        uint64_t* at = ScratchAt(0, active_.size());
        for (Tile* t : active_) {
          // An empty tile with no live cell beside it stays empty: no rule is needed to know that.
          if (t->rows[0] == Zero && t->rows[1] == Zero && !t->forced && Quiet(t)) {
            t->push = 0;
            continue;
          }
          // Only the tiles whose next rows differ from their other plane keep them here.
          if (RuleTile<Alone, decltype(countRoom)::value>(t, at, static_cast<uint32_t>(kept), alone)) {
            ++kept;
            at = (kept % ScratchSegment) ? at + H : ScratchAt(kept, active_.size() - kept);
          }
          if (t->forced) {
            ++forcedTiles;
            if (pulling_) t->push = 0x1FFu;
          }
        }
        changedTiles = kept;
      };
      if (pulling_) {
        rules(std::true_type{});
      } else {
        rules(std::false_type{});
        alone.planes = changedTiles;
        alone.snapshots = active_.size();
      }
    }
    // Everything the rest of the generation stores is made room for first: past this point
    // nothing can fail, so a generation is applied whole or not at all.
    ReservePlanes(parallel ? changedTiles : alone.planes);
    // Grown with a margin: the next call's first generation, which takes a snapshot of nearly
    // every tile again, then finds the pages it touches already there.
    const std::size_t snapshots = parallel ? active_.size() : alone.snapshots;
    if (snapshots_.capacity() - snapshots_.size() < snapshots) Room(snapshots_, snapshots + snapshots / 4);
    Room(pendingCount_, changedTiles + 8 * std::min<std::size_t>(active_.size(), 4096));
    Room(oscillating_, active_.size());
    Room(next_, 9 * (changedTiles + forcedTiles));
    if (!parallel && listingRoom_ < 9 * (changedTiles + forcedTiles)) {
      const std::size_t room = std::max(9 * (changedTiles + forcedTiles), 2 * listingRoom_);
      listing_.reset();
      listingRoom_ = 0;
      listing_.reset(new Tile*[room]);
      listingRoom_ = room;
    }
    if (final || static_cast<int64_t>(tileCount_) * TileCells > u_.RecordLimit()) {
      Room(counting_, 9 * (pendingCount_.size() + changedTiles) + 9 * oscillating_.size());
    }
    if (parallel) {
      shares_.reserve(counting_.capacity());
      Room(taken_, changedTiles);
      for (std::size_t k = 0; k < rangeCount; ++k) {
        Range& r = ranges_[k];
        Room(r.pending, r.changed);
        Room(r.oscillating, r.end - r.begin);
        // A range pulls each of its tiles at most once, whichever range changed next to it.
        const std::size_t listed = (r.end - r.begin) + 8 * (r.changed + r.forced);
        r.pushed.Reserve(listed);
        r.next.Reserve(listed);
      }
    }
  } catch (...) {
    for (Tile* t : active_) Unset(t->flags, Computed | Changed | Flipped);
    throw;
  }

  // The records of this generation, |D(L) + D(L')|, can only pass the limit when the tiles could
  // hold that many; only then are they counted before the generation is applied.
  const bool exact = static_cast<int64_t>(tileCount_) * TileCells > u_.RecordLimit();
  if (exact || final) Recount(true);
  // Counted here with the next rows: the tiles written need no second count in the next generation.
  const bool counted = exact || final;
  if (exact && records_ > u_.RecordLimit()) {
    // Refused: the records go back to those of the current generation alone, also where a tile
    // left alone would have turned to its other plane.
    for (Tile* t : active_) Unset(t->flags, Computed | Changed | Flipped);
    for (Tile* t : oscillating_) {
      if (!(t->flags & InUse)) continue;
      for (Tile* x : {t, t->nb[0], t->nb[1], t->nb[2], t->nb[3], t->nb[4], t->nb[5], t->nb[6], t->nb[7]}) {
        if (x == Absent || (x->flags & InCounting)) continue;
        x->flags |= InCounting;
        counting_.push_back(x);
      }
    }
    for (Tile* x : counting_) Unset(x->flags, InCounting);
    RecountSet(Within::Current);
    previousCounts_ = false;
    recountOscillating_ = true;
    return 1;
  }

  if (births.minX < u_.minX) u_.minX = births.minX;
  if (births.minY < u_.minY) u_.minY = births.minY;
  if (births.maxX > u_.maxX) u_.maxX = births.maxX;
  if (births.maxY > u_.maxY) u_.maxY = births.maxY;

  if (parallel) {
    CommitInParallel(rangeCount, counted);
  } else {
    // Listed first in the room made above, nine a changed or forced tile, then added to next_.
    alone.BeginListing(pulling_);
    // Which way of pushing is faster on the pattern is found by timing both in turn for a few
    // generations now and then; it changes only the speed.
    const uint32_t trial = pulling_ ? ListingTrialEvery - 1 : listingClock_++ % ListingTrialEvery;
    const bool timed = trial < 2 * ListingTrialLength;
    if (timed) spreadChanges_ = trial & 1;
    const auto committing = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    for (Tile* t : active_) {
      // Only a Changed tile's slot is of this generation: a Flipped one may still hold a range's
      // slot from a shared generation, which names no scratch block here.
      if (t->flags & (Changed | Flipped)) {
        Commit(t, (t->flags & Changed) ? ScratchRows(t->slot) : nullptr, counted, alone);
      }
      if (t->forced) {
        // An edited tile and its neighbours are computed twice before they may rest: its planes
        // were not made by the rule, so they cannot tell what changed. Where the generation pulls,
        // the tile's push already reaches all nine.
        --t->forced;
        alone.List(t, 0x1FFu);
      }
      // The pulls look at whether the neighbours are computed in this generation.
      if (pulling_) {
        alone.Pull(t);
      } else {
        t->act = 0;
      }
      Unset(t->flags, Computed | Changed | Flipped);
    }
    next_.insert(next_.end(), listing_.get(), alone.Listed());
    if (timed) {
      const double cost = std::chrono::duration<double>(std::chrono::steady_clock::now() - committing).count() /
                          static_cast<double>(changedTiles + forcedTiles + 1);
      double& best = listingCost_[spreadChanges_];
      best = trial < 2 ? cost : std::min(best, cost);
      if (trial + 1 == 2 * ListingTrialLength) spreadChanges_ = listingCost_[1] < listingCost_[0];
    }
  }
  phase_ ^= 1;
  active_.swap(next_);
  next_.clear();
  if (!parallel && !pulling_) {
    for (Tile* t : active_) {
      t->act = 1;
      t->actNext = 0;
    }
  }
  // Tiles found empty go at once unless they are new: those stay till the next sweep, in case
  // they are needed again soon, as beside the sparks of a moving object.
  ++clock_;
  for (std::size_t i = idleStart; i < idle_.size(); ++i) {
    Tile* t = idle_[i];
    if (!(t->flags & InUse) || static_cast<uint16_t>(clock_ - t->made) < Settle || !Freeable(t, final)) continue;
    FreeEmpty(t, final);
  }
  ++sinceSweep_;
  if (SweepDue()) SweepIdle(final);
  if (shareTimed) {
    const double cost = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() /
                        static_cast<double>(computing);
    sharingCost_[shareWay] = std::min(sharingCost_[shareWay], cost);
    if (shareTrial + 1 == shareWays * SharingTrialLength) {
      uint32_t best = 0;
      for (uint32_t way = 1; way < shareWays; ++way) {
        if (sharingCost_[way] < sharingCost_[best]) best = way;
      }
      sharingThreads_ = SharingThreadsOf(best, shareWays);
    }
  }
  return 0;
}

// The rules of the active tiles on every thread, a range each, and what they found joined in the
// ranges' order; gives the number of ranges.
std::size_t BitEngine::RuleInParallel(BirthBox& births, std::size_t& changedTiles, std::size_t& forcedTiles) {
  const std::size_t count = active_.size();
  // The ranges depend on the list alone, never on the threads.
  const std::size_t length = std::max(RangeTiles, (count + MaxRanges - 1) / MaxRanges);
  const std::size_t ranges = (count + length - 1) / length;
  // A range's places fit in the slot's low bits while there are fewer than 2^32 tiles.
  static_assert((uint64_t{MaxRanges} << RangePlaceBits) <= (uint64_t{1} << 32));
  if (ranges_.size() < ranges) ranges_.resize(ranges);
  for (std::size_t k = 0; k < ranges; ++k) {
    Range& r = ranges_[k];
    r.engine = this;
    r.begin = k * length;
    r.end = std::min(count, r.begin + length);
    r.claim = static_cast<uint16_t>(0xFFFF - k);
    r.slots = static_cast<uint32_t>(k) << RangePlaceBits;
    r.births = births;
    r.changed = r.forced = r.snapshots = r.planes = 0;
    r.idle.clear();
    r.ensure.clear();
    Room(r.idle, r.end - r.begin);
    Room(r.ensure, r.end - r.begin);
  }
  // The tiles found idle are listed as on one thread also where a range ran out of memory: they
  // are marked as listed. idle_ has room for them all.
  auto listIdle = [this, ranges] {
    for (std::size_t k = 0; k < ranges; ++k) idle_.insert(idle_.end(), ranges_[k].idle.begin(), ranges_[k].idle.end());
  };
  try {
    pool_->ForEachInParts(ranges, 1, [this](std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) RuleRange(ranges_[k]);
    });
  } catch (...) {
    listIdle();
    throw;
  }
  listIdle();
  claimed_ = false;
  for (std::size_t k = 0; k < ranges; ++k) {
    const Range& r = ranges_[k];
    changedTiles += r.changed;
    forcedTiles += r.forced;
    births.Join(r.births);
  }
  // Tiles are made in the list's order, as alone.
  for (std::size_t k = 0; k < ranges; ++k) {
    for (const Range::Edges& e : ranges_[k].ensure) {
      for (const int d : {W, E, N, NW, NE, S, SW, SE}) {
        if ((e.edges >> d) & 1) Ensure(e.tile, d);
      }
    }
  }
  return ranges;
}

// Applies the active tiles on every thread, a range each, and joins the lists they made in the
// ranges' order. Nothing here can fail: the room was made before.
void BitEngine::CommitInParallel(std::size_t ranges, bool counted) {
  uint32_t snapshotAt = static_cast<uint32_t>(snapshots_.size());
  std::size_t planes = 0;
  for (std::size_t k = 0; k < ranges; ++k) {
    Range& r = ranges_[k];
    r.snapshotAt = snapshotAt;
    snapshotAt += static_cast<uint32_t>(r.snapshots);
    r.planeAt = planes;
    planes += r.planes;
    r.pending.clear();
    r.oscillating.clear();
    r.pushed.Clear();
    r.next.Clear();
    r.freed = r.firstFreed = nullptr;
    r.freedCount = 0;
  }
  snapshots_.resize(snapshotAt);
  taken_.clear();
  for (std::size_t k = 0; k < planes; ++k) {
    uint64_t* plane = freePlanes_;
    std::memcpy(&freePlanes_, plane, sizeof freePlanes_);
    taken_.push_back(plane);
  }
  freePlaneCount_ -= planes;
  pool_->ForEachInParts(ranges, 1, [this, counted](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) CommitRange(ranges_[k], counted);
  });
  // Pulls look at whether neighbours are computed in this generation: only once every range has
  // pulled do the ranges keep their tiles, and their own ones stop being computed.
  // A tile pushed by several ranges is listed by the first of them alone, where that range pushed
  // it first: the order of one thread. Where two claimed it at once the later one may hold it:
  // the first takes it back, and the ranges keep their tiles again.
  claimed_ = true;
  for (;;) {
    std::atomic<bool> mended{false};
    pool_->ForEachInParts(ranges, 1, [this, &mended](std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) {
        if (KeepRange(ranges_[k])) mended.store(true, std::memory_order_relaxed);
      }
    });
    if (!mended.load()) break;
    for (std::size_t k = 0; k < ranges; ++k) {
      for (Tile* n : ranges_[k].next) n->act = 0;
      ranges_[k].next.Clear();
    }
  }
  // Each range copies its tiles into the list itself: they then stay in its thread's cache, as
  // the ranges of the next generation mostly take the same tiles on the same threads.
  std::size_t listed = next_.size();
  for (std::size_t k = 0; k < ranges; ++k) {
    ranges_[k].nextAt = listed;
    listed += ranges_[k].next.Size();
  }
  next_.resize(listed);
  pool_->ForEachInParts(ranges, 1, [this](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      const Range& r = ranges_[k];
      if (r.next.Size()) std::memcpy(&next_[r.nextAt], r.next.begin(), r.next.Size() * sizeof(Tile*));
    }
  });
  for (std::size_t k = 0; k < ranges; ++k) {
    Range& r = ranges_[k];
    pendingCount_.insert(pendingCount_.end(), r.pending.begin(), r.pending.end());
    oscillating_.insert(oscillating_.end(), r.oscillating.begin(), r.oscillating.end());
    if (r.freed) {
      std::memcpy(r.firstFreed, &freePlanes_, sizeof freePlanes_);
      freePlanes_ = r.freed;
      freePlaneCount_ += r.freedCount;
    }
  }
}

void BitEngine::Report(CellView& view) {
  int64_t population = u_.population;
  const bool draw = !view.needsFullRedraw;
  auto report = [&](uint32_t tx, uint32_t ty, const uint64_t* before, const uint64_t* now) {
    population += cells_(now) - cells_(before);
    if (!draw) return;
    for (int y = 0; y < H; ++y) {
      if (before[y] == now[y]) continue;
      for (uint64_t d = before[y] ^ now[y]; d; d &= d - 1) {
        const int bit = LowBit(d);
        view.CellChanged(CellKey{static_cast<int32_t>((tx << 6) + static_cast<uint32_t>(bit)),
                                 static_cast<int32_t>((ty << 4) + static_cast<uint32_t>(y))},
                         (now[y] >> bit) & 1);
      }
    }
  };
  // Tiles that were never computed in the call but turned between their planes.
  if (startPhase_ != phase_) {
    for (Tile* t : oscillating_) {
      if ((t->flags & (InUse | Oscillating | HasSnapshot | InCounting)) != (InUse | Oscillating)) continue;
      t->flags |= InCounting;
      report(t->tx, t->ty, t->rows[startPhase_], t->rows[phase_]);
    }
  }
  for (const Snapshot& s : snapshots_) {
    if (s.tile) Unset(s.tile->flags, HasSnapshot);
    report(s.tx, s.ty, s.before, s.tile ? s.tile->rows[phase_] : ZeroRows);
  }
  snapshots_.clear();
  // The list keeps each tile whose planes still differ, once.
  std::size_t kept = 0;
  for (Tile* t : oscillating_) {
    if (!(t->flags & InUse)) continue;
    Unset(t->flags, InCounting);
    if (!(t->flags & Oscillating)) continue;
    Unset(t->flags, Oscillating);
    if (t->rows[0] == t->rows[1]) continue;
    oscillating_[kept++] = t;
  }
  oscillating_.resize(kept);
  for (Tile* t : oscillating_) t->flags |= Oscillating;
  u_.population = static_cast<int32_t>(population);
}

int BitEngine::Step(uint64_t count, CellView& view) {
  if (count == 0) return 0;
  if (active_.empty() && oscillating_.empty() && ghosts_.empty() && pendingCount_.empty() && previousCounts_ &&
      !bordersHeld_) {
    // A still life, its records counted: the generations only count.
    if (count & 1) phase_ ^= 1;
    u_.generation += count;
    return 0;
  }
  int result = 0;
  startPhase_ = phase_;
  try {
    MakeBorderTiles();
    DropGhosts();
    for (uint64_t done = 0; done < count;) {
      if (done > 0 && active_.empty()) {
        // Nothing is left to compute: the remaining generations only turn the planes.
        const uint64_t rest = count - done;
        if (rest & 1) phase_ ^= 1;
        Recount(false);
        if (SweepDue()) SweepIdle(true);
        u_.generation += rest;
        break;
      }
      if (Generation(done == 0, done + 1 == count) != 0) {
        result = 1;
        break;
      }
      ++done;
      ++u_.generation;
    }
  } catch (...) {
    // Out of memory inside a generation, which was then not applied: the universe stays at the
    // generation before it, with the records of that generation alone.
    for (Tile* t : pendingCount_) Unset(t->flags, InPending);
    pendingCount_.clear();
    RecountAll(Within::Current);
    RecountBorders();
    previousCounts_ = false;
    recountOscillating_ = true;
    active_.erase(std::remove_if(active_.begin(), active_.end(), [](const Tile* t) { return !(t->flags & InUse); }),
                  active_.end());
    Report(view);
    u_.recordCount = static_cast<int32_t>(records_);
    throw;
  }
  // Tiles freed at the end keep no place in the active list.
  active_.erase(std::remove_if(active_.begin(), active_.end(), [](const Tile* t) { return !(t->flags & InUse); }),
                active_.end());
  Report(view);
  u_.recordCount = static_cast<int32_t>(records_);
  if (result) u_.Overflow();
  return result;
}

}  // namespace zelk
