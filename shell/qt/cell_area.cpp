#include "shell/qt/cell_area.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>

#include "shell/app.h"
#include "shell/qt/key_mapping.h"
#include "shell/qt/qt_platform.h"

namespace zelk {
namespace {

// The key-state flags of the Windows mouse messages.
constexpr uintptr_t KeyLeftButton = 0x0001;
constexpr uintptr_t KeyRightButton = 0x0002;
constexpr uintptr_t KeyShift = 0x0004;
constexpr uintptr_t KeyControl = 0x0008;
constexpr uintptr_t KeyMiddleButton = 0x0010;
constexpr uintptr_t SizeRestored = 0;

intptr_t PackPoint(int x, int y) {
  return intptr_t(uint32_t(uint16_t(int16_t(x))) | (uint32_t(uint16_t(int16_t(y))) << 16));
}

int16_t Clamp16(int value) { return int16_t(std::clamp(value, -32768, 32767)); }

}  // namespace

CellArea::CellArea(App& app, QtPlatform& platform, QWidget* parent)
    : QWidget(parent), app_(app), platform_(platform) {
  // Named so that Qt's painting log tells its paints from the other widgets'.
  setObjectName(QStringLiteral("cells"));
  // The core paints every pixel from its own frame: nothing to erase first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setMouseTracking(true);
  // Focus comes only from the core (a left click, a command, Enter in a field).
  setFocusPolicy(Qt::NoFocus);
}

void CellArea::WatchField(QWidget* field) { field->installEventFilter(this); }

// Keys reach the core here, before QWidget::event would take Tab for moving the focus. Only
// the cell area's own: a key that a focused field leaves unused must not act on the cells.
bool CellArea::event(QEvent* event) {
  if (event->type() == QEvent::KeyPress && attached_ && hasFocus()) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (const std::optional<uint32_t> virtualKey = VirtualKeyOf(*key)) {
      if (app_.Dispatch(WindowMessage::KeyDown, *virtualKey, KeyModifiersOf(key->modifiers()))) {
        key->accept();
        return true;
      }
    }
  }
  return QWidget::event(event);
}

void CellArea::paintEvent(QPaintEvent*) {
  if (attached_) app_.Dispatch(WindowMessage::Paint, 0, 0);
}

void CellArea::resizeEvent(QResizeEvent* event) {
  if (attached_) {
    app_.Dispatch(WindowMessage::Size, SizeRestored, PackPoint(event->size().width(), event->size().height()));
  }
  // Windows redraws the whole window on every size change.
  update();
}

uintptr_t CellArea::KeyState(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) const {
  uintptr_t state = 0;
  if (buttons & Qt::LeftButton) state |= KeyLeftButton;
  if (buttons & Qt::RightButton) state |= KeyRightButton;
  if (buttons & Qt::MiddleButton) state |= KeyMiddleButton;
  if (modifiers & Qt::ShiftModifier) state |= KeyShift;
  if (modifiers & Qt::ControlModifier) state |= KeyControl;
  return state;
}

// Qt keeps sending a pressed button's moves after the pointer has left the widget;
// Windows, with no capture, reports the leave instead.
bool CellArea::InClientArea(const QPoint& position) const {
  if (!rect().contains(position)) return false;
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->isVisible() && child->geometry().contains(position)) return false;
  }
  return true;
}

void CellArea::MouseLeft() {
  pointerOutside_ = true;
  if (attached_ && platform_.TakeMouseLeaveRequest()) app_.Dispatch(WindowMessage::MouseLeave, 0, 0);
}

void CellArea::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (!attached_ || !InClientArea(at)) return;
  const uintptr_t keys = KeyState(event->buttons(), event->modifiers());
  if (event->button() == Qt::LeftButton) {
    app_.Dispatch(WindowMessage::LButtonDown, keys, PackPoint(at.x(), at.y()));
  } else if (event->button() == Qt::RightButton) {
    app_.Dispatch(WindowMessage::RButtonDown, keys, PackPoint(at.x(), at.y()));
  }
}

void CellArea::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (!attached_ || !InClientArea(at)) return;
  const uintptr_t keys = KeyState(event->buttons(), event->modifiers());
  if (event->button() == Qt::LeftButton) {
    app_.Dispatch(WindowMessage::LButtonUp, keys, PackPoint(at.x(), at.y()));
  } else if (event->button() == Qt::RightButton) {
    app_.Dispatch(WindowMessage::RButtonUp, keys, PackPoint(at.x(), at.y()));
  }
}

void CellArea::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (!InClientArea(at)) {
    if (!pointerOutside_) MouseLeft();
    return;
  }
  pointerOutside_ = false;
  if (attached_) {
    app_.Dispatch(WindowMessage::MouseMove, KeyState(event->buttons(), event->modifiers()),
                  PackPoint(at.x(), at.y()));
  }
}

void CellArea::wheelEvent(QWheelEvent* event) {
  event->accept();
  const int delta = event->angleDelta().y();
  if (!attached_ || delta == 0) return;
  // The wheel message carries the screen position; the core maps it back.
  const QPoint screen = event->globalPosition().toPoint();
  const uintptr_t wParam = (uintptr_t(uint16_t(Clamp16(delta))) << 16) |
                           KeyState(event->buttons(), event->modifiers());
  app_.Dispatch(WindowMessage::MouseWheel, wParam, PackPoint(Clamp16(screen.x()), Clamp16(screen.y())));
}

void CellArea::leaveEvent(QEvent*) { MouseLeft(); }

bool CellArea::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Enter) MouseLeft();
  return QWidget::eventFilter(watched, event);
}

}  // namespace zelk
