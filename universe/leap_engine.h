#pragma once

#include <cstdint>
#include <memory>

#include "universe/universe.h"

namespace zelk {

// Cells in a canonical quadtree whose nodes remember their results over 2^k generations, so
// that a regular pattern leaps many generations at a time; every counter is kept as the record
// design defines it.
class LeapEngine final : public Engine {
 public:
  explicit LeapEngine(Universe& universe);
  ~LeapEngine() override;
  bool IsAlive(int32_t x, int32_t y) const override;
  void Clear() override;
  int EditCell(bool kill, CellView& view, int32_t x, int32_t y) override;
  int Step(uint64_t count, CellView& view) override;
  void VisitLive(LiveVisitor visit, void* context) const override;
  void VisitRecordSeeds(LiveVisitor visit, void* context) const override;
  // Fraction of memo lookups over the last Step calls that found a stored result, 0..1; for the choice of engine.
  double HitRate() const;

 private:
  std::unique_ptr<Engine> inner_;
};

}  // namespace zelk
