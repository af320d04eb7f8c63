/*
 * Paints the application on a fake platform and compares the recorded drawing calls, the panel
 * texts and the viewport state. A paint either builds a new back buffer or selects the one it has,
 * then draws the panel over it and copies the result to the window. The viewport's needsFullRedraw
 * flag carries that choice from one paint to the next, so many tests paint once, change something,
 * clear the records and paint again.
 */
#include <gtest/gtest.h>

#include "app_fixture.h"

namespace zelk::fake {
namespace {

using Painting = AppTest;

// Keeps the order of the frame's calls but drops the text calls, so the expected lists need not
// repeat the panel's labels.
std::vector<std::string> Steps(const FakePlatform& fake) {
  return fake.Calls({"GetClientRect", "BeginPaint", "CreateBackBuffer", "SelectBackBuffer", "FillWhite",
                     "MoveField", "CopyFrameToWindow", "EndPaint"});
}

// The buffer is one pixel larger than the client area each way, 801 x 601 for 800 x 600. The panel
// is placed from the client width, not the buffer's: 800 - 100 = 700. It is filled after the
// frame, so it covers the cells beneath it.
TEST_F(Painting, FirstPaintBuildsTheFrameThenThePanelThenCopies) {
  Paint();
  EXPECT_EQ(Steps(fake), (std::vector<std::string>{"GetClientRect", "BeginPaint", "CreateBackBuffer 801 601",
                                                   "FillWhite 0 0 801 601", "FillWhite 700 0 100 505",
                                                   "MoveField Slowdown 700 465 100 14", "MoveField Step 700 505 100 14",
                                                   "CopyFrameToWindow 801 601", "EndPaint"}));
  EXPECT_FALSE(app.viewport().needsFullRedraw);
  EXPECT_EQ(app.viewport().pixels, fake.backBuffer.data());
}

TEST_F(Painting, PanelRowsAtClientWidth800) {
  Paint();
  // Positions are written as "x y". The field is empty, so its bounding box is inverted: the
  // minimums hold the largest int32_t and the maximums the smallest.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"700 0", "===ВЫВОД==="}, {"700 15", "Масштаб"},       {"700 30", "1:16"},
      {"700 55", "Координаты"}, {"700 70", "X:"},            {"710 70", "0"},
      {"700 85", "Y:"},         {"710 85", "0"},             {"700 110", "Ареал"},
      {"700 125", "Xmin:"},     {"733 125", "2147483647"},   {"700 140", "Ymin:"},
      {"733 140", "2147483647"}, {"700 155", "Xmax:"},       {"733 155", "-2147483648"},
      {"700 170", "Ymax:"},     {"733 170", "-2147483648"},  {"700 195", "Население"},
      {"700 210", "0"},         {"700 235", "Поколение"},    {"700 250", "0"},
      {"700 275", "Таймер, сек."}, {"700 290", "0."},        {"700 315", "Поколений/сек."},
      {"700 330", "0."},        {"700 355", "Автомасштаб"},  {"700 370", "ВЫКЛ"},
      {"700 395", "Ареал по живым"}, {"700 410", "ВЫКЛ"},    {"700 435", "===ВВОД==="},
      {"700 450", "Замедление, мс."}, {"700 490", "Шаг поколений"},
  };
  // A fatal check, because the loop indexes the recorded texts by the expected row count.
  ASSERT_EQ(fake.texts.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const FakePlatform::Text& text = fake.texts[i];
    EXPECT_EQ(std::to_string(text.x) + " " + std::to_string(text.y), rows[i].first) << i;
    EXPECT_EQ(Utf8(text.text), rows[i].second) << i;
  }
  // Each field moves right after its label is written.
  const auto order = fake.Calls({"DrawPanelText", "MoveField"});
  EXPECT_EQ(order[order.size() - 4], "DrawPanelText 700 450 Замедление, мс.");
  EXPECT_EQ(order[order.size() - 3], "MoveField Slowdown 700 465 100 14");
  EXPECT_EQ(order[order.size() - 2], "DrawPanelText 700 490 Шаг поколений");
  EXPECT_EQ(order[order.size() - 1], "MoveField Step 700 505 100 14");
}

// At scale -4 a pixel spans four cells, so pixel 40 with the origin at -100 is cell (40 + 100) * 4
// = 560, and pixel 20 is cell 80. The two births give a box from (-3, -6) to (5, 4).
TEST_F(Painting, PanelShowsTheLiveValues) {
  Birth(-3, 4);
  Birth(5, -6);
  app.viewport().areaByLiving = true;
  app.viewport().scale = -4;
  app.viewport().originX = -100;
  Mouse(WindowMessage::MouseMove, 40, 20);
  Paint();
  EXPECT_EQ(fake.TextAt(700, 30), u"4:1");
  EXPECT_EQ(fake.TextAt(710, 70), u"560");
  EXPECT_EQ(fake.TextAt(710, 85), u"80");
  EXPECT_EQ(fake.TextAt(733, 125), u"-3");
  EXPECT_EQ(fake.TextAt(733, 140), u"-6");
  EXPECT_EQ(fake.TextAt(733, 155), u"5");
  EXPECT_EQ(fake.TextAt(733, 170), u"4");
  EXPECT_EQ(fake.TextAt(700, 210), u"2");
  EXPECT_EQ(fake.TextAt(700, 370), u"ВЫКЛ");
  EXPECT_EQ(fake.TextAt(700, 410), u"ВКЛ");
}

// The panel works the cell out from the stored pointer pixel at each paint, since no mouse message
// follows the change of origin. With the origin at 48, pixel 40 lies 8 pixels left of cell 0 and
// must round down to -1; truncating would give 0.
TEST_F(Painting, HoveredCellFollowsTheMappingWhileTheMouseStandsStill) {
  Mouse(WindowMessage::MouseMove, 40, 20);
  EXPECT_EQ(PanelText(70, 10), u"2");
  EXPECT_EQ(PanelText(85, 10), u"1");
  app.viewport().originX = 48;
  app.viewport().needsFullRedraw = true;
  EXPECT_EQ(PanelText(70, 10), u"-1");
  // No range test: the cell under pixel 40 lies beyond the coordinates.
  app.viewport().originX = -(int64_t(2147483647) * 16);
  EXPECT_EQ(PanelText(70, 10), u"-2147483648");
  EXPECT_TRUE(fake.messages.empty());
}

// The birth comes before the first paint, so nothing has changed by the second. The kept buffer is
// selected instead of created, and the fill of the whole frame is missing; the equal pixel pointer
// confirms the reuse.
TEST_F(Painting, AnUnchangedFrameIsReusedAndOnlyThePanelRedrawn) {
  Birth(1, 1);
  Paint();
  uint8_t* pixels = app.viewport().pixels;
  fake.ClearRecords();
  Paint();
  EXPECT_EQ(Steps(fake), (std::vector<std::string>{"GetClientRect", "BeginPaint", "SelectBackBuffer",
                                                   "FillWhite 700 0 100 505", "MoveField Slowdown 700 465 100 14",
                                                   "MoveField Step 700 505 100 14", "CopyFrameToWindow 801 601",
                                                   "EndPaint"}));
  EXPECT_EQ(app.viewport().pixels, pixels);
}

// The panel follows the right edge of the new client area: 1024 - 100 = 924.
TEST_F(Painting, ResizeRebuildsAtTheNewSizePlusOne) {
  Paint();
  fake.client = {0, 0, 1024, 300};
  app.Dispatch(WindowMessage::Size, 0, 0);
  fake.ClearRecords();
  Paint();
  EXPECT_EQ(fake.Calls({"CreateBackBuffer", "CopyFrameToWindow"}),
            (std::vector<std::string>{"CreateBackBuffer 1025 301", "CopyFrameToWindow 1025 301"}));
  EXPECT_EQ(fake.TextAt(924, 0), u"===ВЫВОД===");
}

// The fields are moved, not hidden. At (-100, -100) with a size of 100 x 14 they end just left of
// and well above the client area, so no part of them shows. Toggling the panel also forces a new
// frame, which fills the area it had covered.
TEST_F(Painting, HiddenPanelMovesTheFieldsAwayAndShowingItPutsThemBack) {
  Paint();
  Command(IDM_PANEL);
  fake.ClearRecords();
  Paint();
  EXPECT_EQ(Steps(fake), (std::vector<std::string>{"GetClientRect", "BeginPaint", "CreateBackBuffer 801 601",
                                                   "FillWhite 0 0 801 601", "MoveField Slowdown -100 -100 100 14",
                                                   "MoveField Step -100 -100 100 14", "CopyFrameToWindow 801 601",
                                                   "EndPaint"}));
  EXPECT_TRUE(fake.texts.empty());
  Command(IDM_PANEL);
  fake.ClearRecords();
  Paint();
  EXPECT_EQ(fake.Calls({"MoveField"}), (std::vector<std::string>{"MoveField Slowdown 700 465 100 14",
                                                                 "MoveField Step 700 505 100 14"}));
}

// EndPaint is called even when BeginPaint fails. The redraw flag must survive the failure, or the
// next paint would try to reuse a frame that was never built.
TEST_F(Painting, FailedBeginPaintDrawsNothingAndTheNextPaintTriesAgain) {
  fake.beginPaintSucceeds = false;
  Paint();
  EXPECT_EQ(Steps(fake), (std::vector<std::string>{"GetClientRect", "BeginPaint", "EndPaint"}));
  EXPECT_TRUE(app.viewport().needsFullRedraw);
  fake.beginPaintSucceeds = true;
  fake.ClearRecords();
  Paint();
  EXPECT_EQ(fake.Count("CreateBackBuffer"), 1u);
  EXPECT_EQ(fake.Count("CopyFrameToWindow"), 1u);
}

// Without a buffer nothing is filled or copied, but the paint is still closed. The null pixel
// pointer marks the frame as absent, and the flag left set makes the next paint try to create it
// again.
TEST_F(Painting, MissingBackBufferSkipsTheDrawingUntilOneCanBeMade) {
  fake.backBufferSucceeds = false;
  Paint();
  EXPECT_EQ(Steps(fake), (std::vector<std::string>{"GetClientRect", "BeginPaint", "CreateBackBuffer 801 601",
                                                   "EndPaint"}));
  EXPECT_EQ(app.viewport().pixels, nullptr);
  EXPECT_TRUE(app.viewport().needsFullRedraw);
  Birth(2, 2);  // the engine must not draw into a frame that does not exist
  fake.backBufferSucceeds = true;
  fake.ClearRecords();
  Paint();
  EXPECT_EQ(fake.Count("CreateBackBuffer"), 1u);
  EXPECT_EQ(fake.Count("CopyFrameToWindow"), 1u);
  EXPECT_FALSE(app.viewport().needsFullRedraw);
}

// In this mode a paint leaves the redraw flag set. The blinker starts as cells 0 .. 2 of row 1 and
// turns into column 1, rows 0 .. 2, so the box must shrink along one axis as it grows along the
// other.
TEST_F(Painting, AreaByLivingWhileRunningRebuildsEveryPaint) {
  Blinker();
  Command(IDM_AREA_BY_LIVING);
  Paint();
  EXPECT_TRUE(app.viewport().needsFullRedraw);
  StartAt(0);
  for (int i = 0; i < 2; ++i) {
    fake.ClearRecords();
    Tick(10 * (i + 1));
    Paint();
    EXPECT_EQ(fake.Count("CreateBackBuffer"), 1u);
    // The bounding box follows the phases: vertical, then horizontal again.
    EXPECT_EQ(fake.TextAt(733, 125), i == 0 ? u"1" : u"0");
    EXPECT_EQ(fake.TextAt(733, 140), i == 0 ? u"0" : u"1");
    EXPECT_EQ(fake.TextAt(733, 155), i == 0 ? u"1" : u"2");
  }
}

// At scale 16 the two cells would span 201 * 16 = 3216 pixels, far over the client's 800, so the
// fit has to zoom out. An empty field has no box to fit, so the scale and origin set by hand must
// come through the paint unchanged.
TEST_F(Painting, AutoscaleFitsOnlyWhileCellsExist) {
  Birth(0, 0);
  Birth(200, 100);
  Command(IDM_AUTOSCALE);
  Paint();
  EXPECT_LT(app.viewport().scale, 16);
  Command(IDM_NEW);
  app.viewport().autoscale = true;
  app.viewport().scale = 5;
  app.viewport().originX = 33;
  Paint();
  EXPECT_EQ(app.viewport().scale, 5);
  EXPECT_EQ(app.viewport().originX, 33);
}

// A nonzero result tells Windows that the background is taken care of. The frame brings its own
// white fill, so erasing first would only add flicker.
TEST_F(Painting, EraseBackgroundDrawsNothingAndReportsDone) {
  EXPECT_EQ(app.Dispatch(WindowMessage::EraseBackground, 0, 0), 1);
  EXPECT_TRUE(fake.calls.empty());
}

}  // namespace
}  // namespace zelk::fake
