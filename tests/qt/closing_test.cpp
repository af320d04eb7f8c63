/*
 * Drives the real Qt window through closing, the menu bar and the core's message boxes. Modal
 * boxes block the call that opens them, so each test sets up a ModalScript first, then triggers
 * the box, and checks afterwards what the script's steps recorded in a SeenBox. The closing test
 * answers No and then Yes on one window, checking that the first changes nothing and the second
 * tears everything down. The box tests share one parameterised body and differ only in how the box
 * is provoked.
 */
#include <QApplication>
#include <QMenuBar>
#include <QTest>

#include "shell/qt/cell_area.h"
#include "shell/qt/digit_field.h"
#include "shell/ui_texts.h"
#include "tests/qt/qt_test_support.h"

namespace zelk::testing {
namespace {

// Cells are 16 pixels wide at the starting scale, so cell (1, 2) is clicked at (23, 39).
QPoint CellCentre(int cx, int cy) { return QPoint(cx * 16 + 7, cy * 16 + 7); }

// The view is copied into a string first because fromStdU16String takes a std::u16string.
QString Qt16(std::u16string_view text) { return QString::fromStdU16String(std::u16string(text)); }

// Looks at the bar's own items and one level of menus below them. The text must match exactly,
// with its "&" and key name; null means it was not found.
QAction* MenuAction(QMenuBar* bar, const QString& text) {
  for (QAction* top : bar->actions()) {
    if (top->text() == text) return top;
    if (top->menu()) {
      for (QAction* item : top->menu()->actions()) {
        if (item->text() == text) return item;
      }
    }
  }
  return nullptr;
}

using ClosingTest = WindowTest;

TEST_F(ClosingTest, EveryCloseAsksAndOnlyYesEndsTheProgram) {
  // Three cells in a row only flip between lying and standing, so the population is still 3 after
  // any number of generations.
  Click(CellCentre(1, 2));
  Click(CellCentre(2, 2));
  Click(CellCentre(3, 2));
  Key(Qt::Key_F5);
  SeenBox question;
  uint64_t generationAtQuestion = 0;
  uint64_t generationAtAnswer = 0;
  {
    // The run goes on while the question waits: its box runs a nested event loop.
    ModalScript script({[&](QWidget* modal) {
      generationAtQuestion = app().universe().generation;
      // The timer is tied to the box, so it cannot fire once the box is gone. The 150 ms give the
      // run time to advance before the answer.
      QTimer::singleShot(150, modal, [&, modal] {
        generationAtAnswer = app().universe().generation;
        Answer(QMessageBox::No, &question)(modal);
      });
      return true;
    }});
    // A refused close returns false. The call comes back only after the box has been answered.
    EXPECT_FALSE(window().close());
    EXPECT_TRUE(script.finished());
  }
  EXPECT_GT(generationAtAnswer, generationAtQuestion);
  EXPECT_EQ(question.caption, "Zelk");
  EXPECT_EQ(question.text, "Exit the program?\nЗакрыть программу?");
  EXPECT_EQ(question.icon, QMessageBox::Question);
  EXPECT_EQ(question.buttons, QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(question.yesText, "&Да");  // Qt's own buttons speak Russian
  EXPECT_TRUE(window().isVisible());
  EXPECT_FALSE(window().destroyed());
  EXPECT_TRUE(app().runState().running);  // a run goes on after No
  EXPECT_EQ(app().universe().population, 3);

  QAction* exit = MenuAction(window().menuBar(), "Вы&ход");
  ASSERT_NE(exit, nullptr);
  {
    ModalScript script({Answer(QMessageBox::Yes)});
    exit->trigger();
    EXPECT_TRUE(script.finished());
  }
  EXPECT_TRUE(window().destroyed());
  EXPECT_FALSE(window().isVisible());
  // The fields go with the window, so their pointers must read null and not dangle.
  EXPECT_EQ(window().slowdownField(), nullptr);
  EXPECT_EQ(window().stepField(), nullptr);
  EXPECT_TRUE(window().platform().quitPosted());
  EXPECT_EQ(window().platform().exitCode(), 0);
  EXPECT_EQ(app().universe().population, 0);
  EXPECT_FALSE(window().platform().RunTimer().isActive());
}

TEST_F(ClosingTest, MenuBarHoldsMenu109InOrder) {
  QStringList bar;
  for (QAction* action : window().menuBar()->actions()) bar << action->text();
  QStringList expected;
  for (const MenuBarEntry& entry : MainMenu) expected << Qt16(entry.text);
  EXPECT_EQ(bar, expected);
  EXPECT_EQ(bar.front(), "&Файл");
  EXPECT_EQ(bar.back(), "Справка");
  QStringList file;
  for (QAction* action : window().menuBar()->actions().front()->menu()->actions()) file << action->text();
  EXPECT_EQ(file, (QStringList{"Новый (Ctrl+N)", "Открыть (Ctrl+O)", "Сохранить (Ctrl+S)", "Вы&ход"}));
  // The shortcuts belong to the cell area only, never to the menu's items.
  for (QAction* action : window().menuBar()->actions()) EXPECT_TRUE(action->shortcut().isEmpty());

  // A bar item chosen with the mouse reaches the window wherever the focus is.
  QTest::mouseClick(window().stepField(), Qt::LeftButton);
  // Calling trigger on the action needs no keyboard focus, which the click has just moved to the
  // step field.
  MenuAction(window().menuBar(), "☰ Инфо.панель (F2)")->trigger();
  EXPECT_FALSE(app().viewport().panelShown);
}

class SmallLimitTest : public WindowTest {
 protected:
  SmallLimitTest() : WindowTest(60) {}
};

TEST_F(SmallLimitTest, OverflowIsShownOnceAndTheRunStops) {
  // An R-pentomino grows past 60 records within a few generations.
  for (QPoint cell : {QPoint(11, 10), QPoint(12, 10), QPoint(10, 11), QPoint(11, 11), QPoint(11, 12)}) {
    Click(CellCentre(cell.x(), cell.y()));
  }
  ASSERT_EQ(app().universe().population, 5);
  QList<SeenBox> boxes;
  SeenBox first;
  SeenBox second;
  {
    // The second step is a trap: it would record a repeated box, so its text must stay empty. For
    // that reason the script is not expected to finish here.
    ModalScript script({Answer(QMessageBox::Ok, &first), Answer(QMessageBox::Ok, &second)});
    Key(Qt::Key_F5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !app().runState().running; }, WaitBoundMs));
    // Gives a wrongly repeated box time to appear after the run has stopped.
    QTest::qWait(300);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // Only the first step was ever needed.
    EXPECT_EQ(second.text, QString());
  }
  EXPECT_EQ(first.caption, "Zelk");
  EXPECT_EQ(first.text, Qt16(OverflowMessageText));
  EXPECT_EQ(first.icon, QMessageBox::Critical);
  EXPECT_EQ(first.buttons, QMessageBox::Ok);
  EXPECT_FALSE(window().platform().RunTimer().isActive());
  EXPECT_FALSE(window().destroyed());
}

// Each of the core's boxes as Qt shows it: caption, text, icon and buttons.
struct BoxCase {
  const char* name;
  // A plain function pointer, so the lambdas can capture nothing. It takes a WindowTest because
  // the derived fixture is declared further down; the lambdas cast back to reach Click and Key,
  // which that fixture makes public.
  void (*provoke)(WindowTest&, App&);
  // Only a view, so the text must outlive the case.
  std::u16string_view text;
  QMessageBox::Icon icon;
};

void PrintTo(const BoxCase& box, std::ostream* out) { *out << box.name; }

// WindowTest is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class MessageBoxTest : public WindowTest, public ::testing::WithParamInterface<BoxCase> {
 public:
  using WindowTest::Click;
  using WindowTest::Key;
};

TEST_P(MessageBoxTest, ShowsTheCoresTextWithItsIconAndButtons) {
  SeenBox seen;
  {
    ModalScript script({Answer(QMessageBox::Ok, &seen)});
    GetParam().provoke(*this, app());
    EXPECT_TRUE(script.finished());
  }
  EXPECT_EQ(seen.caption, "Zelk");
  EXPECT_EQ(seen.text, Qt16(GetParam().text));
  EXPECT_EQ(seen.icon, GetParam().icon);
  EXPECT_EQ(seen.buttons, QMessageBox::Ok);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, MessageBoxTest,
    ::testing::Values(
        BoxCase{"EmptyPattern", [](WindowTest& test, App&) { static_cast<MessageBoxTest&>(test).Key(Qt::Key_F4); },
                EmptyPatternText, QMessageBox::Information},
        BoxCase{"OutOfRange",
                [](WindowTest& test, App& app) {
                  // An origin of -2^40 lies far outside 32-bit cell coordinates, even when divided
                  // by 16 pixels a cell, so a click there has no valid cell.
                  app.viewport().originX = -(int64_t(1) << 40);
                  static_cast<MessageBoxTest&>(test).Click(QPoint(5, 5));
                },
                OutOfRangeText, QMessageBox::Warning}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelk::testing
