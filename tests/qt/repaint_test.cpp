#include <QPaintEvent>
#include <QTest>

#include "shell/qt/cell_area.h"
#include "shell/qt/digit_field.h"
#include "tests/qt/qt_test_support.h"

namespace zelk::testing {
namespace {

class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

class RepaintTest : public WindowTest {
 protected:
  // The paints of the cell area while the window is left alone for three seconds,
  // after the paints that were already asked for have been made.
  int IdlePaints() {
    Frame();
    QTest::qWait(200);
    PaintCounter counter(&cells());
    QTest::qWait(3000);
    return counter.paints;
  }
};

TEST_F(RepaintTest, AWaitingWindowDoesNotPaint) {
  EXPECT_LE(IdlePaints(), 2) << "nothing loaded, the panel shown";

  Key(Qt::Key_F2);
  EXPECT_LE(IdlePaints(), 2) << "the panel hidden";
  Key(Qt::Key_F2);

  // Every paint of this mode rebuilds the whole frame.
  Click(QPoint(23, 23));
  Key(Qt::Key_F8);
  ASSERT_TRUE(app().viewport().areaByLiving);
  EXPECT_LE(IdlePaints(), 2) << "area by living";

  // The text cursor of a field blinks in the field alone.
  QTest::mouseClick(window().stepField(), Qt::LeftButton);
  ASSERT_TRUE(window().stepField()->hasFocus());
  EXPECT_LE(IdlePaints(), 2) << "a field with the focus";
}

TEST_F(RepaintTest, ARunPaintsOncePerTick) {
  for (int cx = 1; cx <= 3; ++cx) Click(QPoint(cx * 16 + 7, 2 * 16 + 7));
  window().slowdownField()->setText(QStringLiteral("50"));
  Frame();
  int ticks = 0;
  QObject::connect(&window().platform().RunTimer(), &QTimer::timeout, &cells(), [&] { ++ticks; });
  PaintCounter counter(&cells());
  Key(Qt::Key_F5);
  QTest::qWait(1500);
  Key(Qt::Key_F6);
  const int paints = counter.paints;
  EXPECT_GE(ticks, 3);
  // A paint may gather two ticks; the start and the stop add one each.
  EXPECT_LE(paints, ticks + 2) << ticks << " ticks";
  EXPECT_GE(paints, ticks / 2) << ticks << " ticks";
}

}  // namespace
}  // namespace zelk::testing
