/*
 * Carries out the commands that replace, save or reframe the pattern. Those that touch a file or
 * replace the cells stop the run first; the view commands leave it going and change only flags or
 * the origin, which take effect when Paint draws the invalidated client area. A path from the Open
 * dialog and a path given by name meet in LoadPatternFile, which does the actual replacing. Title,
 * input fields and view modes are then brought into line with the new pattern.
 */
#include <algorithm>
#include <string>
#include <system_error>

#include "patterns/rle.h"
#include "shell/app.h"
#include "shell/ui_texts.h"

namespace zelk {

void App::NewPattern() {
  StopRun();
  // Has to come before Clear, while the old pattern is still there to be kept for undo.
  RecordChange(true);
  universe_.Clear();
  ResetRunTime();
  viewport_.originX = 0;
  viewport_.originY = 0;
  viewport_.scale = 16;
  WindowTitle = u"* - " + BaseTitle;
  platform_.SetWindowTitle(WindowTitle);
  ResetFieldsAndModes();
  viewport_.needsFullRedraw = true;
  platform_.InvalidateClient();
}

void App::OpenPattern() {
  StopRun();
  FileDialogRequest request;
  request.layout = FileDialogLayout::Current;
  // The dialog takes its starting path from the member buffer and writes the choice back into it,
  // so the next Open starts from this one.
  request.path = OpenPath;
  request.capacity = PathCapacity;
  request.filter = OpenFileFilter;
  request.defaultExtension = DefaultExtension;
  request.flags = DialogFlagExplorer | DialogFlagFileMustExist | DialogFlagHideReadOnly;
  // Cancelling leaves the pattern and title as they were, but the run stays stopped.
  if (!platform_.RunOpenDialog(request)) return;
  // A dialog that filled the whole buffer may have left no terminator.
  OpenPath[PathCapacity - 1] = 0;
  LoadPatternFile(OpenPath);
}

void App::LoadNamedFile(std::u16string_view path) {
  StopRun();
  // The next Open dialog starts at it, as after choosing it there; a name too long for
  // the dialog's buffer is opened all the same.
  if (path.size() < PathCapacity) {
    // At most 259 characters get here, leaving the last of the 260 places for the terminator; a
    // longer path leaves the buffer untouched.
    std::copy(path.begin(), path.end(), OpenPath);
    OpenPath[path.size()] = 0;
  }
  LoadPatternFile(std::u16string(path));
}

void App::LoadPatternFile(const std::u16string& path) {
  // Opened before anything is cleared, so that a file that cannot be read costs the user nothing.
  std::unique_ptr<RleInput> file = OpenRleFile(path);
  if (!file) {
    ShowError(CannotOpenText);
    return;
  }
  // Recorded only once the file is open, so a failed open adds no undo step.
  RecordChange(true);
  const ClientRect clientRect = platform_.GetClientRect();
  universe_.Clear();
  ResetRunTime();
  viewport_.originX = 0;
  viewport_.originY = 0;
  // The frame is rebuilt after the load; drawing each cell as it arrives would be wasted.
  viewport_.needsFullRedraw = true;
  platform_.SetBusyCursor(true);
  const ReadResult read = ReadRleFile(universe_, viewport_, *file, clientRect);
  platform_.SetBusyCursor(false);
  const bool damaged = file->Damaged();
  file.reset();
  SetTitleForPath(path);
  ResetFieldsAndModes();
  viewport_.needsFullRedraw = true;
  platform_.InvalidateClient();
  // The messages wait until title, fields and repaint request match the new pattern. A load cut
  // short by memory or damage reaches this point too and still takes the file's title.
  ShowPendingOverflow();
  if (read.stopped == ReadOutOfMemory) ShowOutOfMemory();
  if (damaged) {
    platform_.ShowMessage(MessageOwner::MainWindow, MessageCaption, DamagedFileText, MessageIcon::Warning,
                          MessageButtons::Ok);
  }
  WarnOfOtherRule(read.rule);
}

void App::WarnOfOtherRule(std::string_view rule) {
  // An empty text means the file named no rule, which calls for no warning.
  if (rule.empty() || IsLifeRule(rule)) return;
  platform_.ShowMessage(MessageOwner::MainWindow, MessageCaption, OtherRuleText(rule), MessageIcon::Warning,
                        MessageButtons::Ok);
}

void App::SavePattern() {
  StopRun();
  FileDialogRequest request;
  request.layout = FileDialogLayout::Version400;
  request.path = SavePath;
  request.capacity = PathCapacity;
  request.filter = FileFilter;
  request.defaultExtension = DefaultExtension;
  request.flags = DialogFlagExplorer | DialogFlagOverwritePrompt;
  if (!platform_.RunSaveDialog(request)) return;
  SavePath[PathCapacity - 1] = 0;
  const std::u16string path = SavePath;

  platform_.SetBusyCursor(true);
  std::error_code reason;
  const bool written = WriteRleFile(universe_, path, reason);
  platform_.SetBusyCursor(false);
  if (!written) {
    if (reason == std::errc::not_enough_memory) {
      ShowOutOfMemory();
    } else {
      ShowError(CannotSaveText);
    }
    return;
  }
  // Reached only after a successful write: a failed one keeps the old title, though SavePath
  // already holds the chosen path.
  SetTitleForPath(path);
}

void App::MoveToOrigin() {
  platform_.FocusMainWindow();
  viewport_.originX = 0;
  viewport_.originY = 0;
  viewport_.needsFullRedraw = true;
  platform_.InvalidateClient();
}

void App::ShowArea() {
  platform_.FocusMainWindow();
  if (universe_.population == 0) {
    viewport_.fitPending = false;
    RefuseEmptyPattern();
    return;
  }
  // Only a request: Paint does the fitting with the client size of that moment and tests the
  // population again.
  viewport_.fitPending = true;
  RestartRateWindow();
  platform_.InvalidateClient();
}

void App::TogglePanel() {
  platform_.FocusMainWindow();
  viewport_.panelShown = !viewport_.panelShown;
  // The panel is painted into the frame over the cells, so hiding it means drawing those cells
  // again.
  viewport_.needsFullRedraw = true;
  platform_.InvalidateClient();
}

void App::ToggleAutoscale() {
  platform_.FocusMainWindow();
  if (universe_.population == 0) {
    // With no living cells the mode is forced off, not toggled.
    viewport_.autoscale = false;
    RefuseEmptyPattern();
    return;
  }
  viewport_.autoscale = !viewport_.autoscale;
  RestartRateWindow();
  platform_.InvalidateClient();
}

void App::ToggleAreaByLiving() {
  platform_.FocusMainWindow();
  if (universe_.population == 0) {
    viewport_.areaByLiving = false;
    RefuseEmptyPattern();
    return;
  }
  // Paint keeps this flag set while the mode is on and clears it only after a full redraw with the
  // mode off.
  viewport_.needsFullRedraw = true;
  viewport_.areaByLiving = !viewport_.areaByLiving;
  RestartRateWindow();
  platform_.InvalidateClient();
}

void App::RefuseEmptyPattern() {
  platform_.ShowMessage(MessageOwner::MainWindow, MessageCaption, EmptyPatternText, MessageIcon::Information,
                               MessageButtons::Ok);
}

void App::SetTitleForPath(std::u16string_view path) {
  // With '/' as separator, "a/b/glider.rle" gives "glider.rle"; a path without one is used whole.
  const std::size_t separator = path.rfind(platform_.PathSeparator());
  const std::u16string_view name = separator == std::u16string_view::npos ? path : path.substr(separator + 1);
  WindowTitle = std::u16string(name) + u" - " + BaseTitle;
  platform_.SetWindowTitle(WindowTitle);
}

void App::ResetFieldsAndModes() {
  platform_.SetFieldText(FieldId::Slowdown, SlowdownFieldInitialText);
  platform_.SetFieldText(FieldId::Step, StepFieldInitialText);
  // Left on, it would have the next Paint call FitToArea over the view the caller has just set.
  viewport_.autoscale = false;
  viewport_.areaByLiving = false;
}

void App::ShowError(std::u16string_view text) {
  platform_.ShowMessage(MessageOwner::MainWindow, MessageCaption, text, MessageIcon::Error, MessageButtons::Ok);
}

}  // namespace zelk
