// What slicing a run tick costs and what it buys, measured through the program's own run
// control on a window-less port with a real clock:
//   - the time from F6 to the stop: F6 pressed at a random moment of a run with
//     999999999999999999 generations a tick is served at the next slice boundary, as a
//     message loop serves input between timer messages;
//   - the generations per second lost to slicing: N generations as one tick in slices, each
//     followed by a repaint, against one Step of N and one repaint, as an unsliced tick did;
//     both in processor time of the thread, the best of a few alternated runs.
// Usage: zelk_slicing_bench [--quick]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <time.h>

#include "bench/bench_patterns.h"
#include "shell/app.h"
#include "shell/resource_ids.h"
#include "view/number_format.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The processor time of this thread, in ms: a shared machine's other work does not count.
double ThreadMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The port without a window: a steady millisecond clock, the fields' texts, a back buffer
// in memory, and a copy of the frame into a second buffer standing for the window.
class HeadlessPlatform final : public zelk::Platform {
 public:
  std::u16string stepText = u"1";
  // Processor time between clock reads of one slice: the run control reads the clock before
  // a slice and after each Step, so this is the time spent stepping.
  double steppingMs = 0;
  int steps = 0;
  bool sliceBegins = true;

  zelk::ClientRect GetClientRect() override { return {0, 0, Width - 1, Height - 1}; }
  void InvalidateClient() override {}
  void FocusMainWindow() override {}
  void SetWindowTitle(std::u16string_view) override {}
  void DestroyWindows() override {}
  void PostQuit(int) override {}
  char16_t PathSeparator() const override { return u'/'; }
  void ArmRunTimer(uint32_t) override {}
  void KillRunTimer() override {}
  int32_t RunClock() override {
    const double now = ThreadMs();
    if (!sliceBegins) {
      steppingMs += now - lastRead_;
      ++steps;
    }
    sliceBegins = false;
    lastRead_ = now;
    return int32_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count());
  }
  std::u16string GetFieldText(zelk::FieldId field) override {
    return field == zelk::FieldId::Step ? stepText : u"0000";
  }
  void SetFieldText(zelk::FieldId, std::u16string_view) override {}
  void MoveField(zelk::FieldId, int32_t, int32_t, int32_t, int32_t) override {}
  bool ShowMessage(zelk::MessageOwner, std::u16string_view, std::u16string_view, zelk::MessageIcon,
                   zelk::MessageButtons) override {
    return true;
  }
  bool RunOpenDialog(zelk::FileDialogRequest&) override { return false; }
  bool RunSaveDialog(zelk::FileDialogRequest&) override { return false; }
  void ShowAboutBox() override {}
  void SetBusyCursor(bool) override {}
  std::u16string ReadClipboardText() override { return {}; }
  bool WriteClipboardText(std::u16string_view) override { return true; }
  void TrackMouseLeave() override {}
  void ScreenToClient(int32_t&, int32_t&) override {}
  bool BeginPaint() override { return true; }
  uint8_t* CreateBackBuffer(int32_t width, int32_t height) override {
    buffer_.assign(std::size_t(width) * std::size_t(height) * 4, 0);
    window_.assign(buffer_.size(), 0);
    return buffer_.data();
  }
  bool SelectBackBuffer() override { return !buffer_.empty(); }
  void FillWhite(int32_t x, int32_t y, int32_t width, int32_t height) override {
    const int32_t right = std::min(x + width, Width);
    for (int32_t row = std::max(y, 0); row < std::min(y + height, Height); ++row) {
      if (right > x) std::memset(&buffer_[(std::size_t(row) * Width + std::size_t(x)) * 4], 0xFF, std::size_t(right - x) * 4);
    }
  }
  void DrawPanelText(int32_t, int32_t, std::u16string_view) override {}
  void CopyFrameToWindow(int32_t, int32_t) override { std::memcpy(window_.data(), buffer_.data(), buffer_.size()); }
  void EndPaint() override {}
  void DeleteBackBuffer() override { buffer_.clear(); }

  static constexpr int32_t Width = 1000;
  static constexpr int32_t Height = 800;

 private:
  Clock::time_point start_ = Clock::now();
  double lastRead_ = 0;
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> window_;
};

struct Pattern {
  const char* name;
  bench::Cells cells;
  uint64_t generations;  // for the rate; about a second of work
};

class Bench {
 public:
  Bench() : app_(platform_) { app_.Start(u"Zelk"); }

  void Load(const Pattern& pattern) {
    app_.Command(IDM_NEW);
    for (auto c : pattern.cells) app_.universe().EditCell(false, app_.viewport(), c.x, c.y);
    app_.Paint();
  }

  // Milliseconds from a press at a random moment between 100 and 400 ms into the run to the stop.
  double StopLatency(const Pattern& pattern, std::mt19937& random) {
    Load(pattern);
    platform_.stepText = u"999999999999999999";
    app_.StartRun();
    const auto start = Clock::now();
    const double pressAt = 100.0 + double(random() % 300000) / 1000.0;
    for (;;) {
      app_.OnRunTick();
      app_.Paint();
      const double now = MsSince(start);
      if (now >= pressAt) {
        app_.StopRun();
        return MsSince(start) - pressAt;
      }
    }
  }

  // Generations per second of one Step and one repaint.
  double Unsliced(const Pattern& pattern) {
    Load(pattern);
    const double start = ThreadMs();
    app_.universe().Step(pattern.generations, app_.viewport());
    app_.Paint();
    return double(pattern.generations) * 1000.0 / (ThreadMs() - start);
  }

  struct Sliced {
    double rate;
    double outsideStep;  // the share of the time spent between the slices' steps
    int slices;
    int steps;
  };

  // One tick of as many generations, a repaint after each slice.
  Sliced SlicedRun(const Pattern& pattern) {
    Load(pattern);
    platform_.stepText = zelk::IntegerText(int64_t(pattern.generations));
    app_.StartRun();
    platform_.steppingMs = 0;
    platform_.steps = 0;
    const double start = ThreadMs();
    int slices = 0;
    do {
      platform_.sliceBegins = true;
      app_.OnRunTick();
      app_.Paint();
      ++slices;
    } while (app_.owedGenerations() > 0);
    const double ms = ThreadMs() - start;
    app_.StopRun();
    return {double(pattern.generations) * 1000.0 / ms, 1.0 - platform_.steppingMs / ms, slices, platform_.steps};
  }

 private:
  HeadlessPlatform platform_;
  zelk::App app_;
};

std::string Figure(double value) {
  char text[32];
  if (value >= 1e9) {
    std::snprintf(text, sizeof text, "%.1e", value);
  } else if (value >= 1e6) {
    std::snprintf(text, sizeof text, "%.2fM", value / 1e6);
  } else if (value >= 1e3) {
    std::snprintf(text, sizeof text, "%.2fk", value / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.1f", value);
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const uint64_t scale = quick ? 10 : 1;
  const int presses = quick ? 5 : 15;
  const int repeats = quick ? 1 : 5;
  // Where the engine settles into still or period-2 tiles, a huge tick takes one slice.
  const std::vector<Pattern> patterns = {
      {"empty", {}, 1'000'000'000'000'000'000 / scale},
      {"block_field", bench::BlockField(250), 1'000'000'000'000'000'000 / scale},
      {"acorn", bench::Acorn(), 2'000'000 / scale},
      {"gosper_glider_gun", bench::GosperGliderGun(), 40'000 / scale},
      {"soup_512", bench::Soup(512), 400'000 / scale},
      {"soup_1024", bench::Soup(1024), 200'000 / scale},
  };
  Bench bench;
  std::mt19937 random(20261224);
  std::printf("| pattern | F6 to stop, median ms | F6 to stop, max ms | generations | slices | Step calls | time outside Step "
              "| unsliced gen/s | sliced gen/s | difference |\n|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Pattern& pattern : patterns) {
    std::vector<double> latencies;
    for (int i = 0; i < presses; ++i) latencies.push_back(bench.StopLatency(pattern, random));
    std::sort(latencies.begin(), latencies.end());
    // The best of a few runs of each, alternated, against the noise of a shared machine.
    double unsliced = 0;
    Bench::Sliced sliced{0, 1, 0, 0};
    for (int i = 0; i < repeats; ++i) {
      if (i % 2 == 0) unsliced = std::max(unsliced, bench.Unsliced(pattern));
      const Bench::Sliced run = bench.SlicedRun(pattern);
      sliced.rate = std::max(sliced.rate, run.rate);
      sliced.outsideStep = std::min(sliced.outsideStep, run.outsideStep);
      sliced.slices = run.slices;
      sliced.steps = run.steps;
      if (i % 2 == 1) unsliced = std::max(unsliced, bench.Unsliced(pattern));
    }
    std::printf("| %s | %.1f | %.1f | %llu | %d | %d | %.2f %% | %s | %s | %+.1f %% |\n", pattern.name,
                latencies[latencies.size() / 2], latencies.back(), static_cast<unsigned long long>(pattern.generations),
                sliced.slices, sliced.steps, 100.0 * sliced.outsideStep, Figure(unsliced).c_str(), Figure(sliced.rate).c_str(),
                100.0 * (sliced.rate / unsliced - 1.0));
    std::fflush(stdout);
  }
  return 0;
}
