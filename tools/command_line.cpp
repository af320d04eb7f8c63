/*
 * Turns the argument list into a RunOptions in one pass from left to right, stopping at the first
 * refusal or request for help. Each option's value is checked as it is read, and numbers go
 * through a strict decimal parser. Whether a pattern was named can only be judged after the last
 * argument.
 */
#include "tools/command_line.h"

#include <charconv>

#include "universe/universe.h"

namespace zelk::run {

namespace {

// Digits only: from_chars alone would also take a leading minus for signed types.
template <class T>
bool ParseDecimal(const std::string& text, T& value) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  // A number too large for T fails here with result_out_of_range: 18446744073709551616 is refused
  // for a uint64_t.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

ParseResult ParseArguments(const std::vector<std::string>& args) {
  RunOptions options;
  bool havePattern = false, haveGenerations = false, haveMaxRecords = false, haveEngine = false;
  bool optionsEnded = false;
  auto fail = [](std::string why) { return ParseResult{std::nullopt, std::move(why)}; };

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is taken as a file name, as is everything after "--".
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      if (havePattern) return fail("more than one pattern file given: " + arg);
      options.pattern = arg;
      havePattern = true;
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // Help wins over mistakes further right, but not over one already met.
    if (arg == "--help" || arg == "-h") return ParseResult{std::nullopt, {}, true};

    std::string name = arg;
    std::optional<std::string> value;
    // Only the first '=' splits, so --out=a=b gives the value a=b.
    if (const auto eq = arg.find('='); eq != std::string::npos && arg.starts_with("--")) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const bool known = name == "--generations" || name == "--out" || name == "--max-records" || name == "--engine" ||
                       name == "--threads";
    if (!known) return fail("unknown option " + name);
    if (!value) {
      if (i + 1 >= args.size()) return fail(name + " needs a value");
      // The next argument is taken whatever it looks like: "--out --help" names a file --help.
      value = args[++i];
    }

    if (name == "--generations") {
      // A flag is needed because 0 is both the default and a valid value.
      if (haveGenerations) return fail("--generations given twice");
      haveGenerations = true;
      if (!ParseDecimal(*value, options.generations)) {
        return fail("--generations takes a whole number from 0 to 18446744073709551615, not '" + *value + "'");
      }
    } else if (name == "--out") {
      if (options.out) return fail("--out given twice");
      if (value->empty()) return fail("--out needs a file name");
      options.out = *value;
    } else if (name == "--engine") {
      if (haveEngine) return fail("--engine given twice");
      haveEngine = true;
      if (*value == "auto") {
        options.engine = EngineKind::Auto;
      } else if (*value == "leaps") {
        options.engine = EngineKind::Leaps;
      } else if (*value == "bits") {
        options.engine = EngineKind::Bits;
      } else if (*value == "records") {
        options.engine = EngineKind::Records;
      } else {
        return fail("--engine takes auto, leaps, bits or records, not '" + *value + "'");
      }
    } else if (name == "--threads") {
      // Zero can stand for "not given" because accepted values start at 1.
      if (options.threads != 0) return fail("--threads given twice");
      if (!ParseDecimal(*value, options.threads) || options.threads < 1 || options.threads > MaxThreads) {
        return fail("--threads takes a whole number from 1 to 64, not '" + *value + "'");
      }
    } else {
      // Only --max-records gets here; a name added to the known list needs its own branch above.
      if (haveMaxRecords) return fail("--max-records given twice");
      haveMaxRecords = true;
      if (!ParseDecimal(*value, options.maxRecords) || options.maxRecords < 1 || options.maxRecords > MaxRecords) {
        return fail("--max-records takes a whole number from 1 to 22000000, not '" + *value + "'");
      }
    }
  }
  if (!havePattern) return fail("no pattern file given");
  return ParseResult{options, {}};
}

}  // namespace zelk::run
