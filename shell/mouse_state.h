#pragma once

#include <cstdint>

#include "universe/universe.h"

namespace zelk {

struct MouseState {
  int64_t x = 0;  // MousePosition: the last position handled, in client pixels
  int64_t y = 0;
  bool drawing = false;
  bool panning = false;
  bool drawErases = false;
  CellKey lastEditedCell{0, 0};
  // Wheel rotation not yet turned into zoom steps; between messages 0 .. 120.
  int32_t wheelRemainder = 0;
};

}  // namespace zelk
