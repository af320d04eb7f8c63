#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "universe/auto_engine.h"
#include "view/number_format.h"

namespace zelk::fake {
namespace {

constexpr uint64_t HugeCount = 999999999999999999u;
constexpr char16_t HugeCountText[] = u"999999999999999999";

struct NoView final : CellView {
  void CellChanged(CellKey, bool) override {}
};

const std::vector<CellKey> RPentomino = {{1, 0}, {2, 0}, {0, 1}, {1, 1}, {1, 2}};

// The fake clock moves with the work: every generation computed costs usPerGeneration and
// usPerLiveCell for each live cell at the time of the clock read, on top of the idle time
// that fake.clock holds.
class SlicedTick : public AppTest {
 protected:
  explicit SlicedTick(int32_t maxRecords = 1 << 16) : AppTest(maxRecords) {
    // The clock charges by the generation, as the bit engine spends: the choice is kept to it.
    app.universe().Automatic()->chooser = [](uint64_t owed) { return AutoEngine::Stretch{false, owed}; };
    fake.clockSource = [this] {
      const uint64_t generation = app.universe().generation;
      if (generation > seenGeneration_) {
        workUs_ += (generation - seenGeneration_) * (usPerGeneration + usPerLiveCell * uint64_t(app.universe().population));
      }
      seenGeneration_ = generation;
      return fake.clock + int32_t(workUs_ / 1000);
    };
  }

  void Slice() { app.Dispatch(WindowMessage::Timer, RUN_TIMER_ID, 0); }
  void DrawRPentomino() {
    for (CellKey cell : RPentomino) Birth(cell.x, cell.y);
  }
  // Starts a run of the R-pentomino with stepText generations a tick and intervalText ms.
  void StartRun(std::u16string_view stepText, std::u16string_view intervalText = u"0000") {
    Command(IDM_NEW);
    DrawRPentomino();
    fake.stepText = stepText;
    fake.slowdownText = intervalText;
    Command(IDM_START);
  }
  // The R-pentomino stepped in one call, as an unsliced tick would.
  std::vector<CellKey> Unsliced(uint64_t generations) {
    Universe reference(1 << 16);
    for (CellKey cell : RPentomino) reference.EditCell(false, view_, cell.x, cell.y);
    reference.Step(generations, view_);
    return LiveCells(reference);
  }

  uint64_t usPerGeneration = 100;
  uint64_t usPerLiveCell = 0;
  NoView view_;

 private:
  uint64_t seenGeneration_ = 0;
  uint64_t workUs_ = 0;
};

TEST_F(SlicedTick, HugeCountReturnsAfterEachSliceAndStopsAtF6OnAWholeGeneration) {
  StartRun(HugeCountText);
  uint64_t done = 0;
  for (int slice = 0; slice < 5; ++slice) {
    const uint32_t before = app.runState().runMs;
    fake.ClearRecords();
    Slice();
    const uint64_t computed = app.universe().generation - done;
    done = app.universe().generation;
    // About a budget of work, in whole generations, then back to the message loop with the rest owed.
    EXPECT_GE(app.runState().runMs - before, SliceEndMs);
    EXPECT_LT(app.runState().runMs - before, 2 * SliceBudgetMs);
    EXPECT_GT(computed, 0u);
    EXPECT_EQ(app.owedGenerations(), HugeCount - done);
    EXPECT_EQ(fake.Count("InvalidateClient"), 1u);
    EXPECT_TRUE(app.runState().running);
    EXPECT_TRUE(fake.timerArmed);
    // Between slices the panel shows the last finished generation.
    EXPECT_EQ(PanelText(250), UnsignedText(done));
    EXPECT_EQ(PanelText(210), IntegerText(app.universe().population));
  }
  Command(IDM_STOP);
  EXPECT_FALSE(app.runState().running);
  EXPECT_FALSE(fake.timerArmed);
  EXPECT_EQ(app.owedGenerations(), 0u);
  EXPECT_EQ(app.universe().generation, done);
  EXPECT_EQ(LiveCells(app.universe()), Unsliced(done));
}

TEST_F(SlicedTick, TickThatFitsOneSliceIsOneTickAsBefore) {
  for (const char16_t* interval : {u"0000", u"1000"}) {
    SCOPED_TRACE(Utf8(interval));
    StartRun(u"5", interval);
    for (int tick = 1; tick <= 4; ++tick) {
      fake.ClearRecords();
      Slice();
      EXPECT_EQ(app.universe().generation, 5u * uint64_t(tick));
      EXPECT_EQ(app.owedGenerations(), 0u);
      EXPECT_EQ(fake.Calls({"InvalidateClient", "ArmRunTimer", "KillRunTimer", "ShowMessage"}),
                (std::vector<std::string>{"InvalidateClient"}));
    }
    // Once the rate is known, the tick is one Step: a clock read before it and one after.
    EXPECT_EQ(fake.Count("RunClock"), 2u);
    EXPECT_EQ(LiveCells(app.universe()), Unsliced(20));
  }
}

TEST_F(SlicedTick, TickLongerThanASliceIsContinuedBeforeTheNextBegins) {
  // 2000 generations are 200 ms of work. A long interval gives way to the fastest pace for
  // the rest of the tick; the next tick starts an interval after this one started, re-arms
  // the interval, and gives way again when it too needs more than one slice.
  const struct {
    const char16_t* interval;
    std::vector<std::string> arms;
  } cases[] = {
      {u"0000", {}},
      {u"50", {}},
      {u"1000", {"ArmRunTimer 0", "ArmRunTimer 800", "ArmRunTimer 1000", "ArmRunTimer 0"}},
      {u"150", {"ArmRunTimer 0", "ArmRunTimer 0", "ArmRunTimer 150", "ArmRunTimer 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.interval));
    StartRun(u"2000", c.interval);
    fake.stepText = u"7";  // read only by Start
    fake.ClearRecords();
    int slices = 0;
    do {
      Slice();
      ++slices;
      EXPECT_EQ(app.universe().generation + app.owedGenerations(), 2000u);
    } while (app.owedGenerations() > 0 && slices < 100);
    EXPECT_GE(slices, 4);
    EXPECT_EQ(fake.Count("InvalidateClient"), std::size_t(slices));
    EXPECT_EQ(app.runState().runMs, 200u);
    EXPECT_EQ(LiveCells(app.universe()), Unsliced(2000));
    Slice();  // a new tick
    EXPECT_GT(app.universe().generation, 2000u);
    EXPECT_EQ(app.universe().generation + app.owedGenerations(), 4000u);
    EXPECT_EQ(fake.Calls({"ArmRunTimer", "KillRunTimer"}), c.arms);
  }
}

TEST_F(SlicedTick, CommandsActBetweenSlices) {
  const struct {
    const char* name;
    std::function<void()> act;
    bool stops;
    bool newTick;  // the run goes on with a fresh tick rather than the rest of this one
  } cases[] = {
      {"F2", [&] { Command(IDM_PANEL); }, false, false},
      {"F3", [&] { Command(IDM_ORIGIN); }, false, false},
      {"F4", [&] { Command(IDM_SHOW_AREA); }, false, false},
      {"F7", [&] { Command(IDM_AUTOSCALE); }, false, false},
      {"F8", [&] { Command(IDM_AREA_BY_LIVING); }, false, false},
      {"About", [&] { Command(IDM_ABOUT); }, false, false},
      {"Exit, No", [&] { fake.messageAnswers = {false}; Command(IDM_EXIT); }, false, false},
      {"paint", [&] { Paint(); }, false, false},
      {"wheel", [&] { app.Dispatch(WindowMessage::MouseWheel, uintptr_t(uint32_t(-120) << 16), PackPosition(300, 300)); },
       false, false},
      {"pan", [&] {
         Mouse(WindowMessage::RButtonDown, 300, 300);
         Mouse(WindowMessage::MouseMove, 340, 320);
         Mouse(WindowMessage::RButtonUp, 340, 320);
       }, false, false},
      {"F5", [&] { Command(IDM_START); }, false, true},
      {"F6", [&] { Command(IDM_STOP); }, true, false},
      {"New", [&] { Command(IDM_NEW); }, true, false},
      {"Open, cancelled", [&] { Command(IDM_OPEN); }, true, false},
      {"Save, cancelled", [&] { Command(IDM_SAVE); }, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartRun(HugeCountText);
    Slice();
    const uint64_t generation = app.universe().generation;
    const uint64_t owed = app.owedGenerations();
    ASSERT_GT(owed, 0u);
    c.act();
    EXPECT_EQ(app.runState().running, !c.stops);
    EXPECT_EQ(fake.timerArmed, !c.stops);
    if (c.stops) {
      EXPECT_EQ(app.owedGenerations(), 0u);
      continue;
    }
    EXPECT_EQ(app.universe().generation, generation);
    Slice();
    const uint64_t computed = app.universe().generation - generation;
    EXPECT_GT(computed, 0u);
    EXPECT_EQ(app.owedGenerations(), (c.newTick ? HugeCount : owed) - computed);
  }
}

TEST_F(SlicedTick, CellsDrawnBetweenSlicesJoinTheNextSlice) {
  StartRun(HugeCountText);
  Slice();
  const uint64_t drawnAt = app.universe().generation;
  // A blinker at cells (40 .. 42, 30), far from the pentomino's debris.
  Mouse(WindowMessage::LButtonDown, 40 * 16 + 8, 30 * 16 + 8);
  Mouse(WindowMessage::MouseMove, 42 * 16 + 8, 30 * 16 + 8);
  Mouse(WindowMessage::LButtonUp, 42 * 16 + 8, 30 * 16 + 8);
  Slice();
  Slice();
  const uint64_t end = app.universe().generation;
  Command(IDM_STOP);

  Universe reference(1 << 16);
  for (CellKey cell : RPentomino) reference.EditCell(false, view_, cell.x, cell.y);
  reference.Step(drawnAt, view_);
  for (int32_t x = 40; x <= 42; ++x) reference.EditCell(false, view_, x, 30);
  reference.Step(end - drawnAt, view_);
  EXPECT_EQ(LiveCells(app.universe()), LiveCells(reference));
}

TEST_F(SlicedTick, AfterAnEditTheSlicesMeasureTheNewPatternAfresh) {
  // A block costs almost nothing a generation: the slices take thousands of them at a time.
  usPerGeneration = 1;
  usPerLiveCell = 10;
  Command(IDM_NEW);
  for (CellKey cell : std::vector<CellKey>{{0, 0}, {1, 0}, {0, 1}, {1, 1}}) Birth(cell.x, cell.y);
  fake.stepText = HugeCountText;
  Command(IDM_START);
  for (int slice = 0; slice < 3; ++slice) Slice();
  // A pentomino drawn beside it costs a hundred times as much a generation within a few hundred.
  for (CellKey cell : RPentomino) {
    Mouse(WindowMessage::LButtonDown, (cell.x + 20) * 16 + 8, (cell.y + 20) * 16 + 8);
    Mouse(WindowMessage::LButtonUp, (cell.x + 20) * 16 + 8, (cell.y + 20) * 16 + 8);
  }
  for (int slice = 0; slice < 5; ++slice) {
    const uint32_t before = app.runState().runMs;
    Slice();
    EXPECT_LT(app.runState().runMs - before, 2 * SliceBudgetMs);
  }
}

TEST_F(SlicedTick, AChunkThatOverrunsTheSliceStopsAtItsDeadline) {
  StartRun(HugeCountText);
  // One generation a stretch, so that the engine asks whether to stop after each.
  app.universe().Automatic()->chooser = [](uint64_t) { return AutoEngine::Stretch{false, 1}; };
  Slice();
  // The pattern turns a hundred times as costly: the next chunk, sized from the rate so far,
  // would take five seconds.
  usPerGeneration = 10'000;
  for (int slice = 0; slice < 3; ++slice) {
    const uint64_t before = app.universe().generation;
    const uint32_t ms = app.runState().runMs;
    Slice();
    EXPECT_LT(app.runState().runMs - ms, 2 * SliceBudgetMs);
    EXPECT_GT(app.universe().generation, before);
    EXPECT_EQ(app.owedGenerations(), HugeCount - app.universe().generation);
    EXPECT_TRUE(app.runState().running);
  }
  const uint64_t end = app.universe().generation;
  Command(IDM_STOP);
  EXPECT_EQ(LiveCells(app.universe()), Unsliced(end));
}

TEST_F(SlicedTick, GenerationsPastTwoToTheSixtyThirdShowUnsignedAndTheRunEndsAtTheLast) {
  usPerGeneration = 0;
  Command(IDM_NEW);
  for (CellKey cell : std::vector<CellKey>{{0, 0}, {1, 0}, {0, 1}, {1, 1}}) Birth(cell.x, cell.y);
  fake.stepText = u"1000000000000000000";
  Command(IDM_START);
  for (int tick = 1; tick <= 10; ++tick) {
    while (app.owedGenerations() > 0 || app.universe().generation < uint64_t(tick) * 1'000'000'000'000'000'000u) Slice();
  }
  EXPECT_EQ(PanelText(250), u"10000000000000000000");
  fake.ClearRecords();
  for (int tick = 0; tick < 10 && app.runState().running; ++tick) Slice();
  // The counter stops at its last value, the block still there, and the run ends as F6 ends it.
  EXPECT_EQ(app.universe().generation, UINT64_MAX);
  EXPECT_EQ(PanelText(250), u"18446744073709551615");
  EXPECT_EQ(app.universe().population, 4);
  EXPECT_FALSE(app.runState().running);
  EXPECT_FALSE(fake.timerArmed);
  EXPECT_EQ(app.owedGenerations(), 0u);
  EXPECT_EQ(fake.Count("ShowMessage"), 0u);
  // Starting again computes nothing and ends the run once more.
  Command(IDM_START);
  Slice();
  EXPECT_EQ(app.universe().generation, UINT64_MAX);
  EXPECT_FALSE(app.runState().running);
}

// The R-pentomino needs more than 1000 records at generation 541.
class SlicedTickAtTheLimit : public SlicedTick {
 protected:
  SlicedTickAtTheLimit() : SlicedTick(1000) { usPerGeneration = 500; }
};

TEST_F(SlicedTickAtTheLimit, LimitStopsTheRunInTheSliceWhereItIsMetWithOneMessage) {
  Universe reference(1000);
  for (CellKey cell : RPentomino) reference.EditCell(false, view_, cell.x, cell.y);
  ASSERT_EQ(reference.Step(HugeCount, view_), 1);
  ASSERT_GT(reference.generation, 3 * SliceBudgetMs * 1000 / usPerGeneration);

  StartRun(HugeCountText);
  fake.ClearRecords();
  int slices = 0;
  while (app.runState().running && slices < 100) {
    Slice();
    ++slices;
  }
  EXPECT_GT(slices, 3);
  EXPECT_EQ(app.universe().generation, reference.generation);
  EXPECT_EQ(LiveCells(app.universe()), LiveCells(reference));
  EXPECT_EQ(app.owedGenerations(), 0u);
  EXPECT_FALSE(fake.timerArmed);
  EXPECT_EQ(fake.Calls({"KillRunTimer", "ShowMessage"}),
            (std::vector<std::string>{"KillRunTimer",
                                      "ShowMessage Error Zelk Overflow\nДостигнут предел количества живых клеток!"}));
}

}  // namespace
}  // namespace zelk::fake
