#include <algorithm>
#include <new>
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

struct Place {
  uint32_t row;
  uint32_t column;
  friend bool operator<(Place a, Place b) { return a.row != b.row ? a.row < b.row : a.column < b.column; }
};

}  // namespace

std::string ComposeRleText(const Universe& universe) {
  std::vector<uint32_t> columns;
  std::vector<uint32_t> rows;
  const auto population = static_cast<std::size_t>(universe.population > 0 ? universe.population : 0);
  columns.reserve(population);
  rows.reserve(population);
  universe.ForEachLive([&](CellKey key) {
    columns.push_back(static_cast<uint32_t>(key.x));
    rows.push_back(static_cast<uint32_t>(key.y));
  });
  const Axis boxX = BoxAxis(columns);
  const Axis boxY = BoxAxis(rows);
  std::vector<Place> live(columns.size());
  for (std::size_t i = 0; i < live.size(); ++i) live[i] = {rows[i] - boxY.start, columns[i] - boxX.start};
  std::vector<uint32_t>().swap(columns);
  std::vector<uint32_t>().swap(rows);
  std::sort(live.begin(), live.end());

  std::string text = "x = " + std::to_string(boxX.extent) + ", y = " + std::to_string(boxY.extent) +
                     ", rule = B3/S23\r\n";
  TokenWriter writer(text);
  // The same tokens as a walk over every cell of the box, at the cost of the live cells only.
  std::size_t i = 0;
  while (i < live.size()) {
    const uint32_t row = live[i].row;
    if (i > 0) writer.Emit(row - live[i - 1].row, '$');
    uint64_t column = 0;
    while (i < live.size() && live[i].row == row) {
      const uint64_t runStart = live[i].column;
      std::size_t runEnd = i + 1;
      while (runEnd < live.size() && live[runEnd].row == row && live[runEnd].column == runStart + (runEnd - i)) {
        ++runEnd;
      }
      if (runStart > column) writer.Emit(runStart - column, 'b');
      writer.Emit(runEnd - i, 'o');
      column = runStart + (runEnd - i);
      i = runEnd;
    }
  }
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
