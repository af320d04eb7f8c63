#pragma once

#include <windows.h>

#include <string>

#include "shell/port.h"

namespace zelk {

// The port over Win32 and GDI. One instance for the whole run; it learns the
// window handles as they are created and keeps the panel font until the end.
class Win32Platform final : public Platform {
 public:
  explicit Win32Platform(HINSTANCE instance);
  ~Win32Platform() override;
  Win32Platform(const Win32Platform&) = delete;
  Win32Platform& operator=(const Win32Platform&) = delete;

  HINSTANCE Instance() const { return instance_; }
  HWND MainWindow() const { return mainWindow_; }
  void SetMainWindow(HWND window) { mainWindow_ = window; }
  void SetFields(HWND slowdownField, HWND stepField);

  ClientRect GetClientRect() override;
  void InvalidateClient() override;
  void FocusMainWindow() override;
  void SetWindowTitle(std::u16string_view title) override;
  void DestroyWindows() override;
  void PostQuit(int exitCode) override;
  char16_t PathSeparator() const override { return u'\\'; }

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
  HWND Field(FieldId field) const { return field == FieldId::Slowdown ? slowdownField_ : stepField_; }
  bool RunFileDialog(FileDialogRequest& request, bool save);
  void SelectIntoMemoryContext(HBITMAP bitmap);

  HINSTANCE instance_;
  HWND mainWindow_ = nullptr;
  HWND slowdownField_ = nullptr;
  HWND stepField_ = nullptr;
  HFONT panelFont_ = nullptr;
  DWORD startTick_;
  wchar_t fieldText_[256] = {};

  PAINTSTRUCT paint_ = {};
  HDC paintContext_ = nullptr;
  HDC memoryContext_ = nullptr;
  HGDIOBJ keptObject_ = nullptr;  // what the memory context held before the back buffer
  bool bufferSelected_ = false;
  HBITMAP backBuffer_ = nullptr;
  HCURSOR cursorBeforeBusy_ = nullptr;
};

// The text of a memory block in the CF_UNICODETEXT or CF_TEXT format, to its first zero and
// never past the block's end; the clipboard and drops hand text over this way.
std::u16string TextOfMemory(HGLOBAL memory, UINT format);

// The about box's dialog procedure (dialog 103).
INT_PTR CALLBACK AboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace zelk
