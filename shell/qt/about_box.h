#pragma once

#include <QDialog>

class QPushButton;

namespace zelk {

// Dialog 103, "О программе Zelk": three lines of text, the button that opens the
// program's web page and OK. Laid out in dialog units of its own font.
class AboutBox final : public QDialog {
 public:
  explicit AboutBox(QWidget* owner);

  QPushButton* webPageButton() const { return webPageButton_; }
  QPushButton* okButton() const { return okButton_; }

 private:
  QPushButton* webPageButton_ = nullptr;
  QPushButton* okButton_ = nullptr;
};

}  // namespace zelk
