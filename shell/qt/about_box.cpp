#include "shell/qt/about_box.h"

#include <QDesktopServices>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

#include "shell/ui_texts.h"

namespace zelk {
namespace {

QString Text(std::u16string_view text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size()));
}

// Dialog units as Windows derives them from the dialog's font: a quarter of the
// average letter width across, an eighth of the line height down.
class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    baseX_ = (letters / 26 + 1) / 2;
    baseY_ = metrics.height();
  }
  QRect Rect(int x, int y, int width, int height) const {
    return QRect(x * baseX_ / 4, y * baseY_ / 8, width * baseX_ / 4, height * baseY_ / 8);
  }

 private:
  int baseX_ = 6;
  int baseY_ = 13;
};

}  // namespace

AboutBox::AboutBox(QWidget* owner) : QDialog(owner) {
  setWindowTitle(Text(AboutCaption));
  setModal(true);
  const DialogUnits units(font());
  setFixedSize(units.Rect(0, 0, 300, 100).size());

  auto addLine = [&](std::u16string_view text, int y) {
    auto* label = new QLabel(Text(text), this);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setGeometry(units.Rect(0, y, 300, 8));
  };
  addLine(AboutVersionLine, 14);
  addLine(AboutBuildLine, 26);
  addLine(AboutNoticeLine, 38);

  const QString address = Text(WebPageAddress);
  webPageButton_ = new QPushButton(Text(WebPageButtonPrefix) + QStringLiteral(" (") + address + QLatin1Char(')'), this);
  webPageButton_->setGeometry(units.Rect(0, 50, 300, 14));
  // A page that cannot be opened is ignored; the box stays open either way.
  connect(webPageButton_, &QPushButton::clicked, this, [address] { QDesktopServices::openUrl(QUrl(address)); });

  okButton_ = new QPushButton(Text(AboutOkText), this);
  okButton_->setGeometry(units.Rect(120, 80, 60, 14));
  okButton_->setDefault(true);
  connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);

  setTabOrder(webPageButton_, okButton_);
  webPageButton_->setFocus(Qt::OtherFocusReason);
}

}  // namespace zelk
