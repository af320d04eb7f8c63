#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "universe/universe.h"

namespace zelk {

// Cells in a canonical (hash-consed) quadtree of the whole 2^32 x 2^32 torus; every node
// remembers its centre 2^(level-2) generations on, so regular patterns (guns, breeders, rakes)
// leap many generations at a time. Each remembered result also carries, per result quadrant, the
// extent of every cell alive at any generation of the leap and upper bounds of the records over
// each quarter of it (even and odd generations apart), which keep the bounding box exact and let
// a leap stop short of the record limit; the records themselves are counted from the last two
// generations of a call.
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

  // Replaces the cells by a captured state, built in one pass: the record seeds (see
  // Engine::VisitRecordSeeds) and the live cells among them. The counters are the caller's to set.
  // The results remembered for the cells held before are kept for the new ones, and so is the
  // length of leap reached: a caller that wants short first leaps asks for few generations.
  void Load(const std::vector<CellKey>& seeds, const std::vector<CellKey>& live);

  // Makes the next leaps at least 2^log generations long (at most the longest), unless the record
  // limit has shortened them.
  void LeapAtLeast(int log);

  // Bytes the node cache (its nodes, results and tables) may hold before older results are dropped.
  void SetCacheBudget(std::size_t bytes);
  std::size_t CacheBytes() const;

  class Tree;

 private:
  std::unique_ptr<Tree> tree_;
};

}  // namespace zelk
