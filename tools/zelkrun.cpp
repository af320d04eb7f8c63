#include <chrono>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "patterns/native_file.h"
#include "patterns/rle.h"
#include "tools/command_line.h"
#include "universe/universe.h"
#include "view/viewport.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zelk::run {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int ExitDone = 0;
constexpr int ExitFileError = 1;
constexpr int ExitUsage = 2;
constexpr int ExitRecordLimit = 3;

// Only the scale depends on it, and a headless run never draws.
constexpr ClientRect LoadClientRect{0, 0, 1000, 800};

bool StderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

// A Windows console does not show UTF-8 bytes as text; it is given the UTF-16 text instead.
void WriteError(const std::string& utf8) {
#ifdef _WIN32
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
    std::fflush(stderr);
    const auto wide = Utf8ToUtf16(utf8).value_or(u"?");
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
#endif
  std::fwrite(utf8.data(), 1, utf8.size(), stderr);
  std::fflush(stderr);
}

template <class T>
void AppendNumber(std::string& text, T value) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  text.append(buffer, end);
}

void AppendFixed(std::string& text, double value, int digits) {
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits).ptr;
  text.append(buffer, end);
}

class ProgressLine {
 public:
  explicit ProgressLine(bool enabled) : enabled_(enabled) {}

  bool Enabled() const { return enabled_; }

  // The rate is that of the generations since the line was last shown.
  void Show(const Universe& universe, uint64_t generationsRun, double seconds) {
    if (!enabled_) return;
    const double interval = seconds - shownSeconds_;
    const double rate = interval > 0 ? double(generationsRun - shownGenerations_) / interval : 0.0;
    std::string line = "\rgeneration=";
    AppendNumber(line, universe.generation);
    line += " population=";
    AppendNumber(line, universe.population);
    line += " generations/s=";
    AppendFixed(line, rate, 1);
    const std::size_t length = line.size() - 1;
    if (length < shownLength_) line.append(shownLength_ - length, ' ');
    shownLength_ = length;
    WriteError(line);
    lastShown_ = Clock::now();
    shownGenerations_ = generationsRun;
    shownSeconds_ = seconds;
  }

  // Shows a refreshed line when the last one is old enough.
  void Refresh(const Universe& universe, uint64_t generationsRun, double seconds) {
    if (enabled_ && Clock::now() - lastShown_ >= std::chrono::milliseconds(250)) {
      Show(universe, generationsRun, seconds);
    }
  }

  void Erase() {
    if (!enabled_ || shownLength_ == 0) return;
    std::string blank(shownLength_ + 2, ' ');
    blank.front() = blank.back() = '\r';
    WriteError(blank);
    shownLength_ = 0;
  }

 private:
  bool enabled_;
  std::size_t shownLength_ = 0;
  Clock::time_point lastShown_{};
  uint64_t shownGenerations_ = 0;
  double shownSeconds_ = 0.0;
};

// Linux names are bytes and taken as they are; Windows ones came as UTF-16 and go back to it,
// lone surrogates and all.
std::filesystem::path NativePath(const std::string& name) {
#ifdef _WIN32
  const std::u16string wide = Utf8ToUtf16(name).value_or(u"");
  return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
#else
  return std::filesystem::path(name);
#endif
}

void ReportFileError(const char* action, const std::string& name, const std::error_code& reason) {
  WriteError(std::string("zelkrun: cannot ") + action + " " + name + ": " + ReasonText(reason) + "\n");
}

// --out /dev/stdout and its kind write the pattern into standard output itself.
bool IsStandardOutput(const std::filesystem::path& path) {
#ifdef _WIN32
  (void)path;
  return false;
#else
  struct stat output, named;
  return fstat(STDOUT_FILENO, &output) == 0 && stat(path.c_str(), &named) == 0 &&
         output.st_dev == named.st_dev && output.st_ino == named.st_ino;
#endif
}

std::string SummaryLine(const Universe& universe, double seconds) {
  std::string line = "generation=";
  AppendNumber(line, universe.generation);
  line += " population=";
  AppendNumber(line, universe.population);
  line += " records=";
  AppendNumber(line, universe.recordCount);
  line += " box=";
  AppendNumber(line, universe.minX);
  line += ',';
  AppendNumber(line, universe.minY);
  line += ',';
  AppendNumber(line, universe.maxX);
  line += ',';
  AppendNumber(line, universe.maxY);
  line += " seconds=";
  AppendFixed(line, seconds, 6);
  line += '\n';
  return line;
}

// Steps in chunks sized to take a few tens of milliseconds, so that the progress line
// can be refreshed without measurably slowing the run, or in one call, as the leap engine then
// leaps furthest (each call's short first leaps cost as much as its long ones on a growing
// pattern). False when a generation was refused.
bool RunGenerations(Universe& universe, Viewport& viewport, uint64_t generations, bool inOneCall,
                    ProgressLine& progress, double& seconds) {
  const Clock::time_point start = Clock::now();
  uint64_t remaining = generations;
  uint64_t chunk = inOneCall ? generations : 1;
  bool whole = true;
  progress.Show(universe, 0, 0.0);
  while (remaining > 0) {
    // A chunk ends at a multiple of its length (a power of two), so that the leaps of the
    // automatic choice keep one alignment from chunk to chunk.
    const uint64_t count = chunk < remaining ? chunk - universe.generation % chunk : remaining;
    universe.owedAfter = remaining - count;
    const Clock::time_point before = Clock::now();
    if (universe.Step(count, viewport) != 0) {
      whole = false;
      break;
    }
    const Clock::time_point after = Clock::now();
    remaining -= count;
    const auto took = after - before;
    if (took < std::chrono::milliseconds(20) && chunk < (uint64_t(1) << 40)) {
      chunk *= 2;
    } else if (took > std::chrono::milliseconds(100) && chunk > 1) {
      chunk /= 2;
    }
    progress.Refresh(universe, generations - remaining, std::chrono::duration<double>(after - start).count());
  }
  seconds = std::chrono::duration<double>(Clock::now() - start).count();
  progress.Erase();
  return whole;
}

int Run(const RunOptions& options) {
  std::error_code reason;
  const std::unique_ptr<RleInput> input = OpenRleFile(NativePath(options.pattern), reason);
  if (!input) {
    ReportFileError("read", options.pattern, reason);
    return ExitFileError;
  }

  ProgressLine progress(StderrIsTerminal());
  Universe universe(options.maxRecords, options.engine);
  if (options.threads > 0) universe.SetThreads(options.threads);
  universe.overflowHandler = [&progress] {
    progress.Erase();
    WriteError(Utf16ToUtf8(OverflowText) + "\n");
  };
  Viewport viewport;
  viewport.needsFullRedraw = true;

  // A load cut short by the limit is not a pattern worth running.
  const ReadResult read = ReadRleFile(universe, viewport, *input, LoadClientRect);
  const int loaded = read.stopped;
  if (!read.rule.empty() && !IsLifeRule(read.rule)) {
    std::string rule;
    for (const char c : read.rule) rule += c >= 0x20 && c < 0x7F ? c : '?';
    WriteError("zelkrun: " + options.pattern + " names the rule " + rule + "; it runs as B3/S23\n");
  }
  if (loaded == ReadOutOfMemory) {
    WriteError("zelkrun: not enough memory to read " + options.pattern + "\n");
    return ExitFileError;
  }
  bool whole = loaded == 0;
  // As in the program, what came before the damage is loaded and goes on; the status says so.
  const bool damaged = input->Damaged();
  if (damaged) {
    WriteError("zelkrun: cannot read all of " + options.pattern + ": the file is damaged; what came before is loaded\n");
  }
  double seconds = 0.0;
  if (whole && options.generations > 0) {
    try {
      // Without a progress line, the leap engine forced by --engine runs in one call. The bit and
      // the record engine keep the chunks: a call keeps the first state of every tile it touches
      // for the net change it reports, which over a long call of a gun or a puffer is the whole
      // area its ships or debris swept. The automatic choice weighs its trials per call, as the
      // program's run ticks make them.
      const bool inOneCall = !progress.Enabled() && options.engine == EngineKind::Leaps;
      whole = RunGenerations(universe, viewport, options.generations, inOneCall, progress, seconds);
    } catch (const std::bad_alloc&) {
      progress.Erase();
      std::string line = "zelkrun: not enough memory to compute generation ";
      AppendNumber(line, universe.generation + 1);
      WriteError(line + "\n");
      return ExitFileError;
    }
  }

  int status = damaged ? ExitFileError : whole ? ExitDone : ExitRecordLimit;
  // The pattern comes first and the summary after it, on a line of its own where both go to
  // standard output.
  bool afterPattern = false;
  if (options.out) {
    std::fflush(stdout);
    if (WriteRleFile(universe, NativePath(*options.out), reason)) {
      afterPattern = IsStandardOutput(NativePath(*options.out));
    } else {
      ReportFileError("write", *options.out, reason);
      status = ExitFileError;
    }
  }
  const std::string summary = (afterPattern ? "\n" : "") + SummaryLine(universe, seconds);
  std::fwrite(summary.data(), 1, summary.size(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    WriteError("zelkrun: cannot write the summary to standard output\n");
    return ExitFileError;
  }
  return status;
}

int Main(const std::vector<std::string>& args) {
  const ParseResult parsed = ParseArguments(args);
  if (parsed.help) {
    std::fwrite(Usage, 1, sizeof Usage - 1, stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : ExitFileError;
  }
  if (!parsed.options) {
    WriteError("zelkrun: " + parsed.error + "\n" + Usage);
    return ExitUsage;
  }
  // Whatever else runs out of memory (the engine's own reservation, the summary) ends the run
  // with one line too.
  try {
    return Run(*parsed.options);
  } catch (const std::bad_alloc&) {
    WriteError("zelkrun: not enough memory\n");
    return ExitFileError;
  }
}

}  // namespace

}  // namespace zelk::run

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::wstring wide(argv[i]);
    args.push_back(zelk::Utf16ToUtf8(std::u16string(wide.begin(), wide.end())));
  }
  return zelk::run::Main(args);
}
#else
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return zelk::run::Main(args);
}
#endif
