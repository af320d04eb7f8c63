// A captured state, restored after other work, must be the same state: every counter, the live
// cells, and the generations that follow.

#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "cell_sets.h"
#include "universe/universe.h"

namespace zelk {
namespace {

struct Blind final : CellView {
  void CellChanged(CellKey, bool) override {}
};

void ExpectSame(const Universe& a, const Universe& b) {
  EXPECT_TRUE(testing::SameCounters(a, b));
  EXPECT_EQ(testing::LiveCells(a), testing::LiveCells(b));
}

// A soup around base, stepped, with some cells killed so that dead records with no live
// neighbour remain (they are part of the state: the records and so the limit).
void Build(Universe& universe, CellView& view, CellKey base) {
  std::mt19937 random(7);
  for (int i = 0; i < 400; ++i) {
    const int32_t x = int32_t(uint32_t(base.x) + random() % 40);
    const int32_t y = int32_t(uint32_t(base.y) + random() % 40);
    universe.EditCell(false, view, x, y);
  }
  universe.Step(30, view);
  std::vector<CellKey> live = testing::LiveCells(universe);
  for (std::size_t i = 0; i < live.size(); i += 3) universe.EditCell(true, view, live[i].x, live[i].y);
  universe.EditCell(false, view, int32_t(uint32_t(base.x) + 200), base.y);
  universe.EditCell(true, view, int32_t(uint32_t(base.x) + 200), base.y);
}

class SnapshotTest : public ::testing::TestWithParam<EngineKind> {};

TEST_P(SnapshotTest, RestoredStateIsTheCapturedOneAndRunsOnAlike) {
  for (CellKey base : {CellKey{0, 0}, CellKey{2147483647 - 20, -2147483647 - 1 + 5}}) {
    SCOPED_TRACE(base.x);
    Blind view;
    Universe original(1 << 20, GetParam());
    Universe worked(1 << 20, GetParam());
    Build(original, view, base);
    Build(worked, view, base);
    ExpectSame(original, worked);
    const Universe::Snapshot snapshot = worked.Capture();

    worked.Step(17, view);
    worked.EditCell(false, view, 5000, 5000);
    view.needsFullRedraw = false;
    worked.Restore(snapshot, view);
    EXPECT_TRUE(view.needsFullRedraw);
    ExpectSame(original, worked);

    original.Step(60, view);
    worked.Step(60, view);
    ExpectSame(original, worked);
  }
}

TEST_P(SnapshotTest, EmptyStateAndFreshBox) {
  Blind view;
  Universe universe(1 << 16, GetParam());
  const Universe::Snapshot empty = universe.Capture();
  universe.EditCell(false, view, 3, 4);
  universe.Step(5, view);
  universe.Restore(empty, view);
  Universe fresh(1 << 16, GetParam());
  ExpectSame(universe, fresh);
}

// Records at the limit with dead seeds: the kills that end the restore must not be refused.
TEST_P(SnapshotTest, StateAtTheRecordLimit) {
  Blind view;
  Universe source(1 << 10, GetParam());
  for (int32_t x : {0, 1}) ASSERT_EQ(source.EditCell(false, view, x, 0), 0);
  for (int32_t x : {0, 1}) ASSERT_EQ(source.EditCell(true, view, x, 0), 0);
  ASSERT_EQ(source.recordCount, 12);

  Universe universe(12, GetParam());
  int overflows = 0;
  universe.overflowHandler = [&] { ++overflows; };
  universe.Restore(source.Capture(), view);
  EXPECT_EQ(overflows, 0);
  ExpectSame(source, universe);
  EXPECT_EQ(universe.RecordLimit(), 12);
  EXPECT_EQ(universe.EditCell(false, view, 9, 9), 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, SnapshotTest, ::testing::Values(EngineKind::Records, EngineKind::Bits));

}  // namespace
}  // namespace zelk
