/*
 * These tests drive a sparse cell universe through single edits and direct state changes, then
 * compare its counters, neighbour records, bounding box and view notifications with values worked
 * out by hand. A birth creates the cell's record and those of its eight neighbours, and a death
 * leaves them in place with lower counts. Coordinates wrap at the 32-bit limits, so some tests
 * place cells on that edge. Each test builds its own universe and recording view, so no state
 * passes between them.
 */
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "universe/invariants.h"
#include "universe/recording_view.h"
#include "universe/universe.h"

namespace zelk {
namespace {

using testing::NeighbourKey;
using testing::RecordUniverse;
using testing::RecordingView;
using testing::UniverseIsConsistent;

constexpr int32_t IntMin = std::numeric_limits<int32_t>::min();
constexpr int32_t IntMax = std::numeric_limits<int32_t>::max();

struct Edit {
  // False requests a birth and true a death, the opposite sense to an alive flag.
  bool kill;
  int32_t x, y;
};

struct EditCase {
  const char* name;
  std::vector<Edit> edits;
  // Records include dead cells: (0,0) and (1,0) cover a 4 by 3 block, giving 12, while (0,0) and
  // (1,1) have 3 by 3 blocks overlapping in four cells, giving 9 + 9 - 4 = 14.
  int population, records, touched;
  // Only real state changes count, so a repeated birth or a kill of a dead cell adds nothing.
  int notifications;
};

TEST(EditCell, CountsAfterSequencesOfEdits) {
  const EditCase cases[] = {
      {"birth on an empty universe", {{false, 10, 20}}, 1, 9, 9, 1},
      {"the same birth again changes nothing", {{false, 10, 20}, {false, 10, 20}}, 1, 9, 9, 1},
      {"kill of an absent cell creates nothing", {{true, 10, 21}}, 0, 0, 0, 0},
      {"kill of a dead neighbour record", {{false, 10, 20}, {true, 10, 21}}, 1, 9, 9, 1},
      {"death keeps all nine records listed", {{false, 10, 20}, {true, 10, 20}}, 0, 9, 9, 2},
      {"kill twice", {{false, 10, 20}, {true, 10, 20}, {true, 10, 20}}, 0, 9, 9, 2},
      {"rebirth after death", {{false, 10, 20}, {true, 10, 20}, {false, 10, 20}}, 1, 9, 9, 3},
      {"two cells side by side", {{false, 0, 0}, {false, 1, 0}}, 2, 12, 12, 2},
      {"birth of an existing dead record", {{false, 0, 0}, {false, 1, 1}}, 2, 14, 14, 2},
      {"cell at the wrap corner", {{false, IntMax, IntMin}}, 1, 9, 9, 1},
      {"cells meeting across the wrap", {{false, IntMax, 0}, {false, IntMin, 0}}, 2, 12, 12, 2},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordUniverse u(1000);
    RecordingView view;
    // Edits that change nothing must return 0 as well.
    for (const Edit& e : c.edits) EXPECT_EQ(u.EditCell(e.kill, view, e.x, e.y), 0);
    EXPECT_EQ(u.population, c.population);
    EXPECT_EQ(u.recordCount, c.records);
    EXPECT_EQ(u.TouchedCount(), c.touched);
    EXPECT_EQ(static_cast<int>(view.changes.size()), c.notifications);
    EXPECT_TRUE(UniverseIsConsistent(u));
  }
}

TEST(EditCell, SingleBirthRaisesTheNeighboursAndSetsTheBox) {
  RecordUniverse u(1000);
  RecordingView view;
  ASSERT_EQ(u.EditCell(false, view, 10, 20), 0);
  const Cell* cell = u.FindRecord(10, 20);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->second.liveNeighbours, 0);
  for (int i = 0; i < 8; ++i) {
    const Cell* n = cell->second.neighbours[i];
    ASSERT_NE(n, nullptr);
    // Each table slot must point at the record whose key NeighbourKey gives for the same index, so
    // both must use one ordering.
    EXPECT_EQ(n->first, NeighbourKey(CellKey{10, 20}, i));
    EXPECT_EQ(n->second.liveNeighbours, 1);
    EXPECT_EQ(n->second.alive, 0);
  }
  EXPECT_EQ(u.minX, 10);
  EXPECT_EQ(u.maxX, 10);
  EXPECT_EQ(u.minY, 20);
  EXPECT_EQ(u.maxY, 20);

  ASSERT_EQ(u.EditCell(true, view, 10, 20), 0);
  EXPECT_EQ(u.recordCount, 9);
  // The death must undo every increment made by the birth, yet the nine records stay.
  u.ForEachRecord([](const Cell& c) { EXPECT_EQ(c.second.liveNeighbours, 0); });
  // The box doesn't shrink when its only live cell dies.
  EXPECT_EQ(u.minX, 10);
  EXPECT_EQ(u.maxY, 20);
}

TEST(EditCell, TwoAdjacentCellsShareNeighbours) {
  RecordUniverse u(1000);
  RecordingView view;
  u.EditCell(false, view, 0, 0);
  u.EditCell(false, view, 1, 0);
  struct Count {
    int32_t x, y;
    int liveNeighbours;
  };
  // Cells in columns 0 and 1 of the rows above and below touch both live cells. The live cells
  // count only each other, as a cell is not its own neighbour.
  const Count counts[] = {{0, -1, 2}, {1, -1, 2}, {0, 1, 2}, {1, 1, 2}, {0, 0, 1},  {1, 0, 1},
                          {-1, 0, 1}, {2, 0, 1},  {-1, -1, 1}, {2, 1, 1}};
  for (const Count& c : counts) {
    ASSERT_NE(u.FindRecord(c.x, c.y), nullptr);
    EXPECT_EQ(u.FindRecord(c.x, c.y)->second.liveNeighbours, c.liveNeighbours) << c.x << ", " << c.y;
  }
}

TEST(EditCell, NeighbourTableFollowsTheFixedOrderAcrossTheWrap) {
  RecordUniverse u(1000);
  RecordingView view;
  ASSERT_EQ(u.EditCell(false, view, IntMax, IntMin), 0);
  // The order is row by row from y - 1, skipping the centre. At index 2, x + 1 wraps from IntMax
  // to IntMin and y - 1 wraps from IntMin to IntMax.
  const CellKey expected[8] = {{IntMax - 1, IntMax}, {IntMax, IntMax}, {IntMin, IntMax},
                               {IntMax - 1, IntMin}, {IntMin, IntMin}, {IntMax - 1, IntMin + 1},
                               {IntMax, IntMin + 1}, {IntMin, IntMin + 1}};
  Cell** table = u.FindRecord(IntMax, IntMin)->second.neighbours;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(table[i]->first, expected[i]) << "index " << i;
  // Only the live cell sets the box; neighbour records on the far side of the wrap must not
  // stretch it.
  EXPECT_EQ(u.minX, IntMax);
  EXPECT_EQ(u.maxX, IntMax);
  EXPECT_EQ(u.minY, IntMin);
  EXPECT_EQ(u.maxY, IntMin);
}

TEST(ChangeCell, NotifiesEachBirthAndDeathWithTheNewState) {
  RecordUniverse u(1000);
  RecordingView view;
  u.EditCell(false, view, 4, 5);
  u.EditCell(false, view, 4, 5);
  u.EditCell(true, view, 4, 6);
  u.EditCell(true, view, 4, 5);
  // This dead record exists because (4,5) was born next to it, and it outlasts that cell's death.
  Cell* record = u.FindRecord(4, 6);
  ASSERT_EQ(u.ChangeCell(record, false, view), 0);
  ASSERT_EQ(u.ChangeCell(record, true, view), 0);
  // The second edit and the kill of dead (4,6) leave no entry. The flag is the new state, so
  // passing kill as false records true.
  const std::vector<RecordingView::Change> expected = {
      {{4, 5}, true}, {{4, 5}, false}, {{4, 6}, true}, {{4, 6}, false}};
  EXPECT_EQ(view.changes, expected);
  EXPECT_TRUE(UniverseIsConsistent(u));
}

TEST(ChangeCell, PendingFullRedrawSuppressesNotifications) {
  RecordUniverse u(1000);
  RecordingView view(true);
  const CellKey glider[] = {{1, 0}, {2, 1}, {0, 2}, {1, 2}, {2, 2}};
  for (CellKey c : glider) u.EditCell(false, view, c.x, c.y);
  // Killing and reviving one cell restores the glider while exercising both kinds of edit under
  // suppression.
  u.EditCell(true, view, 1, 0);
  u.EditCell(false, view, 1, 0);
  ASSERT_EQ(u.Step(8, view), 0);
  EXPECT_EQ(u.population, 5);
  // A glider shifts by (1,1) every four generations, so after eight the cell at (1,0) has its
  // counterpart at (3,2). This shows the universe advanced even though the view heard nothing.
  EXPECT_TRUE(u.IsAlive(3, 2));
  EXPECT_TRUE(view.changes.empty());
}

}  // namespace
}  // namespace zelk
