// The watch that tells the automatic choice how regular the cells are: its table on its own, and
// what it hears from the bit engine on regular and chaotic cells.

#include "universe/repeat_watch.h"

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cell_sets.h"
#include "recording_view.h"
#include "universe/auto_engine.h"
#include "universe/bit_engine.h"
#include "universe/universe.h"

namespace zelk {
namespace {

using Tile = std::vector<uint64_t>;

Tile Rows(std::initializer_list<std::pair<int, uint64_t>> rows) {
  Tile t(RepeatWatch::Rows, 0);
  for (const auto& [y, bits] : rows) t[y] = bits;
  return t;
}

TEST(RepeatWatch, CountsContentsSeenBeforeWhereverTheyWere) {
  struct Case {
    const char* name;
    std::vector<Tile> tiles;
    uint64_t seen, repeated;
  };
  const Tile glider = Rows({{3, 0b010}, {4, 0b100}, {5, 0b111}});
  const Case cases[] = {
      {"the same contents twice", {glider, glider}, 2, 1},
      {"an empty tile is not counted", {Tile(RepeatWatch::Rows, 0), Tile(RepeatWatch::Rows, 0)}, 0, 0},
      {"shifted by a row or a cell is new",
       {glider, Rows({{4, 0b010}, {5, 0b100}, {6, 0b111}}), Rows({{3, 0b100}, {4, 0b1000}, {5, 0b1110}})}, 3, 0},
      {"rows swapped are new", {Rows({{0, 1}, {1, 2}}), Rows({{0, 2}, {1, 1}})}, 2, 0},
      {"the top bits count", {Rows({{15, uint64_t{1} << 63}}), Rows({{15, uint64_t{1} << 62}}), Rows({{15, uint64_t{1} << 63}})}, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto watch = std::make_unique<RepeatWatch>();
    for (const Tile& t : c.tiles) watch->Note(t.data());
    EXPECT_EQ(watch->seen, c.seen);
    EXPECT_EQ(watch->repeated, c.repeated);
  }
  // A restart keeps what was seen, forgetting does not.
  auto watch = std::make_unique<RepeatWatch>();
  watch->Note(glider.data());
  watch->Restart();
  watch->Note(glider.data());
  EXPECT_EQ(watch->repeated, 1u);
  watch->Forget();
  watch->Note(glider.data());
  EXPECT_EQ(watch->seen, 1u);
  EXPECT_EQ(watch->repeated, 0u);
}

// Once it holds more than it can, older contents make room: the latest are still found.
TEST(RepeatWatch, FindsTheLatestContentsWhenFull) {
  auto watch = std::make_unique<RepeatWatch>();
  Tile t(RepeatWatch::Rows, 0);
  const uint64_t many = 3 * RepeatWatch::Capacity(), latest = 512;
  for (uint64_t i = 1; i <= many; ++i) {
    t[i % RepeatWatch::Rows] = i;
    watch->Note(t.data());
    t[i % RepeatWatch::Rows] = 0;
  }
  watch->Restart();
  for (uint64_t i = many - latest + 1; i <= many; ++i) {
    t[i % RepeatWatch::Rows] = i;
    watch->Note(t.data());
    t[i % RepeatWatch::Rows] = 0;
  }
  EXPECT_EQ(watch->seen, latest);
  EXPECT_GE(watch->repeated, latest * 9 / 10);
}

TEST(RepeatWatch, LooksAtOneGenerationInTheShareAskedFor) {
  auto watch = std::make_unique<RepeatWatch>();
  for (const int shift : {0, 3, 10}) {
    watch->Sample(shift);
    EXPECT_EQ(watch->SampleShift(), shift);
    int wanted = 0;
    for (uint64_t g = 0; g < 4096; ++g) wanted += watch->Wants(g + (uint64_t{1} << 40));
    EXPECT_EQ(wanted, 4096 >> shift) << "shift " << shift;
    EXPECT_TRUE(watch->Wants(0));
  }
}

struct Blind final : CellView {
  void CellChanged(CellKey, bool) override {}
};

// The share of repeated contents the bit engine's changed tiles gave over the generations.
struct Heard {
  uint64_t seen, repeated;
  double Share() const { return seen ? double(repeated) / double(seen) : 0; }
};

Heard Hear(const std::vector<std::string>& rows, uint64_t generations, int32_t x0 = -1000, int32_t y0 = 37) {
  Universe u(MaxRecords, EngineKind::Records);
  BitEngine bits(u);
  auto watch = std::make_unique<RepeatWatch>();
  bits.Watch(watch.get());
  Blind view;
  for (std::size_t y = 0; y < rows.size(); ++y) {
    for (std::size_t x = 0; x < rows[y].size(); ++x) {
      if (rows[y][x] == '#') bits.EditCell(false, view, x0 + int32_t(x), y0 + int32_t(y));
    }
  }
  EXPECT_EQ(bits.Step(generations, view), 0);
  return {watch->seen, watch->repeated};
}

const std::vector<std::string> Gun = {
      "........................#...........", "......................#.#...........",
      "............##......##............##", "...........#...#....##............##",
      "##........#.....#...##..............", "##........#...#.##....#.#...........",
      "..........#.....#.......#...........", "...........#...#....................",
      "............##......................"};

std::vector<std::string> Soup(int side, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::string> soup(side, std::string(side, '.'));
  for (std::string& row : soup) {
    for (char& c : row) c = random() % 2 ? '#' : '.';
  }
  return soup;
}

TEST(RepeatWatch, HearsRegularCellsRepeatAndChaoticOnesNot) {
  const Heard fired = Hear(Gun, 600);
  EXPECT_GT(fired.seen, 100u);
  EXPECT_GT(fired.Share(), 0.8);

  const Heard boiled = Hear(Soup(192, 20261225), 300);
  EXPECT_GT(boiled.seen, 1000u);
  EXPECT_LT(boiled.Share(), 0.3);

  // Still lifes and period-2 oscillators leave their tiles as they were two generations before:
  // nothing to hear once they have settled.
  const Heard quiet = Hear({"##.....#", "##.....#", ".......#"}, 50);
  EXPECT_LE(quiet.seen, 2u);
}

// The automatic choice hears its bit engine: a gun is found regular and a soup not, on their own
// choice of stretches and switches, and the counters are still those of the record engine.
TEST(RepeatWatch, TheAutomaticChoiceHearsItsBitEngine) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    uint64_t generations;
    bool regular;
  };
  const Case cases[] = {{"Gosper glider gun", Gun, 1500, true}, {"soup", Soup(128, 7), 300, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Universe automatic(MaxRecords, EngineKind::Auto), reference(MaxRecords, EngineKind::Records);
    testing::RecordingView view(true);
    for (Universe* u : {&automatic, &reference}) {
      for (std::size_t y = 0; y < c.rows.size(); ++y) {
        for (std::size_t x = 0; x < c.rows[y].size(); ++x) {
          if (c.rows[y][x] == '#') u->EditCell(false, view, int32_t(x) - 70, int32_t(y) + 5);
        }
      }
    }
    for (uint64_t done = 0; done < c.generations; done += 100) {
      EXPECT_EQ(automatic.Step(100, view), 0);
      EXPECT_EQ(reference.Step(100, view), 0);
    }
    const double heard = automatic.Automatic()->Regularity();
    if (c.regular) {
      EXPECT_GE(heard, 0.7);
    } else {
      EXPECT_LT(heard, 0.3);
    }
    EXPECT_TRUE(testing::SameCounters(automatic, reference));
  }
}

// A trial of the leap engine is weighed against the generations still owed: short calls with
// nothing said to follow stay with the bit engine, while the same calls of a run said to go on
// far leap; the counters are those of the record engine either way.
TEST(RepeatWatch, TheAutomaticChoiceWeighsATrialAgainstTheGenerationsOwed) {
  for (const bool longRun : {false, true}) {
    SCOPED_TRACE(longRun ? "a long run in short calls" : "short calls alone");
    Universe automatic(MaxRecords, EngineKind::Auto), reference(MaxRecords, EngineKind::Records);
    testing::RecordingView view(true);
    for (Universe* u : {&automatic, &reference}) {
      for (std::size_t y = 0; y < Gun.size(); ++y) {
        for (std::size_t x = 0; x < Gun[y].size(); ++x) {
          if (Gun[y][x] == '#') u->EditCell(false, view, int32_t(x) + 3, int32_t(y) - 9);
        }
      }
    }
    bool leapt = false;
    for (int call = 0; call < 40; ++call) {
      if (longRun) automatic.owedAfter = uint64_t{1} << 40;
      ASSERT_EQ(automatic.Step(100, view), 0);
      EXPECT_EQ(automatic.owedAfter, 0u);
      leapt = leapt || automatic.Automatic()->Leaping();
    }
    ASSERT_EQ(reference.Step(4000, view), 0);
    EXPECT_EQ(leapt, longRun);
    EXPECT_TRUE(testing::SameCounters(automatic, reference));
  }
}

}  // namespace
}  // namespace zelk
