#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "view/viewport.h"

namespace zelk {

enum class FieldId { Slowdown, Step };
enum class MessageIcon { Error, Warning, Information, Question };
enum class MessageButtons { Ok, YesNo };
// The exit question belongs to whichever window is active; every other box to the main window.
enum class MessageOwner { MainWindow, ActiveWindow };
// Open uses the current parameter block layout, Save the older, shorter one.
enum class FileDialogLayout { Current, Version400 };

// Flag values of the platform's open/save dialog parameter block.
constexpr uint32_t DialogFlagOverwritePrompt = 0x00000002;
constexpr uint32_t DialogFlagHideReadOnly = 0x00000004;
constexpr uint32_t DialogFlagFileMustExist = 0x00001000;
constexpr uint32_t DialogFlagExplorer = 0x00080000;

constexpr std::size_t PathCapacity = 260;

struct FileDialogRequest {
  FileDialogLayout layout = FileDialogLayout::Current;
  char16_t* path = nullptr;  // in: the path to start with; out: the chosen full path
  std::size_t capacity = PathCapacity;
  // Pairs of display text and pattern, each ending in a zero, the list ending in one more zero.
  std::u16string_view filter;
  std::u16string_view defaultExtension;
  uint32_t flags = 0;
};

// What the program needs of a platform. One implementation over Win32, one over Qt,
// and a recording fake in the tests.
class Platform {
 public:
  virtual ~Platform() = default;

  // Main window.
  virtual ClientRect GetClientRect() = 0;
  // The one repaint request: the whole client area, without erasing.
  virtual void InvalidateClient() = 0;
  virtual void FocusMainWindow() = 0;
  virtual void SetWindowTitle(std::u16string_view title) = 0;
  // Destroys SlowdownField, then StepField, then the main window.
  virtual void DestroyWindows() = 0;
  virtual void PostQuit(int exitCode) = 0;
  virtual char16_t PathSeparator() const = 0;

  // Run timer (RUN_TIMER_ID) and the millisecond clock counted from program start.
  virtual void ArmRunTimer(uint32_t intervalMs) = 0;
  virtual void KillRunTimer() = 0;
  virtual int32_t RunClock() = 0;

  // The two numeric fields.
  virtual std::u16string GetFieldText(FieldId field) = 0;  // at most 255 characters
  virtual void SetFieldText(FieldId field, std::u16string_view text) = 0;
  virtual void MoveField(FieldId field, int32_t x, int32_t y, int32_t width, int32_t height) = 0;

  // Modal boxes and dialogs. ShowMessage returns true for Yes (and for OK).
  virtual bool ShowMessage(MessageOwner owner, std::u16string_view caption, std::u16string_view text,
                           MessageIcon icon, MessageButtons buttons) = 0;
  virtual bool RunOpenDialog(FileDialogRequest& request) = 0;
  virtual bool RunSaveDialog(FileDialogRequest& request) = 0;
  virtual void ShowAboutBox() = 0;
  virtual void SetBusyCursor(bool busy) = 0;

  // The clipboard's text; empty when it holds none.
  virtual std::u16string ReadClipboardText() = 0;
  // False when the text could not be handed over (the clipboard held by another program, no memory).
  virtual bool WriteClipboardText(std::u16string_view text) = 0;

  // Mouse services.
  virtual void TrackMouseLeave() = 0;
  virtual void ScreenToClient(int32_t& x, int32_t& y) = 0;

  // Painting. BeginPaint returns false when no memory context could be made; the
  // drawing steps are then skipped, EndPaint still runs.
  virtual bool BeginPaint() = 0;
  // Deletes the previous back buffer, makes one of width x height, selects it and
  // returns its pixels (rows top to bottom, 4 bytes a pixel); null when it cannot be made.
  virtual uint8_t* CreateBackBuffer(int32_t width, int32_t height) = 0;
  // Selects the existing back buffer; false when there is none.
  virtual bool SelectBackBuffer() = 0;
  virtual void FillWhite(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
  virtual void DrawPanelText(int32_t x, int32_t y, std::u16string_view text) = 0;
  virtual void CopyFrameToWindow(int32_t width, int32_t height) = 0;
  virtual void EndPaint() = 0;
  virtual void DeleteBackBuffer() = 0;
};

}  // namespace zelk
