#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "universe/cell_map.h"
#include "universe/table_pool.h"
#include "universe/work_list.h"

namespace zelk {

// Coordinates of one cell. Arithmetic on them wraps modulo 2^32.
struct CellKey {
  int32_t x;
  int32_t y;
  friend bool operator==(CellKey, CellKey) = default;
};

// 32-bit FNV-1a over x's four bytes (least significant first), then y's.
uint32_t CellKeyHash(CellKey key) noexcept;

struct CellKeyHasher {
  std::size_t operator()(CellKey key) const noexcept { return CellKeyHash(key); }
};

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

// What the engine needs of the picture: a flag telling it that a full redraw is
// pending (and cell notifications are pointless), and the per-cell notification.
class CellView {
 public:
  bool needsFullRedraw = true;
  virtual void CellChanged(const Cell* record) = 0;

 protected:
  ~CellView() = default;
};

constexpr int32_t MaxRecords = 22'000'000;
constexpr std::size_t ListGrowthStep = 1'000'000;
using RecordList = WorkList<Cell*, ListGrowthStep>;

// The text of the overflow message; shown by whoever handles the overflow.
inline constexpr char16_t OverflowText[] = u"Zelk Overflow\nДостигнут предел количества живых клеток!";

class Universe {
 public:
  using Map = CellMap<Cell, CellKeyHasher>;

  // maxRecords is MaxRecords in the program; tests and experiments may lower it.
  // The map is reserved for maxRecords elements at load factor 1.0; Clear returns it to its
  // smallest bucket array, which then doubles as records are added.
  explicit Universe(int32_t maxRecords = MaxRecords);
  ~Universe();
  Universe(const Universe&) = delete;
  Universe& operator=(const Universe&) = delete;

  uint64_t generation = 0;
  int32_t population = 0;
  int32_t minX = 2147483647;
  int32_t minY = 2147483647;
  int32_t maxX = -2147483647 - 1;
  int32_t maxY = -2147483647 - 1;
  int32_t recordCount = 0;

  int32_t RecordLimit() const { return recordLimit_; }

  // Raised once every time the record limit stops an operation (result 1).
  std::function<void()> overflowHandler;

  bool IsAlive(int32_t x, int32_t y) const;
  // The record stored for (x, y), or null; valid until the record is erased or the Universe cleared.
  Cell* FindRecord(int32_t x, int32_t y);
  const Cell* FindRecord(int32_t x, int32_t y) const;
  void Clear();

  // kill false asks for a live cell, true for a dead one. 1 when the record limit stopped it.
  int EditCell(bool kill, CellView& view, int32_t x, int32_t y);
  // A birth whose new neighbour records would pass the limit changes nothing and returns 1.
  int ChangeCell(Cell* record, bool kill, CellView& view);
  // 1 when the record limit refused a generation; that generation is then not applied at all.
  int Step(uint64_t count, CellView& view);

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
  void Overflow();

  int32_t recordLimit_;
  Map map_;
  TablePool<Cell> tables_;
  RecordList touchedList_;
  int32_t touchedCount_ = 0;
  RecordList birthList_;
  RecordList deathList_;
};

}  // namespace zelk
