#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/resource_ids.h"
#include "fake_platform.h"

namespace zelk::fake {

inline intptr_t PackPosition(int32_t x, int32_t y) {
  return intptr_t(uint32_t(uint16_t(x)) | (uint32_t(uint16_t(y)) << 16));
}

// The live cells of a universe, sorted by x, then y.
inline std::vector<CellKey> LiveCells(const Universe& universe) {
  std::vector<CellKey> cells;
  universe.ForEachLive([&](CellKey key) { cells.push_back(key); });
  std::sort(cells.begin(), cells.end(), [](CellKey a, CellKey b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
  return cells;
}

// An App over the recording platform, with a small record limit so that the
// engine's reservation stays small.
class AppTest : public ::testing::Test {
 protected:
  explicit AppTest(int32_t maxRecords = 1 << 16) : app(fake, maxRecords) { app.Start(u"Zelk v1.9.0.0"); }

  std::optional<intptr_t> Command(int command) { return app.Dispatch(WindowMessage::Command, uintptr_t(command), 0); }
  void Tick(int32_t clock) {
    fake.clock = clock;
    app.Dispatch(WindowMessage::Timer, RUN_TIMER_ID, 0);
  }
  void StartAt(int32_t clock) {
    fake.clock = clock;
    Command(IDM_START);
  }
  void StopAt(int32_t clock) {
    fake.clock = clock;
    Command(IDM_STOP);
  }
  void Paint() {
    fake.texts.clear();
    app.Dispatch(WindowMessage::Paint, 0, 0);
  }
  void Mouse(WindowMessage message, int32_t x, int32_t y) { app.Dispatch(message, 0, PackPosition(x, y)); }
  void Birth(int32_t x, int32_t y) { ASSERT_EQ(app.universe().EditCell(false, app.viewport(), x, y), 0); }
  void Blinker() {
    Birth(0, 1);
    Birth(1, 1);
    Birth(2, 1);
  }
  // The panel's texts after a fresh paint, at the client width of the fake (800).
  std::u16string PanelText(int32_t y, int32_t dx = 0) {
    Paint();
    return fake.TextAt(fake.client.right - 100 + dx, y);
  }

  FakePlatform fake;
  App app;
};

}  // namespace zelk::fake
