#include "universe/universe.h"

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
