#include "shell/app.h"

namespace zelk {

bool App::KeyDown(uint32_t virtualKey, intptr_t modifiers) {
  (void)virtualKey;
  (void)modifiers;
  return false;
}

void App::DropText(std::u16string_view text) { (void)text; }

}  // namespace zelk
