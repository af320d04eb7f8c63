// When memory runs out in a load, a generation, a stroke or a redraw, the operation stops on a
// whole state, the program says so once and goes on. Tried in a child with a limited address space.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "child_process.h"
#include "shell/ui_texts.h"
#include "shell/virtual_keys.h"

namespace zelk::fake {
namespace {

namespace fs = std::filesystem;

// Whatever else runs out of memory, the exception never leaves the window procedure.
TEST_F(AppTest, MemoryRunningOutAnywhereIsToldAndTheProgramGoesOn) {
  Blinker();
  StartAt(0);
  fake.clientRectRunsOutOfMemory = true;
  EXPECT_EQ(app.Dispatch(WindowMessage::Paint, 0, 0), 0);
  ASSERT_EQ(fake.messages.size(), 1u);
  EXPECT_EQ(fake.messages[0].text, OutOfMemoryText);
  EXPECT_EQ(fake.messages[0].icon, MessageIcon::Error);
  EXPECT_FALSE(app.runState().running);
  fake.clientRectRunsOutOfMemory = false;
  Paint();
  EXPECT_EQ(fake.Count("CopyFrameToWindow"), 1u);
  EXPECT_EQ(fake.messages.size(), 1u);
}

// The entries a front end calls from its own handlers, outside Dispatch, tell it the same way.
TEST_F(AppTest, ANamedFileOrADroppedTextThatRunsOutOfMemoryIsTold) {
  fake.separator = char16_t(fs::path::preferred_separator);
  const fs::path path = fs::temp_directory_path() / "zelk_memory_named.rle";
  std::ofstream(path, std::ios::binary) << "x = 2, y = 1\n2o!\n";
  struct Entry {
    const char* name;
    std::function<void()> call;
    std::function<bool()> done;
  };
  const Entry entries[] = {
      {"a named file", [&] { app.OpenNamedFile(path.u16string()); },
       [&] { return app.windowTitle() == u"zelk_memory_named.rle - Zelk v1.9.0.0" && app.universe().population == 2; }},
      {"a dropped text", [&] { app.DropText(u"x = 2, y = 1\n2o!"); },
       [&] { return app.floatingPaste().has_value(); }},
  };
  for (const Entry& entry : entries) {
    SCOPED_TRACE(entry.name);
    fake.messages.clear();
    Blinker();
    StartAt(0);
    fake.clientRectRunsOutOfMemory = true;
    EXPECT_NO_THROW(entry.call());
    fake.clientRectRunsOutOfMemory = false;
    ASSERT_EQ(fake.messages.size(), 1u);
    EXPECT_EQ(fake.messages[0].text, OutOfMemoryText);
    EXPECT_EQ(fake.messages[0].icon, MessageIcon::Error);
    EXPECT_FALSE(app.runState().running);
    entry.call();
    EXPECT_TRUE(entry.done());
    EXPECT_EQ(fake.messages.size(), 1u);
  }
  fs::remove(path);
}

#ifndef _WIN32

using zelk::testing::ChildEnd;
using zelk::testing::LimitAddressSpace;
using zelk::testing::RunInChild;

// R-pentominoes 100 cells apart: each costs memory to hold and grows when stepped.
std::string ScatteredPentominoes(int rows, int perRow) {
  std::string text = "x = 0, y = 0, rule = B3/S23\n";
  const char* lines[] = {"b2o97b", "2o98b", "bo98b"};
  for (int row = 0; row < rows; ++row) {
    for (const char* line : lines) {
      for (int i = 0; i < perRow; ++i) text += line;
      text += "$\n";
    }
    text += "97$\n";
  }
  return text + "!";
}

class OutOfMemory : public AppTest {
 protected:
  OutOfMemory() : AppTest(MaxRecords) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::temp_directory_path() / (std::string("zelk_memory_") + info->name() + ".rle");
    std::ofstream(path_, std::ios::binary) << ScatteredPentominoes(400, 1000);
  }
  ~OutOfMemory() override { fs::remove(path_); }

  // Opens the file with room for only part of it.
  bool OpenMostOfIt() {
    fake.openAnswers = {path_.u16string()};
    if (!LimitAddressSpace(uint64_t{96} << 20)) return false;
    Command(IDM_OPEN);
    return true;
  }
  bool ToldOnce() const {
    int told = 0;
    for (const auto& m : fake.messages) {
      if (m.text == OutOfMemoryText && m.caption == u"Zelk" && m.icon == MessageIcon::Error &&
          m.buttons == MessageButtons::Ok && m.owner == MessageOwner::MainWindow) {
        ++told;
      }
    }
    return told == 1 && fake.messages.size() == 1;
  }
  bool Whole() {
    int32_t walked = 0;
    app.universe().ForEachLive([&](CellKey) { ++walked; });
    return walked == app.universe().population;
  }

  fs::path path_;
};

TEST_F(OutOfMemory, AnOpenKeepsTheCellsReadSoFar) {
  if (ZELK_ADDRESS_SANITIZER) GTEST_SKIP() << "address-space limits cannot be tried under AddressSanitizer";
  const ChildEnd end = RunInChild([&] {
    if (!OpenMostOfIt()) return 10;
    if (!ToldOnce()) return 11;
    if (app.universe().population == 0 || !Whole()) return 12;
    if (fake.title != path_.filename().u16string() + u" - Zelk v1.9.0.0") return 13;
    Command(IDM_NEW);
    return app.universe().population == 0 && fake.messages.size() == 1 ? 0 : 14;
  });
  EXPECT_TRUE(end.Exited(0)) << "status " << end.status << ", signal " << end.signal;
}

TEST_F(OutOfMemory, ARunStopsAtTheLastWholeGeneration) {
  if (ZELK_ADDRESS_SANITIZER) GTEST_SKIP() << "address-space limits cannot be tried under AddressSanitizer";
  const ChildEnd end = RunInChild([&] {
    if (!OpenMostOfIt()) return 10;
    fake.messages.clear();
    fake.stepText = u"1";
    StartAt(0);
    for (int32_t tick = 1; tick <= 2000 && fake.messages.empty(); ++tick) Tick(tick * 10);
    if (!ToldOnce()) return 11;
    if (app.runState().running || fake.timerArmed) return 12;
    if (!Whole()) return 13;
    // Nothing more is computed, and painting and editing go on.
    const uint64_t reached = app.universe().generation;
    Tick(100000);
    Paint();
    return app.universe().generation == reached ? 0 : 14;
  });
  EXPECT_TRUE(end.Exited(0)) << "status " << end.status << ", signal " << end.signal;
}

// An undo back to a pattern that no longer fits leaves the one it started from, cell for cell.
TEST_F(OutOfMemory, AnUndoThatRunsOutLeavesThePatternAsItWas) {
  if (ZELK_ADDRESS_SANITIZER) GTEST_SKIP() << "address-space limits cannot be tried under AddressSanitizer";
  std::ofstream(path_, std::ios::binary) << ScatteredPentominoes(100, 1000);
  const fs::path small = path_.parent_path() / (path_.stem().string() + "_small.rle");
  std::ofstream(small, std::ios::binary) << "x = 3, y = 2\n3o$bo!\n";
  const auto cells = [&] {
    std::vector<CellKey> live;
    app.universe().ForEachLive([&](CellKey key) { live.push_back(key); });
    std::sort(live.begin(), live.end(), [](CellKey a, CellKey b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    return live;
  };
  const ChildEnd end = RunInChild([&] {
    fake.openAnswers = {path_.u16string()};
    Command(IDM_OPEN);
    if (app.universe().population < 500000 || !fake.messages.empty()) return 10;
    fake.openAnswers = {small.u16string()};
    Command(IDM_OPEN);
    const std::vector<CellKey> before = cells();
    if (before.size() != 4) return 11;
    // Only the soft limit is lowered, so that the room can be given back afterwards.
    rlimit room{};
    if (getrlimit(RLIMIT_AS, &room) != 0) return 12;
    const rlimit tight{testing::AddressSpaceInUse() + (uint64_t{8} << 20), room.rlim_max};
    if (setrlimit(RLIMIT_AS, &tight) != 0) return 12;
    app.Dispatch(WindowMessage::KeyDown, VkZ, KeyModControl);
    if (!ToldOnce()) return 13;
    if (cells() != before || app.universe().population != 4 || !Whole()) return 14;
    if (fake.title != small.filename().u16string() + u" - Zelk v1.9.0.0") return 15;
    // The engine goes on from it.
    app.Dispatch(WindowMessage::KeyDown, VkSpace, 0);
    if (app.universe().generation != 1 || !Whole() || fake.messages.size() != 1) return 16;
    // With room again, the undo that failed is still there to be taken: the Space, then the Open.
    if (setrlimit(RLIMIT_AS, &room) != 0) return 17;
    app.Dispatch(WindowMessage::KeyDown, VkZ, KeyModControl);
    app.Dispatch(WindowMessage::KeyDown, VkZ, KeyModControl);
    return app.universe().population >= 500000 && Whole() && fake.messages.size() == 1 ? 0 : 18;
  });
  fs::remove(small);
  EXPECT_TRUE(end.Exited(0)) << "status " << end.status << ", signal " << end.signal;
}

TEST_F(OutOfMemory, AStrokeEndsWithTheCellsDrawnSoFar) {
  if (ZELK_ADDRESS_SANITIZER) GTEST_SKIP() << "address-space limits cannot be tried under AddressSanitizer";
  const ChildEnd end = RunInChild([&] {
    if (!OpenMostOfIt()) return 10;
    fake.messages.clear();
    app.viewport().scale = 1;
    app.viewport().originX = 0;
    app.viewport().originY = -400000;
    Mouse(WindowMessage::LButtonDown, 1, 1);
    // Back and forth over the whole area, a cell at every pixel.
    for (int32_t y = 1; y < 600 && fake.messages.empty(); ++y) {
      Mouse(WindowMessage::MouseMove, y % 2 == 0 ? 1 : 799, y);
    }
    if (!ToldOnce()) return 11;
    if (app.mouseState().drawing || !Whole()) return 12;
    return 0;
  });
  EXPECT_TRUE(end.Exited(0)) << "status " << end.status << ", signal " << end.signal;
}

#endif

}  // namespace
}  // namespace zelk::fake
