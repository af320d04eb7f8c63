/*
 * Checks how a universe of cell records advances, using small patterns with known outcomes,
 * whole-state comparisons between ways of stepping, and random soups run beside a dense grid that
 * serves as the reference. Patterns enter through EditCell, which lists the cells it touches; Step
 * decides births and deaths from that list and leaves a new list for the next generation. Take
 * copies the state into a Snapshot, so two moments or two universes compare by value. The
 * reference tests give the same cells to both models and advance both by the same count before
 * comparing them.
 */
#include <array>
#include <cstdint>
#include <limits>
#include <map>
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

constexpr int32_t IntMin = std::numeric_limits<int32_t>::min();
constexpr int32_t IntMax = std::numeric_limits<int32_t>::max();

using Keys = std::set<std::pair<int32_t, int32_t>>;

// Everything observable of a Universe, for comparisons of whole states.
struct Snapshot {
  // An ordered map, so two universes with the same records compare equal however their hash
  // buckets are laid out.
  std::map<std::pair<int32_t, int32_t>, std::array<int, 3>> records;  // alive, liveNeighbours, touched
  // Kept in list order, which counts in the comparison because Step notifies in that order.
  std::vector<std::pair<int32_t, int32_t>> listed;
  uint64_t generation;
  // Population, minX, minY, maxX, maxY and recordCount, in the order Take fills them.
  std::array<int32_t, 6> counters;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

Snapshot Take(const RecordUniverse& u) {
  Snapshot s;
  u.ForEachRecord([&](const Cell& c) {
    s.records[{c.first.x, c.first.y}] = {c.second.alive, c.second.liveNeighbours, c.second.touched};
  });
  for (int32_t k = 0; k < u.TouchedCount(); ++k)
    s.listed.push_back({u.TouchedList()[k]->first.x, u.TouchedList()[k]->first.y});
  s.generation = u.generation;
  s.counters = {u.population, u.minX, u.minY, u.maxX, u.maxY, u.recordCount};
  return s;
}

// Gives birth to the cells through EditCell, shifted by dx and dy. The sums go through uint32_t so
// that they wrap at the 32-bit edge, IntMax + 1 giving IntMin, where signed addition would
// overflow.
void Place(RecordUniverse& u, RecordingView& view, const std::vector<CellKey>& cells, int32_t dx = 0, int32_t dy = 0) {
  for (CellKey c : cells)
    ASSERT_EQ(u.EditCell(false, view, static_cast<int32_t>(static_cast<uint32_t>(c.x) + static_cast<uint32_t>(dx)),
                         static_cast<int32_t>(static_cast<uint32_t>(c.y) + static_cast<uint32_t>(dy))),
              0);
}

const std::vector<CellKey> RPentomino = {{1, 0}, {2, 0}, {0, 1}, {1, 1}, {1, 2}};

// The edits are still listed when Step(0) runs, so equal snapshots show that it leaves the pending
// list alone as well as the cells.
TEST(Step, ZeroGenerationsChangeNothing) {
  RecordUniverse u(1000);
  RecordingView view;
  Place(u, view, RPentomino);
  const Snapshot before = Take(u);
  EXPECT_EQ(u.Step(0, view), 0);
  EXPECT_EQ(Take(u), before);
}

TEST(Step, EmptyUniverseOnlyCountsGenerations) {
  RecordUniverse u(1000);
  RecordingView view;
  EXPECT_EQ(u.Step(5, view), 0);
  EXPECT_EQ(u.generation, 5u);
  EXPECT_EQ(u.recordCount, 0);
  EXPECT_EQ(u.population, 0);
  EXPECT_TRUE(view.changes.empty());
}

TEST(Step, LonelyCellDiesAndItsRecordsAreErasedAGenerationLater) {
  RecordUniverse u(1000);
  RecordingView view;
  u.EditCell(false, view, 0, 0);
  ASSERT_EQ(u.Step(1, view), 0);
  EXPECT_EQ(u.population, 0);
  // The cell and its eight neighbours make nine records. The death takes the last live neighbour
  // from the eight, but all nine stay listed; the next step finds them dead with a count of 0 and
  // erases them.
  EXPECT_EQ(u.recordCount, 9);
  EXPECT_EQ(u.TouchedCount(), 9);
  u.ForEachRecord([](const Cell& c) {
    EXPECT_EQ(c.second.alive, 0);
    EXPECT_EQ(c.second.liveNeighbours, 0);
    EXPECT_EQ(c.second.touched, 1);
  });
  ASSERT_EQ(u.Step(1, view), 0);
  EXPECT_EQ(u.recordCount, 0);
  EXPECT_EQ(u.TouchedCount(), 0);
  EXPECT_EQ(u.generation, 2u);
}

TEST(Step, SmallPatternsEvolve) {
  struct Case {
    const char* name;
    std::vector<CellKey> start;
    int generations;
    std::vector<CellKey> expected;
  };
  // In the corner case the blinker lies on x = IntMax, IntMin, IntMin + 1, an unbroken row across
  // the wrap. Turned about its centre at x = IntMin, it stands on y = IntMax, IntMin, IntMin + 1.
  const Case cases[] = {
      {"blinker turns", {{0, 0}, {1, 0}, {2, 0}}, 1, {{1, -1}, {1, 0}, {1, 1}}},
      {"blinker returns", {{0, 0}, {1, 0}, {2, 0}}, 2, {{0, 0}, {1, 0}, {2, 0}}},
      {"block stays", {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, 3, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
      {"glider moves", {{1, 0}, {2, 1}, {0, 2}, {1, 2}, {2, 2}}, 4, {{2, 1}, {3, 2}, {1, 3}, {2, 3}, {3, 3}}},
      {"pair dies", {{0, 0}, {1, 0}}, 1, {}},
      {"blinker across the corner",
       {{IntMax, IntMin}, {IntMin, IntMin}, {IntMin + 1, IntMin}},
       1,
       {{IntMin, IntMax}, {IntMin, IntMin}, {IntMin, IntMin + 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordUniverse u(1000);
    RecordingView view;
    Place(u, view, c.start);
    ASSERT_EQ(u.Step(static_cast<uint64_t>(c.generations), view), 0);
    Keys expected;
    for (CellKey k : c.expected) expected.insert({k.x, k.y});
    EXPECT_EQ(LiveKeys(u), expected);
    EXPECT_EQ(u.generation, static_cast<uint64_t>(c.generations));
    EXPECT_TRUE(UniverseIsConsistent(u));
  }
}

TEST(Step, StillLifeLeavesNothingListed) {
  RecordUniverse u(1000);
  RecordingView view;
  Place(u, view, {{0, 0}, {1, 0}, {0, 1}, {1, 1}});
  ASSERT_EQ(u.Step(1, view), 0);
  EXPECT_EQ(u.TouchedCount(), 0);
  const Snapshot settled = Take(u);
  ASSERT_EQ(u.Step(10, view), 0);
  Snapshot later = Take(u);
  EXPECT_EQ(later.generation, 11u);
  // Only the generation may differ, 1 against 11, so it is levelled before the whole states are
  // compared.
  later.generation = settled.generation;
  EXPECT_EQ(later, settled);
  // These four are the births made by Place; the 11 generations add none.
  EXPECT_EQ(view.changes.size(), 4u);
}

TEST(Step, ManyGenerationsInOneCallEqualSingleCalls) {
  RecordUniverse a(10000), b(10000);
  RecordingView view;
  Place(a, view, RPentomino);
  Place(b, view, RPentomino);
  for (int round = 0; round < 10; ++round) {
    ASSERT_EQ(a.Step(3, view), 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(b.Step(1, view), 0);
    ASSERT_EQ(Take(a), Take(b)) << "after " << a.generation;
  }
}

TEST(Step, GenerationCarriesIntoTheHighHalf) {
  RecordUniverse u(1000);
  RecordingView view;
  // Two below 2^32, so three generations cross it: 0xFFFFFFFE + 3 = 0x100000001, where a 32-bit
  // count would come out as 1.
  u.generation = 0xFFFFFFFEull;
  ASSERT_EQ(u.Step(3, view), 0);
  EXPECT_EQ(u.generation, 0x100000001ull);
}

TEST(Step, NotifiesBirthsThenDeathsInListOrder) {
  RecordUniverse u(100000);
  RecordingView view;
  std::mt19937 rng(7);
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 16; ++i)
      if (rng() % 3 == 0) u.EditCell(false, view, i, j);
  for (int g = 0; g < 40; ++g) {
    std::vector<RecordingView::Change> births, deaths;
    // Foretells the step from the list, which must be read before Step replaces it. A cell that is
    // not listed has kept its state and count since it was last judged, so it cannot change now.
    for (int32_t k = 0; k < u.TouchedCount(); ++k) {
      const Cell* c = u.TouchedList()[k];
      const int n = c->second.liveNeighbours;
      if (!c->second.alive && n == 3) births.push_back({c->first, true});
      if (c->second.alive && (n < 2 || n > 3)) deaths.push_back({c->first, false});
    }
    births.insert(births.end(), deaths.begin(), deaths.end());
    // Drops the changes of the seeding edits and of earlier generations, so that the comparison
    // covers this step alone.
    view.changes.clear();
    ASSERT_EQ(u.Step(1, view), 0);
    ASSERT_EQ(view.changes, births) << "generation " << g;
  }
}

struct SoupCase {
  const char* name;
  int32_t centreX, centreY;
  // Drives both the soup and the lengths of the Step calls, so one seed fixes the whole run.
  unsigned seed;
  int percentAlive;
};

class ReferenceSoup : public ::testing::TestWithParam<SoupCase> {};

// A 20 x 20 soup in a 240 x 240 window: debris leaving at light speed / 4 needs 400
// generations to reach the border.
TEST_P(ReferenceSoup, MatchesTheDenseReference) {
  const SoupCase& c = GetParam();
  constexpr int Side = 240, SoupSide = 20, Generations = 300;
  // The window's corner is found in unsigned arithmetic because a centre at IntMin would overflow
  // when 120 is taken from it. For a centre at IntMax the corner is IntMax - 120, so the soup in
  // the middle straddles the wrap.
  DenseLife ref(static_cast<int32_t>(static_cast<uint32_t>(c.centreX) - Side / 2),
                static_cast<int32_t>(static_cast<uint32_t>(c.centreY) - Side / 2), Side, Side);
  RecordUniverse u(100000);
  RecordingView view;
  std::mt19937 rng(c.seed);
  for (int j = 0; j < SoupSide; ++j)
    for (int i = 0; i < SoupSide; ++i)
      if (static_cast<int>(rng() % 100) < c.percentAlive) {
        // Soup cells fall on window columns and rows 110 to 129 of 0 to 239, which leaves 110 free
        // on each side.
        const int gi = Side / 2 - SoupSide / 2 + i, gj = Side / 2 - SoupSide / 2 + j;
        ref.Set(gi, gj, true);
        ASSERT_EQ(u.EditCell(false, view, ref.KeyOf(gi, gj).x, ref.KeyOf(gi, gj).y), 0);
      }
  ASSERT_TRUE(MatchesReference(u, ref));
  int generation = 0;
  while (generation < Generations) {
    const int count = 1 + static_cast<int>(rng() % 3);
    ASSERT_EQ(u.Step(static_cast<uint64_t>(count), view), 0);
    for (int i = 0; i < count; ++i) ref.Step();
    generation += count;
    // Checked before the comparison: once the soup meets the border, the window can no longer
    // stand for the unbounded plane.
    ASSERT_TRUE(ref.Valid()) << "the soup reached the window's border at " << generation;
    ASSERT_TRUE(MatchesReference(u, ref)) << "generation " << generation;
    // Calls advance by 1 to 3, so a multiple of 50 may be jumped over, but the first stop at or
    // after it has remainder 0, 1 or 2: from 149 a call of 3 lands on 152, which is checked.
    if (generation % 50 < 3) {
      ASSERT_TRUE(UniverseIsConsistent(u)) << "generation " << generation;
    }
  }
  // The loop may overshoot and end at 300, 301 or 302, so the count it reached is compared, not
  // Generations.
  EXPECT_EQ(u.generation, static_cast<uint64_t>(generation));
  EXPECT_TRUE(UniverseIsConsistent(u));
}

INSTANTIATE_TEST_SUITE_P(
    Soups, ReferenceSoup,
    ::testing::Values(SoupCase{"origin", 0, 0, 1, 35}, SoupCase{"sparse", -500, 700, 2, 20},
                      SoupCase{"dense", 123456, -654321, 3, 55}, SoupCase{"acrossXWrap", IntMax, 0, 4, 35},
                      SoupCase{"acrossYWrap", 0, IntMin, 5, 35}, SoupCase{"acrossBothWraps", IntMax, IntMin, 6, 40}),
    [](const ::testing::TestParamInfo<SoupCase>& info) { return std::string(info.param.name); });

TEST(Step, RandomEditsBetweenStepsKeepTheInvariantsAndTheRule) {
  for (const auto& [cx, cy] : {std::pair<int32_t, int32_t>{0, 0}, {IntMax, IntMin}}) {
    SCOPED_TRACE(::testing::Message() << cx << ", " << cy);
    constexpr int Side = 200;
    DenseLife ref(static_cast<int32_t>(static_cast<uint32_t>(cx) - Side / 2),
                  static_cast<int32_t>(static_cast<uint32_t>(cy) - Side / 2), Side, Side);
    RecordUniverse u(100000);
    u.Clear();  // from the smallest bucket array, so that the map doubles under the checks
    RecordingView view;
    std::mt19937 rng(11);
    for (int op = 0; op < 300; ++op) {
      if (rng() % 4 == 0) {
        const int count = 1 + static_cast<int>(rng() % 2);
        ASSERT_EQ(u.Step(static_cast<uint64_t>(count), view), 0);
        for (int i = 0; i < count; ++i) ref.Step();
      } else {
        const int i = Side / 2 - 8 + static_cast<int>(rng() % 16), j = Side / 2 - 8 + static_cast<int>(rng() % 16);
        const CellKey k = ref.KeyOf(i, j);
        // Each edit flips the cell, so none is a birth on a live cell or a kill of a dead one.
        // Asking the universe is enough, since the previous operation ended with it matching the
        // reference.
        const bool kill = u.IsAlive(k.x, k.y);
        ASSERT_EQ(u.EditCell(kill, view, k.x, k.y), 0);
        ref.Set(i, j, !kill);
      }
      ASSERT_TRUE(ref.Valid());
      ASSERT_TRUE(UniverseIsConsistent(u)) << "operation " << op;
      ASSERT_TRUE(MatchesReference(u, ref)) << "operation " << op;
    }
  }
}

}  // namespace
}  // namespace zelk
