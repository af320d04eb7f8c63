#pragma once

#include <vector>

#include "universe/universe.h"

namespace zelk::testing {

// Keeps every notification with the cell's key and new state at the time of the call.
class RecordingView final : public CellView {
 public:
  struct Change {
    CellKey key;
    bool alive;
    friend bool operator==(const Change&, const Change&) = default;
  };

  explicit RecordingView(bool fullRedrawPending = false) { needsFullRedraw = fullRedrawPending; }
  void CellChanged(CellKey key, bool alive) override { changes.push_back({key, alive}); }

  std::vector<Change> changes;
};

}  // namespace zelk::testing
