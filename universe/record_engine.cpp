#include "universe/record_engine.h"

#include <algorithm>
#include <new>

namespace zelk {

namespace {

constexpr int32_t NeighbourDx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
constexpr int32_t NeighbourDy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

// Coordinates wrap modulo 2^32; the arithmetic is done unsigned to avoid signed overflow.
CellKey Neighbour(CellKey key, int i) {
  return CellKey{static_cast<int32_t>(static_cast<uint32_t>(key.x) + static_cast<uint32_t>(NeighbourDx[i])),
                 static_cast<int32_t>(static_cast<uint32_t>(key.y) + static_cast<uint32_t>(NeighbourDy[i]))};
}

inline void Prefetch(const void* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

// How far ahead of its use a record or bucket is fetched from memory.
constexpr int32_t Ahead = 8;

// False when the list could not grow; it is then as it was.
bool TryAppend(RecordList& list, int32_t& count, Cell* record) noexcept {
  try {
    list.Append(count, record);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace


RecordEngine::RecordEngine(Universe& universe)
    : u_(universe),
      recordLimit_(universe.RecordLimit()),
      map_(static_cast<std::size_t>(recordLimit_ > 0 ? recordLimit_ : 0)) {}

bool RecordEngine::IsAlive(int32_t x, int32_t y) const {
  const Cell* record = FindRecord(x, y);
  return record && record->second.alive != 0;
}

Cell* RecordEngine::FindRecord(int32_t x, int32_t y) {
  const CellKey key{x, y};
  return map_.Find(key, CellKeyHash(key));
}

const Cell* RecordEngine::FindRecord(int32_t x, int32_t y) const {
  const CellKey key{x, y};
  return map_.Find(key, CellKeyHash(key));
}

void RecordEngine::Clear() {
  // The map first: it takes its small bucket array before anything is freed.
  map_.Clear();
  tables_.Clear();
  touchedCount_ = 0;
  u_.ResetCounters();
}

void RecordEngine::VisitLive(LiveVisitor visit, void* context) const {
  for (const Cell& cell : map_) {
    if (cell.second.alive) visit(context, cell.first);
  }
}

// The records are D(G) for some G, so the cells whose whole 3 x 3 square is records (which
// include every live cell) are a G too: their squares lie within the records and cover G's.
void RecordEngine::VisitRecordSeeds(LiveVisitor visit, void* context) const {
  for (const Cell& cell : map_) {
    const uint32_t x = static_cast<uint32_t>(cell.first.x), y = static_cast<uint32_t>(cell.first.y);
    bool inside = true;
    for (uint32_t dy = -1u; inside && dy != 2u; ++dy) {
      for (uint32_t dx = -1u; inside && dx != 2u; ++dx) {
        inside = FindRecord(static_cast<int32_t>(x + dx), static_cast<int32_t>(y + dy)) != nullptr;
      }
    }
    if (inside) visit(context, cell.first);
  }
}

void RecordEngine::Touch(Cell* record) {
  if (!record->second.touched) touchedList_.Append(touchedCount_, record);
  record->second.touched = 1;
}

int RecordEngine::EditCell(bool kill, CellView& view, int32_t x, int32_t y) {
  if (u_.recordCount >= u_.RecordLimit()) {
    u_.Overflow();
    return 1;
  }
  const CellKey key{x, y};
  const uint32_t hash = CellKeyHash(key);
  Cell* record = map_.Find(key, hash);
  if (kill) {
    if (record && record->second.alive) Death(record, view);
    return 0;
  }
  if (record) return record->second.alive ? 0 : Birth(record, view);
  record = map_.Insert(key, hash, CellRecord{});
  ++u_.recordCount;
  // A refused or failed birth must not leave an unlisted empty record behind.
  int refused = 1;
  try {
    refused = Birth(record, view);
  } catch (const std::bad_alloc&) {
    map_.Erase(record, hash);
    --u_.recordCount;
    throw;
  }
  if (refused != 0) {
    map_.Erase(record, hash);
    --u_.recordCount;
    return 1;
  }
  return 0;
}

int RecordEngine::ChangeCell(Cell* record, bool kill, CellView& view) {
  if (kill) {
    Death(record, view);
    return 0;
  }
  return Birth(record, view);
}

// All or nothing: the neighbours are found first, and a birth that would pass the record
// limit changes nothing; nor does one that runs out of memory, since the room for everything
// it stores is taken before the first change.
int RecordEngine::Birth(Cell* record, CellView& view) {
  const CellKey key = record->first;
  CellKey keys[8];
  uint32_t hashes[8];
  Cell* found[8];
  int missing = 0;
  for (int i = 0; i < 8; ++i) {
    keys[i] = Neighbour(key, i);
    hashes[i] = CellKeyHash(keys[i]);
    map_.PrefetchBucket(hashes[i]);
  }
  for (int i = 0; i < 8; ++i) {
    found[i] = map_.Find(keys[i], hashes[i]);
    if (!found[i]) ++missing;
  }
  if (static_cast<int64_t>(u_.recordCount) + missing > recordLimit_) {
    u_.Overflow();
    return 1;
  }

  map_.Reserve(static_cast<std::size_t>(missing));
  touchedList_.Reserve(static_cast<std::size_t>(touchedCount_) + 9);
  Cell** table = tables_.Allocate();
  CellRecord& r = record->second;
  r.neighbours = table;
  ++u_.population;
  r.alive = 1;
  if (!view.needsFullRedraw) view.CellChanged(record->first, record->second.alive != 0);
  Touch(record);
  for (int i = 0; i < 8; ++i) {
    Cell* n = found[i];
    if (!n) {
      n = map_.Insert(keys[i], hashes[i], CellRecord{});
      ++u_.recordCount;
    }
    ++n->second.liveNeighbours;
    Touch(n);
    table[i] = n;
  }
  if (key.x < u_.minX) u_.minX = key.x;
  if (key.y < u_.minY) u_.minY = key.y;
  if (key.x > u_.maxX) u_.maxX = key.x;
  if (key.y > u_.maxY) u_.maxY = key.y;
  return 0;
}

// All or nothing too: it stores nothing but touched list entries.
void RecordEngine::Death(Cell* record, CellView& view) {
  touchedList_.Reserve(static_cast<std::size_t>(touchedCount_) + 9);
  CellRecord& r = record->second;
  --u_.population;
  Touch(record);
  for (int i = 0; i < 8; ++i) {
    Cell* n = r.neighbours[i];
    --n->second.liveNeighbours;
    Touch(n);
  }
  tables_.Free(r.neighbours);
  r.neighbours = nullptr;
  r.alive = 0;
  if (!view.needsFullRedraw) view.CellChanged(record->first, record->second.alive != 0);
}

// Whether the records the births would create fit under the limit. Only near the limit are
// the distinct missing neighbours counted: each is counted at the first birth among its own
// neighbours, which needs no set. Births are the listed dead records at this point.
bool RecordEngine::BirthsFit(int32_t births) const {
  if (static_cast<int64_t>(u_.recordCount) + 8 * static_cast<int64_t>(births) <= recordLimit_) return true;
  int64_t missing = 0;
  for (int32_t i = 0; i < births; ++i) {
    const CellKey key = birthList_[i]->first;
    for (int j = 0; j < 8; ++j) {
      const CellKey nk = Neighbour(key, j);
      if (map_.Find(nk, CellKeyHash(nk))) continue;
      bool first = true;
      for (int m = 0; m < 8; ++m) {
        const CellKey other = Neighbour(nk, m);
        if (other == key) break;
        const Cell* c = map_.Find(other, CellKeyHash(other));
        if (c && c->second.touched && !c->second.alive) {
          first = false;
          break;
        }
      }
      if (first && static_cast<int64_t>(u_.recordCount) + ++missing > recordLimit_) return false;
    }
  }
  return true;
}

int RecordEngine::Step(uint64_t count, CellView& view) {
  for (uint64_t done = 0; done < count; ++done) {
    int32_t births = 0;
    int32_t deaths = 0;
    int32_t kept = 0;
    // Decided from the state before any change. Births and deaths stay listed (touched), so
    // that a refused generation leaves every record that needs examining for the next call.
    // When a list cannot grow, the scan still ends, so that the records are those of this
    // generation alone, as after a refusal.
    bool listsGrew = true;
    const int32_t listed = touchedCount_;
    for (int32_t k = 0; k < listed; ++k) {
      if (k + 2 * Ahead < listed) Prefetch(touchedList_[k + 2 * Ahead]);
      if (k + Ahead < listed) {
        const Cell* next = touchedList_[k + Ahead];
        if (!next->second.alive && next->second.liveNeighbours == 0) map_.PrefetchBucket(CellKeyHash(next->first));
      }
      Cell* record = touchedList_[k];
      CellRecord& r = record->second;
      const uint8_t n = r.liveNeighbours;
      if (!r.alive) {
        if (n == 3) {
          // The pipeline of the birth loop fetches ahead only from its third stride on; the
          // first births' neighbour buckets are fetched here, a whole scan before their use.
          if (births < 2 * Ahead) {
            for (int j = 0; j < 8; ++j) map_.PrefetchBucket(CellKeyHash(Neighbour(record->first, j)));
          }
          listsGrew = listsGrew && TryAppend(birthList_, births, record);
          touchedList_[kept++] = record;
        } else if (n == 0) {
          map_.Erase(record, CellKeyHash(record->first));
          --u_.recordCount;
        } else {
          r.touched = 0;
        }
      } else if (n < 2 || n > 3) {
        listsGrew = listsGrew && TryAppend(deathList_, deaths, record);
        touchedList_[kept++] = record;
      } else {
        r.touched = 0;
      }
    }
    touchedCount_ = kept;
    if (!listsGrew) throw std::bad_alloc();

    if (!BirthsFit(births)) {
      u_.Overflow();
      return 1;
    }

    // Every record the births and deaths touch is listed once: room for them all is taken
    // while nothing has changed yet, so that only a birth's own records can fail, and those
    // births are taken back.
    // (The nine more are what each birth and death asks to have room for.)
    touchedList_.Reserve(static_cast<std::size_t>(
        std::min(9 * (static_cast<int64_t>(births) + deaths), static_cast<int64_t>(u_.recordCount) + 8 * births) + 9));
    const int32_t box[4] = {u_.minX, u_.minY, u_.maxX, u_.maxY};
    for (int32_t k = 0; k < kept; ++k) touchedList_[k]->second.touched = 0;
    touchedCount_ = 0;
    // Births look up eight neighbours each, all in random places of the bucket array: fetch
    // the records, then their neighbours' buckets, then the chains, well before each birth.
    for (int32_t i = 0; i < births; ++i) {
      if (i + 3 * Ahead < births) Prefetch(birthList_[i + 3 * Ahead]);
      if (i + 2 * Ahead < births) {
        const CellKey key = birthList_[i + 2 * Ahead]->first;
        for (int j = 0; j < 8; ++j) map_.PrefetchBucket(CellKeyHash(Neighbour(key, j)));
      }
      if (i + Ahead < births) {
        const CellKey key = birthList_[i + Ahead]->first;
        for (int j = 0; j < 8; ++j) map_.PrefetchChain(CellKeyHash(Neighbour(key, j)));
      }
      try {
        Birth(birthList_[i], view);
      } catch (const std::bad_alloc&) {
        UndoBirths(i, births, deaths, view);
        u_.minX = box[0];
        u_.minY = box[1];
        u_.maxX = box[2];
        u_.maxY = box[3];
        throw;
      }
    }
    // Deaths reach their neighbours through their tables: fetch the record, its table, then
    // the neighbours.
    for (int32_t i = 0; i < deaths; ++i) {
      if (i + 3 * Ahead < deaths) Prefetch(deathList_[i + 3 * Ahead]);
      if (i + 2 * Ahead < deaths) Prefetch(deathList_[i + 2 * Ahead]->second.neighbours);
      if (i + Ahead < deaths) {
        Cell* const* table = deathList_[i + Ahead]->second.neighbours;
        for (int j = 0; j < 8; ++j) Prefetch(table[j]);
      }
      Death(deathList_[i], view);
    }
    ++u_.generation;
  }
  return 0;
}

// Takes back the first done births of the generation whose births and deaths are in the lists,
// and lists those births and deaths again: the Universe is back where the generation started,
// with the records of that generation alone. The records those births made are the dead ones
// left with no live neighbour, since the scan before them erased every such record.
void RecordEngine::UndoBirths(int32_t done, int32_t births, int32_t deaths, CellView& view) {
  for (int32_t i = done - 1; i >= 0; --i) {
    Cell* record = birthList_[i];
    CellRecord& r = record->second;
    for (int j = 0; j < 8; ++j) --r.neighbours[j]->second.liveNeighbours;
    tables_.Free(r.neighbours);
    r.neighbours = nullptr;
    r.alive = 0;
    --u_.population;
    if (!view.needsFullRedraw) view.CellChanged(record->first, false);
  }
  for (int32_t k = 0; k < touchedCount_; ++k) {
    Cell* record = touchedList_[k];
    record->second.touched = 0;
    if (!record->second.alive && record->second.liveNeighbours == 0) {
      map_.Erase(record, CellKeyHash(record->first));
      --u_.recordCount;
    }
  }
  // The list held all of them when the generation began: it has the room.
  touchedCount_ = 0;
  for (int32_t i = 0; i < births; ++i) Touch(birthList_[i]);
  for (int32_t i = 0; i < deaths; ++i) Touch(deathList_[i]);
}

}  // namespace zelk
