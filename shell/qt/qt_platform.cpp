#include "shell/qt/qt_platform.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QThread>

#include <algorithm>
#include <vector>


namespace zelk {
namespace {

// The Windows timer raises shorter intervals to this and lowers longer ones to the maximum.
constexpr uint32_t TimerMinimumMs = 10;
constexpr uint32_t TimerMaximumMs = 0x7FFFFFFF;
constexpr int PanelFontEm = 12;
constexpr int FieldCellHeight = 14;

QString Text(std::u16string_view text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size()));
}

std::u16string Utf16(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size()));
}

// The largest pixel size whose line (ascent and descent) fits the height of a field.
QFont FitCellHeight(QFont font, int cellHeight) {
  for (int pixels = cellHeight; pixels > 4; --pixels) {
    font.setPixelSize(pixels);
    if (QFontMetrics(font).height() <= cellHeight) break;
  }
  return font;
}

// "Segoe UI" with a 16-pixel cell has a 12-pixel em; the fallbacks are the nearest
// in width, so that the texts keep to their columns.
QFont MakePanelFont() {
  QFont font;
  font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                    QStringLiteral("Nimbus Sans"), QStringLiteral("DejaVu Sans")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(PanelFontEm);
  font.setWeight(QFont::Thin);
  return font;
}

QMessageBox::Icon BoxIcon(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Error: return QMessageBox::Critical;
    case MessageIcon::Warning: return QMessageBox::Warning;
    case MessageIcon::Information: return QMessageBox::Information;
    case MessageIcon::Question: return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

struct NameFilter {
  QString display;
  QString patterns;  // as Qt reads them: separated by spaces, "*" for every file
};

// The Windows filter is pairs of display text and patterns ("*.a;*.b"), each ending in a zero.
std::vector<NameFilter> ParseFilter(std::u16string_view filter) {
  std::vector<QString> parts;
  std::size_t start = 0;
  while (start < filter.size()) {
    const std::size_t end = std::min(filter.find(u'\0', start), filter.size());
    if (end == start) break;
    parts.push_back(Text(filter.substr(start, end - start)));
    start = end + 1;
  }
  std::vector<NameFilter> filters;
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    // On Windows "*.*" also matches names without a dot.
    for (QString& pattern : patterns) {
      if (pattern == QLatin1String("*.*")) pattern = QStringLiteral("*");
    }
    filters.push_back({parts[i], patterns.join(QLatin1Char(' '))});
  }
  return filters;
}

std::u16string_view PathIn(const FileDialogRequest& request) {
  std::size_t length = 0;
  while (length < request.capacity && request.path[length] != 0) ++length;
  return {request.path, length};
}

}  // namespace

QtPlatform::QtPlatform() : panelFont_(MakePanelFont()) {
  clock_.start();
  runTimer_.setTimerType(Qt::PreciseTimer);
}

QtPlatform::~QtPlatform() {
  EndPaint();
  if (busy_) QApplication::restoreOverrideCursor();
}

void QtPlatform::SetFields(QLineEdit* slowdownField, QLineEdit* stepField) {
  slowdownField_ = slowdownField;
  stepField_ = stepField;
  const QFont fieldFont = FitCellHeight(QApplication::font(), FieldCellHeight);
  for (QLineEdit* field : {slowdownField, stepField}) {
    if (field) field->setFont(fieldFont);
  }
}

QLineEdit* QtPlatform::Field(FieldId field) const {
  return field == FieldId::Slowdown ? slowdownField_.data() : stepField_.data();
}

bool QtPlatform::TakeMouseLeaveRequest() {
  const bool requested = leaveRequested_;
  leaveRequested_ = false;
  return requested;
}

ClientRect QtPlatform::GetClientRect() {
  if (!cellArea_) return {};
  return {0, 0, cellArea_->width(), cellArea_->height()};
}

void QtPlatform::InvalidateClient() {
  if (cellArea_) cellArea_->update();
}

void QtPlatform::FocusMainWindow() {
  if (cellArea_) cellArea_->setFocus(Qt::OtherFocusReason);
}

void QtPlatform::SetWindowTitle(std::u16string_view title) {
  if (!mainWindow_) return;
  // Qt reads "[*]" in a title as the modified mark; doubled it stands for itself.
  QString text = Text(title);
  text.replace(QLatin1String("[*]"), QLatin1String("[*][*]"));
  mainWindow_->setWindowTitle(text);
}

void QtPlatform::DestroyWindows() {
  KillRunTimer();
  if (host_) host_->DestroyWindows();
}

void QtPlatform::PostQuit(int exitCode) {
  exitCode_ = exitCode;
  quitPosted_ = true;
  // Qt's exit would also end every event loop started later; with none running, the
  // entry point sees quitPosted() instead.
  if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(exitCode);
}

void QtPlatform::ArmRunTimer(uint32_t intervalMs) {
  const uint32_t interval = std::clamp(intervalMs, TimerMinimumMs, TimerMaximumMs);
  runTimer_.start(int(interval));
}

void QtPlatform::KillRunTimer() { runTimer_.stop(); }

int32_t QtPlatform::RunClock() { return int32_t(uint32_t(uint64_t(clock_.elapsed()))); }

std::u16string QtPlatform::GetFieldText(FieldId field) {
  QLineEdit* edit = Field(field);
  if (!edit) return {};
  // Read through a buffer of 256 characters, the terminator included.
  return Utf16(edit->text().left(255));
}

void QtPlatform::SetFieldText(FieldId field, std::u16string_view text) {
  if (QLineEdit* edit = Field(field)) edit->setText(Text(text));
}

// Every paint places the fields; a field repainted where it already stood would have the
// cells beneath it painted again, and that paint would place it again. A moved field repaints
// itself, and one that stays is repainted with the cells around it.
void QtPlatform::MoveField(FieldId field, int32_t x, int32_t y, int32_t width, int32_t height) {
  QLineEdit* edit = Field(field);
  const QRect place(x, y, width, height);
  if (edit && edit->geometry() != place) edit->setGeometry(place);
}

bool QtPlatform::ShowMessage(MessageOwner owner, std::u16string_view caption, std::u16string_view text,
                             MessageIcon icon, MessageButtons buttons) {
  QWidget* parent = mainWindow_.data();
  QWidget* active = QApplication::activeWindow();
  // A menu closing as its Exit item is chosen is no owner.
  if (owner == MessageOwner::ActiveWindow && active && active->windowType() != Qt::Popup) parent = active;
  QMessageBox box(BoxIcon(icon), Text(caption), Text(text),
                  buttons == MessageButtons::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(buttons == MessageButtons::YesNo ? QMessageBox::Yes : QMessageBox::Ok);
  const int answer = box.exec();
  ReactivateMainWindow();
  return answer == QMessageBox::Yes || answer == QMessageBox::Ok;
}

bool QtPlatform::RunFileDialog(FileDialogRequest& request, bool save) {
  if (!request.path || request.capacity == 0) return false;
  QFileDialog dialog(mainWindow_.data());
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  if (save) {
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !(request.flags & DialogFlagOverwritePrompt));
  } else {
    dialog.setFileMode(request.flags & DialogFlagFileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  }

  const std::vector<NameFilter> filters = ParseFilter(request.filter);
  QStringList qtFilters;
  for (const NameFilter& filter : filters) {
    qtFilters << filter.display + QStringLiteral(" (") + filter.patterns + QLatin1Char(')');
  }
  if (!qtFilters.isEmpty()) {
    dialog.setNameFilters(qtFilters);
    // Show the texts as given; Qt filters by the patterns added above.
    if (auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
      for (int i = 0; i < types->count() && i < int(filters.size()); ++i) types->setItemText(i, filters[i].display);
    }
  }
  dialog.setDefaultSuffix(Text(request.defaultExtension));

  const std::u16string_view start = PathIn(request);
  if (!start.empty()) dialog.selectFile(Text(start));

  const int result = dialog.exec();
  ReactivateMainWindow();
  if (result != QDialog::Accepted) return false;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return false;
  const std::u16string path = Utf16(QDir::toNativeSeparators(chosen.front()));
  // A path that does not fit the buffer fails the dialog and leaves the buffer as it was.
  if (path.empty() || path.size() >= request.capacity) return false;
  std::copy(path.begin(), path.end(), request.path);
  request.path[path.size()] = 0;
  return true;
}

bool QtPlatform::RunOpenDialog(FileDialogRequest& request) { return RunFileDialog(request, false); }

bool QtPlatform::RunSaveDialog(FileDialogRequest& request) { return RunFileDialog(request, true); }

void QtPlatform::ShowAboutBox() {
  if (!host_) return;
  host_->ShowAboutBox();
  ReactivateMainWindow();
}

// Windows activates the owner when its modal box goes; without a window manager
// nothing else would, and the accelerators would be dead until a click.
void QtPlatform::ReactivateMainWindow() {
  if (mainWindow_ && mainWindow_->isVisible() && !QApplication::activeWindow()) mainWindow_->activateWindow();
}

void QtPlatform::SetBusyCursor(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  if (busy) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

std::u16string QtPlatform::ReadClipboardText() { return Utf16(QGuiApplication::clipboard()->text()); }

bool QtPlatform::WriteClipboardText(std::u16string_view text) {
  QGuiApplication::clipboard()->setText(Text(text));
  return true;
}

void QtPlatform::TrackMouseLeave() { leaveRequested_ = true; }

void QtPlatform::ScreenToClient(int32_t& x, int32_t& y) {
  if (!cellArea_) return;
  const QPoint client = cellArea_->mapFromGlobal(QPoint(x, y));
  x = client.x();
  y = client.y();
}

bool QtPlatform::BeginPaint() {
  EndPaint();
  if (!cellArea_) return false;
  return windowPainter_.begin(cellArea_.data());
}

uint8_t* QtPlatform::CreateBackBuffer(int32_t width, int32_t height) {
  DeleteBackBuffer();
  if (!windowPainter_.isActive() || width <= 0 || height <= 0) return nullptr;
  // A size Qt cannot allocate gives a null image rather than an exception.
  backBuffer_ = QImage(width, height, QImage::Format_RGB32);
  if (backBuffer_.isNull() || backBuffer_.bytesPerLine() != qsizetype(width) * 4) {
    backBuffer_ = QImage();
    return nullptr;
  }
  bufferSelected_ = true;
  return backBuffer_.bits();
}

bool QtPlatform::SelectBackBuffer() {
  bufferSelected_ = windowPainter_.isActive() && !backBuffer_.isNull();
  return bufferSelected_;
}

void QtPlatform::FillWhite(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!bufferSelected_) return;
  const QRect area = QRect(x, y, width, height).intersected(backBuffer_.rect());
  if (area.isEmpty()) return;
  for (int row = area.top(); row <= area.bottom(); ++row) {
    auto* line = reinterpret_cast<uint32_t*>(backBuffer_.scanLine(row));
    std::fill(line + area.left(), line + area.left() + area.width(), 0xFFFFFFFFu);
  }
}

void QtPlatform::DrawPanelText(int32_t x, int32_t y, std::u16string_view text) {
  if (!bufferSelected_) return;
  if (!bufferPainter_.isActive()) {
    if (!bufferPainter_.begin(&backBuffer_)) return;
    bufferPainter_.setFont(panelFont_);
    bufferPainter_.setPen(Qt::black);
  }
  const QString line = Text(text);
  const QFontMetrics metrics(panelFont_);
  // Opaque text: its cell is filled white first, as with the default background mode on Windows.
  bufferPainter_.fillRect(QRect(x, y, metrics.horizontalAdvance(line), metrics.height()), Qt::white);
  bufferPainter_.drawText(QPoint(x, y + metrics.ascent()), line);
}

void QtPlatform::CopyFrameToWindow(int32_t width, int32_t height) {
  EndBufferPainter();
  if (!bufferSelected_ || !windowPainter_.isActive()) return;
  windowPainter_.drawImage(QPoint(0, 0), backBuffer_, QRect(0, 0, width, height));
}

void QtPlatform::EndPaint() {
  EndBufferPainter();
  if (windowPainter_.isActive()) windowPainter_.end();
  bufferSelected_ = false;
}

void QtPlatform::EndBufferPainter() {
  if (bufferPainter_.isActive()) bufferPainter_.end();
}

void QtPlatform::DeleteBackBuffer() {
  EndBufferPainter();
  bufferSelected_ = false;
  backBuffer_ = QImage();
}

}  // namespace zelk
