#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/generation_slicer.h"
#include "shell/mouse_state.h"
#include "shell/port.h"
#include "shell/run_state.h"
#include "shell/workbench.h"
#include "universe/universe.h"
#include "view/frame_overlay.h"
#include "view/viewport.h"

namespace zelk {

// The information panel's white box at the client area's right edge, from its top.
constexpr int32_t PanelWidth = 100;
constexpr int32_t PanelHeight = 505;

// Messages of the main window, as the front ends report them. Positions and
// deltas are packed into wParam and lParam the way the Windows messages pack them.
enum class WindowMessage {
  Destroy, Size, Paint, Close, EraseBackground, Command, Timer,
  MouseMove, LButtonDown, LButtonUp, RButtonDown, RButtonUp, MouseWheel, MouseLeave,
  KeyDown,  // wParam: the virtual-key code of a physical key; lParam: KeyModShift | KeyModControl
  Other
};

// Modifiers held with a key, in KeyDown's lParam.
constexpr intptr_t KeyModShift = 1;
constexpr intptr_t KeyModControl = 2;
// In LButtonDown's wParam, as Windows packs it: with Shift held a left press selects.
constexpr uintptr_t MouseKeyShift = 0x0004;

// The whole program behind the port: engine, view, run control, commands, mouse,
// paint and panel. One instance, owned by the front end.
class App {
 public:
  explicit App(Platform& platform, int32_t maxRecords = MaxRecords);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // After the main window was shown: its text read back becomes BaseTitle.
  void Start(std::u16string baseTitle);

  // The main window's dispatch: nullopt means the platform's default processing. It, OpenNamedFile
  // and DropText, the entries a front end calls from its event handlers, let no lack of memory out.
  std::optional<intptr_t> Dispatch(WindowMessage message, uintptr_t wParam, intptr_t lParam);

  // Typed entries behind Dispatch. Command returns false for a number no handler takes.
  bool Command(int command);
  // A pattern file dropped on the window or named on the command line: opened as Open
  // opens the file chosen in its dialog.
  void OpenNamedFile(std::u16string_view path);
  // After a load, whatever brought the pattern: tells the user once that the rule the pattern
  // names (ReadResult::rule) is not B3/S23, under which it runs all the same.
  void WarnOfOtherRule(std::string_view rule);
  void StartRun();
  void StopRun();
  void OnRunTick();
  void Paint();
  void Size();
  void Close();
  bool ConfirmExit();
  void Destroy();
  void LButtonDown(int64_t x, int64_t y, bool shift = false);
  void LButtonUp();
  void RButtonDown(int64_t x, int64_t y);
  void RButtonUp();
  void MouseMove(int64_t x, int64_t y);
  void MouseWheel(int32_t delta, int64_t clientX, int64_t clientY);
  void MouseLeave();
  // A key of the cell area: true when the program took it, false when the front end
  // should do its own with it.
  bool KeyDown(uint32_t virtualKey, intptr_t modifiers);
  // A drop that carried text and no local file: pasted as Ctrl+V pastes the clipboard.
  void DropText(std::u16string_view text);

  Universe& universe() { return universe_; }
  Viewport& viewport() { return viewport_; }
  const RunState& runState() const { return run_; }
  const MouseState& mouseState() const { return mouse_; }
  int64_t generationsPerTick() const { return generationsPerTick_; }
  // Generations of the current tick that its slices have still to compute.
  uint64_t owedGenerations() const { return owedGenerations_; }
  std::u16string_view windowTitle() const { return WindowTitle; }
  std::u16string_view openPath() const { return OpenPath; }
  std::u16string_view savePath() const { return SavePath; }
  const UndoHistory& history() const { return history_; }
  // Tests lower the undo budget to see the oldest steps go.
  void SetHistoryBudget(std::size_t bytes) { history_.SetBudget(bytes); }
  const std::optional<CellRect>& selection() const { return selection_; }
  const std::optional<FloatingPaste>& floatingPaste() const { return paste_; }
  // A Tab's generations still being computed, slice by slice.
  bool stepping() const { return stepping_; }

 private:
  std::optional<intptr_t> Route(WindowMessage message, uintptr_t wParam, intptr_t lParam);
  void RestartRateWindow();
  void ResetRunTime();
  void HaltRun();
  void ComputeSlice(uint32_t sliceStart);
  void PaceTimer(uint32_t now);
  void OnOverflow();
  void ShowPendingOverflow();
  void OnOutOfMemory();
  void ShowOutOfMemory();
  // Runs an entry of the front end: a lack of memory that reaches it is told, and false returned.
  template <class Entry>
  bool CatchOutOfMemory(Entry&& entry) {
    try {
      entry();
      return true;
    } catch (const std::bad_alloc&) {
      OnOutOfMemory();
      ShowOutOfMemory();
      return false;
    }
  }
  void LoadNamedFile(std::u16string_view path);
  void PasteDropped(std::u16string_view text);

  void NewPattern();
  void OpenPattern();
  void LoadPatternFile(const std::u16string& path);
  void SavePattern();
  void ShowArea();
  void ToggleAutoscale();
  void ToggleAreaByLiving();
  void MoveToOrigin();
  void TogglePanel();
  void RefuseEmptyPattern();
  void SetTitleForPath(std::u16string_view path);
  void ResetFieldsAndModes();
  void ShowError(std::u16string_view text);

  void DrawInfoPanel(int32_t clientRight);
  void HideInputFields();

  bool Busy() const { return run_.running || stepping_; }
  SharedState CaptureState(bool names);
  void RestoreState(const WorkState& state);
  void RecordChange(bool names = false);
  void RecordRuleStep();
  void TravelHistory(bool back);
  void BackToStart();
  void StepOnce();
  void StepField();
  bool BeginStep(uint64_t generations);
  void FinishStepSlice();
  void Paste(std::u16string_view text);
  bool PlacePaste(int64_t x, int64_t y);
  void CancelPaste();
  void SelectAll();
  bool CopySelection();  // true when the text reached the clipboard
  void CutSelection();
  void ClearCells(bool inside);
  void FlipSelection(bool leftRight);
  void RotateSelection(bool clockwise);
  bool ReplaceCells(const std::vector<CellKey>& kills, const std::vector<CellKey>& births);
  std::vector<CellKey> LiveCells(const CellRect& rect, bool inside) const;
  void ZoomFromKeys(bool in);
  void PanFromKeys(int32_t dx, int32_t dy);
  void ShowInformation(std::u16string_view text);
  void DrawOverlay();
  void StartSelection(int64_t x, int64_t y);
  void ContinueSelection(int64_t x, int64_t y);

  void ContinueStroke(int64_t x, int64_t y);
  bool OnShownPanel(int64_t x, int64_t y);
  void WarnOutOfRange();

  Platform& platform_;
  Universe universe_;
  Viewport viewport_;
  RunState run_;
  MouseState mouse_;
  int64_t generationsPerTick_ = 0;
  uint32_t runIntervalMs_ = 0;  // the interval Start armed the timer with
  uint64_t owedGenerations_ = 0;
  uint64_t runStartGeneration_ = 0;  // where the present run began
  uint32_t tickStartClock_ = 0;
  bool continuing_ = false;        // the timer is armed at the fastest pace to continue a tick
  bool restoreInterval_ = false;   // the next tick re-arms the timer with the run's interval
  GenerationSlicer slicer_;
  std::u16string BaseTitle;
  std::u16string WindowTitle;
  char16_t OpenPath[PathCapacity] = {};
  char16_t SavePath[PathCapacity] = u"Zelk.rle";
  bool overflowPending_ = false;
  bool overflowBoxOpen_ = false;
  bool strokeEditing_ = false;  // a stroke's refusals at the limit are silent and leave the run on
  bool memoryBoxOpen_ = false;
  bool redrawFailed_ = false;  // a failed redraw is told once, not at every paint after it
  UndoHistory history_;
  SharedState startState_;  // before the first Start, Space or Tab after the last change not by the rule
  bool stepping_ = false;
  std::optional<CellRect> selection_;
  bool selecting_ = false;  // a Shift drag is marking the selection
  CellKey selectionAnchor_{0, 0};
  std::optional<FloatingPaste> paste_;
  FrameOverlay overlay_;
  // Given back when memory runs out, so that the message about it can still be shown.
  std::unique_ptr<char[]> memoryReserve_;
};

}  // namespace zelk
