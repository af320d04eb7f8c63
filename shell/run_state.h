#pragma once

#include <cstdint>

#include "shell/resource_ids.h"

namespace zelk {

// The only timer of the program, armed on the main window while a run is on.
inline constexpr uint32_t RunTimerId = RUN_TIMER_ID;

// Whether the automaton runs and how fast it has gone. Clock values and their
// differences are 32-bit and wrap; the panel reads them unsigned.
struct RunState {
  bool running = false;
  uint32_t runMs = 0;
  uint32_t runBaseClock = 0;
  uint32_t rateWindowStartClock = 0;
  uint64_t rateWindowStartGeneration = 0;
  uint32_t rateWindowMs = 0;
};

inline double RunSeconds(const RunState& run) { return run.runMs / 1000.0; }

inline double GenerationsPerSecond(const RunState& run, uint64_t generation) {
  if (run.rateWindowMs == 0) return 0.0;
  return double(generation - run.rateWindowStartGeneration) * 1000.0 / run.rateWindowMs;
}

}  // namespace zelk
