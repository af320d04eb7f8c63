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

    std::string name = arg;
    std::optional<std::string> value;
    if (const auto eq = arg.find('='); eq != std::string::npos && arg.starts_with("--")) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const bool known = name == "--generations" || name == "--out" || name == "--max-records" || name == "--engine" ||
                       name == "--threads";
    if (!known) return fail("unknown option " + name);
    if (!value) {
      if (i + 1 >= args.size()) return fail(name + " needs a value");
      value = args[++i];
    }

    if (name == "--generations") {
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
      if (options.threads != 0) return fail("--threads given twice");
      if (!ParseDecimal(*value, options.threads) || options.threads < 1 || options.threads > MaxThreads) {
        return fail("--threads takes a whole number from 1 to 64, not '" + *value + "'");
      }
    } else {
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

std::optional<std::u16string> Utf8ToUtf16(const std::string& text) {
  std::u16string result;
  result.reserve(text.size());
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto continuation = [&](std::size_t at) {
    return at < n && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
  };
  while (i < n) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    char32_t code;
    std::size_t length;
    if (lead < 0x80) {
      code = lead;
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      code = lead & 0x1F;
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      code = lead & 0x0F;
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      code = lead & 0x07;
      length = 4;
    } else {
      return std::nullopt;
    }
    for (std::size_t k = 1; k < length; ++k) {
      if (!continuation(i + k)) return std::nullopt;
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    // Overlong forms and code points past U+10FFFF are refused.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF))) return std::nullopt;
    if (code >= 0x10000) {
      code -= 0x10000;
      result.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      result.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      result.push_back(static_cast<char16_t>(code));
    }
    i += length;
  }
  return result;
}

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t code = text[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (code < 0x80) {
      result.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      result.push_back(static_cast<char>(0xC0 | (code >> 6)));
      result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      result.push_back(static_cast<char>(0xE0 | (code >> 12)));
      result.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      result.push_back(static_cast<char>(0xF0 | (code >> 18)));
      result.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return result;
}

}  // namespace zelk::run
