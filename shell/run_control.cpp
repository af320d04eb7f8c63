#include <algorithm>
#include <cstdint>
#include <new>

#include "shell/app.h"
#include "shell/field_number.h"
#include "shell/ui_texts.h"

namespace zelk {

void App::StartRun() {
  platform_.FocusMainWindow();
  // A run is one undo step from its first Start; a Start during a Tab ends the Tab there.
  if (!run_.running) {
    stepping_ = false;
    RecordRuleStep();
    runStartGeneration_ = universe_.generation;
  }
  run_.running = true;
  const int32_t interval = FieldToInt32(platform_.GetFieldText(FieldId::Slowdown));
  runIntervalMs_ = uint32_t(interval);
  platform_.ArmRunTimer(runIntervalMs_);
  const uint32_t now = uint32_t(platform_.RunClock());
  run_.rateWindowStartClock = now;
  run_.runBaseClock = now - run_.runMs;
  run_.rateWindowStartGeneration = universe_.generation;
  generationsPerTick_ = FieldToInt64(platform_.GetFieldText(FieldId::Step));
  // The fields take effect at once: what an earlier tick still owed is dropped.
  owedGenerations_ = 0;
  continuing_ = false;
  restoreInterval_ = false;
  slicer_.Forget();
}

void App::StopRun() {
  platform_.FocusMainWindow();
  HaltRun();
}

void App::HaltRun() {
  run_.running = false;
  stepping_ = false;
  platform_.KillRunTimer();
  owedGenerations_ = 0;
  continuing_ = false;
  restoreInterval_ = false;
}

// A tick computes its generations in slices of at most about SliceBudgetMs, one slice a timer event,
// so that the window's messages are served in between; a tick still owed generations is
// continued by the next timer event before a new one begins.
void App::OnRunTick() {
  // A tick that slips in while the overflow box is open must not compute on.
  if (overflowBoxOpen_) return;
  if (universe_.recordCount >= universe_.RecordLimit()) {
    OnOverflow();
    ShowPendingOverflow();
    return;
  }
  const uint32_t now = uint32_t(platform_.RunClock());
  if (owedGenerations_ == 0 && !stepping_) {
    tickStartClock_ = now;
    // A pasted negative count would be taken as an enormous unsigned one: it computes nothing, like 0.
    owedGenerations_ = generationsPerTick_ > 0 ? uint64_t(generationsPerTick_) : 0;
    if (restoreInterval_) {
      platform_.ArmRunTimer(runIntervalMs_);
      restoreInterval_ = false;
    }
  }
  ComputeSlice(now);
}

void App::ComputeSlice(uint32_t sliceStart) {
  uint32_t now = sliceStart;
  bool outOfMemory = false;
  while (owedGenerations_ > 0) {
    const uint64_t chunk = slicer_.NextChunk(owedGenerations_, SliceBudgetMs - (now - sliceStart));
    const uint64_t before = universe_.generation;
    // An engine that leaps may stop between its leaps once the slice's time is up; what it did
    // is then read off the generation.
    universe_.interrupt = [this, sliceStart] { return uint32_t(platform_.RunClock()) - sliceStart >= SliceBudgetMs; };
    // The rest of the tick, and while running as many generations as the run has gone so far: an
    // engine's costs that pay back only over a long run are weighed against both.
    const uint64_t ran =
        run_.running && !stepping_ && universe_.generation > runStartGeneration_ ? universe_.generation - runStartGeneration_ : 0;
    universe_.owedAfter = owedGenerations_ - chunk + std::min(ran, UINT64_MAX - (owedGenerations_ - chunk));
    int result = 0;
    try {
      result = universe_.Step(chunk, viewport_);
    } catch (const std::bad_alloc&) {
      universe_.interrupt = nullptr;
      // The engine is back at the last whole generation; the run ends, and the rest of the tick.
      outOfMemory = true;
      OnOutOfMemory();
      owedGenerations_ = 0;
      now = uint32_t(platform_.RunClock());
      break;
    }
    universe_.interrupt = nullptr;
    const uint32_t after = uint32_t(platform_.RunClock());
    if (result == 1) {
      // The limit refused a generation: the run ends with this slice, and the rest of the tick with it.
      if (Busy()) HaltRun();
      owedGenerations_ = 0;
      now = after;
      break;
    }
    const uint64_t done = universe_.generation - before;
    slicer_.ChunkDone(done, after - now);
    now = after;
    owedGenerations_ -= done;
    if (universe_.generation == UINT64_MAX) {
      // The counter can go no further: the run ends as F6 ends it.
      HaltRun();
      break;
    }
    if (now - sliceStart >= SliceEndMs) break;
  }
  run_.runMs = now - run_.runBaseClock;
  run_.rateWindowMs = now - run_.rateWindowStartClock;
  platform_.InvalidateClient();
  PaceTimer(now);
  FinishStepSlice();
  ShowPendingOverflow();
  if (outOfMemory) ShowOutOfMemory();
}

// Slices of a tick follow each other at the timer's fastest pace: a long interval would
// otherwise leave the rest of the tick waiting. Once the tick is done the next one begins an
// interval after this one began (at once when that is past), and re-arms the interval.
void App::PaceTimer(uint32_t now) {
  if (!run_.running) return;
  if (owedGenerations_ > 0) {
    if (!continuing_ && runIntervalMs_ > SliceBudgetMs) {
      platform_.ArmRunTimer(0);
      continuing_ = true;
    }
  } else if (continuing_) {
    const uint32_t spent = now - tickStartClock_;
    platform_.ArmRunTimer(spent < runIntervalMs_ ? runIntervalMs_ - spent : 0);
    continuing_ = false;
    restoreInterval_ = true;
  }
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
