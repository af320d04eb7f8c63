#include <algorithm>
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

// Width or height of the box as the true number of columns or rows, 1 .. 2^32.
uint64_t Extent(int32_t low, int32_t high) {
  return uint64_t{static_cast<uint32_t>(static_cast<uint32_t>(high) - static_cast<uint32_t>(low))} + 1;
}

}  // namespace

std::string ComposeRleText(const Universe& universe) {
  std::vector<CellKey> live;
  live.reserve(static_cast<std::size_t>(universe.population > 0 ? universe.population : 0));
  int32_t boxMinX = 2147483647;
  int32_t boxMinY = 2147483647;
  int32_t boxMaxX = -2147483647 - 1;
  int32_t boxMaxY = -2147483647 - 1;
  universe.ForEachLive([&](CellKey key) {
    live.push_back(key);
    boxMinX = std::min(boxMinX, key.x);
    boxMinY = std::min(boxMinY, key.y);
    boxMaxX = std::max(boxMaxX, key.x);
    boxMaxY = std::max(boxMaxY, key.y);
  });
  std::sort(live.begin(), live.end(),
            [](CellKey a, CellKey b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });

  std::string text = "x = " + std::to_string(Extent(boxMinX, boxMaxX)) + ", y = " +
                     std::to_string(Extent(boxMinY, boxMaxY)) + ", rule = B3/S23\r\n";
  TokenWriter writer(text);
  // The same tokens as a walk over every cell of the box, at the cost of the live cells only.
  std::size_t i = 0;
  while (i < live.size()) {
    const int64_t row = live[i].y;
    if (i > 0) writer.Emit(static_cast<uint64_t>(row - live[i - 1].y), '$');
    int64_t column = boxMinX;
    while (i < live.size() && live[i].y == row) {
      const int64_t runStart = live[i].x;
      std::size_t runEnd = i + 1;
      while (runEnd < live.size() && live[runEnd].y == row && int64_t{live[runEnd].x} == runStart + int64_t(runEnd - i)) {
        ++runEnd;
      }
      if (runStart > column) writer.Emit(static_cast<uint64_t>(runStart - column), 'b');
      const auto runLength = static_cast<int64_t>(runEnd - i);
      writer.Emit(static_cast<uint64_t>(runLength), 'o');
      column = runStart + runLength;
      i = runEnd;
    }
  }
  writer.Finish();
  return text;
}

bool WriteRleFile(const Universe& universe, const std::u16string& path) {
  const std::string text = ComposeRleText(universe);
  const auto name = NativePath(path);
  if (!name || name->filename().empty()) return false;
  // A save through a link writes the file it names, and the link stays.
  const std::filesystem::path target = LinkTarget(*name);
  // The rename below would replace a file that opening for writing is refused.
  if (!MayOverwrite(target)) return false;
  // The old file is replaced only by a complete new one.
  // Made new under a free name, so that a save never touches another file of the user's.
  std::filesystem::path temporary;
  std::FILE* file = nullptr;
  for (int attempt = 0; attempt < 100 && file == nullptr; ++attempt) {
    temporary = target;
    temporary += attempt == 0 ? std::string(".zelk-saving") : ".zelk-saving-" + std::to_string(attempt);
    file = CreateNewNativeFile(temporary);
    std::error_code error;
    if (file == nullptr && !std::filesystem::exists(std::filesystem::symlink_status(temporary, error))) break;
  }
  if (file == nullptr) return false;
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  written = std::fflush(file) == 0 && written;
  written = std::fclose(file) == 0 && written;
  // Writing into the old file would have kept its permissions.
  if (written) CopyPermissions(target, temporary);
  if (written) written = RenameOver(temporary, target);
  if (!written) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
  }
  return written;
}

}  // namespace zelk
