#include "universe/universe.h"

namespace zelk {

namespace {

constexpr int32_t NeighbourDx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
constexpr int32_t NeighbourDy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

// Coordinates wrap modulo 2^32; the arithmetic is done unsigned to avoid signed overflow.
CellKey Offset(CellKey key, int i) {
  return CellKey{static_cast<int32_t>(static_cast<uint32_t>(key.x) + static_cast<uint32_t>(NeighbourDx[i])),
                 static_cast<int32_t>(static_cast<uint32_t>(key.y) + static_cast<uint32_t>(NeighbourDy[i]))};
}

void Append(std::vector<Cell*>& list, int32_t& count, Cell* record) {
  if (static_cast<std::size_t>(count) == list.size()) list.resize(list.size() + ListGrowthStep, nullptr);
  list[count++] = record;
}

}  // namespace

uint32_t CellKeyHash(CellKey key) noexcept {
  uint32_t hash = 2166136261u;
  const uint32_t x = static_cast<uint32_t>(key.x);
  const uint32_t y = static_cast<uint32_t>(key.y);
  for (int shift = 0; shift < 32; shift += 8) hash = (hash ^ ((x >> shift) & 0xFFu)) * 16777619u;
  for (int shift = 0; shift < 32; shift += 8) hash = (hash ^ ((y >> shift) & 0xFFu)) * 16777619u;
  return hash;
}

Universe::Universe(int32_t maxRecords) : recordLimit_(maxRecords) {
  map_.max_load_factor(1.0f);
  map_.reserve(static_cast<std::size_t>(maxRecords > 0 ? maxRecords : 0));
}

Universe::~Universe() { Clear(); }

bool Universe::IsAlive(int32_t x, int32_t y) const {
  auto it = map_.find(CellKey{x, y});
  return it != map_.end() && it->second.alive != 0;
}

Cell* Universe::FindRecord(int32_t x, int32_t y) {
  auto it = map_.find(CellKey{x, y});
  return it == map_.end() ? nullptr : &*it;
}

const Cell* Universe::FindRecord(int32_t x, int32_t y) const {
  auto it = map_.find(CellKey{x, y});
  return it == map_.end() ? nullptr : &*it;
}

void Universe::Clear() {
  for (auto& cell : map_) {
    if (cell.second.alive) delete[] cell.second.neighbours;
  }
  map_.clear();
  generation = 0;
  population = 0;
  touchedCount_ = 0;
  minX = 2147483647;
  minY = 2147483647;
  maxX = -2147483647 - 1;
  maxY = -2147483647 - 1;
  recordCount = 0;
}

namespace {
void Touch(std::vector<Cell*>& list, int32_t& count, Cell* record) {
  if (!record->second.touched) Append(list, count, record);
  record->second.touched = 1;
}
}  // namespace

int Universe::EditCell(bool kill, CellView& view, int32_t x, int32_t y) {
  if (recordCount >= recordLimit_) {
    if (overflowHandler) overflowHandler();
    return 1;
  }
  const CellKey key{x, y};
  auto it = map_.find(key);
  if (kill) {
    if (it != map_.end() && it->second.alive) ChangeCell(&*it, true, view);
    return 0;
  }
  if (it != map_.end()) {
    if (it->second.alive) return 0;
    return ChangeCell(&*it, false, view) != 0 ? 1 : 0;
  }
  it = map_.emplace(key, CellRecord{}).first;
  ++recordCount;
  if (ChangeCell(&*it, false, view) != 0) {
    // The refused birth must not leave an unlisted empty record behind.
    map_.erase(it);
    --recordCount;
    return 1;
  }
  return 0;
}

int Universe::ChangeCell(Cell* record, bool kill, CellView& view) {
  CellRecord& r = record->second;
  if (kill) {
    --population;
    Touch(touchedList_, touchedCount_, record);
    for (int i = 0; i < 8; ++i) {
      Cell* n = r.neighbours[i];
      --n->second.liveNeighbours;
      Touch(touchedList_, touchedCount_, n);
    }
    delete[] r.neighbours;
    r.neighbours = nullptr;
    r.alive = 0;
    if (!view.needsFullRedraw) view.CellChanged(record);
    return 0;
  }

  // A birth is all or nothing: find the neighbours first and refuse before changing anything.
  const CellKey key = record->first;
  Cell* found[8];
  int missing = 0;
  for (int i = 0; i < 8; ++i) {
    auto it = map_.find(Offset(key, i));
    found[i] = it == map_.end() ? nullptr : &*it;
    if (!found[i]) ++missing;
  }
  if (static_cast<int64_t>(recordCount) + missing > recordLimit_) {
    if (overflowHandler) overflowHandler();
    return 1;
  }

  r.neighbours = new Cell*[8]();
  ++population;
  r.alive = 1;
  if (!view.needsFullRedraw) view.CellChanged(record);
  Touch(touchedList_, touchedCount_, record);
  for (int i = 0; i < 8; ++i) {
    Cell* n = found[i];
    if (!n) {
      n = &*map_.emplace(Offset(key, i), CellRecord{}).first;
      ++recordCount;
    }
    ++n->second.liveNeighbours;
    Touch(touchedList_, touchedCount_, n);
    r.neighbours[i] = n;
  }
  if (key.x < minX) minX = key.x;
  if (key.y < minY) minY = key.y;
  if (key.x > maxX) maxX = key.x;
  if (key.y > maxY) maxY = key.y;
  return 0;
}

int Universe::Step(uint64_t count, CellView& view) {
  for (uint64_t done = 0; done < count; ++done) {
    int32_t births = 0;
    int32_t deaths = 0;
    int32_t kept = 0;
    // Classify from the state before any change; records that still need applying stay listed
    // (touched), so a refused generation leaves them for the next call.
    for (int32_t k = 0; k < touchedCount_; ++k) {
      Cell* record = touchedList_[k];
      CellRecord& r = record->second;
      const uint8_t n = r.liveNeighbours;
      if (!r.alive) {
        if (n == 3) {
          Append(birthList_, births, record);
          touchedList_[kept++] = record;
        } else if (n == 0) {
          map_.erase(record->first);
          --recordCount;
        } else {
          r.touched = 0;
        }
      } else if (n < 2 || n > 3) {
        Append(deathList_, deaths, record);
        touchedList_[kept++] = record;
      } else {
        r.touched = 0;
      }
    }
    touchedCount_ = kept;

    if (static_cast<int64_t>(recordCount) + 8 * static_cast<int64_t>(births) > recordLimit_) {
      // Near the limit: count the distinct missing neighbours of all births exactly.
      int64_t missing = 0;
      for (int32_t i = 0; i < births; ++i) {
        const CellKey key = birthList_[i]->first;
        for (int j = 0; j < 8; ++j) {
          const CellKey nk = Offset(key, j);
          if (map_.find(nk) != map_.end()) continue;
          // Count each missing key once: only at the first birth among its neighbours.
          bool owner = true;
          for (int m = 0; m < 8 && owner; ++m) {
            const CellKey other = Offset(nk, m);
            if (other == key) break;
            auto it = map_.find(other);
            if (it != map_.end() && it->second.touched && !it->second.alive) owner = false;
          }
          if (owner) ++missing;
        }
      }
      if (static_cast<int64_t>(recordCount) + missing > recordLimit_) {
        if (overflowHandler) overflowHandler();
        return 1;
      }
    }

    for (int32_t k = 0; k < touchedCount_; ++k) touchedList_[k]->second.touched = 0;
    touchedCount_ = 0;
    for (int32_t i = 0; i < births; ++i) ChangeCell(birthList_[i], false, view);
    for (int32_t i = 0; i < deaths; ++i) ChangeCell(deathList_[i], true, view);
    ++generation;
  }
  return 0;
}

}  // namespace zelk
