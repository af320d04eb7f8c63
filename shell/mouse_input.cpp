#include <algorithm>
#include <cstdlib>
#include <new>

#include "shell/app.h"
#include "shell/ui_texts.h"

namespace zelk {

void App::LButtonDown(int64_t x, int64_t y, bool shift) {
  if (paste_) {
    platform_.FocusMainWindow();
    mouse_.x = x;
    mouse_.y = y;
    PlacePaste(x, y);
    platform_.InvalidateClient();
    ShowPendingOverflow();
    return;
  }
  if (shift) {
    StartSelection(x, y);
    return;
  }
  platform_.FocusMainWindow();
  // The panel covers the cells under it: a click there would change what cannot be seen.
  if (OnShownPanel(x, y)) return;
  // Zoomed out, a pixel holds several cells: none of them can be picked.
  if (viewport_.scale < 1) return;
  if (viewport_.IsOutOfRange(x, y)) {
    WarnOutOfRange();
    return;
  }
  mouse_.x = x;
  mouse_.y = y;
  mouse_.drawing = true;
  const CellKey cell = viewport_.CellAtPixel(x, y);
  mouse_.drawErases = universe_.IsAlive(cell.x, cell.y);
  mouse_.lastEditedCell = cell;
  RecordChange();
  bool outOfMemory = false;
  try {
    universe_.EditCell(mouse_.drawErases, viewport_, cell.x, cell.y);
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
    OnOutOfMemory();
  }
  // Between the slices of a run: the rate measured on the old pattern no longer holds.
  slicer_.Forget();
  platform_.InvalidateClient();
  ShowPendingOverflow();
  if (outOfMemory) ShowOutOfMemory();
}

void App::MouseMove(int64_t x, int64_t y) {
  platform_.TrackMouseLeave();
  if (mouse_.panning) {
    viewport_.originX += x - mouse_.x;
    viewport_.originY += y - mouse_.y;
    mouse_.x = x;
    mouse_.y = y;
    viewport_.needsFullRedraw = true;
    platform_.InvalidateClient();
  } else if (mouse_.drawing) {
    ContinueStroke(x, y);
  } else if (selecting_) {
    ContinueSelection(x, y);
  } else {
    mouse_.x = x;
    mouse_.y = y;
    // While running, the next tick repaints anyway; a floating paste follows the pointer at once.
    if (!run_.running || paste_) platform_.InvalidateClient();
  }
}

void App::ContinueStroke(int64_t x, int64_t y) {
  if (viewport_.scale < 1) return;
  if (viewport_.IsOutOfRange(x, y)) {
    WarnOutOfRange();
    return;
  }
  const int64_t dx = x - mouse_.x;
  const int64_t dy = y - mouse_.y;
  // Samples less than a cell apart along the longer axis, so no cell on the way is skipped.
  const int64_t n = std::max(std::llabs(dx), std::llabs(dy)) / viewport_.scale + 1;
  const double sx = double(dx) / double(n);
  const double sy = double(dy) / double(n);
  const int64_t x0 = mouse_.x;
  const int64_t y0 = mouse_.y;
  for (int64_t i = 1; i <= n; ++i) {
    mouse_.x = int64_t(double(i) * sx + double(x0));
    mouse_.y = int64_t(double(i) * sy + double(y0));
    if (OnShownPanel(mouse_.x, mouse_.y)) continue;
    const CellKey cell = viewport_.CellAtPixel(mouse_.x, mouse_.y);
    if (cell == mouse_.lastEditedCell) continue;
    mouse_.lastEditedCell = cell;
    // At the limit a stroke skips cells without a word. A birth is refused whole, so the
    // limit can also stop one a few records short of it: that refusal is as silent, and
    // leaves a run to the next tick's own limit test.
    if (universe_.recordCount < universe_.RecordLimit()) {
      strokeEditing_ = true;
      try {
        universe_.EditCell(mouse_.drawErases, viewport_, cell.x, cell.y);
      } catch (const std::bad_alloc&) {
        // The cells drawn so far stay; the stroke ends here.
        strokeEditing_ = false;
        OnOutOfMemory();
        platform_.InvalidateClient();
        ShowOutOfMemory();
        return;
      }
      strokeEditing_ = false;
    }
  }
  mouse_.x = x;
  mouse_.y = y;
  slicer_.Forget();
  platform_.InvalidateClient();
}

void App::LButtonUp() {
  mouse_.drawing = false;
  selecting_ = false;
  RestartRateWindow();
}

void App::RButtonDown(int64_t x, int64_t y) {
  // A floating paste is cancelled by the right button, not panned under.
  if (paste_) {
    CancelPaste();
    return;
  }
  mouse_.x = x;
  mouse_.y = y;
  mouse_.panning = true;
}

void App::RButtonUp() {
  mouse_.panning = false;
  RestartRateWindow();
}

void App::MouseWheel(int32_t delta, int64_t clientX, int64_t clientY) {
  // Thresholds 120 and 0: the remainder stays within 0 .. 120 between messages.
  mouse_.wheelRemainder += delta;
  while (mouse_.wheelRemainder > 120) {
    viewport_.ZoomIn(clientX, clientY);
    viewport_.needsFullRedraw = true;
    platform_.InvalidateClient();
    mouse_.wheelRemainder -= 120;
  }
  while (mouse_.wheelRemainder < 0) {
    viewport_.ZoomOut(clientX, clientY);
    viewport_.needsFullRedraw = true;
    platform_.InvalidateClient();
    mouse_.wheelRemainder += 120;
  }
  RestartRateWindow();
}

void App::MouseLeave() {
  mouse_.drawing = false;
  selecting_ = false;
  mouse_.panning = false;
}

bool App::OnShownPanel(int64_t x, int64_t y) {
  if (!viewport_.panelShown) return false;
  const int64_t right = platform_.GetClientRect().right;
  return x >= right - PanelWidth && x < right && y >= 0 && y < PanelHeight;
}

void App::WarnOutOfRange() {
  platform_.ShowMessage(MessageOwner::MainWindow, MessageCaption, OutOfRangeText, MessageIcon::Warning,
                        MessageButtons::Ok);
}

}  // namespace zelk
