#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>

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
  virtual void VisitLive(LiveVisitor visit, void* context) const = 0;
  // Visits, once each, a set of cells G that holds every live cell and whose 3 x 3 neighbourhoods
  // together are exactly the records: the records are D(G). With the live cells and the counters
  // this is the whole state, so an engine can be rebuilt from it by births of G then kills of G's
  // dead cells.
  virtual void VisitRecordSeeds(LiveVisitor visit, void* context) const = 0;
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

  bool IsAlive(int32_t x, int32_t y) const { return engine_->IsAlive(x, y); }
  void Clear() { engine_->Clear(); }
  // kill false asks for a live cell, true for a dead one. 1 when the record limit stopped it; a
  // refused birth changes nothing.
  int EditCell(bool kill, CellView& view, int32_t x, int32_t y) { return engine_->EditCell(kill, view, x, y); }
  // 1 when the record limit refused a generation; that generation is then not applied at all.
  // The generation counter never wraps: a call ends at the last generation it can count.
  int Step(uint64_t count, CellView& view) {
    const uint64_t room = UINT64_MAX - generation;
    return engine_->Step(count < room ? count : room, view);
  }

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
