// Any bytes as a pattern file, read in memory; what was read must be a whole Universe, and
// saving it, loading the text and saving again must give the same cells and the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "patterns/rle.h"

namespace {

using namespace zelk;

void Check(bool condition) {
  if (!condition) std::abort();
}

// Every live cell once, inside the box, and the counters agreeing.
void CheckWhole(const Universe& universe) {
  int32_t walked = 0;
  universe.ForEachLive([&](CellKey key) {
    ++walked;
    Check(universe.IsAlive(key.x, key.y));
    Check(key.x >= universe.minX && key.x <= universe.maxX && key.y >= universe.minY && key.y <= universe.maxY);
  });
  Check(walked == universe.population);
  Check(universe.recordCount <= universe.RecordLimit());
}

// Lines of at most 70 characters after the header, CR LF between them, the "!" last.
void CheckText(const std::string& text) {
  Check(!text.empty() && text.back() == '!');
  const std::size_t headerEnd = text.find("\r\n");
  Check(headerEnd != std::string::npos && text.compare(0, 4, "x = ") == 0);
  std::size_t start = headerEnd + 2;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    Check(end - start <= RleLineLimit);
    Check(text.find('\n', start) == std::string::npos || text.find('\n', start) == end + 1);
    start = end + 2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // A small limit, so that loads stopped by it are tried too.
  static Universe universe(1 << 14);
  static Universe reread(1 << 14);
  Viewport viewport;
  universe.Clear();
  const auto input = RleInput::FromBytes(std::string(reinterpret_cast<const char*>(data), size));
  const int result = ReadRleFile(universe, viewport, *input, {0, 0, 1000, 800}).stopped;
  Check(result == 0 || result == ReadStoppedAtLimit);
  Check(viewport.scale >= 1 ? viewport.scale <= 32 : viewport.scale <= -2);
  CheckWhole(universe);

  const std::string text = ComposeRleText(universe);
  CheckText(text);
  reread.Clear();
  const auto again = RleInput::FromBytes(text);
  // The same cells need the same records, so the limit that let them in lets them in again.
  Check(ReadRleFile(reread, viewport, *again, {0, 0, 1000, 800}).stopped == 0);
  CheckWhole(reread);
  Check(reread.population == universe.population);
  Check(reread.recordCount == universe.recordCount);
  Check(ComposeRleText(reread) == text);
  return 0;
}
