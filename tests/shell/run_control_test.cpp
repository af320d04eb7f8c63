/*
 * Drives the application through a fake platform and checks how starting, stopping and ticking
 * change the timer, the two clock bases and the generation count. A test puts texts into the
 * fake's fields, starts at a chosen clock value and ticks at later ones. It then reads the outcome
 * from the run state, the panel texts and the fake's ordered call records. Setup goes into the
 * same records, so a test that compares calls clears them just before the action it studies. The
 * two fixtures near the end lower the record limit so that a run ends in an overflow.
 */
#include <gtest/gtest.h>

#include <limits>

#include "app_fixture.h"

namespace zelk::fake {
namespace {

using RunControl = AppTest;

TEST_F(RunControl, StartReadsTheFieldsArmsTheTimerAndSetsTheTimingBase) {
  // Leading blanks and a plus sign are skipped and reading ends at the first non-digit, so this
  // text gives 25.
  fake.slowdownText = u"  +25ms";
  fake.stepText = u"5";
  fake.ClearRecords();
  StartAt(1000);
  // Order counts here: the interval has to be read before the timer can be armed with it.
  EXPECT_EQ(fake.Calls({"FocusMainWindow", "GetFieldText", "ArmRunTimer", "RunClock"}),
            (std::vector<std::string>{"FocusMainWindow", "GetFieldText Slowdown", "ArmRunTimer 25", "RunClock 1000",
                                      "GetFieldText Step"}));
  EXPECT_TRUE(app.runState().running);
  EXPECT_EQ(app.runState().runBaseClock, 1000u);
  EXPECT_EQ(app.runState().rateWindowStartClock, 1000u);
  EXPECT_EQ(app.generationsPerTick(), 5);
}

TEST_F(RunControl, IntervalIsHandedOverAsUnsigned32Bits) {
  const struct {
    std::u16string text;
    // The signed value is reinterpreted: -5 becomes 4294967296 - 5 = 4294967291. Texts beyond the
    // 32-bit range are first clamped, to 2147483647 or to -2147483648, which reads as 2147483648
    // unsigned.
    uint32_t interval;
  } cases[] = {{u"0000", 0}, {u"", 0}, {u"-5", 4294967291u}, {u"99999999999", 2147483647u}, {u"-99999999999", 2147483648u}};
  for (const auto& c : cases) {
    fake.slowdownText = c.text;
    StartAt(0);
    EXPECT_EQ(fake.timerInterval, c.interval);
  }
}

TEST_F(RunControl, RunningTimeAddsUpOverRunsAndTheRateCountsFromTheLastRestart) {
  Blinker();
  StartAt(100);
  EXPECT_EQ(PanelText(290), u"0.");
  EXPECT_EQ(PanelText(330), u"0.");
  Tick(600);
  EXPECT_EQ(app.universe().generation, 1u);
  EXPECT_EQ(PanelText(290), u"0.5");
  // One generation in 500 ms makes 2 a second.
  EXPECT_EQ(PanelText(330), u"2.");
  StopAt(800);
  EXPECT_FALSE(app.runState().running);
  EXPECT_FALSE(fake.timerArmed);
  // The 200 ms between the last tick and the stop are not counted.
  EXPECT_EQ(PanelText(290), u"0.5");
  StartAt(900);
  // The base is set back by the 500 ms already run, 900 - 500 = 400, so that clock minus base
  // carries the total on: at 950 it gives 550 ms.
  EXPECT_EQ(app.runState().runBaseClock, 400u);
  EXPECT_EQ(PanelText(330), u"0.");  // a restarted window reads 0 until the next tick
  Tick(950);
  EXPECT_EQ(PanelText(290), u"0.55");
  // The rate window opened at 900: one generation in 50 ms is 20 a second.
  EXPECT_EQ(PanelText(330), u"20.");
}

TEST_F(RunControl, GenerationsPerTickFromTheStepField) {
  // A pasted negative count computes nothing, like 0, instead of stepping almost forever.
  const struct {
    std::u16string text;
    uint64_t perTick;
  } cases[] = {{u"1", 1}, {u"5", 5}, {u"0", 0}, {u"-3", 0}, {u"-9223372036854775808", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    Command(IDM_NEW);
    Blinker();
    fake.stepText = c.text;
    StartAt(0);
    fake.ClearRecords();
    Tick(40);
    Tick(80);
    // With a count of 0 the ticks still repaint and add time; just the generation stands still.
    EXPECT_EQ(app.universe().generation, 2 * c.perTick);
    EXPECT_EQ(fake.Count("InvalidateClient"), 2u);
    EXPECT_EQ(app.runState().runMs, 80u);
    EXPECT_EQ(app.runState().rateWindowMs, 80u);
  }
}

TEST_F(RunControl, ClockDifferencesWrapAt32Bits) {
  Blinker();
  StartAt(std::numeric_limits<int32_t>::max() - 99);
  // From 99 below the maximum it takes 99 ms to reach it, 1 to wrap to the minimum and 400 more:
  // 500 in all.
  Tick(std::numeric_limits<int32_t>::min() + 400);
  EXPECT_EQ(app.runState().runMs, 500u);
  EXPECT_EQ(app.runState().rateWindowMs, 500u);
  EXPECT_EQ(PanelText(290), u"0.5");
  EXPECT_EQ(PanelText(330), u"2.");
}

TEST_F(RunControl, StartWhileRunningRereadsTheFieldsAndRestartsOnlyTheRateWindow) {
  Blinker();
  StartAt(0);
  Tick(300);
  fake.slowdownText = u"50";
  fake.stepText = u"3";
  StartAt(500);
  EXPECT_EQ(fake.timerInterval, 50u);
  // The last tick left 300 ms of running time, so the base is 500 - 300 = 200, and the tick at 600
  // yields 400 ms in total but 100 ms in the new window.
  EXPECT_EQ(app.runState().runBaseClock, 200u);
  EXPECT_EQ(app.runState().rateWindowStartGeneration, 1u);
  Tick(600);
  EXPECT_EQ(app.universe().generation, 4u);
  EXPECT_EQ(app.runState().runMs, 400u);
  EXPECT_EQ(app.runState().rateWindowMs, 100u);
}

TEST_F(RunControl, EveryTimerMessageIsATickWhateverItsIdentifier) {
  Blinker();
  StartAt(0);
  for (uintptr_t id : {uintptr_t(0), uintptr_t(1), uintptr_t(RUN_TIMER_ID + 1)}) {
    EXPECT_EQ(app.Dispatch(WindowMessage::Timer, id, 0), 0);
  }
  EXPECT_EQ(app.universe().generation, 3u);
}

TEST_F(RunControl, StopWhileStoppedOnlyTakesTheFocusAndKillsTheTimer) {
  fake.ClearRecords();
  StopAt(0);
  // The whole call list is compared, so a repaint or a clock read here would fail the test.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"FocusMainWindow", "KillRunTimer"}));
}

TEST_F(RunControl, ResizeRestartsTheRateWindow) {
  Blinker();
  StartAt(0);
  Tick(100);
  fake.clock = 150;
  EXPECT_EQ(app.Dispatch(WindowMessage::Size, 0, 0), 0);
  EXPECT_EQ(app.runState().rateWindowStartClock, 150u);
  EXPECT_EQ(app.runState().rateWindowStartGeneration, 1u);
  EXPECT_TRUE(app.viewport().needsFullRedraw);
}

// Nine records for each isolated cell: two cells fill a limit of 18 exactly.
class RunAtTheLimit : public AppTest {
 protected:
  RunAtTheLimit() : AppTest(18) {}
};

TEST_F(RunAtTheLimit, TickAtTheLimitStopsFirstThenShowsTheMessageAndComputesNothing) {
  Birth(0, 0);
  Birth(10, 10);
  ASSERT_EQ(app.universe().recordCount, 18);
  StartAt(0);
  fake.ClearRecords();
  Tick(10);
  EXPECT_EQ(app.universe().generation, 0u);
  EXPECT_FALSE(app.runState().running);
  // InvalidateClient is in the filter to prove its absence: the refused tick asks for no repaint.
  EXPECT_EQ(fake.Calls({"KillRunTimer", "ShowMessage", "InvalidateClient"}),
            (std::vector<std::string>{"KillRunTimer",
                                      "ShowMessage Error Zelk Overflow\nДостигнут предел количества живых клеток!"}));
  ASSERT_EQ(fake.messages.size(), 1u);
  EXPECT_EQ(fake.messages[0].caption, u"Zelk");
  EXPECT_EQ(fake.messages[0].owner, MessageOwner::MainWindow);
  EXPECT_EQ(fake.messages[0].buttons, MessageButtons::Ok);
}

class OverflowDuringRun : public AppTest {
 protected:
  // The two blinkers take 30 records, under the limit of 40, but both grown would need 42.
  OverflowDuringRun() : AppTest(40) {}
};

TEST_F(OverflowDuringRun, StepAtTheLimitStopsTheRunBeforeItsOnlyMessageAndTicksInsideTheBoxComputeNothing) {
  // A blinker's 15 records grow to 21 in its next phase; a second, far one leaves 40 - 15 = 25 spare.
  Blinker();
  Birth(100, 101);
  Birth(101, 101);
  Birth(102, 101);
  ASSERT_EQ(app.universe().recordCount, 30);
  StartAt(0);
  uint64_t generationInBox = 0;
  bool runningInBox = true;
  // Runs while the message box is open, where a real message loop could still deliver timer
  // messages.
  fake.whileMessageOpen = [&] {
    runningInBox = app.runState().running || fake.timerArmed;
    // With the far blinker gone the next generation would fit: a tick here must still compute nothing.
    for (int32_t x = 100; x <= 102; ++x) app.universe().EditCell(true, app.viewport(), x, 101);
    Tick(20);
    Tick(30);
    generationInBox = app.universe().generation;
  };
  fake.ClearRecords();
  Tick(10);
  EXPECT_FALSE(runningInBox);
  EXPECT_EQ(generationInBox, 0u);
  EXPECT_EQ(app.universe().generation, 0u);
  EXPECT_EQ(fake.Count("ShowMessage"), 1u);
  const auto order = fake.Calls({"KillRunTimer", "ShowMessage"});
  // Calling front or back on an empty vector is undefined, hence the assertion first.
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.front(), "KillRunTimer");
  EXPECT_EQ(order.back().rfind("ShowMessage Error Zelk Overflow", 0), 0u);
  EXPECT_FALSE(app.runState().running);
  EXPECT_FALSE(fake.timerArmed);
}

}  // namespace
}  // namespace zelk::fake
