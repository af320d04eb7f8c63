/*
 * Recounts a record engine's bookkeeping from the records themselves and reports where the kept
 * values disagree. RecordUniverse opens the engine's internals to tests, and UniverseIsConsistent
 * walks them without changing anything. A first pass over the records gathers totals and
 * addresses, and a second checks each record against its eight neighbours. The touched list comes
 * last, because its entries are judged by the addresses from the first pass.
 */
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <unordered_set>

#include <gtest/gtest.h>

#include "universe/record_engine.h"
#include "universe/universe.h"

namespace zelk::testing {

// The index order, row by row without the centre, has to match that of a record's neighbours
// array, which is compared entry by entry below. Unsigned sums wrap at the plane's edge: index 4
// of x = 2147483647 gives x = -2147483648.
inline CellKey NeighbourKey(CellKey key, int index) {
  static constexpr int32_t dx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
  static constexpr int32_t dy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
  return CellKey{static_cast<int32_t>(static_cast<uint32_t>(key.x) + static_cast<uint32_t>(dx[index])),
                 static_cast<int32_t>(static_cast<uint32_t>(key.y) + static_cast<uint32_t>(dy[index]))};
}

// A Universe on the record engine, whose own bookkeeping the tests reach through it.
class RecordUniverse : public Universe {
 public:
  // The kind is fixed to Records because Store() dereferences RecordStore() without a check.
  explicit RecordUniverse(int32_t maxRecords = MaxRecords) : Universe(maxRecords, EngineKind::Records) {}
  RecordEngine& Store() { return *RecordStore(); }
  const RecordEngine& Store() const { return *RecordStore(); }
  Cell* FindRecord(int32_t x, int32_t y) { return Store().FindRecord(x, y); }
  const Cell* FindRecord(int32_t x, int32_t y) const { return Store().FindRecord(x, y); }
  int ChangeCell(Cell* record, bool kill, CellView& view) { return Store().ChangeCell(record, kill, view); }
  template <class F>
  void ForEachRecord(F&& f) const {
    Store().ForEachRecord(f);
  }
  const RecordEngine::Map& Records() const { return Store().Records(); }
  const RecordList& TouchedList() const { return Store().TouchedList(); }
  int32_t TouchedCount() const { return Store().TouchedCount(); }
};

// Recounts the record engine's bookkeeping from scratch. Use as EXPECT_TRUE(UniverseIsConsistent(u)).
inline ::testing::AssertionResult UniverseIsConsistent(const RecordUniverse& u) {
  std::ostringstream faults;
  int faultCount = 0;
  // Only the first ten cell faults are written, which keeps the message readable; mismatched
  // totals bypass this cap.
  auto fault = [&](const CellKey& k, const char* what) {
    if (++faultCount <= 10) faults << "(" << k.x << ", " << k.y << "): " << what << "\n";
  };

  int64_t records = 0;
  int64_t live = 0;
  int64_t touchedRecords = 0;
  std::unordered_set<const Cell*> all;
  u.ForEachRecord([&](const Cell& cell) {
    ++records;
    all.insert(&cell);
    if (cell.second.alive) ++live;
    if (cell.second.touched) ++touchedRecords;
    if (cell.second.alive > 1 || cell.second.touched > 1) fault(cell.first, "flag not 0 or 1");
  });
  if (records != u.recordCount) faults << "recordCount " << u.recordCount << " but " << records << " records\n";
  if (live != u.population) faults << "population " << u.population << " but " << live << " live\n";
  if (records > u.RecordLimit()) faults << records << " records exceed the limit " << u.RecordLimit() << "\n";

  u.ForEachRecord([&](const Cell& cell) {
    const CellKey key = cell.first;
    const CellRecord& r = cell.second;
    if (u.FindRecord(key.x, key.y) != &cell) fault(key, "lookup does not find the record");
    int count = 0;
    for (int i = 0; i < 8; ++i) {
      const CellKey nk = NeighbourKey(key, i);
      const Cell* n = u.FindRecord(nk.x, nk.y);
      if (n && n->second.alive) ++count;
      // A live cell needs a record on all eight sides, while a dead record may lack some; a
      // missing one counts as not alive.
      if (r.alive) {
        if (!n) fault(key, "live cell lacks a neighbour record");
        if (!r.neighbours) {
          fault(key, "live cell without NeighbourTable");
        } else if (r.neighbours[i] != n) {
          fault(key, "NeighbourTable entry wrong");
        }
      }
    }
    if (count != r.liveNeighbours) fault(key, "liveNeighbours wrong");
    if (r.alive && (key.x < u.minX || key.x > u.maxX || key.y < u.minY || key.y > u.maxY))
      fault(key, "live cell outside the bounding box");
    // An untouched record must be at rest: alive with 2 or 3 live neighbours, or dead with 1, 2 or
    // more than 3. A dead one with 3 is due to be born, and one with 0 to be erased, so both must
    // be touched.
    if (!r.touched) {
      const bool canChange = r.alive ? (count < 2 || count > 3) : (count == 3 || count == 0);
      if (canChange) fault(key, "unlisted record whose state would change or which should be erased");
    }
  });

  const auto& list = u.TouchedList();
  if (u.TouchedCount() < 0 || static_cast<std::size_t>(u.TouchedCount()) > list.size()) {
    faults << "touchedCount " << u.TouchedCount() << " out of range\n";
  } else {
    std::unordered_set<const Cell*> listed;
    for (int32_t k = 0; k < u.TouchedCount(); ++k) {
      const Cell* c = list[k];
      // An entry unknown to the map may dangle, so it is reported by position and not
      // dereferenced.
      if (!all.count(c)) {
        faults << "TouchedList entry " << k << " is not a record of the map\n";
        continue;
      }
      if (!listed.insert(c).second) fault(c->first, "listed twice");
      if (!c->second.touched) fault(c->first, "listed but touched is 0");
    }
    // Entries are distinct by now, so 5 touched records against 4 listed means one was never
    // listed.
    if (touchedRecords != static_cast<int64_t>(listed.size()))
      faults << touchedRecords << " records touched but " << listed.size() << " listed\n";
  }

  if (faults.str().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << faults.str();
}

}  // namespace zelk::testing
