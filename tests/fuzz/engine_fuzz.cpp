// Random edits, generations and clears on every engine (records, bits, leaps, and the automatic
// choice steered by the input to switch between bits and leaps inside the calls), each step
// checked against a plain model of the live set, the records a generation keeps, the box and the
// counters. Only the Universe's public face is used, and the steering hook of the automatic choice.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "universe/auto_engine.h"
#include "universe/universe.h"

namespace {

using namespace zelk;

void Check(bool condition) {
  if (!condition) std::abort();
}

struct KeyHash {
  std::size_t operator()(CellKey key) const { return CellKeyHash(key); }
};
using CellSet = std::unordered_set<CellKey, KeyHash>;

CellKey Offset(CellKey key, int dx, int dy) {
  return {static_cast<int32_t>(static_cast<uint32_t>(key.x) + static_cast<uint32_t>(dx)),
          static_cast<int32_t>(static_cast<uint32_t>(key.y) + static_cast<uint32_t>(dy))};
}

// Each cell with its eight neighbours.
CellSet Dilated(const CellSet& cells) {
  CellSet out;
  for (CellKey c : cells) {
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) out.insert(Offset(c, dx, dy));
    }
  }
  return out;
}

class View final : public CellView {
 public:
  View() { needsFullRedraw = false; }
  void CellChanged(CellKey, bool) override {}
};

// B3/S23 on the wrapping plane, with the record rules every engine keeps.
struct Model {
  explicit Model(int32_t limit) : limit(limit) {}

  int Edit(bool kill, CellKey c) {
    if (int32_t(records.size()) >= limit) return 1;
    if (kill) {
      live.erase(c);
      return 0;
    }
    if (live.count(c) != 0) return 0;
    CellSet grown = records;
    for (CellKey d : Dilated({c})) grown.insert(d);
    if (int32_t(grown.size()) > limit) return 1;
    records = std::move(grown);
    live.insert(c);
    Widen(c);
    return 0;
  }

  int Step(uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
      std::unordered_map<CellKey, int, KeyHash> neighbours;
      for (CellKey c : live) {
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            if (dx != 0 || dy != 0) ++neighbours[Offset(c, dx, dy)];
          }
        }
      }
      CellSet next;
      for (const auto& [cell, n] : neighbours) {
        if (n == 3 || (n == 2 && live.count(cell) != 0)) next.insert(cell);
      }
      CellSet kept = Dilated(live);
      for (CellKey d : Dilated(next)) kept.insert(d);
      records = Dilated(live);
      if (int32_t(kept.size()) > limit) return 1;
      for (CellKey c : next) {
        if (live.count(c) == 0) Widen(c);
      }
      live = std::move(next);
      records = std::move(kept);
      ++generation;
    }
    return 0;
  }

  void Clear() {
    live.clear();
    records.clear();
    generation = 0;
    minX = minY = 2147483647;
    maxX = maxY = -2147483647 - 1;
  }

  void Widen(CellKey c) {
    minX = std::min(minX, c.x);
    minY = std::min(minY, c.y);
    maxX = std::max(maxX, c.x);
    maxY = std::max(maxY, c.y);
  }

  int32_t limit;
  CellSet live;
  CellSet records;
  uint64_t generation = 0;
  int32_t minX = 2147483647, minY = 2147483647, maxX = -2147483647 - 1, maxY = -2147483647 - 1;
};

void CheckSame(const Universe& universe, const Model& model, CellKey probe) {
  Check(universe.population == int32_t(model.live.size()));
  Check(universe.recordCount == int32_t(model.records.size()));
  Check(universe.generation == model.generation);
  Check(universe.minX == model.minX && universe.minY == model.minY);
  Check(universe.maxX == model.maxX && universe.maxY == model.maxY);
  std::size_t walked = 0;
  universe.ForEachLive([&](CellKey key) {
    ++walked;
    Check(model.live.count(key) != 0);
  });
  Check(walked == model.live.size());
  for (CellKey c : Dilated({probe})) Check(universe.IsAlive(c.x, c.y) == (model.live.count(c) != 0));
}

// Two small areas: one around the origin, one across the wrap-around of both coordinates.
CellKey Place(uint8_t a, uint8_t b) {
  const int32_t base = (a & 0x80) != 0 ? 2147483647 - 5 : -6;
  return {static_cast<int32_t>(static_cast<uint32_t>(base) + (a & 15u)),
          static_cast<int32_t>(static_cast<uint32_t>(base) + (b & 15u))};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // Mostly a roomy limit, sometimes one that refuses edits and generations.
  const int32_t limit = data[0] < 192 ? 1 << 16 : 9 + (data[0] - 192) * 6;
  Universe records(limit, EngineKind::Records);
  Universe bits(limit, EngineKind::Bits);
  Universe leaps(limit, EngineKind::Leaps);
  Universe automatic(limit, EngineKind::Auto);
  Universe* const engines[] = {&records, &bits, &leaps, &automatic};
  // The stretches and their engines come from the input's bytes, from the end backwards.
  std::size_t steer = size;
  automatic.Automatic()->chooser = [&](uint64_t) {
    const uint8_t b = steer > 1 ? data[--steer] : 0;
    return AutoEngine::Stretch{(b & 1) != 0, uint64_t(b >> 1) % 9};
  };
  Model model(limit);
  View view;
  for (std::size_t i = 1; i + 2 < size && i < 3 * 400; i += 3) {
    const uint8_t op = data[i];
    const CellKey c = Place(data[i + 1], data[i + 2]);
    int expected = 0;
    if (op < 150) {
      expected = model.Edit(false, c);
      for (Universe* u : engines) Check(u->EditCell(false, view, c.x, c.y) == expected);
    } else if (op < 200) {
      expected = model.Edit(true, c);
      for (Universe* u : engines) Check(u->EditCell(true, view, c.x, c.y) == expected);
    } else if (op < 254) {
      // Mostly a few generations, sometimes enough for leaps of some length.
      const uint64_t count = (data[i + 1] & 0x60) == 0x60 ? 1 + (data[i + 2] & 63u) : 1 + (data[i + 1] & 7u);
      expected = model.Step(count);
      for (Universe* u : engines) Check(u->Step(count, view) == expected);
    } else {
      model.Clear();
      for (Universe* u : engines) u->Clear();
    }
    for (Universe* u : engines) CheckSame(*u, model, c);
  }
  return 0;
}
