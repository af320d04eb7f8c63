#include <algorithm>
#include <new>
#include <optional>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "patterns/native_file.h"
#include "patterns/rle.h"

namespace zelk {

namespace {

// The reader saturates larger counts, so longer runs are written as several tokens.
constexpr uint64_t CountLimit = 2147483647;

class TokenWriter {
 public:
  explicit TokenWriter(std::string& text) : text_(text) {}

  void Emit(uint64_t count, char tag) {
    while (count > CountLimit) {
      EmitOne(CountLimit, tag);
      count -= CountLimit;
    }
    EmitOne(count, tag);
  }

  void Finish() {
    text_ += line_;
    if (line_.size() >= RleLineLimit) text_ += "\r\n";
    text_ += '!';
  }

 private:
  void EmitOne(uint64_t count, char tag) {
    std::string token = count >= 2 ? std::to_string(count) : std::string();
    token += tag;
    if (line_.size() + token.size() <= RleLineLimit) {
      line_ += token;
      return;
    }
    text_ += line_;
    text_ += "\r\n";
    line_ = std::move(token);
  }

  std::string& text_;
  std::string line_;
};

struct Axis {
  uint32_t start = 0;   // the first place of the box
  uint64_t extent = 2;  // its width or height; 2 by 2 for no cells at all
};

// The box along one axis. Coordinates wrap around, so the cells' places lie on a ring of 2^32;
// the box is the ring less its widest empty stretch, which for a box narrower than 2^31 is the
// usual one from the least place to the greatest. Of stretches equally wide, the one before the
// least unsigned place wins: a loaded file's box starts at 0, so it is saved again as it was read.
Axis BoxAxis(std::vector<uint32_t> places) {
  Axis axis;
  if (places.empty()) return axis;
  std::sort(places.begin(), places.end());
  places.erase(std::unique(places.begin(), places.end()), places.end());
  uint64_t widestGap = uint64_t{places.front()} + (uint64_t{1} << 32) - places.back() - 1;
  axis.start = places.front();
  for (std::size_t i = 1; i < places.size(); ++i) {
    const uint64_t gap = uint64_t{places[i]} - places[i - 1] - 1;
    if (gap > widestGap) {
      widestGap = gap;
      axis.start = places[i];
    }
  }
  axis.extent = (uint64_t{1} << 32) - widestGap;
  return axis;
}

// The least and greatest places of an axis, read both as they are and turned half round the ring.
struct Extremes {
  uint32_t low = UINT32_MAX;
  uint32_t high = 0;
  uint32_t lowTurned = UINT32_MAX;
  uint32_t highTurned = 0;

  void Add(uint32_t place) {
    low = std::min(low, place);
    high = std::max(high, place);
    const uint32_t turned = place ^ HalfRing;
    lowTurned = std::min(lowTurned, turned);
    highTurned = std::max(highTurned, turned);
  }

  // Places within half the ring in one of the readings leave a stretch outside them wider than
  // any gap between them, so that reading's least to greatest is the box, without sorting.
  std::optional<Axis> Box() const {
    if (uint64_t{high} - low < HalfRing) return Axis{low, uint64_t{high} - low + 1};
    if (uint64_t{highTurned} - lowTurned < HalfRing) {
      return Axis{lowTurned ^ HalfRing, uint64_t{highTurned} - lowTurned + 1};
    }
    return std::nullopt;
  }

  static constexpr uint32_t HalfRing = uint32_t{1} << 31;
};

// A run of whole rows of the box, relative to its top, and its live cells.
struct Band {
  uint64_t firstRow;
  uint64_t rows;
  uint64_t cells;
};

// Saving millions of cells holds a few megabytes of them at a time: the rows go out in bands of
// about bandCells cells, one walk of the live cells for each.
std::vector<Band> Bands(const Universe& universe, Axis boxY, uint64_t bandCells) {
  const uint64_t population = universe.population > 0 ? static_cast<uint64_t>(universe.population) : 0;
  if (population <= bandCells) return {{0, boxY.extent, population}};
  int shift = 0;
  while ((boxY.extent - 1) >> shift >= 4096) ++shift;
  std::vector<uint64_t> counts(((boxY.extent - 1) >> shift) + 1);
  universe.ForEachLive([&](CellKey key) { ++counts[(static_cast<uint32_t>(key.y) - boxY.start) >> shift]; });
  std::vector<Band> bands;
  Band band{0, 0, 0};
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const uint64_t firstRow = uint64_t{i} << shift;
    if (band.cells > 0 && band.cells + counts[i] > bandCells) {
      band.rows = firstRow - band.firstRow;
      bands.push_back(band);
      band = Band{firstRow, 0, 0};
    }
    band.cells += counts[i];
  }
  band.rows = boxY.extent - band.firstRow;
  bands.push_back(band);
  return bands;
}

// The tokens of the live cells band after band: the same tokens as a walk over every cell of the
// box, at the cost of the live cells only.
class CellWriter {
 public:
  CellWriter(const Universe& universe, Axis boxX, Axis boxY, TokenWriter& writer)
      : universe_(universe), boxX_(boxX), boxY_(boxY), writer_(writer) {}

  void Write(const Band& band) {
    // A cell is a word, row within the band times the box's width plus column: four bytes where
    // the band has at most 2^32 places, eight otherwise.
    if (band.rows <= (uint64_t{1} << 32) / boxX_.extent) {
      WriteBand<uint32_t>(band, boxX_.extent);
    } else {
      WriteBand<uint64_t>(band, uint64_t{1} << 32);
    }
  }

 private:
  template <typename Key>
  void WriteBand(const Band& band, uint64_t width) {
    std::vector<Key> keys;
    keys.reserve(static_cast<std::size_t>(band.cells));
    universe_.ForEachLive([&](CellKey key) {
      const uint64_t row = uint64_t{static_cast<uint32_t>(key.y) - boxY_.start} - band.firstRow;
      if (row >= band.rows) return;
      const uint32_t column = static_cast<uint32_t>(key.x) - boxX_.start;
      keys.push_back(static_cast<Key>(row * width + column));
    });
    std::sort(keys.begin(), keys.end());
    std::size_t i = 0;
    while (i < keys.size()) {
      const uint64_t rowInBand = keys[i] / width;
      const uint64_t row = band.firstRow + rowInBand;
      if (any_) writer_.Emit(row - lastRow_, '$');
      any_ = true;
      lastRow_ = row;
      const uint64_t rowStart = rowInBand * width;
      uint64_t column = 0;
      while (i < keys.size() && keys[i] - rowStart < width) {
        const uint64_t runStart = keys[i] - rowStart;
        std::size_t runEnd = i + 1;
        while (runEnd < keys.size() && uint64_t{keys[runEnd]} == uint64_t{keys[i]} + (runEnd - i) &&
               runStart + (runEnd - i) < width) {
          ++runEnd;
        }
        if (runStart > column) writer_.Emit(runStart - column, 'b');
        writer_.Emit(runEnd - i, 'o');
        column = runStart + (runEnd - i);
        i = runEnd;
      }
    }
  }

  const Universe& universe_;
  Axis boxX_;
  Axis boxY_;
  TokenWriter& writer_;
  bool any_ = false;
  uint64_t lastRow_ = 0;
};

Axis BoxAlong(const Universe& universe, const Extremes& extremes, bool across) {
  if (const auto box = extremes.Box()) return *box;
  std::vector<uint32_t> places;
  places.reserve(static_cast<std::size_t>(universe.population > 0 ? universe.population : 0));
  universe.ForEachLive([&](CellKey key) { places.push_back(static_cast<uint32_t>(across ? key.x : key.y)); });
  return BoxAxis(std::move(places));
}

}  // namespace

std::string ComposeRleText(const Universe& universe, uint64_t cellsAtATime) {
  Extremes columns;
  Extremes rows;
  universe.ForEachLive([&](CellKey key) {
    columns.Add(static_cast<uint32_t>(key.x));
    rows.Add(static_cast<uint32_t>(key.y));
  });
  const Axis boxX = BoxAlong(universe, columns, true);
  const Axis boxY = BoxAlong(universe, rows, false);

  std::string text = "x = " + std::to_string(boxX.extent) + ", y = " + std::to_string(boxY.extent) +
                     ", rule = B3/S23\r\n";
  TokenWriter writer(text);
  CellWriter cells(universe, boxX, boxY, writer);
  for (const Band& band : Bands(universe, boxY, cellsAtATime)) cells.Write(band);
  writer.Finish();
  return text;
}

bool WriteRleFile(const Universe& universe, const std::filesystem::path& path, std::error_code& reason) {
  try {
    return SaveNativeFile(path, ComposeRleText(universe), reason);
  } catch (const std::bad_alloc&) {
    reason = std::make_error_code(std::errc::not_enough_memory);
    return false;
  }
}

bool WriteRleFile(const Universe& universe, const std::u16string& path) {
  std::error_code ignored;
  return WriteRleFile(universe, path, ignored);
}

bool WriteRleFile(const Universe& universe, const std::u16string& path, std::error_code& reason) {
  const auto name = NativePath(path);
  if (!name) {
    reason = std::make_error_code(std::errc::illegal_byte_sequence);
    return false;
  }
  return WriteRleFile(universe, *name, reason);
}

}  // namespace zelk
