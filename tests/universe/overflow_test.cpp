/*
 * Checks what the record engine does when its limit of records is reached: a birth or a generation
 * that would pass the limit is refused whole, the call returns 1 and the overflow handler, if set,
 * is called. For single births the expected counts are worked out by hand; for generations a
 * second universe with a far higher limit predicts them. Lockstep pairs the engine with a dense
 * grid that moves on only when the engine accepted the same operation, so both can still be
 * compared after a refusal. Tests that go on after one remove cells directly and then step again.
 */
#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "universe/dense_life.h"
#include "universe/invariants.h"
#include "universe/recording_view.h"
#include "universe/universe.h"

namespace zelk {
namespace {

using testing::DenseLife;
using testing::RecordUniverse;
using testing::LiveKeys;
using testing::MatchesReference;
using testing::RecordingView;
using testing::UniverseIsConsistent;

// Five cells that keep growing for hundreds of generations, so one small start reaches limits of
// very different sizes. They need 21 records at first, rows of 4, 5, 5, 4 and 3, which fits even
// the smallest limit used with them, 24.
const std::vector<CellKey> RPentomino = {{1, 0}, {2, 0}, {0, 1}, {1, 1}, {1, 2}};

// The records a Universe holds after one generation from b's live cells, limit aside.
int32_t RecordsAfterOneStep(const RecordUniverse& b) {
  // Kept between calls and cleared each time, so nothing of an earlier pattern is counted. Its
  // limit lies far above the limits tested here.
  static RecordUniverse a(1 << 16);
  a.Clear();
  RecordingView view(true);
  // Only live cells are copied. Their births make the neighbour records anew, so dead records that
  // b still holds from earlier do not affect the count.
  b.ForEachRecord([&](const Cell& c) {
    if (c.second.alive) a.EditCell(false, view, c.first.x, c.first.y);
  });
  // A refusal here gives -1, which fails the callers' checks for a count above 0 or above 300
  // instead of passing as a prediction.
  return a.Step(1, view) == 0 ? a.recordCount : -1;
}

// The engine and the dense reference side by side, with the overflows counted.
struct Lockstep {
  // The grid's corner lies at (-side / 2, -side / 2), so Edit and Kill add half the size to get
  // grid indices: with side 260, cell (-20, 5) is at (110, 135). The handler captures this, so a
  // Lockstep must stay where it was made.
  Lockstep(int32_t limit, int side) : u(limit), ref(-side / 2, -side / 2, side, side) {
    u.overflowHandler = [this] { ++overflows; };
  }
  int Edit(bool kill, int32_t x, int32_t y) {
    const int result = u.EditCell(kill, view, x, y);
    // A refused edit must leave the grid alone too, or the two would differ from here on.
    if (result == 0) ref.Set(x + ref.width() / 2, y + ref.height() / 2, !kill);
    return result;
  }
  // Through ChangeCell, since EditCell refuses even deaths once the limit is reached.
  void Kill(int32_t x, int32_t y) {
    Cell* record = u.FindRecord(x, y);
    // Cells without a record or already dead are passed over, so callers can sweep whole areas.
    if (!record || !record->second.alive) return;
    u.ChangeCell(record, true, view);
    ref.Set(x + ref.width() / 2, y + ref.height() / 2, false);
  }

  RecordUniverse u;
  DenseLife ref;
  RecordingView view;
  int overflows = 0;
};

// The record count is only bounded from above, because a refused generation may leave fewer
// records than there were before it.
void ExpectUnchangedBy(const RecordUniverse& u, const std::set<std::pair<int32_t, int32_t>>& live, uint64_t generation,
                       int32_t records) {
  EXPECT_EQ(LiveKeys(u), live);
  EXPECT_EQ(u.generation, generation);
  EXPECT_LE(u.recordCount, records);
  EXPECT_LE(u.recordCount, u.RecordLimit());
  EXPECT_TRUE(UniverseIsConsistent(u));
}

TEST(Overflow, EditCellRefusesAtTheLimitWhateverKillAsks) {
  struct Case {
    bool kill;
    int32_t x, y;
  };
  // The first cell's 3 by 3 block fills the limit of 9. The cases then kill and bear a cell
  // without a record, the live cell itself and a dead neighbour that has one; even those that
  // would need no new record are refused.
  const Case cases[] = {{false, 5, 5}, {true, 0, 0}, {false, 0, 0}, {true, 5, 5}, {false, 1, 1}, {true, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.kill << " " << c.x << ", " << c.y);
    RecordUniverse u(9);
    int overflows = 0;
    u.overflowHandler = [&] { ++overflows; };
    RecordingView view;
    ASSERT_EQ(u.EditCell(false, view, 0, 0), 0);
    const auto live = LiveKeys(u);
    const int32_t listed = u.TouchedCount();
    EXPECT_EQ(u.EditCell(c.kill, view, c.x, c.y), 1);
    EXPECT_EQ(overflows, 1);
    EXPECT_EQ(u.recordCount, 9);
    EXPECT_EQ(u.TouchedCount(), listed);
    EXPECT_EQ(view.changes.size(), 1u);
    ExpectUnchangedBy(u, live, 0, 9);
  }
}

TEST(Overflow, BirthIsAllOrNothing) {
  struct Case {
    const char* name;
    int32_t limit;
    CellKey cell;
    int result;
    int32_t records;
  };
  // The cell at (0, 0) holds 9 records. One at (5, 5) shares none and makes 18; (1, 1) shares 4
  // and makes 14; (1, 0) shares 6 and makes 12. Each sum is tried as the limit and with a limit
  // one lower.
  const Case cases[] = {
      {"new cell refused, its fresh record taken back", 17, {5, 5}, 1, 9},
      {"new cell fits exactly", 18, {5, 5}, 0, 18},
      {"dead neighbour record refused", 13, {1, 1}, 1, 9},
      {"dead neighbour record fits exactly", 14, {1, 1}, 0, 14},
      {"adjacent cell fits exactly", 12, {1, 0}, 0, 12},
      {"adjacent cell refused", 11, {1, 0}, 1, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordUniverse u(c.limit);
    int overflows = 0;
    u.overflowHandler = [&] { ++overflows; };
    RecordingView view;
    ASSERT_EQ(u.EditCell(false, view, 0, 0), 0);
    const auto live = LiveKeys(u);
    EXPECT_EQ(u.EditCell(false, view, c.cell.x, c.cell.y), c.result);
    EXPECT_EQ(u.recordCount, c.records);
    EXPECT_EQ(overflows, c.result);
    EXPECT_EQ(u.IsAlive(c.cell.x, c.cell.y), c.result == 0);
    EXPECT_EQ(view.changes.size(), c.result == 0 ? 2u : 1u);
    EXPECT_TRUE(UniverseIsConsistent(u));
    if (c.result == 1) {
      ExpectUnchangedBy(u, live, 0, 9);
      // The survivor still dies and its records go, as if the refused edit never happened.
      ASSERT_EQ(u.Step(2, view), 0);
      EXPECT_EQ(u.recordCount, 0);
    } else if (u.recordCount == c.limit) {
      // With the limit filled exactly, the next edit is refused, even though it is a death.
      EXPECT_EQ(u.EditCell(true, view, 0, 0), 1);
      EXPECT_EQ(overflows, 1);
    }
  }
}

TEST(Overflow, WithoutAHandlerTheResultStillTells) {
  RecordUniverse u(9);
  RecordingView view;
  ASSERT_EQ(u.EditCell(false, view, 0, 0), 0);
  EXPECT_EQ(u.EditCell(false, view, 7, 7), 1);
  EXPECT_TRUE(UniverseIsConsistent(u));
}

TEST(Overflow, LoadingStopsAtTheFirstRefusalAndTheRestEvolvesRight) {
  Lockstep s(120, 260);
  std::mt19937 rng(5);
  std::vector<CellKey> file;
  for (int32_t y = 0; y < 14; ++y)
    for (int32_t x = 0; x < 14; ++x)
      if (rng() % 100 < 40) file.push_back({x, y});
  std::size_t read = 0;
  while (read < file.size() && s.Edit(false, file[read].x, file[read].y) == 0) ++read;
  // Without a refusal during loading the rest of the test would show nothing about the limit.
  ASSERT_LT(read, file.size());
  EXPECT_EQ(s.overflows, 1);
  EXPECT_LE(s.u.recordCount, 120);
  // The cells in the list are distinct, so the population equals the number of accepted births.
  EXPECT_EQ(s.u.population, static_cast<int32_t>(read));
  EXPECT_TRUE(UniverseIsConsistent(s.u));
  ASSERT_TRUE(MatchesReference(s.u, s.ref));
  for (int g = 0; g < 100; ++g) {
    if (s.u.Step(1, s.view) == 0) {
      s.ref.Step();
    } else {
      EXPECT_TRUE(UniverseIsConsistent(s.u));
      // The refused generation is not stepped in the grid either. Both sides lose the same cells
      // in every other column, and the next round tries again.
      for (int32_t x = 0; x < 14; x += 2)  // relieve the universe
        for (int32_t y = -20; y < 34; ++y) s.Kill(x, y);
    }
    ASSERT_TRUE(s.ref.Valid());
    ASSERT_TRUE(MatchesReference(s.u, s.ref)) << "step " << g;
  }
}

TEST(Overflow, StepIsRefusedExactlyWhenTheGenerationWouldExceedTheLimit) {
  for (int32_t limit : {24, 40, 61, 97, 150, 233, 377}) {
    SCOPED_TRACE(limit);
    Lockstep s(limit, 320);
    for (CellKey c : RPentomino) ASSERT_EQ(s.Edit(false, c.x, c.y), 0);
    bool refused = false;
    for (int g = 0; g < 400 && !refused; ++g) {
      // Predicted before the step, since an accepted step replaces the cells the prediction starts
      // from.
      const int32_t after = RecordsAfterOneStep(s.u);
      ASSERT_GT(after, 0);
      const bool mustRefuse = after > limit;
      const auto live = LiveKeys(s.u);
      const uint64_t generation = s.u.generation;
      const int32_t records = s.u.recordCount;
      const int32_t box[4] = {s.u.minX, s.u.minY, s.u.maxX, s.u.maxY};
      // Emptied so that a refused step can be seen to have notified the view of nothing.
      s.view.changes.clear();
      const int result = s.u.Step(1, s.view);
      ASSERT_EQ(result == 1, mustRefuse) << "generation " << generation;
      if (result == 0) {
        s.ref.Step();
        ASSERT_TRUE(MatchesReference(s.u, s.ref));
        EXPECT_LE(s.u.recordCount, limit);
        continue;
      }
      refused = true;
      EXPECT_EQ(s.overflows, 1);
      EXPECT_TRUE(s.view.changes.empty());
      ExpectUnchangedBy(s.u, live, generation, records);
      EXPECT_EQ(s.u.minX, box[0]);
      EXPECT_EQ(s.u.minY, box[1]);
      EXPECT_EQ(s.u.maxX, box[2]);
      EXPECT_EQ(s.u.maxY, box[3]);
      // Asked again, it refuses again: nothing that needs examining was dropped.
      EXPECT_EQ(s.u.Step(1, s.view), 1);
      EXPECT_EQ(s.overflows, 2);
      ExpectUnchangedBy(s.u, live, generation, records);
    }
    // Each limit has to be met within the 400 generations, otherwise only accepted steps were
    // checked.
    EXPECT_TRUE(refused);
  }
}

TEST(Overflow, StepStoppedMidwayKeepsTheGenerationsItCompleted) {
  RecordUniverse limited(300), free(1 << 16);
  int overflows = 0;
  limited.overflowHandler = [&] { ++overflows; };
  RecordingView view;
  for (CellKey c : RPentomino) {
    limited.EditCell(false, view, c.x, c.y);
    free.EditCell(false, view, c.x, c.y);
  }
  ASSERT_EQ(limited.Step(1000, view), 1);
  EXPECT_EQ(overflows, 1);
  ASSERT_GT(limited.generation, 0u);
  // Replays exactly the generations completed before the refusal, without the low limit in the
  // way.
  ASSERT_EQ(free.Step(limited.generation, view), 0);
  EXPECT_EQ(LiveKeys(limited), LiveKeys(free));
  // The next generation really would not fit, so the call did not stop too early.
  EXPECT_GT(RecordsAfterOneStep(limited), 300);
  EXPECT_TRUE(UniverseIsConsistent(limited));
}

TEST(Overflow, EvolutionContinuesAfterCellsAreRemoved) {
  Lockstep s(160, 400);
  for (CellKey c : RPentomino) ASSERT_EQ(s.Edit(false, c.x, c.y), 0);
  for (int g = 0; g < 500; ++g) {
    if (s.u.Step(1, s.view) == 0) {
      s.ref.Step();
    } else {
      ASSERT_TRUE(UniverseIsConsistent(s.u));
      // Remove the live cells right of the middle of the bounding box of the live cells.
      int32_t lo = INT32_MAX, hi = INT32_MIN;
      for (const auto& [x, y] : LiveKeys(s.u)) lo = std::min(lo, x), hi = std::max(hi, x);
      // Halving the width rounds down: with columns -3 to 4 the middle is 0, and 1 to 4 are
      // removed. Cells in a single column would all stay.
      for (const auto& [x, y] : LiveKeys(s.u))
        if (x > lo + (hi - lo) / 2) s.Kill(x, y);
      ASSERT_TRUE(UniverseIsConsistent(s.u));
    }
    ASSERT_TRUE(s.ref.Valid()) << "step " << g;
    ASSERT_TRUE(MatchesReference(s.u, s.ref)) << "step " << g;
    if (s.u.population == 0) break;
  }
  EXPECT_GE(s.overflows, 1);
  EXPECT_TRUE(UniverseIsConsistent(s.u));
}

}  // namespace
}  // namespace zelk
