/*
 * Sends menu commands and window messages to an App over the recording platform and compares the
 * platform calls, in order, with the expected ones. Files are real: the fixture gives each test a
 * temporary folder, while the dialogs' answers come from the fake's script. A typical test sets up
 * a state, clears the records, scripts the answers, sends the command, and then checks the calls
 * together with the universe, viewport and run state. Answers have to be queued before the
 * command, since the fake consumes them during the call.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "app_fixture.h"
#include "shell/ui_texts.h"

namespace zelk::fake {
namespace {

namespace fs = std::filesystem;

// Has to match the title that AppTest hands to App::Start.
const std::u16string BaseTitle = u"Zelk v1.9.0.0";
// The length is given because the text holds NULs, and a constructor without it would stop at the
// first. The 46 characters include the two NULs that end the list.
const std::u16string Filter(u"Text Files (*.rle)\0*.rle\0All Files (*.*)\0*.*\0\0", 46);
// Counted the same way: 53 characters for the label and its NUL, 37 for the patterns and theirs,
// and the 46 of Filter make 136. A new extension appears in both label and patterns, so it changes
// the count twice.
const std::u16string OpenFilter(
    u"Life Patterns (*.rle;*.lif;*.life;*.cells;*.mc;*.gz)\0*.rle;*.lif;*.life;*.cells;*.mc;*.gz\0"
    u"Text Files (*.rle)\0*.rle\0All Files (*.*)\0*.*\0\0",
    136);

// Owns a folder on disk for the length of one test.
class Commands : public AppTest {
 protected:
  // The base class has already built and started the App when this body runs. The record limit is
  // passed through so that a derived fixture can make the universe tiny.
  explicit Commands(int32_t maxRecords = 1 << 16) : AppTest(maxRecords) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The moment in the name keeps runs of the suite from other builds out of each other's files.
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    folder_ = fs::temp_directory_path() / (std::string("zelk_shell_") + info->name() + "_" + std::to_string(stamp));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // The titles show the file name after the last separator, so the fake has to use the one that
    // the paths of this system contain.
    fake.separator = char16_t(fs::path::preferred_separator);
  }
  // Runs after a failed ASSERT too, since that only returns from the test body.
  ~Commands() override { fs::remove_all(folder_); }

  std::u16string PathOf(const std::string& name) const { return (folder_ / name).u16string(); }
  // Binary mode keeps line ends and NUL bytes as given. The stream is a temporary that closes at
  // the end of its statement, so the file is complete before its path is returned.
  std::u16string WritePattern(const std::string& name, const std::string& text) const {
    std::ofstream(folder_ / name, std::ios::binary) << text;
    return PathOf(name);
  }
  // A running blinker, panned and zoomed, with both fields and both modes changed.
  void BusyState() {
    Blinker();
    app.viewport().originX = 7;
    app.viewport().scale = 4;
    app.viewport().autoscale = true;
    fake.slowdownText = u"7";
    fake.stepText = u"9";
    StartAt(0);
    // One tick of step 9 at clock 100 leaves generation 9 and runMs 100, the values that later
    // tests expect to find kept or reset.
    Tick(100);
    // The flag and the records are cleared last, so whatever a test sees afterwards comes from its
    // own command.
    app.viewport().needsFullRedraw = false;
    fake.ClearRecords();
  }

  fs::path folder_;
};

TEST_F(Commands, NewWhileRunningStopsAndStartsAnEmptyPattern) {
  BusyState();
  // Set here to show that New leaves a pending fit alone, though it switches autoscale off.
  app.viewport().fitPending = true;
  EXPECT_EQ(Command(IDM_NEW), 0);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"FocusMainWindow", "KillRunTimer",
                                                  "SetWindowTitle * - Zelk v1.9.0.0", "SetFieldText Slowdown 0000",
                                                  "SetFieldText Step 1", "InvalidateClient"}));
  EXPECT_FALSE(app.runState().running);
  EXPECT_EQ(app.universe().population, 0);
  EXPECT_EQ(app.universe().generation, 0u);
  EXPECT_EQ(app.runState().runMs, 0u);
  // New resets the run time but not the length of the rate window, which keeps the 100 of
  // BusyState's tick.
  EXPECT_EQ(app.runState().rateWindowMs, 100u);
  const Viewport& view = app.viewport();
  EXPECT_EQ(view.scale, 16);
  EXPECT_EQ(view.originX, 0);
  EXPECT_FALSE(view.autoscale);
  EXPECT_TRUE(view.needsFullRedraw);
  EXPECT_TRUE(view.fitPending);
  // PanelText paints, which adds calls to the record and can change the redraw state, so it comes
  // after the other checks.
  EXPECT_EQ(PanelText(290), u"0.");
}

TEST_F(Commands, OpenCancelledWhileRunningOnlyStops) {
  BusyState();
  fake.openAnswers = {std::nullopt};
  Command(IDM_OPEN);
  // The whole record is compared: the run is stopped before the dialog opens and stays stopped
  // after a cancel, and nothing is repainted.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"FocusMainWindow", "KillRunTimer", "RunOpenDialog"}));
  ASSERT_EQ(fake.dialogs.size(), 1u);
  const FakePlatform::Dialog& dialog = fake.dialogs[0];
  EXPECT_EQ(dialog.layout, FileDialogLayout::Current);
  EXPECT_EQ(dialog.startPath, u"");
  EXPECT_EQ(dialog.capacity, 260u);
  EXPECT_EQ(dialog.filter, OpenFilter);
  EXPECT_EQ(dialog.defaultExtension, u"rle");
  EXPECT_EQ(dialog.flags, DialogFlagExplorer | DialogFlagFileMustExist | DialogFlagHideReadOnly);
  EXPECT_FALSE(app.runState().running);
  EXPECT_EQ(app.universe().population, 3);
  EXPECT_EQ(app.viewport().scale, 4);
}

TEST_F(Commands, OpenOfAFileThatCannotBeOpenedChangesNothingAndSaysSo) {
  BusyState();
  fake.openAnswers = {PathOf("missing.rle")};
  Command(IDM_OPEN);
  // Calls filters by name, so the dialog, focus and cursor calls are left out of this comparison;
  // the missing title, field and repaint calls are the point.
  EXPECT_EQ(fake.Calls({"KillRunTimer", "SetWindowTitle", "SetFieldText", "InvalidateClient", "ShowMessage"}),
            (std::vector<std::string>{"KillRunTimer", "ShowMessage Error Cannot open the file\nНе удалось открыть файл"}));
  ASSERT_EQ(fake.messages.size(), 1u);
  EXPECT_EQ(fake.messages[0].caption, u"Zelk");
  EXPECT_EQ(fake.messages[0].owner, MessageOwner::MainWindow);
  EXPECT_EQ(fake.messages[0].buttons, MessageButtons::Ok);
  EXPECT_EQ(app.universe().population, 3);
  // A load that fails must leave the run's results as they were: generation 9 and 100 ms from
  // BusyState, with only the timer stopped.
  EXPECT_EQ(app.universe().generation, 9u);
  EXPECT_EQ(app.runState().runMs, 100u);
  EXPECT_EQ(app.viewport().originX, 7);
  EXPECT_EQ(app.viewport().scale, 4);
  EXPECT_TRUE(app.viewport().autoscale);
  EXPECT_EQ(fake.slowdownText, u"7");
  EXPECT_EQ(app.windowTitle(), u"");
}

TEST_F(Commands, OpenLoadsThePatternAndResetsTheRun) {
  BusyState();
  const std::u16string path = WritePattern("b.rle", "x = 3, y = 2\n3o$o!\n");
  fake.openAnswers = {path};
  Command(IDM_OPEN);
  // The busy cursor is switched off before the title changes, and a clean load shows no message.
  EXPECT_EQ(fake.Calls({"KillRunTimer", "RunOpenDialog", "SetBusyCursor", "SetWindowTitle", "SetFieldText",
                        "InvalidateClient", "ShowMessage"}),
            (std::vector<std::string>{"KillRunTimer", "RunOpenDialog", "SetBusyCursor 1", "SetBusyCursor 0",
                                      "SetWindowTitle b.rle - Zelk v1.9.0.0", "SetFieldText Slowdown 0000",
                                      "SetFieldText Step 1", "InvalidateClient"}));
  // 3o$o! is three cells on row 0 and one at (0, 1), four in all.
  EXPECT_EQ(app.universe().population, 4);
  EXPECT_TRUE(app.universe().IsAlive(0, 1));
  EXPECT_EQ(app.universe().generation, 0u);
  EXPECT_EQ(app.runState().runMs, 0u);
  EXPECT_EQ(app.runState().rateWindowStartGeneration, 0u);
  EXPECT_EQ(app.viewport().originX, 0);
  EXPECT_FALSE(app.viewport().autoscale);
  EXPECT_TRUE(app.viewport().needsFullRedraw);

  // The two remembered paths stay apart.
  fake.openAnswers = {std::nullopt};
  fake.saveAnswers = {std::nullopt};
  Command(IDM_OPEN);
  Command(IDM_SAVE);
  // The records were not cleared, so index 0 is the first Open. The second Open starts at the
  // loaded file, while Save still offers its default name.
  ASSERT_EQ(fake.dialogs.size(), 3u);
  EXPECT_EQ(fake.dialogs[1].startPath, path);
  EXPECT_EQ(fake.dialogs[2].startPath, u"Zelk.rle");
  EXPECT_EQ(app.windowTitle(), u"b.rle - Zelk v1.9.0.0");
}

// A file dropped on the window or named on the command line.
TEST_F(Commands, ANamedFileOpensAsTheOpenDialogsChoiceWould) {
  BusyState();
  const std::u16string path = WritePattern("named.lif", "#Life 1.06\n-5 -5\n-3 -4\n");
  app.OpenNamedFile(path);
  EXPECT_EQ(fake.Calls({"FocusMainWindow", "KillRunTimer", "RunOpenDialog", "SetBusyCursor", "SetWindowTitle",
                        "SetFieldText", "InvalidateClient", "ShowMessage"}),
            (std::vector<std::string>{"FocusMainWindow", "KillRunTimer", "SetBusyCursor 1", "SetBusyCursor 0",
                                      "SetWindowTitle named.lif - Zelk v1.9.0.0", "SetFieldText Slowdown 0000",
                                      "SetFieldText Step 1", "InvalidateClient"}));
  EXPECT_FALSE(app.runState().running);
  EXPECT_EQ(app.universe().population, 2);
  // The file's coordinates are shifted so that the pattern's corner is at the origin: with 5 added
  // to both, (-5, -5) becomes (0, 0) and (-3, -4) becomes (2, 1).
  EXPECT_TRUE(app.universe().IsAlive(0, 0));
  EXPECT_TRUE(app.universe().IsAlive(2, 1));
  EXPECT_EQ(app.universe().generation, 0u);
  // The load chooses a scale itself: neither the 4 of BusyState nor the 16 that New sets.
  EXPECT_EQ(app.viewport().scale, 32);
  EXPECT_FALSE(app.viewport().autoscale);
  EXPECT_EQ(app.openPath(), path);

  // The next Open dialog starts at it; a name too long for the dialog is opened but not kept.
  fake.openAnswers = {std::nullopt};
  Command(IDM_OPEN);
  EXPECT_EQ(fake.dialogs.at(0).startPath, path);
  // The name alone has 244 characters, short enough for the usual limit of 255 on one name; the
  // folder in front makes the whole path too long. The ASSERT below checks that, as the temporary
  // folder's length differs between systems.
  const std::u16string longPath = WritePattern(std::string(240, 'n') + ".rle", "3o!");
  ASSERT_GE(longPath.size(), PathCapacity);
  app.OpenNamedFile(longPath);
  // Three cells prove that the long path was loaded, so the unchanged openPath means it was only
  // not remembered.
  EXPECT_EQ(app.universe().population, 3);
  EXPECT_EQ(app.openPath(), path);
}

TEST_F(Commands, ANamedFileThatCannotBeOpenedChangesNothingAndSaysSo) {
  BusyState();
  app.OpenNamedFile(PathOf("missing.rle"));
  // The same calls as after a failed Open dialog: the timer stops and one error is shown.
  EXPECT_EQ(fake.Calls({"KillRunTimer", "SetWindowTitle", "SetFieldText", "InvalidateClient", "ShowMessage"}),
            (std::vector<std::string>{"KillRunTimer", "ShowMessage Error Cannot open the file\nНе удалось открыть файл"}));
  EXPECT_EQ(app.universe().population, 3);
  EXPECT_EQ(app.viewport().scale, 4);
  EXPECT_EQ(app.windowTitle(), u"");
}

TEST_F(Commands, ADamagedCompressedFileLoadsWhatCameBeforeAndWarns) {
  // The glider, stored uncompressed in a gzip member whose end is cut off.
  const std::string body = "x = 3, y = 3\nbo$2bo$3o!\n";
  // Ten header bytes, then one final stored block: its length in two bytes, the complement of that
  // length, and the text. The 24 bytes of the body give 0x18 0x00 and 0xE7 0xFF. The high bytes
  // are fixed, so the body must stay below 256 bytes. The checksum and size that should end the
  // member are absent.
  std::string gzip = std::string("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10) + '\x01' + char(body.size()) + '\0' +
                     char(~body.size()) + '\xff' + body;
  fake.openAnswers = {WritePattern("cut.rle.gz", gzip)};
  Command(IDM_OPEN);
  // The title and the repaint come before the warning: the damaged file counts as loaded, and all
  // five cells of the glider are there.
  EXPECT_EQ(fake.Calls({"SetWindowTitle", "InvalidateClient", "ShowMessage"}),
            (std::vector<std::string>{"SetWindowTitle cut.rle.gz - Zelk v1.9.0.0", "InvalidateClient",
                                      "ShowMessage Warning The file is damaged\nФайл повреждён"}));
  EXPECT_EQ(fake.messages.at(0).caption, u"Zelk");
  EXPECT_EQ(fake.messages.at(0).owner, MessageOwner::MainWindow);
  EXPECT_EQ(fake.messages.at(0).buttons, MessageButtons::Ok);
  EXPECT_EQ(app.universe().population, 5);
}

// Every road of a load ends in the same warning: Open, a drop or the command line, and paste.
TEST_F(Commands, APatternOfAnotherRuleLoadsAndWarnsOnceNamingIt) {
  const std::string warning =
      "ShowMessage Warning The pattern's rule B36/S23 is not B3/S23; it runs as B3/S23\n"
      "Правило узора B36/S23 не B3/S23; узор живёт по правилу B3/S23";
  fake.openAnswers = {WritePattern("highlife.rle", "x = 3, y = 1, rule = B36/S23\n3o!")};
  Command(IDM_OPEN);
  EXPECT_EQ(fake.Calls({"SetWindowTitle", "InvalidateClient", "ShowMessage"}),
            (std::vector<std::string>{"SetWindowTitle highlife.rle - Zelk v1.9.0.0", "InvalidateClient", warning}));
  EXPECT_EQ(fake.messages.at(0).caption, u"Zelk");
  EXPECT_EQ(fake.messages.at(0).owner, MessageOwner::MainWindow);
  EXPECT_EQ(fake.messages.at(0).buttons, MessageButtons::Ok);
  EXPECT_EQ(app.universe().population, 3);

  fake.ClearRecords();
  // The rule is quoted as the file writes it, here with survival before birth, and not turned into
  // B36/S23.
  app.OpenNamedFile(WritePattern("named.lif", "#Life 1.05\n#R 23/36\n**\n"));
  EXPECT_EQ(fake.Calls({"ShowMessage"}),
            (std::vector<std::string>{"ShowMessage Warning The pattern's rule 23/36 is not B3/S23; it runs as B3/S23\n"
                                      "Правило узора 23/36 не B3/S23; узор живёт по правилу B3/S23"}));
  EXPECT_EQ(app.universe().population, 2);

  fake.ClearRecords();
  // A control character and a byte outside ASCII each become one question mark, so the message
  // stays readable whatever the file holds.
  app.WarnOfOtherRule("w\x01\xE9:T9,9");
  EXPECT_EQ(fake.Calls({"ShowMessage"}),
            (std::vector<std::string>{"ShowMessage Warning The pattern's rule w??:T9,9 is not B3/S23; it runs as B3/S23\n"
                                      "Правило узора w??:T9,9 не B3/S23; узор живёт по правилу B3/S23"}));
  fake.ClearRecords();
  // Other spellings of B3/S23 must stay silent: lower case, surrounding spaces, the halves
  // swapped, the digits alone, the name Life, and no rule at all. The records are cleared once
  // before the loop, so a single warning from any of them fails the check below.
  for (const char* rule : {"", "B3/S23", " s23/b3 ", "23/3", "Life"}) app.WarnOfOtherRule(rule);
  app.OpenNamedFile(WritePattern("life.mc", "[M2] (golly 2.0)\n#R b3/s23\n*$\n"));
  EXPECT_EQ(fake.Calls({"ShowMessage"}), std::vector<std::string>{});
}

TEST_F(Commands, TitleNameIsCutOnlyAtThePlatformsSeparator) {
  const std::u16string path = WritePattern("b.rle", "o!\n");
  // The path on disk keeps the system's separator while the platform now reports the other one.
  // The file still opens, but the title finds nowhere to cut and shows the whole path.
  fake.separator = fake.separator == u'/' ? u'\\' : u'/';
  fake.openAnswers = {path};
  Command(IDM_OPEN);
  EXPECT_EQ(app.windowTitle(), path + u" - " + BaseTitle);
}

TEST_F(Commands, SaveWritesTheFileAndNamesIt) {
  Blinker();
  // New gives the window its title without a file name and empties the pattern, so the blinker has
  // to be born again.
  Command(IDM_NEW);
  Blinker();
  fake.ClearRecords();
  fake.saveAnswers = {PathOf("saved.rle")};
  Command(IDM_SAVE);
  // Save stops the run timer even though nothing is running.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"FocusMainWindow", "KillRunTimer", "RunSaveDialog",
                                                  "SetBusyCursor 1", "SetBusyCursor 0",
                                                  "SetWindowTitle saved.rle - Zelk v1.9.0.0"}));
  ASSERT_EQ(fake.dialogs.size(), 1u);
  const FakePlatform::Dialog& dialog = fake.dialogs[0];
  // Save asks for another dialog layout than Open, and for an overwrite prompt in place of the
  // demand that the file exist.
  EXPECT_EQ(dialog.layout, FileDialogLayout::Version400);
  EXPECT_EQ(dialog.startPath, u"Zelk.rle");
  EXPECT_EQ(dialog.filter, Filter);
  EXPECT_EQ(dialog.defaultExtension, u"rle");
  EXPECT_EQ(dialog.flags, DialogFlagExplorer | DialogFlagOverwritePrompt);
  EXPECT_TRUE(fs::exists(folder_ / "saved.rle"));
  EXPECT_EQ(app.savePath(), PathOf("saved.rle"));
  // The save path is remembered apart from the open path, which stays empty.
  EXPECT_EQ(app.openPath(), u"");
}

TEST_F(Commands, SaveThatCannotWriteSaysSoAndKeepsTheTitle) {
  Command(IDM_NEW);
  Blinker();
  fake.ClearRecords();
  // The folder is never created, so the file cannot be opened for writing.
  fake.saveAnswers = {PathOf("no_such_folder") + char16_t(fs::path::preferred_separator) + u"x.rle"};
  Command(IDM_SAVE);
  EXPECT_EQ(fake.Calls({"SetBusyCursor", "SetWindowTitle", "ShowMessage"}),
            (std::vector<std::string>{"SetBusyCursor 1", "SetBusyCursor 0",
                                      "ShowMessage Error Cannot save the file\nНе удалось сохранить файл"}));
  ASSERT_EQ(fake.messages.size(), 1u);
  EXPECT_EQ(fake.messages[0].caption, u"Zelk");
  EXPECT_EQ(fake.messages[0].owner, MessageOwner::MainWindow);
  EXPECT_EQ(fake.messages[0].buttons, MessageButtons::Ok);
  // The title from New stays, because the file name is shown only after a successful write.
  EXPECT_EQ(app.windowTitle(), u"* - Zelk v1.9.0.0");
}

// Pairs a command with the viewport flag it drives; the pointer to member lets one loop test the
// modes alike.
struct ModeCommand {
  int command;
  bool Viewport::*flag;
};
const ModeCommand ModeCommands[] = {
    {IDM_SHOW_AREA, &Viewport::fitPending},
    {IDM_AUTOSCALE, &Viewport::autoscale},
    {IDM_AREA_BY_LIVING, &Viewport::areaByLiving},
};

TEST_F(Commands, ModesRefuseAnEmptyPatternAndSwitchOff) {
  for (const ModeCommand& mode : ModeCommands) {
    SCOPED_TRACE(mode.command);
    // Set beforehand, so that finding it false shows that the refusal switches a mode off and does
    // not merely fail to switch it on.
    app.viewport().*mode.flag = true;
    app.viewport().needsFullRedraw = false;
    fake.ClearRecords();
    EXPECT_EQ(Command(mode.command), 0);
    EXPECT_FALSE(app.viewport().*mode.flag);
    EXPECT_FALSE(app.viewport().needsFullRedraw);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"FocusMainWindow", "ShowMessage Information Нет живых клеток"}));
    EXPECT_EQ(fake.messages.at(0).caption, u"Zelk");
    EXPECT_EQ(fake.messages.at(0).owner, MessageOwner::MainWindow);
  }
}

TEST_F(Commands, ModesWithLiveCellsRestartTheRateWindowAndRepaint) {
  Blinker();
  for (const ModeCommand& mode : ModeCommands) {
    SCOPED_TRACE(mode.command);
    // The command is sent twice. Autoscale and area by living toggle, so the second time gives
    // false; show area is a request and sets its flag again.
    for (bool expected : {true, mode.command == IDM_SHOW_AREA}) {
      app.viewport().needsFullRedraw = false;
      fake.ClearRecords();
      // The clock has to move between commands, otherwise a rate window that was not restarted
      // would look the same.
      fake.clock += 10;
      Command(mode.command);
      EXPECT_EQ(app.viewport().*mode.flag, expected);
      // Only area by living asks for a full redraw; the other two just invalidate the window.
      EXPECT_EQ(app.viewport().needsFullRedraw, mode.command == IDM_AREA_BY_LIVING);
      EXPECT_EQ(fake.calls, (std::vector<std::string>{"FocusMainWindow", "RunClock " + std::to_string(fake.clock),
                                                      "InvalidateClient"}));
      EXPECT_EQ(app.runState().rateWindowStartClock, uint32_t(fake.clock));
    }
  }
}

TEST_F(Commands, OriginKeepsTheZoomAndPanelToggles) {
  app.viewport().originX = -40;
  app.viewport().originY = 25;
  app.viewport().scale = 3;
  app.viewport().needsFullRedraw = false;
  fake.ClearRecords();
  Command(IDM_ORIGIN);
  // Neither the run timer nor the clock is touched: going to the origin does not disturb a run.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"FocusMainWindow", "InvalidateClient"}));
  EXPECT_EQ(app.viewport().originX, 0);
  EXPECT_EQ(app.viewport().originY, 0);
  EXPECT_EQ(app.viewport().scale, 3);
  EXPECT_TRUE(app.viewport().needsFullRedraw);

  Command(IDM_PANEL);
  EXPECT_FALSE(app.viewport().panelShown);
  app.Dispatch(WindowMessage::Command, (1u << 16) | IDM_PANEL, 0);  // an accelerator's high word is ignored
  EXPECT_TRUE(app.viewport().panelShown);
}

TEST_F(Commands, UnknownNumbersGoToDefaultProcessing) {
  for (int command : {0, 1006, 1007, 1008, 1009, 1015, 555}) {
    // nullopt tells the caller to go on with default processing, while a handled command returns
    // 0.
    EXPECT_EQ(Command(command), std::nullopt) << command;
  }
  EXPECT_EQ(app.Dispatch(WindowMessage::Other, 0, 0), std::nullopt);
  // The records are not cleared in this test, so it also shows that App::Start calls nothing on
  // the platform that gets recorded.
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(Commands, AboutNeitherStopsNorTakesTheFocus) {
  StartAt(0);
  fake.ClearRecords();
  Command(IDM_ABOUT);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"ShowAboutBox"}));
  EXPECT_TRUE(app.runState().running);
}

TEST_F(Commands, ClosingAsksAndOnlyYesDestroys) {
  StartAt(0);
  // The unary plus turns each lambda into a plain function pointer, giving the list the single
  // element type it needs.
  for (auto close : {+[](App& a) { return a.Dispatch(WindowMessage::Close, 0, 0); },
                     +[](App& a) { return a.Dispatch(WindowMessage::Command, IDM_EXIT, 0); }}) {
    fake.ClearRecords();
    fake.messageAnswers = {false};
    EXPECT_EQ(close(app), 0);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"ShowMessage Question Exit the program?\nЗакрыть программу?"}));
    EXPECT_EQ(fake.messages.at(0).owner, MessageOwner::ActiveWindow);
    EXPECT_EQ(fake.messages.at(0).buttons, MessageButtons::YesNo);
    EXPECT_EQ(fake.messages.at(0).caption, u"Zelk");
    EXPECT_TRUE(app.runState().running);

    fake.ClearRecords();
    fake.messageAnswers = {true};
    EXPECT_EQ(close(app), 0);
    // The timer is not killed here. The fake only records DestroyWindows, so the App is still
    // running when the loop comes to its second way of closing.
    EXPECT_EQ(fake.Calls({"DestroyWindows", "KillRunTimer"}), (std::vector<std::string>{"DestroyWindows"}));
  }
}

TEST_F(Commands, EveryMenuItemAndAcceleratorReachesAHandler) {
  std::vector<int> commands;
  for (const MenuBarEntry& entry : MainMenu) {
    // A menu bar entry without items is a command itself.
    if (entry.items.empty()) commands.push_back(entry.command);
    for (const MenuItem& item : entry.items) commands.push_back(item.command);
  }
  // Guards the loop below against passing because the menu came out short.
  EXPECT_EQ(commands.size(), 12u);
  for (const Accelerator& accelerator : Accelerators) commands.push_back(accelerator.command);
  fake.messageAnswers = {false};
  // Zero means handled. The open and save dialogs have no scripted answer and so count as
  // cancelled, which keeps files out of this test.
  for (int command : commands) EXPECT_EQ(Command(command), 0) << command;
}

class OpenAtTheLimit : public Commands {
 protected:
  // With 18 records there is room for two cells that stand apart, but not for a third.
  OpenAtTheLimit() : Commands(18) {}
};

TEST_F(OpenAtTheLimit, KeepsTheCellsReadAndReportsTheOverflowOnceTheReadIsDone) {
  // The cells lie at x = 0, 10 and 20, too far apart to share neighbours. The third one overflows,
  // which leaves a population of 2.
  fake.openAnswers = {WritePattern("big.rle", "o9bo9bo!\n")};
  Command(IDM_OPEN);
  EXPECT_EQ(fake.Calls({"SetBusyCursor", "SetWindowTitle", "ShowMessage"}),
            (std::vector<std::string>{"SetBusyCursor 1", "SetBusyCursor 0", "SetWindowTitle big.rle - Zelk v1.9.0.0",
                                      "ShowMessage Error Zelk Overflow\nДостигнут предел количества живых клеток!"}));
  EXPECT_EQ(app.universe().population, 2);

  // The rule is told after the overflow, once.
  fake.ClearRecords();
  // Again more cells than the limit holds, now with a rule that differs by its suffix, so that
  // both messages are due.
  fake.openAnswers = {WritePattern("big.mc", "[M2]\n#R B3/S23:T64,64\n*.*.*$\n4 1 0 0 0\n")};
  Command(IDM_OPEN);
  const std::vector<std::string> messages = fake.Calls({"ShowMessage"});
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "ShowMessage Error Zelk Overflow\nДостигнут предел количества живых клеток!");
  // Only the beginning is searched for, since the text goes on with the Russian translation.
  EXPECT_NE(messages[1].find("ShowMessage Warning The pattern's rule B3/S23:T64,64 is not B3/S23"), std::string::npos);
}

TEST_F(Commands, DestroyClearsDeletesTheBackBufferAndQuits) {
  Blinker();
  // A paint is needed first, so that there is a back buffer to delete.
  Paint();
  fake.ClearRecords();
  EXPECT_EQ(app.Dispatch(WindowMessage::Destroy, 0, 0), 0);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"DeleteBackBuffer", "PostQuit 0"}));
  EXPECT_EQ(app.universe().population, 0);
  // The record count is checked besides the population, as an engine may keep records for cells
  // that are not alive.
  EXPECT_EQ(app.universe().recordCount, 0);
}

}  // namespace
}  // namespace zelk::fake
