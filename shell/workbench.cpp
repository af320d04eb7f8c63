/*
 * Handles the editor's keys, undo history, single steps, floating paste and selection. KeyDown
 * turns each key into a call, and the edits of cells (clear, flip, turn, place a paste) all go
 * through ReplaceCells, which makes the whole change or puts the old cells back. CaptureState and
 * RestoreState are the two halves of undo, redo and the return to the start; those commands halt a
 * run before they touch the cells. A paste first floats in paste_ and changes the pattern only
 * when PlacePaste puts it down. DrawOverlay shows paste_ and selection_, so a change to either
 * asks for a repaint.
 */
#include <algorithm>
#include <new>
#include <string>

#include "patterns/rle.h"
#include "patterns/text_encoding.h"
#include "shell/app.h"
#include "shell/field_number.h"
#include "shell/ui_texts.h"
#include "shell/virtual_keys.h"

namespace zelk {
namespace {

// Adds modulo 2^32, so a cell pushed over the edge of the plane comes back at the other side
// without signed overflow: x 2147483647 moved by 1 gives -2147483648.
CellKey Shifted(CellKey base, int64_t dx, int64_t dy) {
  return CellKey{int32_t(uint32_t(base.x) + uint32_t(dx)), int32_t(uint32_t(base.y) + uint32_t(dy))};
}

// The writer's text is ASCII.
std::u16string Widen(std::string_view bytes) { return std::u16string(bytes.begin(), bytes.end()); }

// The corners may come in any order and both belong to the rectangle: (7, 2) and (3, 9) give x 3
// to 7 and y 2 to 9.
CellRect RectOf(CellKey a, CellKey b) {
  return CellRect{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

// Floor of a / 2 for a signed a.
int64_t HalfDown(int64_t a) { return a >= 0 ? a / 2 : -((-a + 1) / 2); }

}  // namespace

// Returns whether the key was taken. With Ctrl held, a key not listed is refused before the plain
// keys are looked at, so Ctrl+Space makes no step.
bool App::KeyDown(uint32_t virtualKey, intptr_t modifiers) {
  const bool shift = (modifiers & KeyModShift) != 0;
  if ((modifiers & KeyModControl) != 0) {
    switch (virtualKey) {
      // Ctrl+Z goes back and Ctrl+Shift+Z forward, the same as Ctrl+Y.
      case VkZ: TravelHistory(!shift); return true;
      case VkY: TravelHistory(false); return true;
      case VkR: BackToStart(); return true;
      case VkV: Paste(platform_.ReadClipboardText()); return true;
      case VkA: SelectAll(); return true;
      case VkC: CopySelection(); return true;
      case VkX: CutSelection(); return true;
      default: return false;
    }
  }
  switch (virtualKey) {
    case VkSpace: StepOnce(); return true;
    case VkTab: StepField(); return true;
    case VkEscape:
      // One press drops one thing: the floating paste first, the selection at the next press.
      if (paste_) {
        CancelPaste();
      } else if (selection_) {
        selection_.reset();
        selecting_ = false;
        platform_.InvalidateClient();
      }
      return true;
    // Delete clears the cells inside the selection, Shift+Delete those outside it.
    case VkDelete: ClearCells(!shift); return true;
    case VkX: FlipSelection(true); return true;
    case VkY: FlipSelection(false); return true;
    case VkOemPeriod:
      if (!shift) return false;
      RotateSelection(true);
      return true;
    case VkOemComma:
      if (!shift) return false;
      RotateSelection(false);
      return true;
    case VkOemPlus:
    case VkAdd: ZoomFromKeys(true); return true;
    case VkOemMinus:
    case VkSubtract: ZoomFromKeys(false); return true;
    case VkLeft: PanFromKeys(1, 0); return true;
    case VkRight: PanFromKeys(-1, 0); return true;
    case VkUp: PanFromKeys(0, 1); return true;
    case VkDown: PanFromKeys(0, -1); return true;
    default: return false;
  }
}

void App::PasteDropped(std::u16string_view text) {
  // A field may have the focus when the drop comes; the main window takes it so that Escape can
  // reach KeyDown and cancel the paste.
  platform_.FocusMainWindow();
  Paste(text);
}

// Null means the state is over the history's budget or memory ran out. With names set, the title
// and both paths are kept too.
SharedState App::CaptureState(bool names) {
  // Each live cell is a seed: a state plainly larger than the budget is not even gathered.
  if (uint64_t(universe_.population) * sizeof(CellKey) > history_.Budget()) return nullptr;
  // Running out of memory costs only the snapshot: it becomes null here, and the caller's own step
  // or edit can still go on.
  try {
    auto state = std::make_shared<WorkState>();
    state->cells = universe_.Capture();
    state->runMs = run_.runMs;
    state->originX = viewport_.originX;
    state->originY = viewport_.originY;
    state->scale = viewport_.scale;
    state->autoscale = viewport_.autoscale;
    state->areaByLiving = viewport_.areaByLiving;
    state->names = names;
    if (names) {
      // Until the first New, Open or Save the window shows the title it was made with.
      state->title = WindowTitle.empty() ? BaseTitle : WindowTitle;
      state->openPath = OpenPath;
      state->savePath = SavePath;
    }
    return state;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void App::RestoreState(const WorkState& state) {
  mouse_.drawing = false;
  // Comes before the clock, view and names are overwritten: if it throws, those are still the old
  // ones, which TravelHistory counts on. The saved view is written afterwards, over whatever the
  // restore did to viewport_.
  universe_.Restore(state.cells, viewport_);
  run_.runMs = state.runMs;
  viewport_.originX = state.originX;
  viewport_.originY = state.originY;
  viewport_.scale = state.scale;
  viewport_.autoscale = state.autoscale;
  viewport_.areaByLiving = state.areaByLiving;
  viewport_.needsFullRedraw = true;
  if (state.names) {
    WindowTitle = state.title;
    platform_.SetWindowTitle(WindowTitle);
    // The paths live in fixed arrays: one that is too long is cut to PathCapacity - 1 units, which
    // leaves room for the zero.
    const std::size_t open = std::min(state.openPath.size(), PathCapacity - 1);
    std::copy_n(state.openPath.begin(), open, OpenPath);
    OpenPath[open] = 0;
    const std::size_t save = std::min(state.savePath.size(), PathCapacity - 1);
    std::copy_n(state.savePath.begin(), save, SavePath);
    SavePath[save] = 0;
  }
  slicer_.Forget();
  RestartRateWindow();
  platform_.InvalidateClient();
}

// Before a change not made by the rule. During a run it belongs to the run's own step.
void App::RecordChange(bool names) {
  // A change by hand ends the start that Ctrl+R returns to. This happens during a run too, though
  // no undo step is recorded then.
  startState_.reset();
  if (Busy()) return;
  history_.Record(CaptureState(names));
}

// Before a Start, a Space or a Tab: an undo step, and the start that Ctrl+R returns to.
void App::RecordRuleStep() {
  SharedState state = CaptureState(false);
  history_.Record(state);
  // Set only while empty, so after five Spaces Ctrl+R goes back to before the first. A state the
  // history has no room for is not kept here either.
  if (!startState_ && state && history_.Fits(*state)) startState_ = std::move(state);
}

// Undo or redo: the state now goes onto the other stack, with the title and paths when the
// step being left is a New or an Open.
void App::TravelHistory(bool back) {
  // A run would go on changing the cells that are about to be swapped. It is halted even when the
  // stack then turns out to be empty.
  if (Busy()) HaltRun();
  SharedState target = back ? history_.PopUndo() : history_.PopRedo();
  if (!target) return;
  SharedState now = CaptureState(target->names);
  if (back) {
    history_.PushRedo(std::move(now));
  } else {
    history_.PushUndo(std::move(now));
  }
  try {
    RestoreState(*target);
  } catch (const std::bad_alloc&) {
    // The restore has left the state it started from: the history goes back with it, so that
    // the step can be taken again once there is room.
    if (back) {
      // Takes off the state pushed above, then puts the target back where it was popped.
      history_.PopRedo();
      history_.PushUndo(std::move(target));
    } else {
      history_.PopUndo();
      history_.PushRedo(std::move(target));
    }
    throw;
  }
  // The cells now shown need not come from that start, so Ctrl+R does nothing until the next
  // Start, Space or Tab sets a new one.
  startState_.reset();
}

void App::BackToStart() {
  if (Busy()) HaltRun();
  if (!startState_) return;
  const SharedState start = startState_;
  // The return is an undo step of its own. startState_ stays set, so after more steps Ctrl+R leads
  // back to the same start.
  history_.Record(CaptureState(false));
  RestoreState(*start);
}

void App::StepOnce() {
  if (Busy()) HaltRun();
  BeginStep(1);
}

void App::StepField() {
  const int64_t count = FieldToInt64(platform_.GetFieldText(FieldId::Step));
  // Checked before the run is halted, so a Tab with a count of 0 leaves a run going.
  if (count <= 0) return;
  if (Busy()) HaltRun();
  BeginStep(uint64_t(count));
}

// Generations computed as a run's tick computes them, sliced and timed, without a run.
bool App::BeginStep(uint64_t generations) {
  // At the record limit the step is refused before anything is recorded, so the history gains no
  // step that did nothing.
  if (universe_.recordCount >= universe_.RecordLimit()) {
    OnOverflow();
    ShowPendingOverflow();
    return false;
  }
  RecordRuleStep();
  const uint32_t now = uint32_t(platform_.RunClock());
  // The base is set back by the time already run, so that clock minus base goes on from runMs:
  // with runMs 5000 and now 12000 the base is 7000, and 500 ms later the difference is 5500.
  // Unsigned wrapping keeps this right when now is the smaller.
  run_.runBaseClock = now - run_.runMs;
  run_.rateWindowStartClock = now;
  run_.rateWindowStartGeneration = universe_.generation;
  stepping_ = true;
  continuing_ = false;
  owedGenerations_ = generations;
  tickStartClock_ = now;
  slicer_.Forget();
  ComputeSlice(now);
  return true;
}

// After each slice of a Space or a Tab: the rest follows at the timer's fastest pace.
void App::FinishStepSlice() {
  // continuing_ tells whether the timer was armed for this step. A step done within its first
  // slice never arms it; a longer one arms it once and kills it when no generation is owed.
  if (!stepping_) return;
  if (owedGenerations_ == 0) {
    stepping_ = false;
    if (continuing_) platform_.KillRunTimer();
    continuing_ = false;
  } else if (!continuing_) {
    platform_.ArmRunTimer(0);
    continuing_ = true;
  }
}

// The text is read into a universe of its own, so a text that is refused leaves the pattern, and a
// paste already floating, as they were.
void App::Paste(std::u16string_view text) {
  std::unique_ptr<RleInput> input = RleInput::FromBytes(Utf16ToUtf8(text));
  Universe scratch(universe_.RecordLimit());
  Viewport scratchView;
  const ReadResult read = ReadRleFile(scratch, scratchView, *input, platform_.GetClientRect());
  if (read.stopped == ReadOutOfMemory) {
    ShowOutOfMemory();
    return;
  }
  if (read.stopped == ReadStoppedAtLimit) {
    platform_.ShowMessage(MessageOwner::MainWindow, MessageCaption, OverflowMessageText, MessageIcon::Error,
                          MessageButtons::Ok);
    return;
  }
  if (scratch.population == 0) {
    ShowInformation(NoLiveCellPastedText);
    return;
  }
  WarnOfOtherRule(read.rule);
  FloatingPaste paste;
  paste.cells.reserve(std::size_t(scratch.population));
  int32_t minX = 2147483647;
  int32_t minY = 2147483647;
  // Written as a difference because 2147483648 does not fit an int. Starting from the opposite
  // ends of the range, the first cell sets all four bounds, and the check above makes sure there
  // is one.
  int32_t maxX = -2147483647 - 1;
  int32_t maxY = -2147483647 - 1;
  scratch.ForEachLive([&](CellKey key) {
    paste.cells.push_back(key);
    minX = std::min(minX, key.x);
    minY = std::min(minY, key.y);
    maxX = std::max(maxX, key.x);
    maxY = std::max(maxY, key.y);
  });
  // The cells become offsets from the top left: (5, 7) and (8, 7) turn into (0, 0) and (3, 0),
  // with width 4 and height 1. An offset too large for 32 bits wraps here, and the Shifted in
  // PlacePaste wraps it back onto the right cell.
  for (CellKey& cell : paste.cells) cell = Shifted(cell, -int64_t{minX}, -int64_t{minY});
  // In 64 bits, since the widest span is 2^32 cells.
  paste.width = int64_t{maxX} - minX + 1;
  paste.height = int64_t{maxY} - minY + 1;
  paste_ = std::move(paste);
  platform_.InvalidateClient();
}

// The click that places a floating paste. Where a click could not edit, the paste stays.
bool App::PlacePaste(int64_t x, int64_t y) {
  if (OnShownPanel(x, y) || viewport_.scale < 1) return false;
  if (viewport_.IsOutOfRange(x, y)) {
    WarnOutOfRange();
    return false;
  }
  const CellKey at = viewport_.CellAtPixel(x, y);
  std::vector<CellKey> births;
  births.reserve(paste_->cells.size());
  for (CellKey cell : paste_->cells) births.push_back(Shifted(at, cell.x, cell.y));
  // With no kills, live cells under the paste stay alive: it is added to the pattern rather than
  // replacing a rectangle of it.
  if (!ReplaceCells({}, births)) return false;
  paste_.reset();
  return true;
}

void App::CancelPaste() {
  paste_.reset();
  platform_.InvalidateClient();
}

// Kills, then births, as one change; one that would pass the record limit is refused whole.
bool App::ReplaceCells(const std::vector<CellKey>& kills, const std::vector<CellKey>& births) {
  const bool busy = Busy();
  SharedState before = CaptureState(false);
  Universe::Snapshot rollback;
  // Without a state for the history the cells alone are captured, because a refusal must still be
  // able to put them back. If this throws, nothing has been changed yet.
  if (!before) rollback = universe_.Capture();
  const Universe::Snapshot& back = before ? before->cells : rollback;
  startState_.reset();
  bool refused = false;
  // Kills come first because both lists may name the same cell. Flipping live cells 0 and 1 within
  // 0 to 2 gives births at 2 and 1; cell 1 has to die before it is born, not after.
  for (CellKey key : kills) {
    if (universe_.EditCell(true, viewport_, key.x, key.y) == 1) {
      refused = true;
      break;
    }
  }
  for (std::size_t i = 0; !refused && i < births.size(); ++i) {
    // A cell already alive is passed over, so a duplicate among the births does no harm: the
    // second one finds it alive.
    if (!universe_.IsAlive(births[i].x, births[i].y) &&
        universe_.EditCell(false, viewport_, births[i].x, births[i].y) == 1) {
      refused = true;
    }
  }
  slicer_.Forget();
  if (refused) {
    universe_.Restore(back, viewport_);
    platform_.InvalidateClient();
    // The box comes last, since the window may be repainted while it is open and must find the old
    // cells back.
    ShowPendingOverflow();
    return false;
  }
  // Recorded only once the change has gone through, so a refused one leaves no undo step. During a
  // run none is recorded.
  if (!busy) history_.Record(before);
  platform_.InvalidateClient();
  return true;
}

// Walks the live cells, not the rectangle, so a huge selection costs no more than a small one. The
// list lets callers edit after the walk is over.
std::vector<CellKey> App::LiveCells(const CellRect& rect, bool inside) const {
  std::vector<CellKey> cells;
  universe_.ForEachLive([&](CellKey key) {
    if (rect.Contains(key) == inside) cells.push_back(key);
  });
  return cells;
}

void App::SelectAll() {
  if (universe_.population == 0) {
    RefuseEmptyPattern();
    return;
  }
  CellRect box{2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1};
  universe_.ForEachLive([&](CellKey key) {
    box.x0 = std::min(box.x0, key.x);
    box.y0 = std::min(box.y0, key.y);
    box.x1 = std::max(box.x1, key.x);
    box.y1 = std::max(box.y1, key.y);
  });
  selection_ = box;
  platform_.InvalidateClient();
}

// True only once the text is on the clipboard; CutSelection clears the cells on that answer alone.
bool App::CopySelection() {
  std::u16string text;
  if (!selection_) {
    if (universe_.population == 0) {
      RefuseEmptyPattern();
      return false;
    }
    text = Widen(ComposeRleText(universe_));
  } else {
    const std::vector<CellKey> cells = LiveCells(*selection_, true);
    if (cells.empty()) {
      RefuseEmptyPattern();
      return false;
    }
    // ComposeRleText writes a whole universe, so the selected cells are first set in one of their
    // own.
    Universe part(universe_.RecordLimit());
    Viewport partView;
    for (CellKey key : cells) part.EditCell(false, partView, key.x, key.y);
    text = Widen(ComposeRleText(part));
  }
  if (platform_.WriteClipboardText(text)) return true;
  platform_.ShowMessage(MessageOwner::MainWindow, MessageCaption, CannotCopyText, MessageIcon::Warning,
                        MessageButtons::Ok);
  return false;
}

void App::CutSelection() {
  // The cells go only once they are safe on the clipboard.
  if (selection_ && CopySelection()) ClearCells(true);
}

void App::ClearCells(bool inside) {
  if (!selection_) return;
  const std::vector<CellKey> kills = LiveCells(*selection_, inside);
  // With nothing to clear, ReplaceCells is not called and no undo step appears.
  if (kills.empty()) return;
  ReplaceCells(kills, {});
}

void App::FlipSelection(bool leftRight) {
  if (!selection_) return;
  const CellRect rect = *selection_;
  const std::vector<CellKey> kills = LiveCells(rect, true);
  if (kills.empty()) return;
  std::vector<CellKey> births;
  births.reserve(kills.size());
  for (CellKey key : kills) {
    // Mirrors within the rectangle: for x0 = 2 and x1 = 6, x = 3 goes to 2 + 6 - 3 = 5. The sum is
    // made in 64 bits because two large coordinates can overflow 32; the result lies inside the
    // rectangle again.
    births.push_back(leftRight ? CellKey{int32_t(int64_t{rect.x0} + rect.x1 - key.x), key.y}
                               : CellKey{key.x, int32_t(int64_t{rect.y0} + rect.y1 - key.y)});
  }
  ReplaceCells(kills, births);
}

// About the centre, the turned rectangle taking the place the turn gives it; its cells
// replace whatever it covers.
void App::RotateSelection(bool clockwise) {
  if (!selection_) return;
  const CellRect rect = *selection_;
  const int64_t w = rect.Width();
  const int64_t h = rect.Height();
  // Half the difference of the sides keeps the centre in place. For x 0 to 3 and y 0 to 1, w is 4
  // and h is 2, so the corner moves by (1, -1) and the turned rectangle covers x 1 to 2 and y -1
  // to 2. An odd difference is rounded down.
  const CellKey corner = Shifted(CellKey{rect.x0, rect.y0}, HalfDown(w - h), HalfDown(h - w));
  const CellRect turned{corner.x, corner.y, int32_t(int64_t{corner.x} + h - 1), int32_t(int64_t{corner.y} + w - 1)};
  std::vector<CellKey> births;
  std::vector<CellKey> kills;
  universe_.ForEachLive([&](CellKey key) {
    if (rect.Contains(key)) {
      const int64_t dx = int64_t{key.x} - rect.x0;
      const int64_t dy = int64_t{key.y} - rect.y0;
      // In that example the top left cell (0, 0) has dx = dy = 0. Clockwise it goes to corner +
      // (1, 0), the new top right; the other way to corner + (0, 3), the new bottom left.
      births.push_back(clockwise ? Shifted(corner, h - 1 - dy, dx) : Shifted(corner, dy, w - 1 - dx));
    }
    if (rect.Contains(key) || turned.Contains(key)) kills.push_back(key);
  });
  // The selection follows the cells only if they really turned; after a refusal it still frames
  // the old place.
  if (ReplaceCells(kills, births)) selection_ = turned;
}

void App::ZoomFromKeys(bool in) {
  const ClientRect client = platform_.GetClientRect();
  if (in) {
    // A key gives no position, so the zoom is made about the middle of the window.
    viewport_.ZoomIn(client.right / 2, client.bottom / 2);
  } else {
    viewport_.ZoomOut(client.right / 2, client.bottom / 2);
  }
  viewport_.needsFullRedraw = true;
  RestartRateWindow();
  platform_.InvalidateClient();
}

// The view moves the way the arrow points: the cells slide the other way.
void App::PanFromKeys(int32_t dx, int32_t dy) {
  const ClientRect client = platform_.GetClientRect();
  // One press moves an eighth of the window: at a width of 800, Left adds 100 pixels to the
  // origin.
  viewport_.originX += int64_t{dx} * (client.right / 8);
  viewport_.originY += int64_t{dy} * (client.bottom / 8);
  viewport_.needsFullRedraw = true;
  RestartRateWindow();
  platform_.InvalidateClient();
}

void App::ShowInformation(std::u16string_view text) {
  platform_.ShowMessage(MessageOwner::MainWindow, MessageCaption, text, MessageIcon::Information, MessageButtons::Ok);
}

// Over the cells, under the panel; taken off once the frame has been copied (RemoveOverlay).
void App::DrawOverlay() {
  if (paste_) {
    // The same cell under the mouse that PlacePaste takes for the top left corner, so the preview
    // shows where a click would put the paste.
    const CellKey at = viewport_.CellAtPixel(mouse_.x, mouse_.y);
    overlay_.FillCells(viewport_, paste_->cells, at, FrameOverlay::PasteColour);
    overlay_.Outline(viewport_, at.x, at.y, at.x + paste_->width - 1, at.y + paste_->height - 1,
                     FrameOverlay::PasteColour);
  }
  if (selection_) {
    overlay_.Outline(viewport_, selection_->x0, selection_->y0, selection_->x1, selection_->y1,
                     FrameOverlay::SelectionColour);
  }
}

void App::StartSelection(int64_t x, int64_t y) {
  platform_.FocusMainWindow();
  if (OnShownPanel(x, y)) return;
  if (viewport_.IsOutOfRange(x, y)) {
    WarnOutOfRange();
    return;
  }
  mouse_.x = x;
  mouse_.y = y;
  // The anchor stays fixed for the whole drag, and the selection begins as this one cell.
  selectionAnchor_ = viewport_.CellAtPixel(x, y);
  selection_ = CellRect{selectionAnchor_.x, selectionAnchor_.y, selectionAnchor_.x, selectionAnchor_.y};
  selecting_ = true;
  platform_.InvalidateClient();
}

void App::ContinueSelection(int64_t x, int64_t y) {
  mouse_.x = x;
  mouse_.y = y;
  // Outside the range the selection keeps its last shape, without the warning that StartSelection
  // gives, which would break into the drag.
  if (viewport_.IsOutOfRange(x, y)) return;
  selection_ = RectOf(selectionAnchor_, viewport_.CellAtPixel(x, y));
  platform_.InvalidateClient();
}

}  // namespace zelk
