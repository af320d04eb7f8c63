#pragma once

#include <QWidget>

#include <cstdint>

namespace zelk {

class App;
class QtPlatform;

// The client area of the main window: it hands paint, size, mouse and timer events
// to the core, packed as the Windows messages pack them.
class CellArea final : public QWidget {
 public:
  CellArea(App& app, QtPlatform& platform, QWidget* parent);

  // After the window was destroyed nothing more reaches the core.
  void Detach() { attached_ = false; }
  // The two fields are not client area: the pointer over them has left it.
  void WatchField(QWidget* field);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool InClientArea(const QPoint& position) const;
  void MouseLeft();
  uintptr_t KeyState(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) const;

  App& app_;
  QtPlatform& platform_;
  bool attached_ = true;
  bool pointerOutside_ = false;
};

}  // namespace zelk
