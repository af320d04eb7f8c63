#include "shell/qt/digit_field.h"

#include <QInputMethodEvent>
#include <QKeyEvent>

#include <utility>

namespace zelk {
namespace {

bool IsTypedNonDigit(const QString& text) {
  for (QChar c : text) {
    if (c.isPrint() && (c < QLatin1Char('0') || c > QLatin1Char('9'))) return true;
  }
  return false;
}

}  // namespace

DigitField::DigitField(const QString& text, std::function<void()> onEnter, QWidget* parent)
    : QLineEdit(text, parent), onEnter_(std::move(onEnter)) {
  setFrame(false);
  // The field fills its whole box: its own repaints (the blinking text cursor) need no
  // paint of the cells beneath.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // The fields are not in a tab order: Tab neither enters nor leaves them.
  setFocusPolicy(Qt::ClickFocus);
  // A file dropped on a field is dropped on the window.
  setAcceptDrops(false);
}

void DigitField::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    if (onEnter_) onEnter_();
    return;
  }
  if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
    event->accept();
    return;
  }
  const bool command = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  if (!command && IsTypedNonDigit(event->text())) {
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void DigitField::inputMethodEvent(QInputMethodEvent* event) {
  if (IsTypedNonDigit(event->commitString())) {
    event->accept();
    return;
  }
  QLineEdit::inputMethodEvent(event);
}

}  // namespace zelk
