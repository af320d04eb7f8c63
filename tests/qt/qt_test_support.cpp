/*
 * Provides the shared base of the Qt tests: one offscreen application, a fixture that owns a
 * started main window, synthetic input, frame capture and scripted answers to modal boxes. Mouse
 * and wheel events are sent directly to the cell area, while keys go to the focus widget. A modal
 * box runs its own event loop inside the call that opened it, so ModalScript works from timers,
 * which that loop keeps serving. A script therefore has to exist before the key or click that
 * opens the box.
 */
#include "tests/qt/qt_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>

#include "shell/qt/cell_area.h"
#include "shell/qt/translations.h"

namespace zelk::testing {

void EnsureApplication() {
  if (QApplication::instance()) return;
  // The tests drive Qt's offscreen platform whatever display the caller has.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // QApplication keeps references to argc and argv, so both must live as long as it does.
  static int argc = 1;
  static char name[] = "qt_tests";
  static char* argv[] = {name, nullptr};
  auto* application = new QApplication(argc, argv);
  // Tests close and destroy windows repeatedly, and closing the last one would otherwise ask the
  // application to quit.
  QApplication::setQuitOnLastWindowClosed(false);
  InstallRussianTranslations(*application);
}

ModalScript::ModalScript(QList<Step> steps, int deadlineMs) : steps_(std::move(steps)) {
  poll_.setInterval(5);
  QObject::connect(&poll_, &QTimer::timeout, this, [this] { Poll(); });
  poll_.start();
  deadline_.setSingleShot(true);
  QObject::connect(&deadline_, &QTimer::timeout, this, [this] {
    timedOut_ = true;
    poll_.stop();
    // Never hang: whatever is still open is closed, again and again if need be.
    auto* closer = new QTimer(this);
    QObject::connect(closer, &QTimer::timeout, [] {
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    closer->start(10);
  });
  deadline_.start(deadlineMs);
}

ModalScript::~ModalScript() {
  poll_.stop();
  deadline_.stop();
}

void ModalScript::Poll() {
  if (finished()) {
    poll_.stop();
    return;
  }
  QWidget* modal = QApplication::activeModalWidget();
  // A box stays active until its queued click arrives, and lastHandled_ keeps the next step from
  // being spent on it. Two steps in a row therefore need two different widgets.
  if (!modal || modal == lastHandled_ || !modal->isVisible()) return;
  if (steps_[next_](modal)) {
    lastHandled_ = modal;
    ++next_;
  }
}

// The step returns false for a widget that is no message box or lacks the button, and stays
// pending for the next poll. The seen pointer is kept in the step, so its target must outlive the
// script.
ModalScript::Step Answer(QMessageBox::StandardButton button, SeenBox* seen) {
  return [button, seen](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box) return false;
    if (seen) {
      seen->caption = box->windowTitle();
      seen->text = box->text();
      seen->icon = box->icon();
      seen->buttons = box->standardButtons();
      if (QAbstractButton* yes = box->button(QMessageBox::Yes)) seen->yesText = yes->text();
    }
    QAbstractButton* answer = box->button(button);
    if (!answer) return false;
    // Qt does not fire a timer again while its timeout is being handled. Clicking here could open
    // another box inside this poll, and that box would never be polled.
    ClickLater(answer);
    return true;
  };
}

void ClickLater(QWidget* widget) {
  // Becomes null if the widget is destroyed before the click runs; a widget that is not a button
  // is ignored.
  QPointer<QWidget> target(widget);
  QTimer::singleShot(0, [target] {
    if (auto* button = qobject_cast<QAbstractButton*>(target.data())) button->click();
  });
}

WindowTest::WindowTest(int32_t maxRecords) {
  // Must come first, as no QWidget may be created before the application.
  EnsureApplication();
  window_ = std::make_unique<MainWindow>(maxRecords);
  window_->resize(800, 600);
  window_->show();
  window_->Start();
  window_->activateWindow();
  // An EXPECT, because a fatal gtest assertion cannot be used in a constructor.
  EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get(), WaitBoundMs));
  QCoreApplication::processEvents();
}

WindowTest::~WindowTest() {
  while (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  window_.reset();
}

QImage WindowTest::Frame() {
  // The window as the screen shows it, after the paints asked for: a paint that moves the
  // fields asks for one more, of the places they left.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  // The grab is taken from the whole window, so the cell area's offset within it is needed to cut
  // out the right part.
  const QPoint at = cells().mapTo(&window(), QPoint(0, 0));
  return window()
      .screen()
      ->grabWindow(window().winId(), at.x(), at.y(), cells().width(), cells().height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

void WindowTest::Click(QPoint at, Qt::MouseButton button) {
  Press(at, button);
  Release(at, button);
}

void WindowTest::Press(QPoint at, Qt::MouseButton button) {
  // Qt lists the pressed button among those held during a press, but no longer during its release,
  // hence NoButton there.
  QMouseEvent event(QEvent::MouseButtonPress, at, cells().mapToGlobal(at), button, button, Qt::NoModifier);
  QApplication::sendEvent(&cells(), &event);
}

void WindowTest::MoveTo(QPoint at, Qt::MouseButtons held) {
  // No button causes a move; those held go in the second button argument.
  QMouseEvent event(QEvent::MouseMove, at, cells().mapToGlobal(at), Qt::NoButton, held, Qt::NoModifier);
  QApplication::sendEvent(&cells(), &event);
}

void WindowTest::Release(QPoint at, Qt::MouseButton button) {
  QMouseEvent event(QEvent::MouseButtonRelease, at, cells().mapToGlobal(at), button, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&cells(), &event);
}

void WindowTest::Wheel(QPoint at, int delta) {
  // The delta is an angle in eighths of a degree, so 120 is one 15 degree notch of a common wheel.
  QWheelEvent event(at, cells().mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(&cells(), &event);
}

void WindowTest::Key(int key, Qt::KeyboardModifiers modifiers) {
  // The offscreen platform has no window manager to activate the owner again after a modal
  // box, and it leaves a closed popup menu active.
  const QWidget* active = QApplication::activeWindow();
  const bool closedPopup = active && active->windowType() == Qt::Popup && !QApplication::activePopupWidget();
  if ((!active || !active->isVisible() || closedPopup) && !QApplication::activeModalWidget()) {
    window().activateWindow();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &window(); }, WaitBoundMs));
  }
  QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window();
  QTest::keyClick(target, Qt::Key(key), modifiers);
}

// Reads the native window's title, which is what Qt made of the text after handling its [*]
// placeholder.
QString WindowTest::Title() const { return window_->windowHandle()->title(); }

int Grey(const QImage& image, int x, int y) { return qGray(image.pixel(x, y)); }

// The mask drops the alpha byte, which is 0xFF in an RGB32 image, so black reads as 0xFF000000.
bool IsBlack(const QImage& image, int x, int y) { return (image.pixel(x, y) & 0xFFFFFF) == 0; }

UrlCatcher::UrlCatcher() {
  // Qt calls the slot by its name, so Open has to remain a slot under exactly this name.
  QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "Open");
  QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "Open");
}

UrlCatcher::~UrlCatcher() {
  // Without this, Qt would keep sending pages to a destroyed object.
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

}  // namespace zelk::testing
