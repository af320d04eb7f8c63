#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

#include "shell/qt/main_window.h"

namespace zelk::testing {

// How long a test waits for what must happen: only a real hang misses it, however loaded the
// machine is. Every wait polls and ends as soon as its condition holds.
constexpr int WaitBoundMs = 30000;

// A QApplication on Qt's offscreen platform, made once for the whole process.
void EnsureApplication();

// Answers the modal widgets that open, one step per widget, from a polling timer:
// a step sees the active modal widget and returns false to wait for another one.
// The step's answer runs after the poll has returned, so that a nested box opened
// by that answer is polled too. Past the deadline every modal widget is rejected.
class ModalScript : public QObject {
 public:
  using Step = std::function<bool(QWidget* modal)>;
  explicit ModalScript(QList<Step> steps, int deadlineMs = WaitBoundMs);
  ~ModalScript() override;

  bool finished() const { return next_ >= steps_.size(); }
  bool timedOut() const { return timedOut_; }

 private:
  void Poll();

  QList<Step> steps_;
  qsizetype next_ = 0;
  QWidget* lastHandled_ = nullptr;
  QTimer poll_;
  QTimer deadline_;
  bool timedOut_ = false;
};

struct SeenBox {
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QString yesText;
};

// A step that answers a message box with the given button and records what it showed.
ModalScript::Step Answer(QMessageBox::StandardButton button, SeenBox* seen = nullptr);
// Clicks a widget later, outside the current event handler.
void ClickLater(QWidget* widget);

// The main window on the offscreen screen, shown, started and active.
class WindowTest : public ::testing::Test {
 protected:
  explicit WindowTest(int32_t maxRecords = MaxRecords);
  ~WindowTest() override;

  MainWindow& window() { return *window_; }
  App& app() { return window_->app(); }
  CellArea& cells() { return *window_->cellArea(); }

  // The cell area as it is painted now, fields included.
  QImage Frame();
  void Click(QPoint at, Qt::MouseButton button = Qt::LeftButton);
  void Press(QPoint at, Qt::MouseButton button);
  void MoveTo(QPoint at, Qt::MouseButtons held);
  void Release(QPoint at, Qt::MouseButton button);
  void Wheel(QPoint at, int delta);
  void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
  QString Title() const;

 private:
  std::unique_ptr<MainWindow> window_;
};

// Qt's grey value of a pixel; the frame's pixels are grey or white or black.
int Grey(const QImage& image, int x, int y);
bool IsBlack(const QImage& image, int x, int y);

// Receives the pages the about box asks the desktop to open.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  UrlCatcher();
  ~UrlCatcher() override;
  QList<QUrl> urls;
 public slots:
  void Open(const QUrl& url) { urls << url; }
};

}  // namespace zelk::testing
