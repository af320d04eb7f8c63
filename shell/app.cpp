/*
 * Takes window messages to the operations of the application and keeps running out of memory from
 * ending it. Dispatch, OpenNamedFile and DropText are the guarded entries; Dispatch goes on
 * through Route, which passes menu commands to Command. An empty result means the message was not
 * handled here. Closing takes two steps: Close asks and destroys the windows, and the Destroy
 * message then releases the state and posts the quit.
 */
#include "shell/app.h"

#include <new>
#include <utility>

#include "shell/resource_ids.h"
#include "shell/ui_texts.h"

namespace zelk {

namespace {
// 4 MiB, held from construction on so that it can be given up when memory runs out.
constexpr std::size_t MemoryReserveBytes = std::size_t{4} << 20;
}

App::App(Platform& platform, int32_t maxRecords)
    : platform_(platform), universe_(maxRecords), memoryReserve_(new char[MemoryReserveBytes]) {
  // The handler captures this, so the object must stay at its address as long as universe_ may
  // call it.
  universe_.overflowHandler = [this] { OnOverflow(); };
}

void App::Start(std::u16string baseTitle) { BaseTitle = std::move(baseTitle); }

std::optional<intptr_t> App::Dispatch(WindowMessage message, uintptr_t wParam, intptr_t lParam) {
  // The operations that may run out of memory stop on a whole state and say so themselves; this
  // catches whatever else does, since an exception must not leave the window procedure.
  std::optional<intptr_t> result;
  // When the guard reports failure the answer is 0, not an empty result, so the message still
  // counts as handled.
  if (!CatchOutOfMemory([&] { result = Route(message, wParam, lParam); })) return 0;
  return result;
}

void App::OpenNamedFile(std::u16string_view path) {
  CatchOutOfMemory([&] { LoadNamedFile(path); });
}

void App::DropText(std::u16string_view text) {
  CatchOutOfMemory([&] { PasteDropped(text); });
}

std::optional<intptr_t> App::Route(WindowMessage message, uintptr_t wParam, intptr_t lParam) {
  // Low half x, high half y: 0x0014000A gives x = 10 and y = 20.
  const uint32_t packed = uint32_t(lParam);
  const int64_t x = packed & 0xFFFF;
  const int64_t y = (packed >> 16) & 0xFFFF;
  switch (message) {
    case WindowMessage::Destroy: Destroy(); return 0;
    case WindowMessage::Size: Size(); return 0;
    case WindowMessage::Paint: Paint(); return 0;
    case WindowMessage::Close: Close(); return 0;
    // Nonzero tells the system that the background is already erased, so it does not fill it
    // before painting.
    case WindowMessage::EraseBackground: return 1;
    case WindowMessage::Command:
      if (!Command(int(wParam & 0xFFFF))) return std::nullopt;
      return 0;
    case WindowMessage::Timer: OnRunTick(); return 0;
    case WindowMessage::MouseMove: MouseMove(x, y); return 0;
    case WindowMessage::LButtonDown: LButtonDown(x, y, (wParam & MouseKeyShift) != 0); return 0;
    case WindowMessage::LButtonUp: LButtonUp(); return 0;
    case WindowMessage::RButtonDown: RButtonDown(x, y); return 0;
    case WindowMessage::RButtonUp: RButtonUp(); return 0;
    case WindowMessage::MouseWheel: {
      // The wheel reports a screen position, both halves signed.
      int32_t screenX = int16_t(packed & 0xFFFF);
      int32_t screenY = int16_t((packed >> 16) & 0xFFFF);
      // Converts both coordinates in place, so MouseWheel gets client positions like the other
      // mouse handlers.
      platform_.ScreenToClient(screenX, screenY);
      // The wheel's turn is the signed high half of wParam: 0xFF88 there means -120.
      MouseWheel(int16_t((uint32_t(wParam) >> 16) & 0xFFFF), screenX, screenY);
      return 0;
    }
    case WindowMessage::MouseLeave: MouseLeave(); return 0;
    case WindowMessage::KeyDown:
      if (!KeyDown(uint32_t(wParam), lParam)) return std::nullopt;
      return 0;
    case WindowMessage::Other: break;
  }
  return std::nullopt;
}

bool App::Command(int command) {
  switch (command) {
    case IDM_ABOUT: platform_.ShowAboutBox(); return true;
    case IDM_EXIT: Close(); return true;
    case IDM_START: StartRun(); return true;
    case IDM_STOP: StopRun(); return true;
    case IDM_NEW: NewPattern(); return true;
    case IDM_OPEN: OpenPattern(); return true;
    case IDM_SAVE: SavePattern(); return true;
    case IDM_ORIGIN: MoveToOrigin(); return true;
    case IDM_SHOW_AREA: ShowArea(); return true;
    case IDM_PANEL: TogglePanel(); return true;
    case IDM_AUTOSCALE: ToggleAutoscale(); return true;
    case IDM_AREA_BY_LIVING: ToggleAreaByLiving(); return true;
    default: return false;
  }
}

// Shared by the Close message and IDM_EXIT, so both ask first. Route answers 0 even after a "no",
// which keeps default handling from destroying the window anyway.
void App::Close() {
  if (ConfirmExit()) platform_.DestroyWindows();
}

bool App::ConfirmExit() {
  return platform_.ShowMessage(MessageOwner::ActiveWindow, MessageCaption, ExitQuestionText, MessageIcon::Question,
                               MessageButtons::YesNo);
}

void App::Destroy() {
  universe_.Clear();
  platform_.DeleteBackBuffer();
  // Cleared together with the back buffer, so that no pointer to its pixels outlives it.
  viewport_.pixels = nullptr;
  viewport_.needsFullRedraw = true;
  platform_.PostQuit(0);
}

}  // namespace zelk

namespace zelk {

// Whatever ran out of memory has stopped on a whole state: the run stops, a stroke ends.
void App::OnOutOfMemory() {
  HaltRun();
  mouse_.drawing = false;
}

void App::ShowOutOfMemory() {
  // A message box dispatches messages while it is open, so another failure can arrive here before
  // the first box is closed; it must not open a second one.
  if (memoryBoxOpen_) return;
  memoryBoxOpen_ = true;
  // Freed before the box opens, to leave room for showing it.
  memoryReserve_.reset();
  platform_.ShowMessage(MessageOwner::MainWindow, MessageCaption, OutOfMemoryText, MessageIcon::Error,
                        MessageButtons::Ok);
  // The nothrow form leaves the reserve null if memory is still short, instead of throwing out of
  // the failure handling; the next call then has nothing to free but tries to refill it again.
  memoryReserve_.reset(new (std::nothrow) char[MemoryReserveBytes]);
  memoryBoxOpen_ = false;
}

}  // namespace zelk
