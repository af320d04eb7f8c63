#include "universe/universe.h"

#include <limits>
#include <new>

#include "universe/auto_engine.h"
#include "universe/bit_engine.h"
#include "universe/leap_engine.h"
#include "universe/record_engine.h"

namespace zelk {

uint32_t CellKeyHash(CellKey key) noexcept {
  uint32_t hash = 2166136261u;
  const uint32_t x = static_cast<uint32_t>(key.x);
  const uint32_t y = static_cast<uint32_t>(key.y);
  for (int shift = 0; shift < 32; shift += 8) hash = (hash ^ ((x >> shift) & 0xFFu)) * 16777619u;
  for (int shift = 0; shift < 32; shift += 8) hash = (hash ^ ((y >> shift) & 0xFFu)) * 16777619u;
  return hash;
}

Universe::Universe(int32_t maxRecords, EngineKind kind) : recordLimit_(maxRecords), kind_(kind) {
  if (kind == EngineKind::Records) {
    engine_ = std::make_unique<RecordEngine>(*this);
  } else if (kind == EngineKind::Leaps) {
    engine_ = std::make_unique<LeapEngine>(*this);
  } else if (kind == EngineKind::Auto) {
    engine_ = std::make_unique<AutoEngine>(*this);
  } else {
    engine_ = std::make_unique<BitEngine>(*this);
  }
}

Universe::~Universe() = default;

RecordEngine* Universe::RecordStore() {
  return kind_ == EngineKind::Records ? static_cast<RecordEngine*>(engine_.get()) : nullptr;
}

const RecordEngine* Universe::RecordStore() const {
  return kind_ == EngineKind::Records ? static_cast<const RecordEngine*>(engine_.get()) : nullptr;
}

Universe::Snapshot Universe::Capture() const {
  Snapshot snapshot;
  snapshot.live.reserve(std::size_t(population));
  ForEachRecordSeed([&](CellKey key) {
    if (IsAlive(key.x, key.y)) {
      snapshot.live.push_back(key);
    } else {
      snapshot.deadSeeds.push_back(key);
    }
  });
  snapshot.live.shrink_to_fit();
  snapshot.deadSeeds.shrink_to_fit();
  snapshot.generation = generation;
  snapshot.minX = minX;
  snapshot.minY = minY;
  snapshot.maxX = maxX;
  snapshot.maxY = maxY;
  return snapshot;
}

void Universe::Restore(const Snapshot& snapshot, CellView& view) {
  view.needsFullRedraw = true;
  // The state was within the limit, but a kill is refused once the records reach it, and the
  // kills of dead seeds come after the births that made every record.
  const int32_t limit = recordLimit_;
  struct LimitBack {
    Universe& universe;
    int32_t limit;
    ~LimitBack() { universe.recordLimit_ = limit; }
  } limitBack{*this, limit};
  recordLimit_ = std::numeric_limits<int32_t>::max();
  const auto rebuild = [&](const Snapshot& state) {
    Clear();
    for (CellKey key : state.live) engine_->EditCell(false, view, key.x, key.y);
    for (CellKey key : state.deadSeeds) engine_->EditCell(false, view, key.x, key.y);
    for (CellKey key : state.deadSeeds) engine_->EditCell(true, view, key.x, key.y);
    generation = state.generation;
    minX = state.minX;
    minY = state.minY;
    maxX = state.maxX;
    maxY = state.maxY;
  };
  // A list of the present cells, far smaller than the engine's tables, so that a restore that
  // runs out of memory part-way goes back to them: they fitted before the target's were freed.
  const Snapshot start = Capture();
  try {
    rebuild(snapshot);
  } catch (const std::bad_alloc&) {
    try {
      rebuild(start);
    } catch (const std::bad_alloc&) {
      Clear();
    }
    throw;
  }
}

AutoEngine* Universe::Automatic() {
  return kind_ == EngineKind::Auto ? static_cast<AutoEngine*>(engine_.get()) : nullptr;
}

void Universe::ResetCounters() {
  generation = 0;
  population = 0;
  minX = 2147483647;
  minY = 2147483647;
  maxX = -2147483647 - 1;
  maxY = -2147483647 - 1;
  recordCount = 0;
}

}  // namespace zelk
