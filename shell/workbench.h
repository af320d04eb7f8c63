#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "universe/universe.h"

namespace zelk {

// What undo gives back: the cells with every counter, the running time, the view, and for New
// and Open the title and the remembered paths as well.
struct WorkState {
  Universe::Snapshot cells;
  uint32_t runMs = 0;
  int64_t originX = 0;
  int64_t originY = 0;
  int32_t scale = 16;
  bool autoscale = false;
  bool areaByLiving = false;
  bool names = false;  // the title and the paths below belong to the state
  std::u16string title;
  std::u16string openPath;
  std::u16string savePath;

  std::size_t Bytes() const {
    return sizeof(WorkState) + cells.Bytes() + (title.capacity() + openPath.capacity() + savePath.capacity()) * 2;
  }
};

using SharedState = std::shared_ptr<const WorkState>;

// Room for the undo and redo states together. The 32-bit program shares its 2 GB of address
// space with an engine that may hold 22,000,000 records.
inline constexpr std::size_t HistoryBudgetBytes = sizeof(void*) == 4 ? std::size_t{128} << 20 : std::size_t{1} << 30;

// The undo and redo stacks, bounded by the bytes their states hold: the oldest go first.
class UndoHistory {
 public:
  explicit UndoHistory(std::size_t budget = HistoryBudgetBytes) : budget_(budget) {}

  void SetBudget(std::size_t budget) {
    budget_ = budget;
    Trim();
  }
  std::size_t Budget() const { return budget_; }
  std::size_t Bytes() const { return bytes_; }
  bool Fits(const WorkState& state) const { return state.Bytes() <= budget_; }

  // A new action: what was undone can no longer be redone. A state larger than the whole
  // budget leaves no history at all.
  void Record(SharedState state) {
    DropAll(redo_);
    PushUndo(std::move(state));
  }
  void PushUndo(SharedState state) { Push(undo_, std::move(state)); }
  void PushRedo(SharedState state) { Push(redo_, std::move(state)); }
  SharedState PopUndo() { return Pop(undo_); }
  SharedState PopRedo() { return Pop(redo_); }
  bool CanUndo() const { return !undo_.empty(); }
  bool CanRedo() const { return !redo_.empty(); }
  std::size_t UndoCount() const { return undo_.size(); }
  std::size_t RedoCount() const { return redo_.size(); }
  void Clear() {
    DropAll(undo_);
    DropAll(redo_);
  }

 private:
  void Push(std::deque<SharedState>& stack, SharedState state) {
    if (!state || !Fits(*state)) {
      Clear();
      return;
    }
    bytes_ += state->Bytes();
    stack.push_back(std::move(state));
    Trim();
  }
  SharedState Pop(std::deque<SharedState>& stack) {
    if (stack.empty()) return nullptr;
    SharedState state = std::move(stack.back());
    stack.pop_back();
    bytes_ -= state->Bytes();
    return state;
  }
  void Trim() {
    for (std::deque<SharedState>* stack : {&undo_, &redo_}) {
      while (bytes_ > budget_ && !stack->empty()) {
        bytes_ -= stack->front()->Bytes();
        stack->pop_front();
      }
    }
  }
  void DropAll(std::deque<SharedState>& stack) {
    for (const SharedState& state : stack) bytes_ -= state->Bytes();
    stack.clear();
  }

  std::size_t budget_;
  std::size_t bytes_ = 0;
  std::deque<SharedState> undo_;
  std::deque<SharedState> redo_;
};

// A rectangle of cells, both corners included.
struct CellRect {
  int32_t x0 = 0;
  int32_t y0 = 0;
  int32_t x1 = 0;
  int32_t y1 = 0;
  bool Contains(CellKey key) const { return key.x >= x0 && key.x <= x1 && key.y >= y0 && key.y <= y1; }
  int64_t Width() const { return int64_t{x1} - x0 + 1; }
  int64_t Height() const { return int64_t{y1} - y0 + 1; }
  friend bool operator==(const CellRect&, const CellRect&) = default;
};

// A pasted pattern waiting for the click that places it: its cells from the top-left of its box.
struct FloatingPaste {
  std::vector<CellKey> cells;
  int64_t width = 0;
  int64_t height = 0;
};

}  // namespace zelk
