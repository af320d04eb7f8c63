#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "patterns/text_encoding.h"
#include "universe/universe.h"

namespace zelk::run {

inline constexpr char Usage[] =
    "usage: zelkrun PATTERN.rle [--generations N] [--out RESULT.rle] [--max-records M] [--engine E]\n"
    "               [--threads N]\n"
    "       zelkrun --help\n"
    "  PATTERN           RLE, Life 1.05, Life 1.06 or plaintext, gzip-compressed or not\n"
    "  --generations N   generations to run (default 0)\n"
    "  --out RESULT.rle  write the live cells reached to RESULT.rle\n"
    "  --max-records M   record limit, 1 to 22000000 (default 22000000)\n"
    "  --engine E        auto (default: bits or leaps, whichever is faster), leaps, bits\n"
    "                    or records, the reference engine\n"
    "  --threads N       threads a generation may use, 1 to 64 (default: the machine's,\n"
    "                    at most 8)\n";

// Paths are the system's bytes on Linux, whatever they are; on Windows the UTF-8 form of the
// UTF-16 command line (lone surrogates kept), which becomes UTF-16 again when a file is opened.
struct RunOptions {
  std::string pattern;
  uint64_t generations = 0;
  std::optional<std::string> out;
  int32_t maxRecords = 22'000'000;
  EngineKind engine = EngineKind::Auto;
  int32_t threads = 0;  // 0: not given, the engine's one
};

inline constexpr int32_t MaxThreads = 64;

struct ParseResult {
  std::optional<RunOptions> options;
  std::string error;  // why the arguments were refused, when options is empty and help not asked
  bool help = false;  // --help or -h: print the usage and run nothing
};

// args excludes the program name.
ParseResult ParseArguments(const std::vector<std::string>& args);


}  // namespace zelk::run
