/*
 * Checks the Qt side of the platform layer: the run timer and clock, the back buffer's memory
 * layout, the window title, the field texts and the busy pointer. The timer and clock tests need
 * only an application object and a QtPlatform of their own, so they call EnsureApplication()
 * themselves. The others use the platform object inside a shown main window, where painting and
 * focus take part.
 */
#include <QApplication>
#include <QCursor>
#include <QTest>

#include "shell/qt/cell_area.h"
#include "shell/qt/digit_field.h"
#include "tests/qt/qt_test_support.h"

namespace zelk::testing {
namespace {

TEST(QtPlatformTest, RunTimerKeepsToTheWindowsLimits) {
  EnsureApplication();
  QtPlatform platform;
  // Intervals are held between 10 and 0x7FFFFFFF: 9 is raised to 10, 250 passes unchanged, and
  // 0xFFFFFFFF, which does not fit the timer's int, is cut to the top value.
  struct Case {
    uint32_t asked;
    int armed;
  } cases[] = {{0, 10}, {9, 10}, {10, 10}, {250, 250}, {0x7FFFFFFFu, 0x7FFFFFFF}, {0xFFFFFFFFu, 0x7FFFFFFF}};
  for (const Case& c : cases) {
    // The timer is still armed from the previous case, so this also checks that arming again
    // replaces the interval.
    platform.ArmRunTimer(c.asked);
    EXPECT_TRUE(platform.RunTimer().isActive()) << c.asked;
    EXPECT_EQ(platform.RunTimer().interval(), c.armed) << c.asked;
    EXPECT_FALSE(platform.RunTimer().isSingleShot());
  }
  platform.KillRunTimer();
  EXPECT_FALSE(platform.RunTimer().isActive());
  platform.KillRunTimer();  // killing a timer that is not armed does no harm
}

TEST(QtPlatformTest, RunClockCountsMillisecondsFromTheStart) {
  EnsureApplication();
  QtPlatform platform;
  const int32_t start = platform.RunClock();
  EXPECT_GE(start, 0);
  EXPECT_LT(start, WaitBoundMs);
  QTest::qWait(30);
  const int32_t later = platform.RunClock();
  // Allows 5 ms less than the wait asked for, as timers and clock may round differently.
  EXPECT_GE(later - start, 25);
  EXPECT_LT(later - start, WaitBoundMs);
}

using QtPortTest = WindowTest;

TEST_F(QtPortTest, BackBufferHasTheWindowsByteLayout) {
  Click(QPoint(20, 5));
  Frame();
  const QImage& buffer = window().platform().BackBuffer();
  EXPECT_EQ(buffer.format(), QImage::Format_RGB32);
  EXPECT_EQ(buffer.size(), cells().size() + QSize(1, 1));
  // The rows follow each other without padding: a width of 801 gives 3204 bytes.
  EXPECT_EQ(buffer.bytesPerLine(), buffer.width() * 4);
  // The viewport draws straight into the image's memory, so the pointers must stay equal.
  EXPECT_EQ(app().viewport().pixels, buffer.constBits());
  auto bytes = [&](int x, int y) {
    // Format_RGB32 keeps a pixel as a 32-bit value, which on a little-endian machine lies in
    // memory as blue, green, red and an unused byte.
    const uchar* p = buffer.constScanLine(y) + x * 4;
    return std::vector<int>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(bytes(5, 5), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ(bytes(15, 5), (std::vector<int>{222, 222, 222}));
  EXPECT_EQ(bytes(20, 5), (std::vector<int>{0, 0, 0}));
  // The panel is drawn into the same buffer, black text on its white box.
  int dark = 0;
  // The buffer is one pixel wider than the cell area, so width - 101 is the panel's left edge: 801
  // - 101 = 800 - 100.
  for (int y = 0; y < 20; ++y)
    for (int x = buffer.width() - 101; x < buffer.width(); ++x) dark += bytes(x, y)[0] < 100;
  EXPECT_GT(dark, 20);
}

TEST_F(QtPortTest, TitleShowsBracketedStarAsItIs) {
  // Qt treats [*] in a window title as the place of the modified mark and removes it, so a file
  // name containing it needs escaping.
  window().platform().SetWindowTitle(u"a[*]b.rle - Zelk v1.9.0.0");
  EXPECT_EQ(Title(), "a[*]b.rle - Zelk v1.9.0.0");
}

TEST_F(QtPortTest, FieldsReadAtMost255CharactersAndRefuseTypedNonDigits) {
  DigitField* slowdown = window().slowdownField();
  slowdown->setText(QString(300, QLatin1Char('7')));
  EXPECT_EQ(window().platform().GetFieldText(FieldId::Slowdown), std::u16string(255, u'7'));
  window().platform().SetFieldText(FieldId::Slowdown, u"12");
  QTest::mouseClick(slowdown, Qt::LeftButton);
  // The click may put the text cursor anywhere in 12; moving it to the end makes the digits
  // append.
  slowdown->end(false);
  QTest::keyClicks(slowdown, "3a.,-+ 4\t");
  EXPECT_EQ(slowdown->text(), "1234");
  EXPECT_TRUE(slowdown->hasFocus());  // Tab does not leave the field
  QTest::keyClick(slowdown, Qt::Key_Backspace);
  EXPECT_EQ(slowdown->text(), "123");
}

TEST_F(QtPortTest, BusyPointerIsRestoredAfterwards) {
  QtPlatform& platform = window().platform();
  platform.SetBusyCursor(true);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  // Qt stacks override cursors, but setting busy twice must be undone by one reset, so the
  // platform may push only one.
  platform.SetBusyCursor(true);
  platform.SetBusyCursor(false);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  platform.SetBusyCursor(false);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(QtPortTest, FieldsStartAtThePanelColumnAndTheFirstPaintPlacesThem) {
  // A window of its own, because the fixture's window has already been through its first events.
  MainWindow fresh;
  fresh.resize(800, 600);
  fresh.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&fresh, WaitBoundMs));
  fresh.Start();
  const int x = fresh.cellArea()->width() - 100;
  EXPECT_EQ(fresh.slowdownField()->geometry(), QRect(x, 230, 100, 14));
  EXPECT_EQ(fresh.stepField()->geometry(), QRect(x, 230, 100, 14));
  // grab() paints the cell area at once, and that paint moves the fields from row 230 to their
  // rows in the panel.
  fresh.cellArea()->grab();
  EXPECT_EQ(fresh.slowdownField()->geometry(), QRect(x, 465, 100, 14));
  EXPECT_EQ(fresh.stepField()->geometry(), QRect(x, 505, 100, 14));
  EXPECT_EQ(fresh.slowdownField()->text(), "0000");
  EXPECT_EQ(fresh.stepField()->text(), "1");
}

}  // namespace
}  // namespace zelk::testing
