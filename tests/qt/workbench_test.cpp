/*
 * Drives the Qt window with synthetic input and checks what reaches the app behind it. A table
 * test covers the translation of key codes, modifiers and scan codes on its own; the other tests
 * send clicks, keys, drags or a drop, then read the universe, viewport, selection, clipboard or a
 * rendered frame. WindowTest supplies the window and the app, and WorkbenchTest adds events that
 * carry a scan code or a Shift press. The tests build their pattern by clicking or pasting first,
 * because the keys act on the state those steps leave.
 */
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTest>

#include "patterns/rle.h"
#include "shell/qt/cell_area.h"
#include "shell/qt/digit_field.h"
#include "shell/qt/key_mapping.h"
#include "shell/virtual_keys.h"
#include "tests/qt/qt_test_support.h"

namespace zelk::testing {
namespace {

// Holds only while the view shows 16 pixels a cell with its origin at 0: cell (2, 1) gives pixel
// (39, 23), near the middle of its square. After a zoom or a pan the same pixel can lie in another
// cell.
QPoint CellCentre(int cx, int cy) { return QPoint(cx * 16 + 7, cy * 16 + 7); }

TEST(KeyMappingTest, PhysicalKeysBecomeWindowsVirtualKeysOnALatinAndARussianLayout) {
  struct Case {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    uint32_t scanCode;
    // nullopt expects the key to stay untranslated, as for F5 or a combination with Meta.
    std::optional<uint32_t> virtualKey;
  };
  const Qt::KeyboardModifiers none = Qt::NoModifier;
  // Related rows show which input decides. Key_Plus gives VkAdd with the keypad modifier and
  // VkOemPlus without it. Scan code 52 gives VkZ for both Z and Я, as a Cyrillic key code does not
  // name the Latin letter of that place. Scan code 24 gives 0x51 with a Latin Q but nothing with
  // й, so only some places are translated by scan code.
  const Case cases[] = {
      {"space", Qt::Key_Space, none, 65, VkSpace},
      {"tab", Qt::Key_Tab, none, 23, VkTab},
      {"shift tab", Qt::Key_Backtab, Qt::ShiftModifier, 23, VkTab},
      {"escape", Qt::Key_Escape, none, 9, VkEscape},
      {"delete", Qt::Key_Delete, none, 119, VkDelete},
      {"left", Qt::Key_Left, none, 113, VkLeft},
      {"down", Qt::Key_Down, none, 116, VkDown},
      {"z", Qt::Key_Z, Qt::ControlModifier, 52, VkZ},
      {"v", Qt::Key_V, Qt::ControlModifier, 55, VkV},
      {"=", Qt::Key_Equal, none, 21, VkOemPlus},
      {"+", Qt::Key_Plus, Qt::ShiftModifier, 21, VkOemPlus},
      {"-", Qt::Key_Minus, none, 20, VkOemMinus},
      {"keypad +", Qt::Key_Plus, Qt::KeypadModifier, 86, VkAdd},
      {"keypad -", Qt::Key_Minus, Qt::KeypadModifier, 82, VkSubtract},
      {">", Qt::Key_Greater, Qt::ShiftModifier, 60, VkOemPeriod},
      {"<", Qt::Key_Less, Qt::ShiftModifier, 59, VkOemComma},
      // A Russian layout: the letters and the keys of < and > give Cyrillic letters.
      {"я (z)", 0x042F, Qt::ControlModifier, 52, VkZ},
      {"м (v)", 0x041C, Qt::ControlModifier, 55, VkV},
      {"ф (a)", 0x0424, Qt::ControlModifier, 38, VkA},
      {"ч (x)", 0x0427, none, 53, VkX},
      {"н (y)", 0x041D, none, 29, VkY},
      {"к (r)", 0x041A, Qt::ControlModifier, 27, VkR},
      {"с (c)", 0x0421, Qt::ControlModifier, 54, VkC},
      {"Ю (>)", 0x042E, Qt::ShiftModifier, 60, VkOemPeriod},
      {"Б (<)", 0x0411, Qt::ShiftModifier, 59, VkOemComma},
      {"q", Qt::Key_Q, none, 24, 0x51u},
      {"й (q)", 0x0419, none, 24, std::nullopt},
      {"f5", Qt::Key_F5, none, 71, std::nullopt},
      {"ctrl alt z", Qt::Key_Z, Qt::ControlModifier | Qt::AltModifier, 52, std::nullopt},
      {"meta left", Qt::Key_Left, Qt::MetaModifier, 113, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VirtualKeyOf(c.key, c.modifiers, c.scanCode), c.virtualKey);
  }
  // Alt goes in but must not come out: only Shift and Control are passed on.
  EXPECT_EQ(KeyModifiersOf(Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier), KeyModShift | KeyModControl);
}

class WorkbenchTest : public WindowTest {
 protected:
  // Sends the events straight to the cell area, so the scan code arrives as given and the focus
  // does not choose the receiver. sendEvent returns after delivery and does not take ownership,
  // which lets the events live on the stack.
  void KeyOnCells(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, uint32_t scanCode = 0,
                  const QString& text = QString()) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, scanCode, 0, 0, text);
    QApplication::sendEvent(&cells(), &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, scanCode, 0, 0, text);
    QApplication::sendEvent(&cells(), &release);
  }
  // Leaves the button down, so a caller has to go on with MoveTo and finish with Release.
  void ShiftPress(QPoint at) {
    QMouseEvent press(QEvent::MouseButtonPress, at, cells().mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::ShiftModifier);
    QApplication::sendEvent(&cells(), &press);
  }
};

// The three clicks make a horizontal blinker on row 2. Space runs one generation and Tab the four
// of the step field, 1 + 4 = 5; after an odd number the blinker stands upright, so (2, 1) is
// alive.
TEST_F(WorkbenchTest, SpaceAndTabStepOnTheCellAreaAndTabKeepsTheFocus) {
  for (int cx = 1; cx <= 3; ++cx) Click(CellCentre(cx, 2));
  ASSERT_TRUE(cells().hasFocus());
  Key(Qt::Key_Space);
  EXPECT_EQ(app().universe().generation, 1u);
  window().stepField()->setText(QStringLiteral("4"));
  Key(Qt::Key_Tab);
  // The step may still be running when Tab returns, so the generation is read only once stepping
  // has ended.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !app().stepping(); }, WaitBoundMs));
  EXPECT_EQ(app().universe().generation, 5u);
  EXPECT_TRUE(cells().hasFocus()) << "Tab did not move the focus";
  EXPECT_TRUE(app().universe().IsAlive(2, 1));
  EXPECT_TRUE(IsBlack(Frame(), CellCentre(2, 1).x(), CellCentre(2, 1).y()));
  // Each undo takes back one command, not one generation: 5 to 1, then 1 to 0. The redo returns to
  // 1.
  Key(Qt::Key_Z, Qt::ControlModifier);
  Key(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(app().universe().generation, 0u);
  Key(Qt::Key_Y, Qt::ControlModifier);
  EXPECT_EQ(app().universe().generation, 1u);
}

TEST_F(WorkbenchTest, ARussianLayoutsKeysActByTheirPlace) {
  Click(CellCentre(4, 4));
  KeyOnCells(0x042F, Qt::ControlModifier, 52, QStringLiteral("я"));
  EXPECT_EQ(app().universe().population, 0) << "Ctrl+Я is Ctrl+Z";
  KeyOnCells(0x041D, Qt::ControlModifier, 29, QStringLiteral("н"));
  EXPECT_EQ(app().universe().population, 1) << "Ctrl+Н is Ctrl+Y";
}

TEST_F(WorkbenchTest, AFocusedFieldKeepsItsOwnEditingKeys) {
  Click(CellCentre(1, 1));
  DigitField* step = window().stepField();
  QTest::mouseClick(step, Qt::LeftButton);
  ASSERT_TRUE(step->hasFocus());
  // With the old text selected, typing replaces it, so the field holds exactly 12 before the
  // editing keys.
  step->selectAll();
  QTest::keyClicks(step, "12");
  QTest::keyClick(step, Qt::Key_Space);
  QTest::keyClick(step, Qt::Key_Z, Qt::ControlModifier);
  QTest::keyClick(step, Qt::Key_Left);
  QTest::keyClick(step, Qt::Key_Delete);
  // On the cell area Space would step and Ctrl+Z would take the clicked cell back; unchanged
  // values show that the field kept the keys.
  EXPECT_EQ(app().universe().population, 1);
  EXPECT_EQ(app().universe().generation, 0u);
  EXPECT_EQ(app().viewport().originX, 0);
  EXPECT_NE(step->text(), QStringLiteral("12")) << "the field's own undo and editing worked";
}

TEST_F(WorkbenchTest, PasteFromTheClipboardAClickPlacesItCopyWritesItBack) {
  QApplication::clipboard()->setText(QStringLiteral("#N R\r\nx = 3, y = 3\r\nb2o$2o$bo!\r\n"));
  Key(Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(app().floatingPaste());
  MoveTo(CellCentre(10, 5), Qt::NoButton);
  const QImage floating = Frame();
  // Neither black nor white: the floating paste has a colour of its own until the click places it
  // and the same pixel turns black.
  EXPECT_FALSE(IsBlack(floating, CellCentre(11, 5).x(), CellCentre(11, 5).y()));
  EXPECT_NE(floating.pixel(CellCentre(11, 5)), qRgb(255, 255, 255)) << "the paste is drawn under the pointer";
  Click(CellCentre(10, 5));
  EXPECT_EQ(app().universe().population, 5);
  // The pattern's top left corner lands on the clicked cell (10, 5). Its first row b2o starts with
  // a dead cell, so the first live one is (11, 5).
  EXPECT_TRUE(app().universe().IsAlive(11, 5));
  EXPECT_TRUE(app().universe().IsAlive(10, 6));
  EXPECT_TRUE(app().universe().IsAlive(11, 7));
  EXPECT_TRUE(IsBlack(Frame(), CellCentre(11, 5).x(), CellCentre(11, 5).y()));

  Key(Qt::Key_A, Qt::ControlModifier);
  Key(Qt::Key_C, Qt::ControlModifier);
  const std::string rle = ComposeRleText(app().universe());
  EXPECT_EQ(QApplication::clipboard()->text(), QString::fromLatin1(rle.data(), qsizetype(rle.size())));
}

TEST_F(WorkbenchTest, ShiftDragSelectsAndTheKeysEditTheSelection) {
  for (int cx = 1; cx <= 3; ++cx) Click(CellCentre(cx, 2));
  ShiftPress(CellCentre(0, 0));
  MoveTo(CellCentre(2, 3), Qt::LeftButton);
  Release(CellCentre(2, 3), Qt::LeftButton);
  ASSERT_TRUE(app().selection());
  // Both corners belong to the selection. Delete therefore takes (1, 2) and (2, 2) of the blinker
  // and leaves (3, 2), a population of 1.
  EXPECT_EQ(*app().selection(), (CellRect{0, 0, 2, 3}));
  Key(Qt::Key_Delete);
  EXPECT_EQ(app().universe().population, 1);
  Key(Qt::Key_Escape);
  EXPECT_FALSE(app().selection());
  Key(Qt::Key_Plus, Qt::KeypadModifier);
  EXPECT_EQ(app().viewport().scale, 17);
  Key(Qt::Key_Minus);
  EXPECT_EQ(app().viewport().scale, 16);
}

TEST_F(WorkbenchTest, ADropOfTextWithoutAFileIsPasted) {
  QMimeData data;
  data.setText(QStringLiteral("x = 2, y = 1\n2o!"));
  const QPoint at(100, 100);
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&window(), &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&window(), &drop);
  EXPECT_TRUE(drop.isAccepted());
  // The paste may start after the drop event has returned, so the test waits for it before
  // clicking.
  ASSERT_TRUE(QTest::qWaitFor([&] { return app().floatingPaste().has_value(); }, WaitBoundMs));
  Click(CellCentre(3, 3));
  EXPECT_TRUE(app().universe().IsAlive(3, 3));
  EXPECT_TRUE(app().universe().IsAlive(4, 3));
}

}  // namespace
}  // namespace zelk::testing
