/*
 * Drives the main window with key presses and checks the application state, the text fields and
 * the painted frame that result. Presses go through Key(), which sends them to the widget that has
 * the focus, so a test that clicks into a field has to leave it with Return or Enter before the
 * function keys act again. State is read through app() right after the key, while pixels come from
 * Frame(), which lets pending paints run first. A run started with F5 is ended with F6 in the same
 * test.
 */
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "shell/qt/about_box.h"
#include "shell/qt/cell_area.h"
#include "shell/qt/digit_field.h"
#include "shell/ui_texts.h"
#include "tests/qt/qt_test_support.h"

namespace zelk::testing {
namespace {

using KeyboardTest = WindowTest;

// Cells repeat every 16 pixels and 7 is the middle of the 15 pixels a cell fills, so cell (2, 1)
// gives pixel (39, 23). This holds at the starting scale with the origin at 0.
QPoint CellCentre(int cx, int cy) { return QPoint(cx * 16 + 7, cy * 16 + 7); }

class RunTest : public WindowTest {
 protected:
  // Sets cells (1, 2), (2, 2) and (3, 2), a flat row that turns about (2, 2) with period 2.
  void DrawBlinker() {
    for (int cx = 1; cx <= 3; ++cx) Click(CellCentre(cx, 2));
  }
};

TEST_F(RunTest, F5RunsTheAutomatonAndF6StopsIt) {
  DrawBlinker();
  Key(Qt::Key_F5);
  EXPECT_TRUE(app().runState().running);
  EXPECT_TRUE(QTest::qWaitFor([&] { return app().universe().generation >= 3; }, WaitBoundMs));
  // The blinker stands upright on odd generations.
  Key(Qt::Key_F6);
  EXPECT_FALSE(app().runState().running);
  // The count is taken after F6, and the 100 ms wait gives a timer that is still armed time to
  // raise it.
  const uint64_t stopped = app().universe().generation;
  QTest::qWait(100);
  EXPECT_EQ(app().universe().generation, stopped);
  EXPECT_EQ(app().universe().population, 3);
  // Cell (2, 1) lives only in the upright phase and cell (1, 2) only in the flat one, so the
  // checks hold whatever generation the run stopped at: at 3 the first is black, at 4 the second.
  EXPECT_EQ(app().universe().IsAlive(2, 1), stopped % 2 == 1);
  const QImage frame = Frame();
  EXPECT_EQ(IsBlack(frame, CellCentre(2, 1).x(), CellCentre(2, 1).y()), stopped % 2 == 1);
  EXPECT_EQ(IsBlack(frame, CellCentre(1, 2).x(), CellCentre(1, 2).y()), stopped % 2 == 0);
}

TEST_F(KeyboardTest, F2HidesAndShowsThePanelAndItsFields) {
  // A cell under the panel's box, drawn while the box is hidden.
  Key(Qt::Key_F2);
  // The panel has to be hidden for this click, because while shown it takes clicks without editing
  // cells.
  Click(QPoint(cells().width() - 50, 300));
  Key(Qt::Key_F2);
  const int panelX = cells().width() - 100;
  auto darkInPanel = [&](const QImage& frame) {
    int dark = 0;
    // The count stops above row 505, where the step field begins.
    for (int y = 0; y < 505; ++y)
      for (int x = panelX; x < cells().width(); ++x) dark += Grey(frame, x, y) < 128;
    return dark;
  };
  const QImage shown = Frame();
  EXPECT_GT(darkInPanel(shown), 300);
  EXPECT_EQ(window().slowdownField()->geometry(), QRect(panelX, 465, 100, 14));
  EXPECT_EQ(window().stepField()->geometry(), QRect(panelX, 505, 100, 14));

  Key(Qt::Key_F2);
  EXPECT_FALSE(app().viewport().panelShown);
  const QImage hidden = Frame();
  // At 100 by 14 pixels, a field placed at (-100, -100) lies wholly outside the cell area.
  EXPECT_EQ(window().slowdownField()->geometry(), QRect(-100, -100, 100, 14));
  EXPECT_EQ(window().stepField()->geometry(), QRect(-100, -100, 100, 14));
  // Only the cell drawn under the box is dark now.
  EXPECT_TRUE(IsBlack(hidden, cells().width() - 50, 300));
  // One cell fills at most 15 * 15 = 225 pixels, so the bound of 256 leaves no room for remains of
  // the panel's text.
  EXPECT_LT(darkInPanel(hidden), 16 * 16);

  Key(Qt::Key_F2);
  Frame();
  EXPECT_EQ(window().stepField()->geometry(), QRect(panelX, 505, 100, 14));
}

TEST_F(RunTest, KeysAreIgnoredWhileAFieldHasTheFocusAndWorkAgainAfterEnter) {
  DrawBlinker();
  DigitField* step = window().stepField();
  QSignalSpy entered(step, &QLineEdit::returnPressed);
  QTest::mouseClick(step, Qt::LeftButton);
  ASSERT_TRUE(step->hasFocus());
  step->selectAll();
  // The selected text is replaced by the first accepted digit; x, the minus and the space are
  // dropped, which leaves 27.
  QTest::keyClicks(step, "2x-7 ");
  EXPECT_EQ(step->text(), "27");

  const QString title = Title();
  // The focus is still in the field, so each of these goes to it and none may start a run, hide
  // the panel or open a box.
  for (int key : {int(Qt::Key_F5), int(Qt::Key_F2), int(Qt::Key_F1)}) Key(key);
  Key(Qt::Key_N, Qt::ControlModifier);
  EXPECT_FALSE(app().runState().running);
  EXPECT_TRUE(app().viewport().panelShown);
  EXPECT_EQ(Title(), title);
  EXPECT_EQ(app().universe().population, 3);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  Key(Qt::Key_Return);
  EXPECT_FALSE(step->hasFocus());
  EXPECT_TRUE(cells().hasFocus());
  // The field gives up the focus without emitting returnPressed, so code connected to that signal
  // would not run.
  EXPECT_EQ(entered.count(), 0);
  EXPECT_EQ(step->text(), "27");

  Key(Qt::Key_F5);
  EXPECT_TRUE(app().runState().running);
  // The 27 typed earlier takes effect with this start.
  EXPECT_EQ(app().generationsPerTick(), 27);
  Key(Qt::Key_F6);
}

TEST_F(RunTest, PastedTextReachesTheFieldAsItIs) {
  DrawBlinker();
  DigitField* step = window().stepField();
  QTest::mouseClick(step, Qt::LeftButton);
  step->selectAll();
  QApplication::clipboard()->setText(QStringLiteral("-5"));
  // The digit filter applies to typed characters but not to the clipboard, so the minus sign
  // survives.
  QTest::keyClick(step, Qt::Key_V, Qt::ControlModifier);
  ASSERT_EQ(step->text(), "-5");
  QTest::keyClick(step, Qt::Key_Enter);
  Key(Qt::Key_F5);
  EXPECT_EQ(app().generationsPerTick(), -5);
  QTest::qWait(50);
  // A negative count computes nothing, like 0.
  EXPECT_EQ(app().universe().generation, 0u);
  Key(Qt::Key_F6);
}

TEST_F(KeyboardTest, TheAboutBoxOpensWithF1AndAltQuestionMark) {
  UrlCatcher catcher;
  // F1 is pressed in the first round, the question mark with Alt in the second and with Alt and
  // Shift in the third.
  for (Qt::KeyboardModifiers alt : {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::AltModifier),
                                    Qt::KeyboardModifiers(Qt::AltModifier | Qt::ShiftModifier)}) {
    SCOPED_TRACE(int(alt));
    QStringList texts;
    QString caption;
    bool pageButtonHadFocus = false;
    ModalScript script({[&](QWidget* modal) {
      auto* box = dynamic_cast<AboutBox*>(modal);
      if (!box) return false;
      caption = box->windowTitle();
      for (QLabel* label : box->findChildren<QLabel*>()) texts << label->text();
      texts << box->webPageButton()->text() << box->okButton()->text();
      pageButtonHadFocus = box->webPageButton()->hasFocus();
      // The clicks are queued so that the step returns first. The inner call is queued after the
      // page button's click, and with box as context neither call runs once the box is destroyed.
      QTimer::singleShot(0, box, [box] {
        box->webPageButton()->click();  // opens the page and leaves the box open
        QTimer::singleShot(0, box, [box] { if (box->isVisible()) box->okButton()->click(); });
      });
      return true;
    }});
    if (alt == Qt::NoModifier) {
      Key(Qt::Key_F1);
    } else {
      Key(Qt::Key_Question, alt);
    }
    EXPECT_TRUE(script.finished());
    EXPECT_EQ(caption, QStringLiteral("О программе Zelk"));
    const QString page = QString::fromStdU16String(std::u16string(WebPageAddress));
    EXPECT_EQ(texts, (QStringList{"Zelk v1.9.0.0", sizeof(void*) == 8 ? "(x64_Release)" : "(x32_Release)", QString::fromStdU16String(std::u16string(AboutNoticeLine)),
                                  QStringLiteral("О Программе (") + page + ")", QStringLiteral("ОК")}));
    EXPECT_TRUE(pageButtonHadFocus);
    // An assertion that ends the test, since last() must not be called on an empty list.
    ASSERT_FALSE(catcher.urls.isEmpty());
    EXPECT_EQ(catcher.urls.last(), QUrl(page));
  }
  // The catcher outlives the loop, so one page per round adds up to three.
  EXPECT_EQ(catcher.urls.size(), 3);
}

}  // namespace
}  // namespace zelk::testing
