#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "universe/cell_map.h"
#include "universe/table_pool.h"
#include "universe/universe.h"
#include "universe/work_list.h"

namespace zelk {

struct CellRecord;

// A record is one element of the map; every record pointer points at the element,
// so both the key and the CellRecord can be reached from it.
using Cell = std::pair<const CellKey, CellRecord>;

// The eight neighbours of a live cell, in the fixed neighbour order.
using NeighbourTable = Cell*[8];

struct CellRecord {
  Cell** neighbours = nullptr;  // the cell's NeighbourTable; meaningful only while alive
  uint8_t touched = 0;
  uint8_t alive = 0;
  uint8_t liveNeighbours = 0;
};

constexpr std::size_t ListGrowthStep = 1'000'000;
using RecordList = WorkList<Cell*, ListGrowthStep>;

// One hashed record for every live cell and every cell next to one; a generation examines the
// records whose neighbourhood changed. The reference for what every engine must count.
class RecordEngine final : public Engine {
 public:
  using Map = CellMap<Cell, CellKeyHasher>;

  // The map is reserved for the universe's record limit at load factor 1.0; Clear returns it to
  // its smallest bucket array, which then doubles as records are added.
  explicit RecordEngine(Universe& universe);

  bool IsAlive(int32_t x, int32_t y) const override;
  void Clear() override;
  int EditCell(bool kill, CellView& view, int32_t x, int32_t y) override;
  int Step(uint64_t count, CellView& view) override;
  void VisitLive(LiveVisitor visit, void* context) const override;
  void VisitRecordSeeds(LiveVisitor visit, void* context) const override;

  // A birth whose new neighbour records would pass the limit changes nothing and returns 1.
  int ChangeCell(Cell* record, bool kill, CellView& view);

  // The record stored for (x, y), or null; valid until the record is erased or the Universe cleared.
  Cell* FindRecord(int32_t x, int32_t y);
  const Cell* FindRecord(int32_t x, int32_t y) const;

  // Visits every record in the map's own order: f(const Cell&).
  template <class F>
  void ForEachRecord(F&& f) const {
    for (const Cell& cell : map_) f(cell);
  }
  const Map& Records() const { return map_; }

  // Work lists, exposed for the invariant checks of the tests.
  const RecordList& TouchedList() const { return touchedList_; }
  int32_t TouchedCount() const { return touchedCount_; }

 private:
  void Touch(Cell* record);
  int Birth(Cell* record, CellView& view);
  void Death(Cell* record, CellView& view);
  bool BirthsFit(int32_t births) const;
  void UndoBirths(int32_t done, int32_t births, int32_t deaths, CellView& view);

  Universe& u_;
  int32_t recordLimit_;
  Map map_;
  TablePool<Cell> tables_;
  RecordList touchedList_;
  int32_t touchedCount_ = 0;
  RecordList birthList_;
  RecordList deathList_;
};

}  // namespace zelk
