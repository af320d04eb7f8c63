#pragma once

#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include "shell/port.h"

namespace zelk {

// What the port asks of the window it serves: the parts that only the window can do.
class QtWindowHost {
 public:
  virtual ~QtWindowHost() = default;
  virtual void DestroyWindows() = 0;
  virtual void ShowAboutBox() = 0;
};

// The port over Qt Widgets. The back buffer is a 32-bit image with the same byte
// layout as the Windows one: blue, green, red, unused, rows top to bottom.
class QtPlatform final : public Platform {
 public:
  QtPlatform();
  ~QtPlatform() override;
  QtPlatform(const QtPlatform&) = delete;
  QtPlatform& operator=(const QtPlatform&) = delete;

  void SetHost(QtWindowHost* host) { host_ = host; }
  void SetMainWindow(QMainWindow* window) { mainWindow_ = window; }
  void SetCellArea(QWidget* cellArea) { cellArea_ = cellArea; }
  void SetFields(QLineEdit* slowdownField, QLineEdit* stepField);
  // Connects the run timer's ticks to whoever dispatches them.
  QTimer& RunTimer() { return runTimer_; }
  // Armed by TrackMouseLeave, spent by the next leave (as a leave request on Windows is).
  bool TakeMouseLeaveRequest();
  const QFont& PanelFont() const { return panelFont_; }
  const QImage& BackBuffer() const { return backBuffer_; }
  int exitCode() const { return exitCode_; }
  bool quitPosted() const { return quitPosted_; }

  ClientRect GetClientRect() override;
  void InvalidateClient() override;
  void FocusMainWindow() override;
  void SetWindowTitle(std::u16string_view title) override;
  void DestroyWindows() override;
  void PostQuit(int exitCode) override;
  char16_t PathSeparator() const override { return u'/'; }

  void ArmRunTimer(uint32_t intervalMs) override;
  void KillRunTimer() override;
  int32_t RunClock() override;

  std::u16string GetFieldText(FieldId field) override;
  void SetFieldText(FieldId field, std::u16string_view text) override;
  void MoveField(FieldId field, int32_t x, int32_t y, int32_t width, int32_t height) override;

  bool ShowMessage(MessageOwner owner, std::u16string_view caption, std::u16string_view text,
                   MessageIcon icon, MessageButtons buttons) override;
  bool RunOpenDialog(FileDialogRequest& request) override;
  bool RunSaveDialog(FileDialogRequest& request) override;
  void ShowAboutBox() override;
  void SetBusyCursor(bool busy) override;

  std::u16string ReadClipboardText() override;
  bool WriteClipboardText(std::u16string_view text) override;

  void TrackMouseLeave() override;
  void ScreenToClient(int32_t& x, int32_t& y) override;

  bool BeginPaint() override;
  uint8_t* CreateBackBuffer(int32_t width, int32_t height) override;
  bool SelectBackBuffer() override;
  void FillWhite(int32_t x, int32_t y, int32_t width, int32_t height) override;
  void DrawPanelText(int32_t x, int32_t y, std::u16string_view text) override;
  void CopyFrameToWindow(int32_t width, int32_t height) override;
  void EndPaint() override;
  void DeleteBackBuffer() override;

 private:
  QLineEdit* Field(FieldId field) const;
  bool RunFileDialog(FileDialogRequest& request, bool save);
  void EndBufferPainter();
  void ReactivateMainWindow();

  QtWindowHost* host_ = nullptr;
  QPointer<QMainWindow> mainWindow_;
  QPointer<QWidget> cellArea_;
  QPointer<QLineEdit> slowdownField_;
  QPointer<QLineEdit> stepField_;
  QElapsedTimer clock_;
  QTimer runTimer_;
  QFont panelFont_;
  bool leaveRequested_ = false;
  bool busy_ = false;
  bool quitPosted_ = false;
  int exitCode_ = 0;

  QPainter windowPainter_;
  QPainter bufferPainter_;
  bool bufferSelected_ = false;
  QImage backBuffer_;
};

}  // namespace zelk
