#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/bench_patterns.h"
#include "bench/reference_life.h"
#include "universe/leap_engine.h"
#include "universe/universe.h"
#include "view/viewport.h"

namespace {

// The program's two engines and the literal reference behind one face, so every case runs on
// each. One instance of each lives for the whole run, as the program's one Universe does, and is
// cleared between loads as Open clears it; making the record engine's 22,000,000-record
// reservation again for every case would dominate.
template <zelk::EngineKind Kind>
struct ProgramEngine {
  static ProgramEngine& Get() {
    static ProgramEngine engine;
    return engine;
  }
  void Load(const bench::Cells& cells) {
    universe.Clear();
    for (auto c : cells) universe.EditCell(false, view, c.x, c.y);
  }
  void Step(uint64_t count) { universe.Step(count, view); }
  int32_t Population() const { return universe.population; }

  zelk::Universe universe{zelk::MaxRecords, Kind};
  zelk::Viewport view;  // needsFullRedraw stays set: nothing is drawn
};
using Bits = ProgramEngine<zelk::EngineKind::Bits>;
using Records = ProgramEngine<zelk::EngineKind::Records>;
using Leaps = ProgramEngine<zelk::EngineKind::Leaps>;

struct Literal {
  static Literal& Get() {
    static Literal engine;
    return engine;
  }
  void Load(const bench::Cells& cells) {
    life.Clear();
    for (auto c : cells) life.EditCell(false, c.x, c.y);
  }
  void Step(uint64_t count) { life.Step(count); }
  int32_t Population() const { return life.population; }

  reference::Life life;
};

void SetGenerationRate(benchmark::State& state, uint64_t perIteration) {
  state.counters["generations/s"] =
      benchmark::Counter(double(perIteration) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// A fresh copy of the pattern for every iteration, run for a fixed number of generations.
template <class Engine>
void StepFromStart(benchmark::State& state, const bench::Cells& cells, uint64_t generations) {
  Engine& engine = Engine::Get();
  for (auto _ : state) {
    state.PauseTiming();
    engine.Load(cells);
    state.ResumeTiming();
    engine.Step(generations);
  }
  state.counters["population"] = engine.Population();
  SetGenerationRate(state, generations);
}

template <class Engine>
void BM_StepAcorn(benchmark::State& state) {
  StepFromStart<Engine>(state, bench::Acorn(), 5206);
}

template <class Engine>
void BM_StepGosperGun(benchmark::State& state) {
  StepFromStart<Engine>(state, bench::GosperGliderGun(), 3000);
}

template <class Engine>
void BM_StepSoup512(benchmark::State& state) {
  static const bench::Cells soup = bench::Soup(512);
  StepFromStart<Engine>(state, soup, 100);
}

// Patterns whose cost per generation is constant, stepped one generation per iteration.
template <class Engine>
void StepSteady(benchmark::State& state, const bench::Cells& cells) {
  Engine& engine = Engine::Get();
  engine.Load(cells);
  engine.Step(2);
  for (auto _ : state) engine.Step(1);
  state.counters["population"] = engine.Population();
  SetGenerationRate(state, 1);
}

template <class Engine>
void BM_StepBlockField(benchmark::State& state) {
  StepSteady<Engine>(state, bench::BlockField(200));
}

template <class Engine>
void BM_StepBlinkerField(benchmark::State& state) {
  StepSteady<Engine>(state, bench::BlinkerField(100));
}

template <class Engine>
void BM_EditCellLoad(benchmark::State& state) {
  static const bench::Cells soup = bench::Soup(512);
  Engine& engine = Engine::Get();
  for (auto _ : state) {
    state.PauseTiming();
    engine.Load({});
    state.ResumeTiming();
    engine.Load(soup);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(soup.size()));
}

// The births of a load as rows of up to 64 cells, as the RLE reader gives them, against one
// EditCell a cell (BM_EditCellLoad).
void BM_EditRowLoad(benchmark::State& state) {
  static const bench::Cells soup = bench::Soup(512);
  Bits& engine = Bits::Get();
  for (auto _ : state) {
    state.PauseTiming();
    engine.Load({});
    state.ResumeTiming();
    for (std::size_t i = 0; i < soup.size();) {
      const reference::Key first = soup[i];
      uint64_t cells = 0;
      for (; i < soup.size() && soup[i].y == first.y && soup[i].x - first.x < 64; ++i) {
        cells |= uint64_t{1} << (soup[i].x - first.x);
      }
      engine.universe.EditRow(engine.view, first.x, first.y, cells);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(soup.size()));
}
BENCHMARK(BM_EditRowLoad)->Unit(benchmark::kMillisecond);

// What one Step call of the leap engine costs beyond its generations: the gun at generation
// 1000, stepped by a few generations in one call.
void BM_LeapCall(benchmark::State& state) {
  Leaps& engine = Leaps::Get();
  for (auto _ : state) {
    state.PauseTiming();
    engine.Load(bench::GosperGliderGun());
    engine.Step(1000);
    state.ResumeTiming();
    engine.Step(uint64_t(state.range(0)));
  }
  SetGenerationRate(state, uint64_t(state.range(0)));
}
// The same for a still life, where a call has nothing to compute.
void BM_LeapCallStill(benchmark::State& state) {
  Leaps& engine = Leaps::Get();
  engine.Load(bench::BlockField(1));
  engine.Step(2);
  for (auto _ : state) engine.Step(uint64_t(state.range(0)));
  SetGenerationRate(state, uint64_t(state.range(0)));
}
BENCHMARK(BM_LeapCallStill)->Arg(1)->Arg(1024)->Unit(benchmark::kMicrosecond);
// A cold leap, as the automatic choice's trial makes one: a new leap engine built from a soup's
// cells and stepped range(0) generations in one call; the time per live cell is the figure.
void BM_LeapColdStart(benchmark::State& state) {
  const bench::Cells soup = bench::Soup(256);
  std::vector<zelk::CellKey> live;
  for (auto c : soup) live.push_back({c.x, c.y});
  for (auto _ : state) {
    zelk::Universe universe(zelk::MaxRecords, zelk::EngineKind::Leaps);
    zelk::Viewport view;
    zelk::LeapEngine engine(universe);
    engine.Load(live, live);
    engine.Step(uint64_t(state.range(0)), view);
  }
  state.counters["per cell"] =
      benchmark::Counter(double(live.size()) * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LeapColdStart)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_LeapCall)->Arg(1)->Arg(8)->Arg(1024)->Unit(benchmark::kMicrosecond);

// The bit engine on a soup of side range(0), 20 generations from the start, with range(1)
// threads; cells/s counts the soup's square once a generation, as the dense kernel does.
void BM_StepSoupThreads(benchmark::State& state) {
  const int32_t side = int32_t(state.range(0));
  const bench::Cells soup = bench::Soup(side);
  zelk::Universe universe(zelk::MaxRecords, zelk::EngineKind::Bits);
  universe.SetThreads(int(state.range(1)));
  zelk::Viewport view;
  constexpr uint64_t Generations = 20;
  for (auto _ : state) {
    state.PauseTiming();
    universe.Clear();
    for (const reference::Key c : soup) universe.EditCell(false, view, c.x, c.y);
    state.ResumeTiming();
    universe.Step(Generations, view);
  }
  SetGenerationRate(state, Generations);
  state.counters["cells/s"] = benchmark::Counter(double(side) * side * Generations * double(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StepSoupThreads)
    ->ArgsProduct({{1024, 2048, 4096}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Each case on the bit engine, the record engine and the literal reference.
#define ZELK_ENGINE_BENCHMARK(name, unit)                       \
  BENCHMARK(name<Bits>)->Unit(benchmark::unit);                 \
  BENCHMARK(name<Records>)->Unit(benchmark::unit);              \
  BENCHMARK(name<Literal>)->Unit(benchmark::unit)

ZELK_ENGINE_BENCHMARK(BM_StepAcorn, kMillisecond);
ZELK_ENGINE_BENCHMARK(BM_StepGosperGun, kMillisecond);
ZELK_ENGINE_BENCHMARK(BM_StepSoup512, kMillisecond);
ZELK_ENGINE_BENCHMARK(BM_StepBlockField, kNanosecond);
ZELK_ENGINE_BENCHMARK(BM_StepBlinkerField, kMicrosecond);
ZELK_ENGINE_BENCHMARK(BM_EditCellLoad, kMillisecond);

// A 1000 x 800 client area (the frame is one pixel larger each way) over a soup that
// covers it at one pixel per cell; the argument is the zoom code.
struct Frame {
  explicit Frame(int32_t scale) : pixels(size_t(Area.right + 1) * size_t(Area.bottom + 1) * 4, 255) {
    view.scale = scale;
    view.pixels = pixels.data();
  }
  static constexpr zelk::ClientRect Area{0, 0, 1000, 800};
  std::vector<uint8_t> pixels;
  zelk::Viewport view;
};

zelk::Universe& SoupUniverse() {
  Bits& engine = Bits::Get();
  static const bench::Cells soup = bench::Soup(1024);
  engine.Load(soup);
  return engine.universe;
}

void BM_RedrawAll(benchmark::State& state) {
  zelk::Universe& universe = SoupUniverse();
  Frame frame(int32_t(state.range(0)));
  for (auto _ : state) {
    frame.view.needsFullRedraw = true;
    frame.view.RedrawAll(Frame::Area, universe);
    benchmark::DoNotOptimize(frame.pixels.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * universe.population);
}
BENCHMARK(BM_RedrawAll)->Arg(16)->Arg(4)->Arg(1)->Arg(-2)->Unit(benchmark::kMillisecond);

// Each live cell of the soup dies and is born again on the picture; the engine is not involved.
void BM_CellChanged(benchmark::State& state) {
  zelk::Universe& universe = SoupUniverse();
  Frame frame(int32_t(state.range(0)));
  frame.view.RedrawAll(Frame::Area, universe);
  frame.view.needsFullRedraw = false;
  std::vector<zelk::CellKey> live;
  universe.ForEachLive([&](zelk::CellKey key) { live.push_back(key); });
  for (auto _ : state) {
    for (zelk::CellKey key : live) {
      frame.view.CellChanged(key, false);
      frame.view.CellChanged(key, true);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(live.size()) * 2);
}
BENCHMARK(BM_CellChanged)->Arg(16)->Arg(4)->Arg(1)->Arg(-2)->Unit(benchmark::kMillisecond);

// A soup run with its picture kept up to date, as a running window does, against the same run undrawn.
template <class Engine>
void BM_StepSoupDrawn(benchmark::State& state) {
  static const bench::Cells soup = bench::Soup(512);
  Engine& engine = Engine::Get();
  Frame frame(1);
  const bool drawn = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    engine.Load(soup);
    frame.view.needsFullRedraw = true;
    frame.view.RedrawAll(Frame::Area, engine.universe);
    frame.view.needsFullRedraw = !drawn;
    state.ResumeTiming();
    engine.universe.Step(100, frame.view);
  }
  SetGenerationRate(state, 100);
}
BENCHMARK(BM_StepSoupDrawn<Bits>)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepSoupDrawn<Records>)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
