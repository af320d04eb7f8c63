#include "shell/app.h"
#include "shell/field_number.h"
#include "shell/ui_texts.h"

namespace zelk {

void App::StartRun() {
  platform_.FocusMainWindow();
  run_.running = true;
  const int32_t interval = FieldToInt32(platform_.GetFieldText(FieldId::Slowdown));
  platform_.ArmRunTimer(uint32_t(interval));
  const uint32_t now = uint32_t(platform_.RunClock());
  run_.rateWindowStartClock = now;
  run_.runBaseClock = now - run_.runMs;
  run_.rateWindowStartGeneration = universe_.generation;
  generationsPerTick_ = FieldToInt64(platform_.GetFieldText(FieldId::Step));
}

void App::StopRun() {
  platform_.FocusMainWindow();
  HaltRun();
}

void App::HaltRun() {
  run_.running = false;
  platform_.KillRunTimer();
}

void App::OnRunTick() {
  // A tick that slips in while the overflow box is open must not compute on.
  if (overflowBoxOpen_) return;
  if (universe_.recordCount >= universe_.RecordLimit()) {
    OnOverflow();
    ShowPendingOverflow();
    return;
  }
  // A pasted negative count would be taken as an enormous unsigned one: it computes nothing, like 0.
  if (generationsPerTick_ > 0 && universe_.Step(uint64_t(generationsPerTick_), viewport_) == 1 && run_.running) {
    HaltRun();
  }
  const uint32_t now = uint32_t(platform_.RunClock());
  run_.runMs = now - run_.runBaseClock;
  run_.rateWindowMs = now - run_.rateWindowStartClock;
  platform_.InvalidateClient();
  ShowPendingOverflow();
}

// The engine raises this at the record limit, possibly deep inside a step or a file
// read: the run stops at once, and the box waits until that operation has returned.
void App::OnOverflow() {
  if (strokeEditing_) return;
  HaltRun();
  overflowPending_ = true;
}

void App::ShowPendingOverflow() {
  if (!overflowPending_ || overflowBoxOpen_) return;
  overflowPending_ = false;
  overflowBoxOpen_ = true;
  platform_.ShowMessage(MessageOwner::MainWindow, MessageCaption, OverflowMessageText, MessageIcon::Error,
                        MessageButtons::Ok);
  overflowBoxOpen_ = false;
}

void App::RestartRateWindow() {
  run_.rateWindowStartClock = uint32_t(platform_.RunClock());
  run_.rateWindowStartGeneration = universe_.generation;
}

void App::ResetRunTime() {
  run_.runMs = 0;
  run_.rateWindowStartGeneration = 0;
}

}  // namespace zelk
