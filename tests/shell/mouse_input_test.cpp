/*
 * Feeds button, move, wheel and leave messages to the application on a fake platform, then checks
 * the cells, the viewport, the mouse state and the recorded platform calls. A left press fixes
 * what a stroke does, and later moves extend it from the stored pointer position; a right press
 * turns moves into panning. The state carries over from message to message, so the order of calls
 * within a test matters. Records are cleared just before the step whose calls are compared. The
 * parameterized tests at the end repeat strokes with a nearly full record table.
 */
#include <gtest/gtest.h>

#include "app_fixture.h"

namespace zelk::fake {
namespace {

using MouseInput = AppTest;

// At the starting scale of 16 pixels a cell, pixel (20, 5) is cell (1, 0). The button is released
// before the second press, so that press is a new click, which finds the cell alive and kills it.
TEST_F(MouseInput, ClickTogglesTheCellUnderThePointer) {
  fake.ClearRecords();
  Mouse(WindowMessage::LButtonDown, 20, 5);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"FocusMainWindow", "GetClientRect", "InvalidateClient"}));
  EXPECT_TRUE(app.universe().IsAlive(1, 0));
  EXPECT_EQ(app.universe().population, 1);
  Mouse(WindowMessage::LButtonUp, 20, 5);
  Mouse(WindowMessage::LButtonDown, 20, 5);
  EXPECT_FALSE(app.universe().IsAlive(1, 0));
  EXPECT_EQ(app.universe().population, 0);
}

// At scale 1 a pixel is a cell. The move goes 10 across and 4 down, so x is the longer axis and is
// stepped one cell at a time: eleven cells, one in each column, with no gaps.
TEST_F(MouseInput, StrokeSamplesEveryCellAlongTheLongerAxis) {
  app.viewport().scale = 1;
  Mouse(WindowMessage::LButtonDown, 0, 0);
  Mouse(WindowMessage::MouseMove, 10, 4);
  EXPECT_EQ(LiveCells(app.universe()),
            (std::vector<CellKey>{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 2}, {6, 2}, {7, 2}, {8, 3}, {9, 3},
                                  {10, 4}}));
  EXPECT_EQ(app.mouseState().x, 10);
  EXPECT_EQ(app.mouseState().y, 4);
  EXPECT_EQ(app.mouseState().lastEditedCell, (CellKey{10, 4}));
}

// The stroke sets cells to one state instead of toggling each. Toggling would kill cells 2 and 4
// but bring 1, 3 and 5 to life, leaving three alive instead of none.
TEST_F(MouseInput, StrokeTakesTheStateTheFirstCellChangedTo) {
  for (int32_t x = 0; x < 6; x += 2) Birth(x, 0);  // cells 0, 2, 4 alive
  Mouse(WindowMessage::LButtonDown, 8, 8);           // cell 0: a live one, so the stroke erases
  Mouse(WindowMessage::MouseMove, 90, 8);            // across cells 1 .. 5
  EXPECT_EQ(app.universe().population, 0);

  Mouse(WindowMessage::LButtonUp, 90, 8);
  Mouse(WindowMessage::LButtonDown, 8, 24);  // a dead one: the stroke gives birth
  Mouse(WindowMessage::MouseMove, 90, 24);
  EXPECT_EQ(app.universe().population, 6);
}

// At scale -2 a pixel spans two cells along each axis. The press is refused without a message or a
// repaint, and since drawing stays false the move after it edits nothing.
TEST_F(MouseInput, ZoomedOutTheLeftButtonEditsNothingWhilePanAndWheelWork) {
  app.viewport().scale = -2;
  fake.ClearRecords();
  Mouse(WindowMessage::LButtonDown, 20, 5);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"FocusMainWindow", "GetClientRect"}));
  EXPECT_EQ(app.mouseState().x, 0);  // a refused press leaves MousePosition
  Mouse(WindowMessage::MouseMove, 60, 5);
  EXPECT_EQ(app.universe().population, 0);
  EXPECT_FALSE(app.mouseState().drawing);
  EXPECT_TRUE(fake.messages.empty());
  // Panning still works at this scale and counts in pixels, not cells: 70 - 60 moves the origin by
  // 10.
  Mouse(WindowMessage::RButtonDown, 60, 5);
  Mouse(WindowMessage::MouseMove, 70, 5);
  EXPECT_EQ(app.viewport().originX, 10);
}

TEST_F(MouseInput, RightDragPansPixelForPixel) {
  fake.ClearRecords();
  Mouse(WindowMessage::RButtonDown, 100, 100);
  EXPECT_TRUE(fake.calls.empty());
  // Cleared by hand, so that finding it set below proves the panning move asked for the rebuild.
  app.viewport().needsFullRedraw = false;
  Mouse(WindowMessage::MouseMove, 130, 90);
  EXPECT_EQ(app.viewport().originX, 30);
  EXPECT_EQ(app.viewport().originY, -10);
  EXPECT_TRUE(app.viewport().needsFullRedraw);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"TrackMouseLeave", "InvalidateClient"}));
  // Ending a pan restarts the rate measurement at the current clock, here 77.
  fake.clock = 77;
  Mouse(WindowMessage::RButtonUp, 130, 90);
  EXPECT_FALSE(app.mouseState().panning);
  EXPECT_EQ(app.runState().rateWindowStartClock, 77u);
}

// The left press gives birth to cell 0 before the right one starts the pan. The move then shifts
// the origin by 100 - 8 = 92 and adds no cells, although a stroke to pixel 100 would have reached
// cell 6.
TEST_F(MouseInput, BothButtonsPanOnly) {
  Mouse(WindowMessage::LButtonDown, 8, 8);
  Mouse(WindowMessage::RButtonDown, 8, 8);
  Mouse(WindowMessage::MouseMove, 100, 8);
  EXPECT_EQ(app.universe().population, 1);
  EXPECT_EQ(app.viewport().originX, 92);
}

// The remainder stays within 0 .. 120, both ends included. A step in is taken while the sum is
// above 120, a step out when it falls below 0, each moving the remainder by 120 back into range.
// So 120 + 360 cannot occur in one go from a full remainder here: the 360 row starts from 0, takes
// two steps and leaves 120, while -1 from 0 steps out and leaves 119.
TEST_F(MouseInput, WheelRemainderTurnsIntoStepsAt120AndBelow0) {
  fake.screenOffsetX = 100;
  fake.screenOffsetY = 50;
  const struct {
    int delta;
    int32_t scale;
    int32_t remainder;
  } steps[] = {{120, 16, 120}, {120, 17, 120}, {-120, 17, 0}, {-120, 16, 0}, {360, 18, 120}, {-40, 18, 80},
               {-40, 18, 40}, {-40, 18, 0}, {-1, 17, 119}, {1, 17, 120}, {1, 18, 1}};
  // The rows depend on their order, since each starts from the scale and remainder the row before
  // it left.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.delta);
    fake.ClearRecords();
    // The delta travels as a signed 16-bit value in the high word. Going through uint16_t keeps a
    // negative delta from spreading its sign into the bits above.
    const uintptr_t wParam = uintptr_t(uint16_t(int16_t(step.delta))) << 16;
    EXPECT_EQ(app.Dispatch(WindowMessage::MouseWheel, wParam, PackPosition(140, 70)), 0);
    EXPECT_EQ(app.viewport().scale, step.scale);
    EXPECT_EQ(app.mouseState().wheelRemainder, step.remainder);
    EXPECT_EQ(fake.calls.front(), "ScreenToClient 140 70");
    EXPECT_EQ(fake.calls.back(), "RunClock 0");
  }
  EXPECT_EQ(app.mouseState().x, 0);  // the wheel leaves MousePosition
}

// The wheel message carries screen coordinates, unlike the other mouse messages. With the offsets
// set here, (140, 70) becomes client (40, 20), and a delta of 240 makes exactly one step, leaving
// 120, so a single ZoomIn gives the expected origin.
TEST_F(MouseInput, WheelZoomsAboutThePointersClientPosition) {
  fake.screenOffsetX = 100;
  fake.screenOffsetY = 50;
  app.Dispatch(WindowMessage::MouseWheel, uintptr_t(240) << 16, PackPosition(140, 70));
  Viewport expected;
  expected.ZoomIn(40, 20);
  EXPECT_EQ(app.viewport().originX, expected.originX);
  EXPECT_EQ(app.viewport().originY, expected.originY);
  // Screen positions left of and above the screen's origin are negative.
  fake.ClearRecords();
  app.Dispatch(WindowMessage::MouseWheel, uintptr_t(120) << 16, PackPosition(-5, -3));
  EXPECT_EQ(fake.calls.front(), "ScreenToClient -5 -3");
}

// While stopped, a plain move asks for a repaint; during a run it asks only for leave tracking.
TEST_F(MouseInput, HoverRepaintsOnlyWhileStopped) {
  fake.ClearRecords();
  Mouse(WindowMessage::MouseMove, 30, 40);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"TrackMouseLeave", "InvalidateClient"}));
  EXPECT_EQ(app.mouseState().x, 30);
  EXPECT_EQ(app.mouseState().y, 40);
  StartAt(0);
  fake.ClearRecords();
  Mouse(WindowMessage::MouseMove, 31, 40);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"TrackMouseLeave"}));
}

// No button-up comes between the leave and the next move, so the leave itself must end both modes.
// Otherwise the first move would draw on to cell 6 and the second would pan by 92.
TEST_F(MouseInput, LeavingEndsTheStrokeAndThePan) {
  Mouse(WindowMessage::LButtonDown, 8, 8);
  app.Dispatch(WindowMessage::MouseLeave, 0, 0);
  Mouse(WindowMessage::MouseMove, 100, 8);
  EXPECT_EQ(app.universe().population, 1);
  Mouse(WindowMessage::RButtonDown, 8, 8);
  app.Dispatch(WindowMessage::MouseLeave, 0, 0);
  Mouse(WindowMessage::MouseMove, 100, 8);
  EXPECT_EQ(app.viewport().originX, 0);
}

// The shown panel covers x 700 .. 799, y 0 .. 504 of the fake's 800 x 600 client area.
TEST_F(MouseInput, TheShownPanelTakesNoClickAndNoStrokeHiddenItIsGrid) {
  struct Press {
    int32_t x;
    int32_t y;
    bool edits;
  };
  // The first three points lie inside the panel, two of them on its corners. The next two are one
  // pixel outside its left and bottom edges.
  const Press presses[] = {{750, 300, false}, {700, 0, false}, {799, 504, false},
                           {699, 300, true},  {750, 505, true}, {720, 580, true}};
  for (const Press& press : presses) {
    SCOPED_TRACE(::testing::Message() << press.x << ", " << press.y);
    // An empty field makes the population count this press alone.
    app.universe().Clear();
    fake.ClearRecords();
    Mouse(WindowMessage::LButtonDown, press.x, press.y);
    EXPECT_EQ(app.universe().population, press.edits ? 1 : 0);
    EXPECT_EQ(app.mouseState().drawing, press.edits);
    EXPECT_EQ(fake.calls.front(), "FocusMainWindow");
    EXPECT_TRUE(fake.messages.empty());
    Mouse(WindowMessage::LButtonUp, press.x, press.y);
  }

  // A stroke across the panel's edge edits the cells left of it only; one begun on the
  // panel draws nothing when it moves onto the grid.
  app.universe().Clear();
  // Pixels 600 to 699 cover cells 37 to 43, which makes seven, in row 100 / 16 = 6.
  Mouse(WindowMessage::LButtonDown, 600, 100);
  Mouse(WindowMessage::MouseMove, 790, 100);
  Mouse(WindowMessage::LButtonUp, 790, 100);
  EXPECT_EQ(LiveCells(app.universe()).back(), (CellKey{43, 6}));
  EXPECT_EQ(app.universe().population, 7);
  Mouse(WindowMessage::LButtonDown, 790, 200);
  Mouse(WindowMessage::MouseMove, 600, 200);
  EXPECT_EQ(app.universe().population, 7);
  Mouse(WindowMessage::LButtonUp, 600, 200);

  // With the panel hidden the same pixels are grid again: 750 to 790 covers cells 46 to 49, which
  // makes four.
  Command(IDM_PANEL);
  app.universe().Clear();
  Mouse(WindowMessage::LButtonDown, 750, 300);
  EXPECT_TRUE(app.universe().IsAlive(46, 18));
  Mouse(WindowMessage::MouseMove, 790, 300);
  EXPECT_EQ(app.universe().population, 4);
}

TEST_F(MouseInput, OutOfRangeWarnsAndEditsNothing) {
  // Cell 2^31 - 2 lies at pixel 0; 60 pixels on is beyond the coordinates.
  app.viewport().originX = -(int64_t(2147483646) * 16);
  fake.ClearRecords();
  // Pixel 60 is three cells on, at 2^31 + 1, past the largest int32_t.
  Mouse(WindowMessage::LButtonDown, 60, 8);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"FocusMainWindow", "GetClientRect",
                                                  "ShowMessage Warning Out of range\nТочка за пределами игрового поля"}));
  EXPECT_EQ(fake.messages.at(0).owner, MessageOwner::MainWindow);
  EXPECT_EQ(fake.messages.at(0).caption, u"Zelk");
  EXPECT_FALSE(app.mouseState().drawing);
  EXPECT_EQ(app.universe().population, 0);

  // A stroke that leaves the range stays on and joins the next move from its last good point.
  Mouse(WindowMessage::LButtonDown, 0, 8);
  // The whole move is refused, even though cell 2^31 - 1 on its way is still valid. The next move
  // ends at pixel 16, which is that cell, and brings it to life.
  Mouse(WindowMessage::MouseMove, 60, 8);
  EXPECT_TRUE(app.mouseState().drawing);
  EXPECT_EQ(app.mouseState().x, 0);
  EXPECT_EQ(app.universe().population, 1);
  Mouse(WindowMessage::MouseMove, 16, 8);
  EXPECT_EQ(app.universe().population, 2);
}

// The record limit: 18 is met exactly after cell 3; 20 leaves two records free then, too few
// for the next birth, which is refused short of the limit.
class StrokeAtTheLimit : public AppTest, public ::testing::WithParamInterface<int32_t> {
 protected:
  // The limit has to reach the base constructor; gtest makes GetParam usable while the fixture is
  // being built.
  StrokeAtTheLimit() : AppTest(GetParam()) {}
};

TEST_P(StrokeAtTheLimit, SkipsFurtherCellsSilentlyAndLeavesTheRunToTheNextTick) {
  StartAt(0);
  // Cell 0 takes 9 records, each next one in the row 3 more: after cell 3 there are 18.
  Mouse(WindowMessage::LButtonDown, 8, 8);
  Mouse(WindowMessage::MouseMove, 8 + 16 * 6, 8);
  EXPECT_EQ(app.universe().recordCount, 18);
  EXPECT_EQ(app.universe().population, 4);
  EXPECT_TRUE(app.mouseState().drawing);
  EXPECT_TRUE(fake.messages.empty());
  EXPECT_TRUE(app.runState().running);
  EXPECT_TRUE(fake.timerArmed);
  // The row's next generation needs new records: the tick stops the run and says so, once.
  Tick(10);
  EXPECT_FALSE(app.runState().running);
  EXPECT_FALSE(fake.timerArmed);
  EXPECT_EQ(fake.Count("ShowMessage"), 1u);
  // A finished generation would hold 6 cells: 2 survivors and 4 births. Those births need
  // neighbour records two rows from the row, more than either limit leaves, and the count of 4
  // shows the pattern was kept.
  EXPECT_EQ(app.universe().population, 4);
}

// Unlike a cell skipped within a stroke, a refused press is reported. The row is drawn before the
// run starts, so the table already holds 18 records when the press asks for a cell far from it.
TEST_P(StrokeAtTheLimit, APressOnADeadCellStopsTheRunAndSaysSo) {
  Mouse(WindowMessage::LButtonDown, 8, 8);
  Mouse(WindowMessage::MouseMove, 8 + 16 * 6, 8);
  Mouse(WindowMessage::LButtonUp, 8 + 16 * 6, 8);
  StartAt(0);
  fake.ClearRecords();
  // Starts true, so the test also fails if the message box never opens. The hook samples the state
  // while the box is up: the run and its timer must have stopped before it is shown, not after it
  // closes.
  bool runningInBox = true;
  fake.whileMessageOpen = [&] { runningInBox = app.runState().running || fake.timerArmed; };
  Mouse(WindowMessage::LButtonDown, 8, 200);
  EXPECT_EQ(fake.Calls({"ShowMessage"}),
            (std::vector<std::string>{"ShowMessage Error Zelk Overflow\nДостигнут предел количества живых клеток!"}));
  EXPECT_FALSE(runningInBox);
  EXPECT_EQ(app.universe().population, 4);
}

INSTANTIATE_TEST_SUITE_P(StrokeLimits, StrokeAtTheLimit, ::testing::Values(18, 20));

}  // namespace
}  // namespace zelk::fake
