#include "shell/qt/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDropEvent>
#include <QKeyEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>

#include <algorithm>

#include "shell/qt/about_box.h"
#include "shell/qt/cell_area.h"
#include "shell/qt/digit_field.h"
#include "shell/resource_ids.h"
#include "shell/ui_texts.h"

namespace zelk {
namespace {

QString Text(std::u16string_view text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size()));
}

// Where the fields are made: at the panel's column, 230 pixels down, one on the other.
constexpr int FieldStartY = 230;
constexpr int FieldWidth = 100;
constexpr int FieldHeight = 14;
// The accelerator flag in the high word of a command's wParam.
constexpr uintptr_t FromAccelerator = uintptr_t(1) << 16;

// The first local file of a drag; empty when it brings none.
QString FirstLocalFile(const QMimeData* data) {
  if (!data || !data->hasUrls()) return {};
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) return url.toLocalFile();
  }
  return {};
}

// Text that is not a list of addresses: a dragged link is no pattern.
bool HasPlainText(const QMimeData* data) { return data && data->hasText() && !data->hasUrls(); }

bool Droppable(const QMimeData* data) { return !FirstLocalFile(data).isEmpty() || HasPlainText(data); }

}  // namespace

MainWindow::MainWindow(int32_t maxRecords) : app_(platform_, maxRecords) {
  setWindowTitle(Text(AppTitle));
  cellArea_ = new CellArea(app_, platform_, this);
  setCentralWidget(cellArea_);
  platform_.SetHost(this);
  platform_.SetMainWindow(this);
  platform_.SetCellArea(cellArea_);
  QObject::connect(&platform_.RunTimer(), &QTimer::timeout, cellArea_,
                   [this] { app_.Dispatch(WindowMessage::Timer, RUN_TIMER_ID, 0); });
  BuildMenu();
  BuildAccelerators();
  setAcceptDrops(true);
  cellArea_->setFocus(Qt::OtherFocusReason);

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect available = screen->availableGeometry();
    // Wide enough for the whole menu bar where the screen allows: Qt does not wrap it into rows.
    const int width = std::max(available.width() * 3 / 4, menuBar()->sizeHint().width());
    resize(std::min(width, available.width()), available.height() * 3 / 4);
  }
}

MainWindow::~MainWindow() {
  platform_.KillRunTimer();
  cellArea_->Detach();
  // The children go before the core they report to.
  delete cellArea_;
}

void MainWindow::BuildMenu() {
  QMenuBar* bar = menuBar();
  bar->setNativeMenuBar(false);
  for (const MenuBarEntry& entry : MainMenu) {
    if (entry.items.empty()) {
      QAction* action = bar->addAction(Text(entry.text));
      const int command = entry.command;
      QObject::connect(action, &QAction::triggered, this, [this, command] { SendCommand(command, false); });
      continue;
    }
    QMenu* popup = bar->addMenu(Text(entry.text));
    // Escape leaves the bar holding the keyboard, where the F-keys do nothing.
    QObject::connect(popup, &QMenu::aboutToHide, this, [this] {
      QTimer::singleShot(0, this, [this] { FocusCellsAfterMenu(); });
    });
    for (const MenuItem& item : entry.items) {
      QAction* action = popup->addAction(Text(item.text));
      const int command = item.command;
      QObject::connect(action, &QAction::triggered, this, [this, command] { SendCommand(command, false); });
    }
  }
}

// The accelerators belong to the cell area: while a field has the focus they do nothing.
void MainWindow::BuildAccelerators() {
  for (const Accelerator& accelerator : Accelerators) {
    auto* action = new QAction(cellArea_);
    QList<QKeySequence> keys{QKeySequence::fromString(Text(accelerator.keys), QKeySequence::PortableText)};
    // A character entry matches the character however it is typed, Shift included.
    if (!accelerator.virtualKey && accelerator.alt) {
      keys << QKeySequence(QKeyCombination(Qt::AltModifier | Qt::ShiftModifier, Qt::Key(accelerator.key)));
    }
    action->setShortcuts(keys);
    action->setShortcutContext(Qt::WidgetShortcut);
    const int command = accelerator.command;
    QObject::connect(action, &QAction::triggered, this, [this, command] { SendCommand(command, true); });
    cellArea_->addAction(action);
  }
}

// A menu closed with Escape leaves the bar holding the keys; once no popup is open the cell
// area has them again. A command chosen from a menu takes care of the focus itself.
void MainWindow::FocusCellsAfterMenu() {
  if (destroyed_ || QApplication::activePopupWidget() || QApplication::activeModalWidget()) return;
  if (!menuBar()->hasFocus()) return;
  // A second Escape is what takes the bar out of its keyboard mode; only then does a click
  // on it open its menus again.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(menuBar(), &escape);
  cellArea_->setFocus(Qt::OtherFocusReason);
}

void MainWindow::SendCommand(int command, bool fromAccelerator) {
  if (destroyed_) return;
  app_.Dispatch(WindowMessage::Command, uintptr_t(uint16_t(command)) | (fromAccelerator ? FromAccelerator : 0), 0);
}

void MainWindow::Start() {
  app_.Start(windowTitle().toStdU16String());
  const int x = cellArea_->width() - FieldWidth;
  auto focusCells = [this] { platform_.FocusMainWindow(); };
  slowdownField_ = new DigitField(Text(SlowdownFieldInitialText), focusCells, cellArea_);
  stepField_ = new DigitField(Text(StepFieldInitialText), focusCells, cellArea_);
  for (DigitField* field : {slowdownField_, stepField_}) {
    field->setGeometry(x, FieldStartY, FieldWidth, FieldHeight);
    cellArea_->WatchField(field);
    field->show();
  }
  platform_.SetFields(slowdownField_, stepField_);
}

void MainWindow::OpenNamedFile(const QString& path) {
  if (destroyed_) return;
  app_.OpenNamedFile(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toStdU16String());
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (Droppable(event->mimeData())) event->acceptProposedAction();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
  if (Droppable(event->mimeData())) event->acceptProposedAction();
}

// Opened after the drop has ended, as the Windows drop message comes: the source is not
// kept waiting while a box about the file is open.
void MainWindow::dropEvent(QDropEvent* event) {
  const QString path = FirstLocalFile(event->mimeData());
  if (path.isEmpty()) {
    // Text without a local file (from a browser, an editor) is pasted.
    if (!HasPlainText(event->mimeData())) return;
    event->acceptProposedAction();
    const std::u16string text = event->mimeData()->text().toStdU16String();
    QTimer::singleShot(0, this, [this, text] {
      if (!destroyed_) app_.DropText(text);
    });
    return;
  }
  event->acceptProposedAction();
  QTimer::singleShot(0, this, [this, path] { OpenNamedFile(path); });
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (destroyed_) {
    event->accept();
    return;
  }
  // Only the core's answer closes the window: DestroyWindows does it.
  event->ignore();
  app_.Dispatch(WindowMessage::Close, 0, 0);
}

// As on Windows, a window that becomes active gives the focus to its client area.
void MainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && !destroyed_) {
    cellArea_->setFocus(Qt::ActiveWindowFocusReason);
  }
}

void MainWindow::DestroyWindows() {
  if (destroyed_) return;
  delete slowdownField_;
  slowdownField_ = nullptr;
  delete stepField_;
  stepField_ = nullptr;
  destroyed_ = true;
  app_.Dispatch(WindowMessage::Destroy, 0, 0);
  cellArea_->Detach();
  hide();
}

void MainWindow::ShowAboutBox() {
  AboutBox box(this);
  // Dialog 103 sits at the top-left of the owner's client area, not centred.
  box.move(cellArea_->mapToGlobal(QPoint(0, 0)));
  box.exec();
}

}  // namespace zelk
