/*
 * Checks what a universe of cell records holds outside of stepping: the key hash, the start-up
 * state, lookups, the bounding box and Clear. Cells are put in through EditCell, then read back
 * through FindRecord, IsAlive and the public counters. ExpectEmpty states what an empty universe
 * looks like, and serves both for a new one and for one that was cleared.
 */
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "universe/invariants.h"
#include "universe/recording_view.h"
#include "universe/universe.h"

namespace zelk {
namespace {

using testing::RecordingView;
using testing::RecordUniverse;
using testing::UniverseIsConsistent;

constexpr int32_t IntMin = std::numeric_limits<int32_t>::min();
constexpr int32_t IntMax = std::numeric_limits<int32_t>::max();

void ExpectEmpty(const RecordUniverse& u) {
  EXPECT_EQ(u.generation, 0u);
  EXPECT_EQ(u.population, 0);
  EXPECT_EQ(u.recordCount, 0);
  // The empty box is inside out, minimum at IntMax and maximum at IntMin, so the first birth can
  // set all four sides by plain comparison.
  EXPECT_EQ(u.minX, IntMax);
  EXPECT_EQ(u.minY, IntMax);
  EXPECT_EQ(u.maxX, IntMin);
  EXPECT_EQ(u.maxY, IntMin);
  EXPECT_EQ(u.TouchedCount(), 0);
  int records = 0;
  u.ForEachRecord([&](const Cell&) { ++records; });
  EXPECT_EQ(records, 0);
  for (int32_t x : {IntMin, -1, 0, 1, IntMax})
    for (int32_t y : {IntMin, -1, 0, 1, IntMax}) EXPECT_FALSE(u.IsAlive(x, y)) << x << ", " << y;
}

// The hashes are fixed numbers, so a change in byte or coordinate order shows: (1, 0) and (0, 1)
// must differ as listed.
TEST(CellKeyHash, IsFnv1aOverXThenYLeastSignificantByteFirst) {
  struct Case {
    int32_t x, y;
    uint32_t hash;
  };
  const Case cases[] = {
      {0, 0, 0x9be17165u},          {1, 0, 0x3e801244u},
      {0, 1, 0x4bb53254u},          {-1, -1, 0x6cae0a5du},
      {10, 20, 0xfe3a3b5bu},        {IntMax, IntMin, 0x586444c1u},
      {IntMin, IntMax, 0xcb3fb201u},
  };
  for (const Case& c : cases) EXPECT_EQ(CellKeyHash(CellKey{c.x, c.y}), c.hash) << c.x << ", " << c.y;
}

TEST(UniverseStore, StartsEmptyWithTheEmptyBoundingBox) {
  RecordUniverse u;
  EXPECT_EQ(u.RecordLimit(), MaxRecords);
  // 2^25 buckets at the start, against 8 after Clear.
  EXPECT_EQ(u.Records().bucket_count(), 33554432u);
  ExpectEmpty(u);
}

TEST(UniverseStore, IsAliveIsFalseForDeadRecordsAndWorksAtExtremeKeys) {
  RecordUniverse u(1000);
  RecordingView view;
  const CellKey cells[] = {{IntMin, IntMax}, {IntMax, IntMin}, {0, 0}, {IntMin, IntMin}};
  for (CellKey c : cells) ASSERT_EQ(u.EditCell(false, view, c.x, c.y), 0);
  for (CellKey c : cells) {
    EXPECT_TRUE(u.IsAlive(c.x, c.y));
    ASSERT_NE(u.FindRecord(c.x, c.y), nullptr);
    EXPECT_EQ(u.FindRecord(c.x, c.y)->first, c);
  }
  // A neighbour record across the wrap exists but is dead.
  ASSERT_NE(u.FindRecord(IntMax, IntMax), nullptr);
  // It borders three of the live cells across the wrap, yet stays dead because no step has run.
  // IsAlive answers false both here and for (5, 5), which has no record; FindRecord tells the two
  // apart.
  EXPECT_FALSE(u.IsAlive(IntMax, IntMax));
  EXPECT_FALSE(u.IsAlive(5, 5));
  EXPECT_EQ(u.FindRecord(5, 5), nullptr);
  EXPECT_TRUE(UniverseIsConsistent(u));
}

TEST(UniverseStore, BoundingBoxKeepsCellsThatDied) {
  RecordUniverse u(1000);
  RecordingView view;
  u.EditCell(false, view, -7, 3);
  u.EditCell(false, view, 12, -40);
  u.EditCell(true, view, -7, 3);
  u.EditCell(true, view, 12, -40);
  u.Step(2, view);
  EXPECT_EQ(u.population, 0);
  // The box spans the cells ever born, x from -7 to 12 and y from -40 to 3, and neither kills nor
  // steps shrink it.
  EXPECT_EQ(u.minX, -7);
  EXPECT_EQ(u.maxX, 12);
  EXPECT_EQ(u.minY, -40);
  EXPECT_EQ(u.maxY, 3);
}

TEST(UniverseStore, ClearReturnsToStartUpAndTheUniverseWorksAgain) {
  RecordUniverse u(1000);
  RecordingView view;
  const CellKey rPentomino[] = {{1, 0}, {2, 0}, {0, 1}, {1, 1}, {1, 2}};
  // The second round starts from the 8 buckets that Clear left, so the map has to grow under the
  // same pattern.
  for (int round = 0; round < 2; ++round) {
    for (CellKey c : rPentomino) u.EditCell(false, view, c.x, c.y);
    ASSERT_EQ(u.Step(20, view), 0);
    EXPECT_LE(u.Records().size(), u.Records().bucket_count());
    EXPECT_TRUE(UniverseIsConsistent(u));
    u.EditCell(false, view, 100, 100);  // listed edits pending at Clear
    ASSERT_GT(u.population, 0);
    u.Clear();
    ExpectEmpty(u);
    EXPECT_EQ(u.Records().bucket_count(), 8u);
    EXPECT_TRUE(UniverseIsConsistent(u));
  }
  ASSERT_EQ(u.EditCell(false, view, 3, 4), 0);
  EXPECT_EQ(u.recordCount, 9);
  // One birth makes nine records, one more than the 8 buckets can take at one record each, so the
  // array doubles to 16.
  EXPECT_EQ(u.Records().bucket_count(), 16u);
  EXPECT_EQ(u.minX, 3);
  EXPECT_EQ(u.maxY, 4);
  EXPECT_TRUE(UniverseIsConsistent(u));
}

}  // namespace
}  // namespace zelk
