// Stepping, undo and redo, back to the start, paste, the selection and the view from the keys,
// all through the fake port.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "patterns/rle.h"
#include "shell/ui_texts.h"
#include "shell/virtual_keys.h"

namespace zelk::fake {
namespace {

namespace fs = std::filesystem;

// Everything undo gives back.
struct Whole {
  std::vector<CellKey> live;
  uint64_t generation;
  // The record count includes records of dead cells, so an undo that rebuilt the living cells
  // alone would not compare equal.
  int32_t population, minX, minY, maxX, maxY, recordCount;
  uint32_t runMs;
  int64_t originX, originY;
  int32_t scale;
  bool autoscale, areaByLiving;
  // Compares member by member, so a field added above joins the comparison by itself; the printing
  // operator below has to be extended by hand.
  friend bool operator==(const Whole&, const Whole&) = default;
};

}  // namespace
}  // namespace zelk::fake

namespace zelk {
// Stands in the outer namespace because gtest finds printing operators by argument-dependent
// lookup, which searches the namespace of the type.
inline std::ostream& operator<<(std::ostream& out, const CellRect& r) {
  return out << "{" << r.x0 << "," << r.y0 << ".." << r.x1 << "," << r.y1 << "}";
}
}  // namespace zelk

namespace zelk::fake {
namespace {

std::ostream& operator<<(std::ostream& out, const Whole& w) {
  out << "{gen " << w.generation << " pop " << w.population << " box " << w.minX << "," << w.minY << ".." << w.maxX
      << "," << w.maxY << " records " << w.recordCount << " runMs " << w.runMs << " origin " << w.originX << ","
      << w.originY << " scale " << w.scale << " modes " << w.autoscale << w.areaByLiving << " cells";
  // Printed last, since the list can be long and the scalar fields usually tell a mismatch sooner.
  for (CellKey c : w.live) out << " " << c.x << "," << c.y;
  return out << "}";
}

// Listed row by row. LiveCells results are compared in order of x, then y, so tests pass this
// through Moved, with a shift of 0 if need be.
const std::vector<CellKey> Glider = {{1, 0}, {2, 1}, {0, 2}, {1, 2}, {2, 2}};

// Adds to the application fixture a temporary folder for pattern files and helpers that speak in
// cells rather than pixels. The pixel helpers read the viewport at the time of the call, so they
// stay right after a pan or zoom.
class Workbench : public AppTest {
 protected:
  explicit Workbench(int32_t maxRecords = 1 << 16) : AppTest(maxRecords) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The folder is named after the test alone, without its fixture, so test names have to differ
    // between the fixtures built on this one.
    folder_ = fs::temp_directory_path() / (std::string("zelk_workbench_") + info->name());
    // Clears what an interrupted earlier run may have left, so that each test begins with an empty
    // folder.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // The paths handed to the application come from std::filesystem, so the fake has to split them
    // at the same separator.
    fake.separator = char16_t(fs::path::preferred_separator);
  }
  // Runs after a failed assertion too, since gtest destroys the fixture either way.
  ~Workbench() override { fs::remove_all(folder_); }

  // An empty result means that the application did not take the key and leaves it to the front
  // end.
  std::optional<intptr_t> Key(uint32_t key, intptr_t modifiers = 0) {
    return app.Dispatch(WindowMessage::KeyDown, key, modifiers);
  }
  void Control(uint32_t key, intptr_t more = 0) { Key(key, KeyModControl | more); }

  // The middle of a cell's block in the current view.
  int32_t PixelX(int32_t cx) { return int32_t(app.viewport().originX + int64_t{cx} * app.viewport().scale + 5); }
  // Five pixels into the block is inside the cell for scales of 6 and more: at scale 16 and origin
  // 0, cell 3 begins at 48 and gives 53. The product is formed in 64 bits because the origin is 64
  // bits wide.
  int32_t PixelY(int32_t cy) { return int32_t(app.viewport().originY + int64_t{cy} * app.viewport().scale + 5); }
  void MoveTo(int32_t cx, int32_t cy) { Mouse(WindowMessage::MouseMove, PixelX(cx), PixelY(cy)); }
  void Click(int32_t cx, int32_t cy) {
    Mouse(WindowMessage::LButtonDown, PixelX(cx), PixelY(cy));
    Mouse(WindowMessage::LButtonUp, PixelX(cx), PixelY(cy));
  }
  // The corners may come in either order. Shift at the press is what makes the drag a selection
  // instead of a stroke of drawn cells.
  void Select(CellKey from, CellKey to) {
    app.Dispatch(WindowMessage::LButtonDown, MouseKeyShift, PackPosition(PixelX(from.x), PixelY(from.y)));
    app.Dispatch(WindowMessage::MouseMove, MouseKeyShift, PackPosition(PixelX(to.x), PixelY(to.y)));
    app.Dispatch(WindowMessage::LButtonUp, 0, PackPosition(PixelX(to.x), PixelY(to.y)));
  }
  void Cells(const std::vector<CellKey>& cells) {
    for (CellKey c : cells) Birth(c.x, c.y);
  }
  // Takes its own copy, shifts it and sorts it into the order in which LiveCells results are
  // compared.
  std::vector<CellKey> Moved(std::vector<CellKey> cells, int32_t dx, int32_t dy) {
    for (CellKey& c : cells) c = CellKey{c.x + dx, c.y + dy};
    std::sort(cells.begin(), cells.end(), [](CellKey a, CellKey b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    return cells;
  }

  // Titles and remembered paths are left out; the tests that concern them check them separately.
  Whole Take() {
    const Universe& u = app.universe();
    const Viewport& v = app.viewport();
    return Whole{LiveCells(u), u.generation, u.population, u.minX, u.minY, u.maxX, u.maxY, u.recordCount,
                 app.runState().runMs, v.originX, v.originY, v.scale, v.autoscale, v.areaByLiving};
  }

  // A pattern some generations on, with dead records left by a kill, a running time and a
  // view away from the defaults.
  void Worked() {
    Cells(Glider);
    for (int32_t x = 8; x <= 10; ++x) Birth(x, 1);
    Birth(12, 3);
    Birth(12, 4);
    // Leaves 80 ms of running time: the ticks count, the 10 ms up to the stop do not.
    StartAt(0);
    Tick(40);
    Tick(80);
    StopAt(90);
    // An ASSERT that fails returns from this helper alone, and the calling test goes on.
    ASSERT_EQ(app.universe().EditCell(true, app.viewport(), 12, 3), 0);
    // Set directly rather than by a command, so that undo has view values other than the defaults
    // to give back.
    app.viewport().originX = 32;
    app.viewport().areaByLiving = true;
  }

  std::u16string WritePattern(const std::string& name, const std::string& text) const {
    // Binary mode keeps the line ends as written. The temporary stream closes at the end of this
    // statement, so the file is complete before its path is returned.
    std::ofstream(folder_ / name, std::ios::binary) << text;
    return (folder_ / name).u16string();
  }

  fs::path folder_;
};

TEST_F(Workbench, TheKeysOfTheTableAreTakenOthersGoToTheFrontEnd) {
  struct Case {
    uint32_t key;
    intptr_t modifiers;
    // True if the application answers the key at all, even when there is nothing for it to act on,
    // such as Delete without a selection.
    bool taken;
  };
  const Case cases[] = {
      {VkSpace, 0, true},           {VkTab, 0, true},           {VkZ, KeyModControl, true},
      {VkY, KeyModControl, true},   {VkZ, KeyModControl | KeyModShift, true},
      {VkR, KeyModControl, true},   {VkV, KeyModControl, true}, {VkA, KeyModControl, true},
      {VkC, KeyModControl, true},   {VkX, KeyModControl, true}, {VkDelete, 0, true},
      {VkDelete, KeyModShift, true}, {VkEscape, 0, true},       {VkX, 0, true},
      {VkY, 0, true},               {VkOemPeriod, KeyModShift, true}, {VkOemComma, KeyModShift, true},
      {VkOemPlus, 0, true},         {VkOemPlus, KeyModShift, true}, {VkAdd, 0, true},
      {VkOemMinus, 0, true},        {VkSubtract, 0, true},      {VkLeft, 0, true},
      {VkUp, 0, true},              {VkRight, 0, true},         {VkDown, 0, true},
      {VkOemPeriod, 0, false},      {VkOemComma, 0, false},     {'Q', 0, false},
      {'Q', KeyModControl, false},  {'N', KeyModControl, false}, {0x70, 0, false},
  };
  // Gives Ctrl+V something to paste; an empty clipboard would bring up a message instead.
  fake.clipboard = u"o!";
  // The keys go one after another to the same application, so each acts on whatever the earlier
  // ones left.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.key << " modifiers " << c.modifiers);
    const std::optional<intptr_t> result = Key(c.key, c.modifiers);
    EXPECT_EQ(result.has_value(), c.taken);
    if (result) {
      EXPECT_EQ(*result, 0);
    }
  }
}

TEST_F(Workbench, SpaceStopsARunAndComputesOneGenerationAsATickDoes) {
  Blinker();
  fake.slowdownText = u"10";
  fake.stepText = u"7";
  StartAt(100);
  Tick(150);
  ASSERT_EQ(app.universe().generation, 7u);
  fake.ClearRecords();
  // 250 ms after the last tick. Time without a tick is not added, so the running time stays at 50
  // ms.
  fake.clock = 400;
  Key(VkSpace);
  EXPECT_FALSE(app.runState().running);
  EXPECT_FALSE(app.stepping());
  EXPECT_EQ(app.universe().generation, 8u);
  // Eight generations are an even number, so the blinker lies flat again as it was drawn.
  EXPECT_EQ(LiveCells(app.universe()), (std::vector<CellKey>{{0, 1}, {1, 1}, {2, 1}}));
  // The time runs on from where the run left it (50 ms), as a tick counts it; the rate window is the step's.
  EXPECT_EQ(app.runState().runMs, 50u);
  // The window opens before the step, at 7, so that the step's own generation counts in it.
  EXPECT_EQ(app.runState().rateWindowStartGeneration, 7u);
  EXPECT_EQ(app.runState().rateWindowStartClock, 400u);
  EXPECT_EQ(fake.Count("KillRunTimer"), 1u);
  EXPECT_EQ(fake.Count("InvalidateClient"), 1u);
  // A step that fits one slice is finished inside the key message and needs no timer.
  EXPECT_EQ(fake.Count("ArmRunTimer"), 0u);
}

TEST_F(Workbench, TabComputesTheStepFieldsGenerationsAndNothingForZeroOrLess) {
  Blinker();
  // Read as Start reads the field: blanks and the sign are skipped and the x ends the number,
  // giving 5.
  fake.stepText = u"  +5x";
  Key(VkTab);
  EXPECT_EQ(app.universe().generation, 5u);
  EXPECT_FALSE(app.stepping());
  // Text without a number reads as 0, so all three ask for nothing.
  for (const char16_t* text : {u"0", u"-3", u"abc"}) {
    fake.stepText = text;
    fake.slowdownText = u"10";
    StartAt(0);
    Key(VkTab);
    EXPECT_TRUE(app.runState().running) << "a Tab that computes nothing leaves the run on";
    StopAt(1);
    EXPECT_EQ(app.universe().generation, 5u);
  }
}

TEST_F(Workbench, ALongTabIsSlicedAndF6EndsItOnAWholeGenerationAsOneUndoStep) {
  int32_t reads = 0;
  // Each read moves the clock on by 10 ms, so a slice uses up its time after a few reads however
  // fast the machine is.
  fake.clockSource = [&] { return reads++ * 10; };
  Cells({{1, 0}, {2, 0}, {0, 1}, {1, 1}, {1, 2}});
  const Whole before = Take();
  fake.stepText = u"1000000";
  Key(VkTab);
  ASSERT_TRUE(app.stepping());
  EXPECT_TRUE(fake.timerArmed);
  // An interval of 0 brings the next slice as soon as the message loop is free, whatever the
  // interval field says.
  EXPECT_EQ(fake.timerInterval, 0u);
  const uint64_t first = app.universe().generation;
  EXPECT_GT(first, 0u);
  // The timer message goes on with the owed generations of the Tab; no run has been started.
  app.Dispatch(WindowMessage::Timer, RUN_TIMER_ID, 0);
  EXPECT_GT(app.universe().generation, first);
  Command(IDM_STOP);
  EXPECT_FALSE(app.stepping());
  EXPECT_FALSE(fake.timerArmed);
  EXPECT_EQ(app.owedGenerations(), 0u);
  const Whole stopped = Take();
  app.Dispatch(WindowMessage::Timer, RUN_TIMER_ID, 0);
  EXPECT_EQ(Take().generation, stopped.generation) << "a tick after F6 computes nothing more";
  // One undo reaches back over both slices to the state before the key.
  Control(VkZ);
  EXPECT_EQ(Take().live, before.live);
  EXPECT_EQ(Take().generation, 0u);
}

TEST_F(Workbench, SpaceAtTheRecordLimitSaysSoAndChangesNothing) {
  // A blinker has 15 records and the limit is 15: the step is refused before it begins.
  FakePlatform platform;
  // Builds its own application because the fixture's limit is far higher.
  App small(platform, 15);
  small.Start(u"Zelk");
  for (int32_t x = 0; x < 3; ++x) small.universe().EditCell(false, small.viewport(), x, 1);
  // Three cells in a row with their neighbours cover 5 x 3 = 15 records.
  ASSERT_EQ(small.universe().recordCount, 15);
  small.Dispatch(WindowMessage::KeyDown, VkSpace, 0);
  ASSERT_EQ(platform.messages.size(), 1u);
  EXPECT_EQ(platform.messages[0].text, OverflowMessageText);
  EXPECT_EQ(small.universe().generation, 0u);
  // A refused step has to leave no undo step behind, or Ctrl+Z would appear to do nothing.
  EXPECT_FALSE(small.history().CanUndo());
}

// Each action from the same worked state: Ctrl+Z gives that state back exactly, Ctrl+Y and
// Ctrl+Shift+Z the state after it.
TEST_F(Workbench, UndoAndRedoOfEachAction) {
  struct Case {
    const char* name;
    // Runs before the state is taken and the undo steps are counted, so what it does is not part
    // of the action under test.
    std::function<void()> setup;
    std::function<void()> act;
    // Whether the action changes the window title, which undo then has to put back as well.
    bool names;
  };
  auto none = [] {};
  auto selectGlider = [this] { Select({-1, -1}, {3, 3}); };
  const Case cases[] = {
      {"click", none, [this] { Click(20, 20); }, false},
      {"stroke", none,
       [this] {
         // However many moves lie between press and release, the stroke counts as one undo step.
         Mouse(WindowMessage::LButtonDown, PixelX(20), PixelY(20));
         MoveTo(26, 20);
         MoveTo(26, 24);
         Mouse(WindowMessage::LButtonUp, PixelX(26), PixelY(24));
       },
       false},
      {"paste",
       [this] { fake.clipboard = u"x = 2, y = 2\n2o$2o!"; },
       [this] {
         // The key just makes the pattern float; the click that places it is the one undo step.
         Control(VkV);
         MoveTo(30, 30);
         Click(30, 30);
       },
       false},
      {"clear inside", selectGlider, [this] { Key(VkDelete); }, false},
      {"clear outside", selectGlider, [this] { Key(VkDelete, KeyModShift); }, false},
      {"cut", selectGlider, [this] { Control(VkX); }, false},
      {"flip left-right", selectGlider, [this] { Key(VkX); }, false},
      {"flip top-bottom", selectGlider, [this] { Key(VkY); }, false},
      {"turn clockwise", [this] { Select({-1, 0}, {4, 3}); },
       [this] { Key(VkOemPeriod, KeyModShift); }, false},
      {"turn anticlockwise", [this] { Select({-1, 0}, {4, 3}); },
       [this] { Key(VkOemComma, KeyModShift); }, false},
      {"space", none, [this] { Key(VkSpace); }, false},
      {"tab", [this] { fake.stepText = u"6"; }, [this] { Key(VkTab); }, false},
      {"back to start",
       [this] {
         // These two steps give Ctrl+R a start to return to, the worked state before the first of
         // them.
         Key(VkSpace);
         Key(VkSpace);
       },
       [this] { Control(VkR); }, false},
      {"new", none, [this] { Command(IDM_NEW); }, true},
      {"open",
       [this] { fake.openAnswers = {WritePattern("p.rle", "x = 3, y = 1\n3o!\n")}; },
       [this] { Command(IDM_OPEN); }, true},
      {"named file", none,
       [this] { app.OpenNamedFile(WritePattern("named.rle", "x = 2, y = 1\n2o!\n")); }, true},
      {"run with an edit in it",
       [this] { fake.stepText = u"2"; },
       [this] {
         // The click and the second start fall inside the run and add no steps of their own: one
         // undo goes back to before the first start.
         StartAt(1000);
         Tick(1010);
         Click(20, 20);
         StartAt(1015);
         Tick(1030);
         StopAt(1040);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Command(IDM_NEW);
    Worked();
    c.setup();
    const Whole before = Take();
    const std::u16string titleBefore(app.windowTitle());
    // Counted afresh for each case because New and the setups add steps too, so just the
    // difference of one can be checked.
    const std::size_t steps = app.history().UndoCount();
    c.act();
    const Whole after = Take();
    const std::u16string titleAfter(app.windowTitle());
    // Without this an action that did nothing would pass the undo checks below.
    ASSERT_NE(after, before) << "the action changed nothing";
    EXPECT_EQ(app.history().UndoCount(), steps + 1) << "one undo step";
    fake.ClearRecords();
    Control(VkZ);
    EXPECT_EQ(Take(), before);
    // An action that does not name a file leaves the title alone, so after undo it still has to
    // read as it did after the action.
    EXPECT_EQ(app.windowTitle(), c.names ? titleBefore : titleAfter);
    EXPECT_TRUE(app.viewport().needsFullRedraw);
    EXPECT_EQ(fake.Count("SetFieldText"), 0u) << "undo leaves the fields' texts";
    Control(VkY);
    EXPECT_EQ(Take(), after);
    EXPECT_EQ(app.windowTitle(), titleAfter);
    Control(VkZ);
    // Undone once more first, so that the second redo key starts from the same place as Ctrl+Y
    // did.
    Control(VkZ, KeyModShift);
    EXPECT_EQ(Take(), after);
  }
}

TEST_F(Workbench, UndoOfNewGivesBackTheRememberedPaths) {
  const std::u16string path = WritePattern("first.rle", "x = 1, y = 1\no!\n");
  fake.openAnswers = {path};
  Command(IDM_OPEN);
  // WritePattern serves here to get a path inside the test folder; the save supplies the content.
  fake.saveAnswers = {WritePattern("saved.rle", "")};
  Command(IDM_SAVE);
  Command(IDM_NEW);
  fake.openAnswers = {WritePattern("second.rle", "x = 2, y = 1\n2o!\n")};
  Command(IDM_OPEN);
  ASSERT_EQ(app.openPath().find(u"second.rle") != std::u16string::npos, true);
  // The first undo takes back the opening of the second file, the next one the New before it.
  Control(VkZ);
  Control(VkZ);
  EXPECT_EQ(app.openPath(), path);
  EXPECT_NE(app.savePath().find(u"saved.rle"), std::u16string::npos);
  // The title follows the file saved last, not the one opened first.
  EXPECT_EQ(app.windowTitle(), u"saved.rle - Zelk v1.9.0.0");
  EXPECT_EQ(LiveCells(app.universe()), (std::vector<CellKey>{{0, 0}}));
}

TEST_F(Workbench, UndoOfAFileOpenedAtStartGivesBackTheStartTitle) {
  app.OpenNamedFile(WritePattern("start.rle", "o!"));
  fake.ClearRecords();
  Control(VkZ);
  EXPECT_EQ(app.windowTitle(), u"Zelk v1.9.0.0");
  EXPECT_EQ(fake.Calls({"SetWindowTitle"}), (std::vector<std::string>{"SetWindowTitle Zelk v1.9.0.0"}));
  EXPECT_EQ(app.universe().population, 0);
}

TEST_F(Workbench, AnEmptyHistoryUndoesAndRedoesNothing) {
  // Cells put in by the fixture's helpers bypass the history, unlike those drawn with Click.
  Blinker();
  const Whole before = Take();
  Control(VkZ);
  Control(VkY);
  Control(VkR);
  EXPECT_EQ(Take(), before);
}

TEST_F(Workbench, TheHistoryKeepsItsBudgetDroppingTheOldestFirst) {
  Click(0, 0);
  // With one step kept, this is the size of one small state and the measure for the budget below.
  const std::size_t stateBytes = app.history().Bytes();
  ASSERT_GT(stateBytes, 0u);
  // Room for about four states of this size: the ten clicks keep only their last steps.
  app.SetHistoryBudget(stateBytes * 4 + stateBytes / 2);
  std::vector<Whole> states;
  for (int32_t i = 1; i <= 10; ++i) {
    // Taken before the click, so entry i is what undoing click i + 1 has to give back.
    states.push_back(Take());
    // Every second cell, so that each click brings a new cell to life instead of killing an
    // earlier one.
    Click(2 * i, 0);
  }
  EXPECT_LE(app.history().Bytes(), app.history().Budget());
  const std::size_t kept = app.history().UndoCount();
  // The bounds are loose because a state grows with the pattern and fewer than four may fit in the
  // end.
  EXPECT_GE(kept, 2u);
  EXPECT_LT(kept, 10u);
  for (std::size_t i = 0; i < kept; ++i) Control(VkZ);
  // With 4 steps kept, 4 undos arrive at entry 10 - 4 = 6, the state before the seventh click.
  EXPECT_EQ(Take(), states[states.size() - kept]);
  const Whole oldest = Take();
  Control(VkZ);
  EXPECT_EQ(Take(), oldest) << "the steps before were dropped";
}

TEST_F(Workbench, AStateLargerThanTheWholeBudgetClearsTheHistoryAndTheActionHappens) {
  Click(0, 0);
  Click(2, 0);
  ASSERT_EQ(app.history().UndoCount(), 2u);
  // Makes the state far larger than the 1000 bytes allowed below.
  for (int32_t x = 0; x < 200; ++x) Birth(x, 10);
  app.SetHistoryBudget(1000);
  Click(4, 0);
  EXPECT_TRUE(app.universe().IsAlive(4, 0));
  // The two earlier steps go as well: kept without the newest state, they would make Ctrl+Z skip
  // an action.
  EXPECT_EQ(app.history().UndoCount(), 0u);
  EXPECT_EQ(app.history().Bytes(), 0u);
  Key(VkSpace);
  EXPECT_EQ(app.universe().generation, 1u);
  Control(VkR);
  EXPECT_EQ(app.universe().generation, 1u) << "no start was kept either";
}

TEST_F(Workbench, BackToStartReturnsToTheStateBeforeTheFirstRuleStepAfterAnEdit) {
  Worked();
  Click(20, 20);
  // The edit just before moved the start here, so Ctrl+R must not go further back to where the
  // earlier run began.
  const Whole start = Take();
  Key(VkSpace);
  fake.stepText = u"3";
  Key(VkTab);
  // Space, Tab and a run are all rule steps; the start stays where the first of them found it.
  StartAt(500);
  Tick(600);
  StopAt(700);
  Control(VkR);
  EXPECT_EQ(Take(), start);
  // Stepping on from the start keeps the same start.
  Key(VkSpace);
  Key(VkSpace);
  Control(VkR);
  EXPECT_EQ(Take(), start);
  // Back to the start is itself undone.
  Key(VkSpace);
  // Taken after one more step so that undoing Ctrl+R has a state different from the start to bring
  // back.
  const Whole stepped = Take();
  Control(VkR);
  Control(VkZ);
  EXPECT_EQ(Take(), stepped);
  // An edit, then no rule step: there is no start to go back to.
  Click(30, 30);
  const Whole edited = Take();
  Control(VkR);
  // The edit dropped the old start and no step has set a new one, so Ctrl+R changes nothing.
  EXPECT_EQ(Take(), edited);
  Key(VkSpace);
  Control(VkR);
  EXPECT_EQ(Take(), edited);
}

TEST_F(Workbench, PasteFloatsUnderThePointerAndAClickAddsItsCells) {
  struct Case {
    const char* format;
    std::u16string text;
  };
  // All five texts hold the same glider. The coordinates in the Life files differ from the others,
  // yet each lands at the same cells, because the corner of the pattern's bounding box is what
  // goes under the pointer.
  const Case cases[] = {
      {"rle", u"#N Glider\r\nx = 3, y = 3, rule = B3/S23\r\nbo$2bo$3o!\r\n"},
      {"life 1.06", u"#Life 1.06\n11 -4\n12 -3\n10 -2\n11 -2\n12 -2\n"},
      {"life 1.05", u"#Life 1.05\n#P -1 -1\n.*.\n..*\n***\n"},
      {"plaintext", u"!Name: Glider\n.O.\n..O\nOOO\n"},
      {"macrocell", u"[M2] (zelk)\n#R B3/S23\n$$$$$.*$..*$***$\n4 0 0 0 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Command(IDM_NEW);
    Birth(6, 5);
    // At scale 8 and origin 16, cell 4 begins at 16 + 4 * 8 = 48, so these clicks also show that
    // pointer and pattern agree away from the default view.
    app.viewport().scale = 8;
    app.viewport().originX = 16;
    fake.clipboard = c.text;
    Control(VkV);
    ASSERT_TRUE(app.floatingPaste());
    EXPECT_EQ(app.floatingPaste()->width, 3);
    EXPECT_EQ(LiveCells(app.universe()), (std::vector<CellKey>{{6, 5}})) << "nothing changes before the click";
    EXPECT_EQ(app.viewport().scale, 8) << "the view is not refitted";
    MoveTo(4, 4);
    Mouse(WindowMessage::LButtonDown, PixelX(4), PixelY(4));
    Mouse(WindowMessage::LButtonUp, PixelX(4), PixelY(4));
    EXPECT_FALSE(app.floatingPaste());
    std::vector<CellKey> expected = Moved(Glider, 4, 4);
    // The pasted glider covers (6, 5), alive already: it stays, the click toggles nothing.
    EXPECT_EQ(LiveCells(app.universe()), expected);
  }
}

TEST_F(Workbench, TextWithoutLiveCellsAndAnEmptyClipboardSaySoAndChangeNothing) {
  for (const char16_t* text : {u"", u"x = 0, y = 0\n!", u"#Life 1.06\n", u"\n\n"}) {
    SCOPED_TRACE(Utf8(text));
    // Emptied for each text so that the count of one below belongs to this paste.
    fake.messages.clear();
    fake.clipboard = text;
    Control(VkV);
    EXPECT_FALSE(app.floatingPaste());
    ASSERT_EQ(fake.messages.size(), 1u);
    EXPECT_EQ(fake.messages[0].text, NoLiveCellPastedText);
    EXPECT_EQ(fake.messages[0].icon, MessageIcon::Information);
    EXPECT_EQ(fake.messages[0].caption, u"Zelk");
  }
  EXPECT_EQ(app.universe().population, 0);
  // No step was recorded, so a failed paste cannot be undone by mistake in place of real work.
  EXPECT_FALSE(app.history().CanUndo());
}

TEST_F(Workbench, APatternOfAnotherRuleWarnsAsALoadDoesAndStillFloats) {
  fake.clipboard = u"x = 3, y = 1, rule = B36/S23\n3o!";
  Control(VkV);
  ASSERT_EQ(fake.messages.size(), 1u);
  EXPECT_EQ(fake.messages[0].text, OtherRuleText("B36/S23"));
  EXPECT_EQ(fake.messages[0].icon, MessageIcon::Warning);
  EXPECT_TRUE(app.floatingPaste());
}

TEST_F(Workbench, EscapeOrTheRightButtonCancelsAPasteAndTheRightButtonDoesNotPan) {
  fake.clipboard = u"3o!";
  Control(VkV);
  Key(VkEscape);
  EXPECT_FALSE(app.floatingPaste());
  Control(VkV);
  Mouse(WindowMessage::RButtonDown, 100, 100);
  // Without a paste this drag would pan the view by 100 pixels; the press that cancels must
  // swallow the whole gesture.
  Mouse(WindowMessage::MouseMove, 200, 150);
  Mouse(WindowMessage::RButtonUp, 200, 150);
  EXPECT_FALSE(app.floatingPaste());
  EXPECT_EQ(app.viewport().originX, 0);
  Click(1, 1);
  EXPECT_EQ(LiveCells(app.universe()), (std::vector<CellKey>{{1, 1}})) << "a later click edits again";
}

TEST_F(Workbench, WhereAClickCouldNotEditThePasteStaysFloating) {
  fake.clipboard = u"3o!";
  Control(VkV);
  Mouse(WindowMessage::LButtonDown, 750, 100);  // on the panel
  EXPECT_TRUE(app.floatingPaste());
  // At this scale a click cannot edit cells, so it must not place the pattern either.
  app.viewport().scale = -2;
  Mouse(WindowMessage::LButtonDown, 100, 100);
  EXPECT_TRUE(app.floatingPaste());
  EXPECT_EQ(app.universe().population, 0);
  // The refusal is silent, and the pattern waits for a click where it can land.
  EXPECT_TRUE(fake.messages.empty());
}

TEST_F(Workbench, DuringARunAFloatingPasteIsRepaintedAsThePointerMoves) {
  // A long interval, so that the pointer itself has to cause the repaint instead of waiting for
  // the next tick.
  fake.slowdownText = u"1000";
  StartAt(0);
  MoveTo(3, 3);
  // Without a floating paste nothing on screen follows the pointer, and moving it during a run
  // asks for no repaint.
  EXPECT_EQ(fake.Count("InvalidateClient"), 0u);
  fake.clipboard = u"o!";
  Control(VkV);
  fake.ClearRecords();
  MoveTo(4, 4);
  EXPECT_EQ(fake.Count("InvalidateClient"), 1u);
}

TEST_F(Workbench, ATextDropPastesAsCtrlVDoes) {
  // The dropped text floats like a pasted one and still needs a click to place it.
  app.DropText(u"x = 2, y = 1\n2o!");
  ASSERT_TRUE(app.floatingPaste());
  Click(3, 3);
  EXPECT_EQ(LiveCells(app.universe()), (std::vector<CellKey>{{3, 3}, {4, 3}}));
}

class SmallWorkbench : public Workbench {
 protected:
  // Low enough that a small paste or flip meets the limit.
  SmallWorkbench() : Workbench(40) {}
};

TEST_F(SmallWorkbench, APastePastTheLimitIsRefusedWholeAndFloatsOn) {
  Birth(0, 0);  // 9 records
  fake.clipboard = u"o3bo3bo3bo!";  // four cells apart: 36 more records
  Control(VkV);
  const Whole before = Take();
  Click(10, 10);
  // 9 + 36 = 45 records would pass the limit of 40. The comparison includes the record count, so a
  // half-placed pattern taken back by kills would show here.
  EXPECT_EQ(Take(), before);
  ASSERT_EQ(fake.messages.size(), 1u);
  EXPECT_EQ(fake.messages[0].text, OverflowMessageText);
  EXPECT_TRUE(app.floatingPaste());
  EXPECT_FALSE(app.history().CanUndo());
}

TEST_F(SmallWorkbench, AFlipPastTheLimitIsRefusedWhole) {
  // A square at the left of a wide selection: flipped, it needs 16 more records.
  for (int32_t y = 0; y < 3; ++y) {
    for (int32_t x = 0; x < 3; ++x) Birth(x, y);
  }
  Birth(12, 0);
  // The 3 x 3 square covers 5 x 5 records and the lone cell 3 x 3, which leaves six of the 40
  // free.
  ASSERT_EQ(app.universe().recordCount, 25 + 9);
  Select({0, 0}, {12, 0});
  const Whole before = Take();
  Key(VkX);
  EXPECT_EQ(Take(), before);
  ASSERT_EQ(fake.messages.size(), 1u);
  EXPECT_EQ(fake.messages[0].text, OverflowMessageText);
}

TEST_F(Workbench, SelectionByShiftDragAndCtrlAAndEscape) {
  Cells(Glider);
  Birth(9, 9);
  // Dragged from the lower right to the upper left; the rectangle below still has its smaller
  // corner first.
  Select({4, 6}, {1, 2});
  ASSERT_TRUE(app.selection());
  EXPECT_EQ(*app.selection(), (CellRect{1, 2, 4, 6}));
  EXPECT_EQ(app.universe().population, 6) << "a Shift press toggles nothing";
  EXPECT_FALSE(app.mouseState().drawing);
  Control(VkA);
  // Ctrl+A takes the bounding box of the pattern, from the glider's edge to the lone cell.
  EXPECT_EQ(*app.selection(), (CellRect{0, 0, 9, 9}));
  Key(VkEscape);
  EXPECT_FALSE(app.selection());
}

TEST_F(Workbench, CopyWritesTheSelectedCellsAsTheWritersRleOrTheWholePattern) {
  Cells(Glider);
  Birth(20, 20);
  Control(VkC);
  // With no selection the whole pattern is copied.
  EXPECT_EQ(Utf8(fake.clipboard), ComposeRleText(app.universe()));
  Select({0, 0}, {2, 2});
  Control(VkC);
  Universe glider(1 << 10);
  Viewport view;
  // Placed elsewhere on purpose: the text depends on the shape and not on where it lies.
  for (CellKey c : Glider) glider.EditCell(false, view, c.x + 7, c.y + 3);
  EXPECT_EQ(Utf8(fake.clipboard), ComposeRleText(glider));
  EXPECT_NE(fake.clipboard.find(u"bo$2bo$3o!"), std::u16string::npos);
  // What was copied pastes back as the same cells.
  Control(VkV);
  Click(30, 30);
  EXPECT_TRUE(app.universe().IsAlive(31, 30));
  EXPECT_TRUE(app.universe().IsAlive(32, 32));
  // Five cells of the first glider, the lone cell and five pasted ones.
  EXPECT_EQ(app.universe().population, 11);
}

TEST_F(Workbench, CutClearInsideAndClearOutside) {
  Cells(Glider);
  Birth(20, 20);
  Select({0, 0}, {2, 2});
  Control(VkX);
  EXPECT_EQ(LiveCells(app.universe()), (std::vector<CellKey>{{20, 20}}));
  EXPECT_NE(fake.clipboard.find(u"3o!"), std::u16string::npos);
  // Brings the glider back so that both ways of clearing can be tried on the same selection.
  Control(VkZ);
  const int32_t records = app.universe().recordCount;
  Key(VkDelete, KeyModShift);
  EXPECT_EQ(LiveCells(app.universe()), Moved(Glider, 0, 0));
  EXPECT_EQ(app.universe().recordCount, records) << "kills add nothing, and take nothing away";
  Key(VkDelete);
  EXPECT_EQ(app.universe().population, 0);
}

TEST_F(Workbench, AClipboardThatCannotBeWrittenSaysSoAndACutKeepsItsCells) {
  Cells(Glider);
  fake.clipboard = u"kept";
  fake.clipboardWritable = false;
  // The copy gives the first message, the cut below the second.
  Control(VkC);
  Select({0, 0}, {2, 2});
  Control(VkX);
  ASSERT_EQ(fake.messages.size(), 2u);
  for (const auto& message : fake.messages) EXPECT_EQ(message.text, CannotCopyText);
  // A cut has to write the clipboard before it kills anything; the other way round, a failed write
  // would lose the cells.
  EXPECT_EQ(LiveCells(app.universe()), Moved(Glider, 0, 0));
  EXPECT_EQ(fake.clipboard, u"kept");
  fake.clipboardWritable = true;
  // The failed cut left the selection in place, so the same key works once the clipboard can be
  // written.
  Control(VkX);
  EXPECT_EQ(app.universe().population, 0);
  EXPECT_EQ(fake.messages.size(), 2u);
}

TEST_F(Workbench, FlipsAndTurnsAboutTheSelectionsCentre) {
  // An L in a 3 x 2 rectangle at (10, 10): width and height differ by one.
  const std::vector<CellKey> shape = {{10, 10}, {10, 11}, {11, 11}, {12, 11}};
  struct Case {
    const char* name;
    uint32_t key;
    intptr_t modifiers;
    std::vector<CellKey> cells;
    CellRect rect;
  };
  // A flip mirrors within the rectangle: for X, x becomes 10 + 12 - x, so (10, 10) goes to (12,
  // 10). For a turn the corner's y is 10 + (-1) / 2, which has to round down to 9; plain C++
  // division rounds toward zero and would give 10.
  const Case cases[] = {
      {"X", VkX, 0, {{12, 10}, {10, 11}, {11, 11}, {12, 11}}, {10, 10, 12, 11}},
      {"Y", VkY, 0, {{10, 11}, {10, 10}, {11, 10}, {12, 10}}, {10, 10, 12, 11}},
      // Turned, the rectangle is 2 x 3 about the centre, its corner at (10 + (3-2)/2, 10 + (2-3)/2) rounded down.
      {">", VkOemPeriod, KeyModShift, {{11, 9}, {10, 9}, {10, 10}, {10, 11}}, {10, 9, 11, 11}},
      {"<", VkOemComma, KeyModShift, {{10, 11}, {11, 11}, {11, 10}, {11, 9}}, {10, 9, 11, 11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Command(IDM_NEW);
    Cells(shape);
    Birth(11, 9);  // above the selection: a turn covers it, a flip leaves it
    Select({10, 10}, {12, 11});
    Key(c.key, c.modifiers);
    std::vector<CellKey> expected = c.cells;
    // The turned shapes already list (11, 9), since the turn puts a cell there. It stays alive and
    // is not toggled off.
    if (c.key == VkX || c.key == VkY) expected.push_back({11, 9});
    EXPECT_EQ(LiveCells(app.universe()), Moved(expected, 0, 0));
    EXPECT_EQ(*app.selection(), c.rect);
  }
  // Sides that differ by an even number turn about the centre exactly: four turns, or one
  // each way, come back to the start.
  const std::vector<CellKey> bar = {{10, 10}, {11, 10}, {12, 10}, {13, 11}};
  Command(IDM_NEW);
  Cells(bar);
  Select({10, 10}, {13, 11});
  Key(VkOemPeriod, KeyModShift);
  // From 4 x 2 to 2 x 4 the corner moves by (4 - 2) / 2 = 1 to the right and 1 up, with nothing to
  // round.
  EXPECT_EQ(*app.selection(), (CellRect{11, 9, 12, 12}));
  Key(VkOemComma, KeyModShift);
  EXPECT_EQ(LiveCells(app.universe()), Moved(bar, 0, 0));
  // Any rounding drift would add up over four turns and show in the cells or the rectangle.
  for (int i = 0; i < 4; ++i) Key(VkOemPeriod, KeyModShift);
  EXPECT_EQ(LiveCells(app.universe()), Moved(bar, 0, 0));
  EXPECT_EQ(*app.selection(), (CellRect{10, 10, 13, 11}));
}

TEST_F(Workbench, PlusAndMinusZoomAboutTheCentreAndTheArrowsPanByAnEighth) {
  Viewport expected;
  // The middle of the fake's client area of 800 x 600, so the keys must zoom as the wheel would
  // with the pointer there.
  expected.ZoomIn(400, 300);
  Key(VkOemPlus, KeyModShift);
  EXPECT_EQ(app.viewport().scale, expected.scale);
  EXPECT_EQ(app.viewport().originX, expected.originX);
  EXPECT_EQ(app.viewport().originY, expected.originY);
  Key(VkSubtract);
  Key(VkOemMinus);
  // One step in and two out end one below the starting scale of 16.
  EXPECT_EQ(app.viewport().scale, 15);
  Key(VkAdd);
  EXPECT_EQ(app.viewport().scale, 16);
  const int64_t x = app.viewport().originX;
  const int64_t y = app.viewport().originY;
  Key(VkLeft);
  // The left arrow shows more of what lies to the left, so the origin moves right, by 800 / 8 =
  // 100 pixels.
  EXPECT_EQ(app.viewport().originX, x + 100);
  Key(VkDown);
  // Down works the other way on y, by 600 / 8 = 75.
  EXPECT_EQ(app.viewport().originY, y - 75);
  Key(VkRight);
  Key(VkUp);
  EXPECT_EQ(app.viewport().originX, x);
  EXPECT_EQ(app.viewport().originY, y);
  EXPECT_TRUE(app.viewport().needsFullRedraw);
}

// Reads one pixel of a row-by-row frame with four bytes each, and drops the top byte so that it
// does not affect comparisons. The position is not checked, so callers have to stay inside the
// frame.
uint32_t PixelAt(const std::vector<uint8_t>& frame, int32_t width, int32_t x, int32_t y) {
  uint32_t value;
  // Copied bytewise because the buffer holds single bytes and gives no promise of alignment for a
  // 32-bit read.
  std::memcpy(&value, &frame[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4], 4);
  return value & 0xFFFFFF;
}

TEST_F(Workbench, TheOverlayIsShownOverTheCellsAndUnderThePanelAndLeavesTheKeptFrame) {
  Birth(2, 2);
  Select({0, 0}, {47, 3});  // reaches under the panel
  fake.clipboard = u"o!";
  Control(VkV);
  MoveTo(5, 5);
  Paint();
  const int32_t w = fake.backBufferWidth;
  const uint32_t paste = FrameOverlay::PasteColour & 0xFFFFFF;
  const uint32_t selection = FrameOverlay::SelectionColour & 0xFFFFFF;
  // Cell 5 begins at pixel 80, so 87 lies well inside its block.
  EXPECT_EQ(PixelAt(fake.shownFrame, w, 5 * 16 + 7, 5 * 16 + 7), paste);
  // On the left edge of the selection, which at scale 16 spans rows 0 to 63.
  EXPECT_EQ(PixelAt(fake.shownFrame, w, 0, 20), selection);
  EXPECT_EQ(PixelAt(fake.shownFrame, w, 750, 0), 0xFFFFFFu) << "the panel covers the selection";
  EXPECT_EQ(PixelAt(fake.shownFrame, w, 2 * 16 + 7, 2 * 16 + 7), 0u);
  // Off again once shown: the frame that the engine draws into holds the cells alone.
  EXPECT_EQ(PixelAt(fake.backBuffer, w, 5 * 16 + 7, 5 * 16 + 7), 0xFFFFFFu);
  EXPECT_EQ(PixelAt(fake.backBuffer, w, 0, 20), 0xFFFFFFu);
  // Drawn beneath the floating cell: taking the overlay off must not restore the old blank over
  // it.
  app.universe().EditCell(false, app.viewport(), 5, 5);
  Paint();
  EXPECT_EQ(PixelAt(fake.backBuffer, w, 5 * 16 + 7, 5 * 16 + 7), 0u) << "a cell drawn under the paste stays";
  // Panned, the selection moves with the cells; the paste stays under the pointer.
  Key(VkRight);
  Paint();
  EXPECT_EQ(PixelAt(fake.shownFrame, w, 0, 20), 0xFFFFFFu) << "no edge drawn where the rectangle leaves the frame";
  // The right edge was at 48 * 16 = 768; panned by 100 it is at 668, and two pixels inside it the
  // colour shows.
  EXPECT_EQ(PixelAt(fake.shownFrame, w, 48 * 16 - 100 - 2, 20), selection);
  // The pointer stayed at pixel 85. With the origin at -100 that is cell 185 / 16 = 11, whose
  // block runs from 76 to 91 and so contains 80.
  EXPECT_EQ(PixelAt(fake.shownFrame, w, 80, 5 * 16 + 7), paste);
}

}  // namespace
}  // namespace zelk::fake
