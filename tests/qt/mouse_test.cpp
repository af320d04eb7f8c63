/*
 * Sends mouse events to the cell area and checks the resulting cells, viewport and pixels.
 * Press(), MoveTo() and Release() are separate so that a stroke or a pan can be built step by
 * step, with the held button passed along on each move. The expected values follow from the
 * starting view of 16 pixels per cell with the origin at 0, and the tests that pan or zoom work
 * out their pixels from there.
 */
#include <QTest>

#include "shell/qt/cell_area.h"
#include "shell/qt/digit_field.h"
#include "tests/qt/qt_test_support.h"

namespace zelk::testing {
namespace {

using MouseTest = WindowTest;

// At 1:16 with the origin at 0, cell (cx, cy) covers pixels 16cx .. 16cx + 14; column and row 15 are grid.
QPoint CellCentre(int cx, int cy) { return QPoint(cx * 16 + 7, cy * 16 + 7); }

TEST_F(MouseTest, ClickTogglesTheCellAndThePixelsShowIt) {
  const QImage before = Frame();
  // Pixel (20, 5) lies in cell (1, 0), as 20 / 16 = 1 and 5 / 16 = 0.
  EXPECT_EQ(Grey(before, 20, 5), 255);
  EXPECT_EQ(Grey(before, 31, 5), 222);  // grid line right of cell (1, 0)
  EXPECT_EQ(Grey(before, 20, 15), 222);

  Click(QPoint(20, 5));
  EXPECT_TRUE(app().universe().IsAlive(1, 0));
  const QImage alive = Frame();
  // Two opposite corners and the middle of the cell: it must fill 16 to 30 across and 0 to 14
  // down, and leave the grid columns 15 and 31 grey.
  for (QPoint p : {QPoint(16, 0), QPoint(30, 14), QPoint(23, 7)}) EXPECT_TRUE(IsBlack(alive, p.x(), p.y())) << p.x();
  EXPECT_EQ(Grey(alive, 31, 5), 222);
  EXPECT_EQ(Grey(alive, 15, 5), 222);

  Click(QPoint(20, 5));
  EXPECT_FALSE(app().universe().IsAlive(1, 0));
  EXPECT_EQ(Grey(Frame(), 23, 7), 255);
}

TEST_F(MouseTest, TheShownPanelTakesClicksAndStrokesWithoutEditingCells) {
  const int panelX = cells().width() - 100;
  Click(QPoint(panelX + 50, 300));
  EXPECT_EQ(app().universe().population, 0);
  // A stroke across the panel's edge: its cells left of the panel only.
  Press(QPoint(panelX - 40, 100), Qt::LeftButton);
  MoveTo(QPoint(panelX + 80, 100), Qt::LeftButton);
  Release(QPoint(panelX + 80, 100), Qt::LeftButton);
  // The column holding the last pixel left of the panel. With the panel at 700 that is 699 / 16 =
  // 43, and row 6 comes from 100 / 16.
  const int32_t lastColumn = (panelX - 1) / 16;
  EXPECT_TRUE(app().universe().IsAlive(lastColumn, 6));
  EXPECT_FALSE(app().universe().IsAlive(lastColumn + 1, 6));
  EXPECT_EQ(app().universe().maxX, lastColumn);
}

// The pointer jumps three columns per move, so the cells between two events have to be filled in.
// The path drops two rows over seven columns, which gives one cell per column and seven in all.
TEST_F(MouseTest, StrokeSetsEveryCellPassedToTheStateOfTheFirst) {
  Press(CellCentre(0, 0), Qt::LeftButton);
  MoveTo(CellCentre(3, 1), Qt::LeftButton);
  MoveTo(CellCentre(6, 2), Qt::LeftButton);
  Release(CellCentre(6, 2), Qt::LeftButton);
  Universe& universe = app().universe();
  for (int cx = 0; cx <= 6; ++cx) {
    int column = 0;
    for (int cy = 0; cy <= 2; ++cy) column += universe.IsAlive(cx, cy);
    EXPECT_EQ(column, 1) << "column " << cx;
  }
  const int drawn = universe.population;
  EXPECT_EQ(drawn, 7);
  const QImage frame = Frame();
  EXPECT_TRUE(IsBlack(frame, CellCentre(0, 0).x(), CellCentre(0, 0).y()));
  EXPECT_TRUE(IsBlack(frame, CellCentre(6, 2).x(), CellCentre(6, 2).y()));

  // Started on a live cell, the same path erases.
  Press(CellCentre(0, 0), Qt::LeftButton);
  MoveTo(CellCentre(3, 1), Qt::LeftButton);
  MoveTo(CellCentre(6, 2), Qt::LeftButton);
  Release(CellCentre(6, 2), Qt::LeftButton);
  EXPECT_EQ(universe.population, 0);
}

TEST_F(MouseTest, StrokeEndsWhenThePointerLeavesOrMovesOntoAField) {
  MoveTo(CellCentre(0, 0), Qt::NoButton);
  Press(CellCentre(0, 0), Qt::LeftButton);
  // With the button held Qt still reports moves outside the widget; they count as a leave.
  MoveTo(QPoint(-5, 7), Qt::LeftButton);
  MoveTo(CellCentre(3, 0), Qt::LeftButton);
  Release(CellCentre(3, 0), Qt::LeftButton);
  // Only the pressed cell was set: coming back with the button still held does not resume the
  // stroke.
  EXPECT_EQ(app().universe().population, 1);

  MoveTo(CellCentre(10, 10), Qt::NoButton);
  Press(CellCentre(10, 10), Qt::LeftButton);
  // The event still goes to the cell area; only its position lies over the field.
  MoveTo(window().stepField()->geometry().center(), Qt::LeftButton);
  MoveTo(CellCentre(12, 10), Qt::LeftButton);
  EXPECT_FALSE(app().universe().IsAlive(12, 10));
  EXPECT_FALSE(app().mouseState().drawing);
}

TEST_F(MouseTest, RightDragPansPixelForPixel) {
  Click(CellCentre(0, 0));
  Press(QPoint(100, 100), Qt::RightButton);
  MoveTo(QPoint(130, 90), Qt::RightButton);
  Release(QPoint(130, 90), Qt::RightButton);
  // The origin moves by the drag's distance: 130 - 100 = 30 and 90 - 100 = -10.
  EXPECT_EQ(app().viewport().originX, 30);
  EXPECT_EQ(app().viewport().originY, -10);
  EXPECT_FALSE(app().universe().IsAlive(1, 5));  // the right button draws nothing
  EXPECT_EQ(app().universe().population, 1);
  const QImage frame = Frame();
  // Cell (0, 0) now spans 30 to 44 across and -10 to 4 down, so these two pixels are the corners
  // of its visible part, and its old centre (7, 7) is blank.
  EXPECT_TRUE(IsBlack(frame, 30, 0));
  EXPECT_TRUE(IsBlack(frame, 44, 4));
  EXPECT_FALSE(IsBlack(frame, 7, 7));
}

TEST_F(MouseTest, WheelZoomsAboutThePointerAfterTheRemainderFills) {
  const QPoint pointer = CellCentre(10, 10);
  Click(pointer);
  Wheel(pointer, 120);
  EXPECT_EQ(app().viewport().scale, 16);  // the first notch only fills the remainder
  Wheel(pointer, 120);
  const int32_t zoomed = app().viewport().scale;
  EXPECT_GT(zoomed, 16);
  // The zoom keeps the cell under the pointer in place, which is why the same pixel is still black
  // afterwards.
  EXPECT_EQ(app().viewport().CellAtPixel(pointer.x(), pointer.y()), (CellKey{10, 10}));
  EXPECT_TRUE(IsBlack(Frame(), pointer.x(), pointer.y()));

  // Turning back works the same way: the first notch leaves the scale alone and the second returns
  // it to 16.
  Wheel(pointer, -120);
  EXPECT_EQ(app().viewport().scale, zoomed);
  Wheel(pointer, -120);
  EXPECT_EQ(app().viewport().scale, 16);
  EXPECT_EQ(app().viewport().CellAtPixel(pointer.x(), pointer.y()), (CellKey{10, 10}));
}

TEST_F(MouseTest, HoveredCellShowsInThePanel) {
  MoveTo(CellCentre(4, 2), Qt::NoButton);
  EXPECT_EQ(app().mouseState().x, CellCentre(4, 2).x());
  // Pixel (71, 39) maps to cell (4, 2), as 71 / 16 = 4 and 39 / 16 = 2.
  EXPECT_EQ(app().viewport().CellAtPixel(app().mouseState().x, app().mouseState().y), (CellKey{4, 2}));
}

}  // namespace
}  // namespace zelk::testing
