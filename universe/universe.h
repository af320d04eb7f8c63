#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

namespace zelk {

// Coordinates of one cell. Arithmetic on them wraps modulo 2^32.
struct CellKey {
  int32_t x;
  int32_t y;
  friend bool operator==(CellKey, CellKey) = default;
};

// 32-bit FNV-1a over x's four bytes (least significant first), then y's.
uint32_t CellKeyHash(CellKey key) noexcept;

struct CellKeyHasher {
  std::size_t operator()(CellKey key) const noexcept { return CellKeyHash(key); }
};

// What the engine needs of the picture: a flag telling it that a full redraw is pending (and
// cell notifications are pointless), and the notification of one cell's new state. An engine
// may report only the net change of a whole operation, in any order.
class CellView {
 public:
  bool needsFullRedraw = true;
  virtual void CellChanged(CellKey key, bool alive) = 0;

 protected:
  ~CellView() = default;
};

constexpr int32_t MaxRecords = 22'000'000;

// The text of the overflow message; shown by whoever handles the overflow.
inline constexpr char16_t OverflowText[] = u"Zelk Overflow\nДостигнут предел количества живых клеток!";

// Records: one hashed record per live cell and per neighbour, the reference for every count.
// Bits: cells packed as bits in tiles, stepped a word at a time; the default.
// Leaps: a canonical quadtree with memoised results, for long runs of regular patterns.
// Auto: bits and leaps, the work of each call going to the one that is faster on it; the default.
enum class EngineKind { Records, Bits, Leaps, Auto };

// Births in one row: the cell (x + i, y) for every bit i of cells.
struct RowOfCells {
  int32_t x;
  int32_t y;
  uint64_t cells;
};

class Universe;
class RecordEngine;
class AutoEngine;

// How cells are stored and stepped. Every engine keeps the Universe's counters exactly as the
// record design defines them; only speed and memory differ.
class Engine {
 public:
  using LiveVisitor = void (*)(void* context, CellKey key);
  virtual ~Engine() = default;
  virtual bool IsAlive(int32_t x, int32_t y) const = 0;
  virtual void Clear() = 0;
  virtual int EditCell(bool kill, CellView& view, int32_t x, int32_t y) = 0;
  virtual int Step(uint64_t count, CellView& view) = 0;
  // Births in one row: the cell (x + i, y) for every bit i of cells, from the lowest bit up, as
  // that many EditCell(false, ...) calls; stops at the first refusal (result 1), the cells
  // before it made alive. Readers give their runs of live cells this way.
  virtual int EditRow(CellView& view, int32_t x, int32_t y, uint64_t cells) {
    for (; cells; cells &= cells - 1) {
      int bit = 0;
      while (!((cells >> bit) & 1)) ++bit;
      if (EditCell(false, view, static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(bit)), y) != 0) {
        return 1;
      }
    }
    return 0;
  }
  // The rows in order, as that many EditRow calls: 1 at the first refusal, the rows before it and
  // the cells before it in its row made alive. An engine may look ahead into the rows to come.
  virtual int EditRows(CellView& view, const RowOfCells* rows, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if (EditRow(view, rows[i].x, rows[i].y, rows[i].cells) != 0) return 1;
    }
    return 0;
  }
  virtual void VisitLive(LiveVisitor visit, void* context) const = 0;
  // Visits, once each, a set of cells G that holds every live cell and whose 3 x 3 neighbourhoods
  // together are exactly the records: the records are D(G). With the live cells and the counters
  // this is the whole state, so an engine can be rebuilt from it by births of G then kills of G's
  // dead cells.
  virtual void VisitRecordSeeds(LiveVisitor visit, void* context) const = 0;
  // The threads a generation may use (the machine's count until this is called, as 0 asks).
  // The results are those of one thread whatever the count.
  virtual void SetThreads(int) {}
};

class Universe {
 public:
  // maxRecords is MaxRecords in the program; tests and experiments may lower it.
  explicit Universe(int32_t maxRecords = MaxRecords, EngineKind kind = EngineKind::Auto);
  ~Universe();
  Universe(const Universe&) = delete;
  Universe& operator=(const Universe&) = delete;

  uint64_t generation = 0;
  int32_t population = 0;
  int32_t minX = 2147483647;
  int32_t minY = 2147483647;
  int32_t maxX = -2147483647 - 1;
  int32_t maxY = -2147483647 - 1;
  int32_t recordCount = 0;

  int32_t RecordLimit() const { return recordLimit_; }

  // Raised once every time the record limit stops an operation (result 1).
  std::function<void()> overflowHandler;

  // When set, an engine may call it between generations (or leaps) of a Step call; true ends the
  // call early on a whole generation with result 0; callers learn from `generation` how far it got.
  std::function<bool()> interrupt;

  // Generations the caller means to ask for in the calls after this one, as when it steps a run
  // or a tick in chunks: an engine may weigh a cost of its own against the whole of them. 0 when
  // nothing more is known to follow. The automatic choice reads it in each call and takes it back to 0.
  uint64_t owedAfter = 0;

  bool IsAlive(int32_t x, int32_t y) const { return engine_->IsAlive(x, y); }
  void Clear() { engine_->Clear(); }
  // kill false asks for a live cell, true for a dead one. 1 when the record limit stopped it; a
  // refused birth changes nothing.
  int EditCell(bool kill, CellView& view, int32_t x, int32_t y) { return engine_->EditCell(kill, view, x, y); }
  // Births at (x + i, y) for every bit i of cells, as EditCell(false, ...) for each from the lowest
  // bit up: 1 when the record limit stopped them.
  int EditRow(CellView& view, int32_t x, int32_t y, uint64_t cells) { return engine_->EditRow(view, x, y, cells); }
  // The rows in order, as that many EditRow calls; 1 when the record limit stopped them.
  int EditRows(CellView& view, const RowOfCells* rows, std::size_t count) { return engine_->EditRows(view, rows, count); }
  // 1 when the record limit refused a generation; that generation is then not applied at all.
  // The generation counter never wraps: a call ends at the last generation it can count.
  int Step(uint64_t count, CellView& view) {
    const uint64_t room = UINT64_MAX - generation;
    return engine_->Step(count < room ? count : room, view);
  }
  // The threads Step may use: the machine's count at first, as for 0.
  void SetThreads(int threads) { engine_->SetThreads(threads); }

  // Visits every live cell once, in the engine's own order: f(CellKey).
  template <class F>
  void ForEachLive(F&& f) const {
    using Fn = std::remove_reference_t<F>;
    engine_->VisitLive([](void* context, CellKey key) { (*static_cast<Fn*>(context))(key); },
                       const_cast<void*>(static_cast<const void*>(&f)));
  }

  // Visits the engine's record seeds (see Engine::VisitRecordSeeds): f(CellKey).
  template <class F>
  void ForEachRecordSeed(F&& f) const {
    using Fn = std::remove_reference_t<F>;
    engine_->VisitRecordSeeds([](void* context, CellKey key) { (*static_cast<Fn*>(context))(key); },
                              const_cast<void*>(static_cast<const void*>(&f)));
  }

  // A whole state: the record seeds split by whether they live, and the counters that the
  // seeds do not give back (a birth only widens the box, and the generation is the step's).
  struct Snapshot {
    std::vector<CellKey> live;
    std::vector<CellKey> deadSeeds;
    uint64_t generation = 0;
    int32_t minX = 0;
    int32_t minY = 0;
    int32_t maxX = 0;
    int32_t maxY = 0;
    std::size_t Bytes() const { return sizeof(Snapshot) + (live.capacity() + deadSeeds.capacity()) * sizeof(CellKey); }
  };
  Snapshot Capture() const;
  // Rebuilds the captured state: births of every seed make exactly the records, kills of the
  // dead seeds add none, so population and recordCount follow. The view gets a full redraw.
  void Restore(const Snapshot& snapshot, CellView& view);

  // The record engine behind this Universe, for the checks of its own bookkeeping; null otherwise.
  RecordEngine* RecordStore();
  const RecordEngine* RecordStore() const;
  // The automatic choice behind this Universe, for tests that steer it; null otherwise.
  AutoEngine* Automatic();

  // Resets the counters to their start values; for the engines.
  void ResetCounters();
  void Overflow() const {
    if (overflowHandler) overflowHandler();
  }

 private:
  int32_t recordLimit_;
  EngineKind kind_;
  std::unique_ptr<Engine> engine_;
};

}  // namespace zelk
