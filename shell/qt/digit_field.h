#pragma once

#include <QLineEdit>

#include <functional>

namespace zelk {

// One of the two numeric fields of the panel: typed characters other than digits
// are refused (a pasted text may hold anything), and Enter hands the keyboard
// focus back instead of reaching the field.
class DigitField final : public QLineEdit {
 public:
  DigitField(const QString& text, std::function<void()> onEnter, QWidget* parent);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  bool focusNextPrevChild(bool) override { return false; }

 private:
  std::function<void()> onEnter_;
};

}  // namespace zelk
