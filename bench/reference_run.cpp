// zelkrun's twin over the reference engine: same arguments, same summary line, so the
// comparison can run both on one pattern and set the results side by side.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "bench/reference_life.h"
#include "tools/command_line.h"

// The exit status is 2 for bad arguments, 1 for a file that cannot be read or written, and 3 when
// the record limit stopped the load or the run.
int main(int argc, char** argv) {
  const auto parsed = zelk::run::ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.options) {
    std::cerr << "zelkrun_reference: " << parsed.error << "\n" << zelk::run::Usage;
    return 2;
  }
  const auto& options = *parsed.options;

  std::ifstream file(options.pattern, std::ios::binary);
  if (!file) {
    std::cerr << "zelkrun_reference: cannot read " << options.pattern << "\n";
    return 1;
  }
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};

  reference::Life life(options.maxRecords);
  bool whole = true;
  // Loading stops at the first refused cell, and the run is then skipped.
  for (const reference::Key cell : reference::ParseRle(text)) {
    if (life.EditCell(false, cell.x, cell.y) != 0) {
      whole = false;
      break;
    }
  }
  double seconds = 0.0;
  if (whole && options.generations > 0) {
    // Only Step is timed; parsing, loading and the map's large reservation are already done.
    const auto start = std::chrono::steady_clock::now();
    whole = life.Step(options.generations) == 0;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (!whole) std::cerr << "Zelk Overflow\nДостигнут предел количества живых клеток!\n";

  int status = whole ? 0 : 3;
  // The file is written even after an overflow, with the cells alive at the stop.
  if (options.out) {
    std::ofstream out(*options.out, std::ios::binary | std::ios::trunc);
    out << reference::FormatRle(life.LiveCells());
    // The flush brings buffered write errors out here, and it also fails when the file could not
    // be opened; status 1 then replaces a 3.
    if (!out.flush()) {
      std::cerr << "zelkrun_reference: cannot write " << *options.out << "\n";
      status = 1;
    }
  }
  std::printf("generation=%llu population=%d records=%d box=%d,%d,%d,%d seconds=%.6f\n",
              static_cast<unsigned long long>(life.generation), life.population, life.recordCount, life.minX,
              life.minY, life.maxX, life.maxY, seconds);
  return status;
}
