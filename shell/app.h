#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shell/port.h"
#include "universe/universe.h"
#include "view/viewport.h"

namespace zelk {

// Messages of the main window, as the front ends report them. Positions and
// deltas are packed into wParam and lParam the way the Windows messages pack them.
enum class WindowMessage {
  Destroy, Size, Paint, Close, EraseBackground, Command, Timer,
  MouseMove, LButtonDown, LButtonUp, RButtonDown, RButtonUp, MouseWheel, MouseLeave,
  Other
};

// The whole program behind the port: engine, view, run control, commands, mouse,
// paint and panel. One instance, owned by the front end.
class App {
 public:
  explicit App(Platform& platform, int32_t maxRecords = MaxRecords);

  // After the main window was shown: its text read back becomes BaseTitle.
  void Start(std::u16string baseTitle);

  // The main window's dispatch: nullopt means the platform's default processing.
  std::optional<intptr_t> Dispatch(WindowMessage message, uintptr_t wParam, intptr_t lParam);

  Universe& universe() { return universe_; }
  Viewport& viewport() { return viewport_; }

 private:
  Platform& platform_;
  Universe universe_;
  Viewport viewport_;
};

}  // namespace zelk
