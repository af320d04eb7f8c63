// The bit engine, the leap engine and the automatic choice against the record engine: the same
// operations on all, and after each one every counter, result, overflow call, the record set,
// the live set and the frame must agree. The automatic choice is steered to switch engines at
// random places inside the calls, and a second one runs on its own measurements.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cell_sets.h"
#include "universe/auto_engine.h"
#include "universe/bit_engine.h"
#include "universe/universe.h"
#include "view/viewport.h"

namespace zelk {
namespace {

using testing::LiveCells;
using testing::Offset;
using testing::RecordCells;
using testing::SameCounters;

constexpr int32_t IntMin = std::numeric_limits<int32_t>::min();
constexpr int32_t IntMax = std::numeric_limits<int32_t>::max();

struct Side {
  // A picture that is never drawn.
  struct Blind final : CellView {
    void CellChanged(CellKey, bool) override {}
  };

  Side(int32_t limit, EngineKind kind) : universe(limit, kind) {
    universe.overflowHandler = [this] { ++overflows; };
  }
  Universe universe;
  Viewport view;
  std::vector<uint8_t> buffer;
  int overflows = 0;

  void Draw(int32_t scale, int64_t originX, int64_t originY, bool areaByLiving) {
    view.scale = scale;
    view.originX = originX;
    view.originY = originY;
    view.areaByLiving = areaByLiving;
    buffer.assign(std::size_t{160} * 120 * 4, 255);
    view.pixels = buffer.data();
    view.needsFullRedraw = true;
    view.RedrawAll(ClientRect{0, 0, 159, 119}, universe);
    view.needsFullRedraw = false;
  }

  std::vector<CellKey> Live() const { return LiveCells(universe); }

  // D(G) of the engine's record seeds, sorted: the records themselves.
  std::vector<CellKey> Records() const { return RecordCells(universe); }
};

// The engines side by side, with a picture each; every operation is checked at once against the
// record engine's.
class Lineup {
 public:
  explicit Lineup(int32_t limit = 1 << 20, uint32_t seed = 1) : random_(seed) {
    for (EngineKind kind : {EngineKind::Records, EngineKind::Bits, EngineKind::Leaps, EngineKind::Auto, EngineKind::Auto}) {
      sides_.push_back(std::make_unique<Side>(limit, kind));
    }
    // The first automatic side switches at random: stretches of random length, each on a random engine.
    sides_[3]->universe.Automatic()->chooser = [this](uint64_t owed) {
      const uint64_t lengths[] = {1, 2, 3, 7, 30, owed};
      return AutoEngine::Stretch{(random_() & 1) != 0, lengths[random_() % 6]};
    };
  }

  void Draw(int32_t scale, int64_t originX, int64_t originY, bool areaByLiving = false) {
    for (auto& side : sides_) side->Draw(scale, originX, originY, areaByLiving);
    Compare("draw");
  }

  // The cell c in the middle of the 160 x 120 frame.
  void DrawAround(int32_t scale, CellKey c, bool areaByLiving = false) {
    const double d = scale >= 1 ? scale : -1.0 / scale;
    Draw(scale, 80 - int64_t(c.x * d), 60 - int64_t(c.y * d), areaByLiving);
  }

  int Edit(bool kill, CellKey c) {
    const int a = sides_[0]->universe.EditCell(kill, sides_[0]->view, c.x, c.y);
    for (std::size_t i = 1; i < sides_.size(); ++i) {
      const int b = sides_[i]->universe.EditCell(kill, sides_[i]->view, c.x, c.y);
      EXPECT_EQ(a, b) << Name(i) << ": EditCell(" << kill << ", " << c.x << ", " << c.y << ")";
    }
    Compare(kill ? "kill" : "birth");
    return a;
  }

  int Step(uint64_t count) {
    const int a = sides_[0]->universe.Step(count, sides_[0]->view);
    for (std::size_t i = 1; i < sides_.size(); ++i) {
      const int b = sides_[i]->universe.Step(count, sides_[i]->view);
      EXPECT_EQ(a, b) << Name(i) << ": Step(" << count << ")";
    }
    Compare("step");
    return a;
  }

  void Clear() {
    for (auto& side : sides_) side->universe.Clear();
    Compare("clear");
  }

  const Universe& Reference() const { return sides_[0]->universe; }

  // Compares everything; fails the test with what differs first.
  void Compare(const char* what) {
    SCOPED_TRACE(what);
    const Side& reference = *sides_[0];
    const Universe& a = reference.universe;
    const std::vector<CellKey> live = reference.Live();
    const std::vector<CellKey> records = reference.Records();
    ASSERT_EQ(records.size(), static_cast<std::size_t>(a.recordCount)) << "the record seeds do not give the records";
    for (std::size_t i = 1; i < sides_.size(); ++i) {
      SCOPED_TRACE(Name(i));
      const Side& side = *sides_[i];
      const Universe& b = side.universe;
      ASSERT_TRUE(SameCounters(a, b));
      ASSERT_EQ(reference.overflows, side.overflows);
      ASSERT_TRUE(live == side.Live()) << "live sets differ";
      ASSERT_TRUE(records == side.Records()) << "record sets differ";
      ASSERT_TRUE(reference.buffer == side.buffer) << "frames differ";
      ASSERT_TRUE(reference.view.CoverageGrid() == side.view.CoverageGrid()) << "coverage counters differ";
    }
  }

 private:
  static const char* Name(std::size_t i) {
    const char* names[] = {"records", "bits", "leaps", "auto, switching at random", "auto"};
    return names[i];
  }

  std::mt19937 random_;
  std::vector<std::unique_ptr<Side>> sides_;
};

struct Scenario {
  const char* name;
  CellKey origin;   // the top left cell of the region where cells are edited
  int32_t side;     // of that region
  int32_t limit;
  uint32_t seed;
};

// Random edits, strokes, kills, steps of many lengths and clears, in regions that straddle tile
// borders and the 32-bit wrap, with limits the runs meet and limits they never reach.
void RandomOperations() {
  const Scenario scenarios[] = {
      {"near the origin", {-20, -9}, 40, 1 << 20, 1},
      {"across the wrap of both axes", {IntMax - 25, IntMax - 12}, 50, 1 << 20, 2},
      {"at the negative corner", {IntMin, IntMin}, 30, 1 << 20, 3},
      {"with a low limit", {60, 10}, 40, 700, 4},
      {"with a limit a few soups reach", {-30, 100}, 60, 2500, 5},
      {"a wide thin strip", {-100, 14}, 200, 1 << 20, 6},
      {"with a tiny limit", {0, 0}, 20, 30, 7},
      {"sparse, so that kills leave lone records", {-500, -300}, 600, 1 << 20, 8},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    Lineup lineup(s.limit, s.seed);
    std::mt19937 random(s.seed);
    auto cell = [&] { return Offset(s.origin, random() % uint32_t(s.side), random() % uint32_t(s.side)); };
    // Kills mostly hit cells made alive a little earlier, so that they find live cells.
    std::vector<CellKey> made;
    auto killed = [&] { return made.empty() || random() % 3 == 0 ? cell() : made[random() % made.size()]; };
    const CellKey centre = Offset(s.origin, s.side / 2, s.side / 2);
    lineup.DrawAround(4, centre);
    for (int op = 0; op < 700 && !::testing::Test::HasFatalFailure(); ++op) {
      const uint32_t kind = random() % 100;
      if (kind < 40) {
        made.push_back(cell());
        lineup.Edit(false, made.back());
        lineup.Edit(false, Offset(made.back(), 1, 0));
      } else if (kind < 50) {
        lineup.Edit(true, killed());
      } else if (kind < 55) {
        // A cell clicked away and one next to it clicked alive, before any generation.
        const CellKey c = killed();
        lineup.Edit(true, c);
        lineup.Edit(false, Offset(c, int(random() % 5) - 2, int(random() % 5) - 2));
      } else if (kind < 62) {
        // A stroke: a run of cells with one kill value, as a drag makes.
        const bool kill = random() & 1;
        CellKey c = cell();
        for (int i = 0; i < 12; ++i) {
          lineup.Edit(kill, c);
          c = Offset(c, int(random() % 3) - 1, int(random() % 3) - 1);
        }
      } else if (kind < 64) {
        // A dense square, so that soups arise.
        const CellKey c = cell();
        for (int j = 0; j < 8; ++j) {
          for (int i = 0; i < 8; ++i) {
            if (random() & 1) lineup.Edit(false, Offset(c, i, j));
          }
        }
      } else if (kind < 90) {
        const uint64_t lengths[] = {0, 1, 1, 1, 2, 3, 5, 8, 17, 40};
        lineup.Step(lengths[random() % 10]);
      } else if (kind < 93) {
        lineup.Clear();
      } else if (kind < 97) {
        const int32_t scales[] = {16, 4, 2, 1, -2, -8};
        lineup.DrawAround(scales[random() % 6], centre, random() % 3 == 0);
      } else {
        lineup.Step(random() % 300);
      }
    }
  }
}

TEST(Engines, AgreeUnderRandomOperations) { RandomOperations(); }

// The same with the bit engine's kernels that other machines run: those of AVX2 where AVX-512 is
// had, and those without AVX2 or a population count (each only where the machine can run it).
TEST(Engines, AgreeUnderRandomOperationsWithOtherKernels) {
  for (const BitEngine::Kernels kernels : {BitEngine::Kernels::Avx2, BitEngine::Kernels::Plain}) {
    SCOPED_TRACE(kernels == BitEngine::Kernels::Avx2 ? "AVX2" : "plain");
    BitEngine::UseKernels(kernels);
    RandomOperations();
  }
  BitEngine::UseKernels(BitEngine::Kernels::Best);
}

// Long runs of real patterns, in calls of many lengths, with the picture drawn at a fine and at
// a coarse scale; then the same run under limits that stop it part way.
TEST(Engines, AgreeOnLongRunsAndWhereTheLimitStopsThem) {
  struct Pattern {
    const char* name;
    std::vector<std::string> rows;
    uint64_t generations;
  };
  const Pattern patterns[] = {
      {"R-pentomino", {".##", "##.", ".#."}, 1200},
      {"acorn", {".#.....", "...#...", "##..###"}, 1500},
      {"Gosper glider gun",
       {"........................#...........", "......................#.#...........",
        "............##......##............##", "...........#...#....##............##",
        "##........#.....#...##..............", "##........#...#.##....#.#...........",
        "..........#.....#.......#...........", "...........#...#....................",
        "............##......................"},
       600},
  };
  const CellKey places[] = {{0, 0}, {IntMax - 40, IntMin + 3}, {-7, 63}};
  for (const Pattern& p : patterns) {
    for (const CellKey at : places) {
      SCOPED_TRACE(std::string(p.name) + " at " + std::to_string(at.x) + ", " + std::to_string(at.y));
      int32_t reached = 0;
      for (int attempt = 0; attempt < 3 && !::testing::Test::HasFatalFailure(); ++attempt) {
        // First unlimited, then limits a half and nine tenths of the way to the most records seen.
        const int32_t limit = attempt == 0 ? (1 << 22) : attempt == 1 ? reached / 2 : reached * 9 / 10;
        Lineup lineup(limit);
        lineup.DrawAround(attempt == 2 ? -8 : 2, at);
        for (std::size_t j = 0; j < p.rows.size(); ++j) {
          for (std::size_t i = 0; i < p.rows[j].size(); ++i) {
            if (p.rows[j][i] == '#') lineup.Edit(false, Offset(at, int64_t(i), int64_t(j)));
          }
        }
        std::mt19937 random(17);
        uint64_t done = 0;
        while (done < p.generations && !::testing::Test::HasFatalFailure()) {
          // Mostly short calls, and now and then a long one that the leap engine takes in leaps.
          const uint64_t count = random() % 8 == 0 ? 200 + random() % 400 : 1 + random() % 60;
          if (lineup.Step(count) != 0) break;
          done += count;
          reached = std::max(reached, lineup.Reference().recordCount);
        }
      }
    }
  }
}

// A glider runs a long way into a block: the records peak late in the reaction and fall back.
// Under limits just below, at and well below the peak, one long call meets the limit (or passes
// it) in the middle, where the leap engine's leaps are long and its bound well above the records.
TEST(Engines, AgreeWhereTheRecordsPeakLateAndFallBack) {
  std::vector<CellKey> cells = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (CellKey c : {CellKey{1, 0}, CellKey{2, 1}, CellKey{0, 2}, CellKey{1, 2}, CellKey{2, 2}}) {
    cells.push_back(Offset(c, -303, -300));
  }
  // The peak and the generation that first reaches it, one generation at a time.
  Side probe(1 << 22, EngineKind::Records);
  for (CellKey c : cells) probe.universe.EditCell(false, probe.view, c.x, c.y);
  int32_t peak = 0;
  uint64_t peakAt = 0;
  for (uint64_t g = 1; g <= 2500; ++g) {
    probe.universe.Step(1, probe.view);
    if (probe.universe.recordCount > peak) {
      peak = probe.universe.recordCount;
      peakAt = g;
    }
  }
  ASSERT_GT(peakAt, 1000u);
  ASSERT_LT(probe.universe.recordCount, peak * 3 / 4);

  std::vector<int32_t> limits = {peak - 1, peak, peak * 3 / 4};
  for (int32_t below = 2; below < 120; below += 3) limits.push_back(peak - below);
  for (const int32_t limit : limits) {
    SCOPED_TRACE(limit);
    Lineup lineup(limit);
    lineup.DrawAround(-4, {0, 0});
    for (CellKey c : cells) lineup.Edit(false, c);
    const int result = lineup.Step(2500);
    if (limit == peak - 1) {
      EXPECT_EQ(lineup.Reference().generation, peakAt - 1);
    }
    EXPECT_EQ(result, limit < peak ? 1 : 0);
    EXPECT_EQ(lineup.Step(1000), limit < peak ? 1 : 0);
  }
}

// Edits on the ash a soup settles into, among blinkers and other period-2 oscillators that the
// bit engine leaves alone, with the box narrowed to the live cells and with limits just above
// what the ash needs, so that births tip generations over the limit.
TEST(Engines, AgreeOnEditsAmongOscillators) {
  for (uint32_t seed = 1; seed <= 6 && !::testing::Test::HasFatalFailure(); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const CellKey origin = seed % 2 ? CellKey{-40, -20} : CellKey{IntMax - 30, IntMax - 10};
    // The ash, made on an unlimited universe, is loaded afresh under a limit a little above the
    // records it needs, or none.
    Universe ash(1 << 20);
    Side::Blind blind;
    for (int j = 0; j < 40; ++j) {
      for (int i = 0; i < 40; ++i) {
        if (random() % 5 < 2) ash.EditCell(false, blind, Offset(origin, i, j).x, Offset(origin, i, j).y);
      }
    }
    ash.Step(400, blind);
    std::vector<CellKey> cells;
    ash.ForEachLive([&](CellKey c) { cells.push_back(c); });
    Lineup lineup(seed > 3 ? ash.recordCount + (seed - 3) * 60 : 1 << 20);
    for (CellKey c : cells) lineup.Edit(false, c);
    lineup.Step(6);
    lineup.DrawAround(4, Offset(origin, 20, 20), true);
    for (int op = 0; op < 300 && !::testing::Test::HasFatalFailure(); ++op) {
      std::vector<CellKey> live;
      lineup.Reference().ForEachLive([&](CellKey c) { live.push_back(c); });
      const uint32_t kind = random() % 10;
      if (kind < 4 && !live.empty()) {
        lineup.Edit(true, live[random() % live.size()]);
      } else if (kind < 6 && !live.empty()) {
        lineup.Edit(false, Offset(live[random() % live.size()], int(random() % 5) - 2, int(random() % 5) - 2));
      } else if (kind < 7) {
        lineup.DrawAround(2, Offset(origin, 20, 20), true);
      } else {
        lineup.Step(1 + random() % 4);
      }
    }
  }
}

// The cases the record design spells out, on every engine through the public interface.
TEST(Engines, EveryEngineKeepsTheRecordCounts) {
  Lineup lineup;
  lineup.Draw(16, 0, 0);
  lineup.Edit(false, {10, 20});
  EXPECT_EQ(lineup.Reference().recordCount, 9);
  lineup.Step(1);
  EXPECT_EQ(lineup.Reference().recordCount, 9);
  lineup.Step(1);
  EXPECT_EQ(lineup.Reference().recordCount, 0);
  lineup.Edit(false, {10, 20});
  lineup.Edit(true, {10, 20});
  EXPECT_EQ(lineup.Reference().recordCount, 9);
  lineup.Step(1);
  EXPECT_EQ(lineup.Reference().recordCount, 0);
  lineup.Edit(false, {IntMax, 0});
  lineup.Edit(false, {IntMin, 0});
  EXPECT_EQ(lineup.Reference().recordCount, 12);
  lineup.Step(5);
  lineup.Clear();
  EXPECT_EQ(lineup.Reference().recordCount, 0);
  // A lone cell on a tile's edge dies and its tile goes inside a longer call; the block in the
  // next tile keeps it, and must stop counting the records the lone cell gave it.
  for (CellKey c : {CellKey{63, 5}, CellKey{80, 5}, CellKey{81, 5}, CellKey{80, 6}, CellKey{81, 6}}) lineup.Edit(false, c);
  lineup.Step(3);
  EXPECT_EQ(lineup.Reference().recordCount, 16);
  lineup.Clear();
  // A blinker left alone keeps counting both its phases after a generation refused elsewhere.
  {
    Lineup limited(40);
    for (CellKey c : {CellKey{200, 99}, CellKey{200, 100}, CellKey{200, 101}}) limited.Edit(false, c);
    limited.Step(4);
    for (CellKey c : {CellKey{-1, 0}, CellKey{0, 0}, CellKey{1, 0}}) limited.Edit(false, c);
    EXPECT_EQ(limited.Step(1), 1);
    EXPECT_EQ(limited.Reference().recordCount, 30);
    limited.Edit(true, {1, 0});
    EXPECT_EQ(limited.Step(1), 0);
    EXPECT_EQ(limited.Reference().recordCount, 33);
  }
  // A still block costs nothing however many generations are asked for.
  for (CellKey c : {CellKey{0, 0}, CellKey{1, 0}, CellKey{0, 1}, CellKey{1, 1}}) lineup.Edit(false, c);
  lineup.Step(1'000'000);
  EXPECT_EQ(lineup.Reference().generation, 1'000'000u);
}

// The automatic choice reports a call's net change only, however many stretches and switches the
// call was cut into: a cell that comes back to its state is not reported, and the reports are
// the net of the record engine's, in some order.
TEST(Engines, AutomaticChoiceReportsTheNetChangeOfACall) {
  using Change = std::pair<int64_t, bool>;
  auto changes = [](Universe& u, uint64_t count) {
    struct Recording final : CellView {
      Recording() { needsFullRedraw = false; }
      void CellChanged(CellKey key, bool alive) override {
        seen.emplace_back(int64_t{key.y} * (int64_t{1} << 32) + key.x, alive);
      }
      std::vector<Change> seen;
    } view;
    EXPECT_EQ(u.Step(count, view), 0);
    std::sort(view.seen.begin(), view.seen.end());
    return view.seen;
  };
  Universe reference(1 << 16, EngineKind::Records);
  Universe automatic(1 << 16, EngineKind::Auto);
  bool leaps = false;
  automatic.Automatic()->chooser = [&](uint64_t) { return AutoEngine::Stretch{leaps = !leaps, 1}; };
  Side::Blind blind;
  // A blinker, which comes back after two generations, and an R-pentomino beside it.
  for (CellKey c : {CellKey{0, 0}, CellKey{1, 0}, CellKey{2, 0}, CellKey{21, 20}, CellKey{22, 20}, CellKey{20, 21},
                    CellKey{21, 21}, CellKey{21, 22}}) {
    reference.EditCell(false, blind, c.x, c.y);
    automatic.EditCell(false, blind, c.x, c.y);
  }
  // The record engine reports every birth and death: what it leaves changed is the net change.
  auto net = [](const std::vector<Change>& all) {
    std::vector<Change> kept;
    for (std::size_t i = 0, j; i < all.size(); i = j) {
      for (j = i; j < all.size() && all[j].first == all[i].first;) ++j;
      const std::size_t alive = std::count_if(all.begin() + i, all.begin() + j, [](const Change& c) { return c.second; });
      if ((j - i) % 2 == 1) kept.emplace_back(all[i].first, 2 * alive > j - i);
    }
    return kept;
  };
  for (uint64_t count : {2, 1, 5, 2, 40}) {
    const std::vector<Change> expected = net(changes(reference, count));
    EXPECT_EQ(changes(automatic, count), expected) << "Step(" << count << ")";
    if (count == 2) {
      // The blinker is back: its cells are not among the changes.
      for (const Change& c : expected) EXPECT_GT(c.first >> 32, 1);
    }
  }
  // The same when the picture is blind: nothing is reported, and the cells still agree.
  Side::Blind none;
  EXPECT_EQ(automatic.Step(9, none), reference.Step(9, none));
  EXPECT_EQ(automatic.population, reference.population);
}

// A switch is not made at the record limit, where rebuilding could itself be refused: the engine
// in use goes on, and everything still agrees.
TEST(Engines, AutomaticChoiceKeepsItsEngineAtTheRecordLimit) {
  for (bool leapsFirst : {false, true}) {
    SCOPED_TRACE(leapsFirst ? "held by the leap engine" : "held by the bit engine");
    // A block needs 16 records, and the limit is exactly that.
    Universe reference(16, EngineKind::Records);
    Universe automatic(16, EngineKind::Auto);
    bool leaps = leapsFirst;
    automatic.Automatic()->chooser = [&](uint64_t) { return AutoEngine::Stretch{leaps, 0}; };
    Side::Blind blind;
    EXPECT_EQ(automatic.Step(1, blind), reference.Step(1, blind));
    EXPECT_EQ(automatic.Automatic()->Leaping(), leapsFirst);
    for (CellKey c : {CellKey{0, 0}, CellKey{1, 0}, CellKey{0, 1}, CellKey{1, 1}}) {
      reference.EditCell(false, blind, c.x, c.y);
      automatic.EditCell(false, blind, c.x, c.y);
    }
    ASSERT_EQ(automatic.recordCount, 16);
    leaps = !leapsFirst;
    EXPECT_EQ(reference.Step(5, blind), 0);
    EXPECT_EQ(automatic.Step(5, blind), 0);
    EXPECT_EQ(automatic.Automatic()->Leaping(), leapsFirst);
    EXPECT_EQ(automatic.generation, reference.generation);
    EXPECT_EQ(automatic.recordCount, reference.recordCount);
    EXPECT_EQ(automatic.population, reference.population);
    EXPECT_TRUE(automatic.IsAlive(1, 1));
  }
}

}  // namespace
}  // namespace zelk
