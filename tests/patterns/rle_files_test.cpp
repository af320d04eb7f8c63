/*
 * Saves and loads patterns through real files in a scratch folder, checking the bytes written, the
 * names left in the folder and the answers given for paths that cannot be used. Saves also go over
 * old files, links and a read-only file. Two of them run in a forked child, so that a file-size
 * limit or a change of user does not reach the test process; the child answers through its exit
 * status and the parent then looks at the folder. The last test pads files so that chosen bytes
 * fall around the end of a reader's block.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "patterns/pattern_helpers.h"
#include "patterns/scratch_folder.h"
#include "patterns/rle.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

using RleFiles = ScratchFolder;

TEST_F(RleFiles, GliderIsSavedAsTheSame39BytesEverywhere) {
  Universe universe(1 << 10);
  Viewport viewport;
  MakeAlive(universe, viewport, Glider);
  const fs::path target = folder_ / "glider.rle";
  ASSERT_TRUE(WriteRleFile(universe, target.u16string()));
  EXPECT_EQ(ReadBytes(target), GliderFile);
  EXPECT_EQ(ReadBytes(target).size(), 39u);
  // Shows that no temporary file stays behind after a save.
  EXPECT_EQ(Listing(), std::set<std::string>{"glider.rle"});
}

TEST_F(RleFiles, SavingOverALongerFileLeavesNothingOfIt) {
  const fs::path target = folder_ / "old.rle";
  // Over 5000 bytes against the 39 of the new file, so a save that wrote in place without cutting
  // the file would leave a long tail.
  WriteBytes(target, "x = 100, y = 100\r\n" + std::string(5000, 'o') + "!");
  Universe universe(1 << 10);
  Viewport viewport;
  MakeAlive(universe, viewport, Glider);
  ASSERT_TRUE(WriteRleFile(universe, target.u16string()));
  EXPECT_EQ(ReadBytes(target), GliderFile);
}

TEST_F(RleFiles, FilesNamedLikeTheTemporaryOneAreLeftAlone) {
  const fs::path target = folder_ / "mine.rle";
  // If the save put its temporary data under either of these names, the contents checked below
  // would be lost.
  WriteBytes(folder_ / "mine.rle.zelk-saving", "the user's own");
  WriteBytes(folder_ / "mine.rle.zelk-saving-1", "and another");
  Universe universe(1 << 10);
  Viewport viewport;
  MakeAlive(universe, viewport, Glider);
  ASSERT_TRUE(WriteRleFile(universe, target.u16string()));
  EXPECT_EQ(ReadBytes(target), GliderFile);
  EXPECT_EQ(ReadBytes(folder_ / "mine.rle.zelk-saving"), "the user's own");
  EXPECT_EQ(ReadBytes(folder_ / "mine.rle.zelk-saving-1"), "and another");
  EXPECT_EQ(Listing(), (std::set<std::string>{"mine.rle", "mine.rle.zelk-saving", "mine.rle.zelk-saving-1"}));
}

TEST_F(RleFiles, UnicodeNamesAreSavedAndOpenedByTheSameName) {
  const fs::path target = folder_ / fs::path(u"Планер ☺.rle");
  Universe universe(1 << 10);
  Viewport viewport;
  MakeAlive(universe, viewport, Glider);
  ASSERT_TRUE(WriteRleFile(universe, target.u16string()));
  EXPECT_TRUE(fs::exists(target));

  auto input = OpenRleFile(target.u16string());
  ASSERT_NE(input, nullptr);
  Universe reread(1 << 10);
  EXPECT_EQ(ReadRleFile(reread, viewport, *input, {0, 0, 1000, 800}).stopped, 0);
  EXPECT_EQ(LiveCells(reread), LiveCells(universe));
}

TEST_F(RleFiles, FilesThatCannotBeOpenedAreReportedAsSuch) {
  EXPECT_EQ(OpenRleFile((folder_ / "missing.rle").u16string()), nullptr);
  EXPECT_EQ(OpenRleFile((folder_ / "no-folder" / "a.rle").u16string()), nullptr);
  // On POSIX a folder can be opened for reading without an error, so a successful open is not
  // enough to tell that the path is a file.
  EXPECT_EQ(OpenRleFile(folder_.u16string()), nullptr);
#ifndef _WIN32
  // A lone surrogate has no UTF-8 name.
  EXPECT_EQ(OpenRleFile((folder_ / "x").u16string() + char16_t(0xD800)), nullptr);
#endif
}

TEST_F(RleFiles, AnEmptyFileOpensAndLoadsNothing) {
  const fs::path target = folder_ / "empty.rle";
  WriteBytes(target, "");
  auto input = OpenRleFile(target.u16string());
  ASSERT_NE(input, nullptr);
  Universe universe(1 << 10);
  Viewport viewport;
  // An empty file is a successful load of no cells, unlike the null input for a file that cannot
  // be opened.
  EXPECT_EQ(ReadRleFile(universe, viewport, *input, {0, 0, 1000, 800}).stopped, 0);
  EXPECT_EQ(universe.population, 0);
  EXPECT_EQ(viewport.scale, 32);
}

TEST_F(RleFiles, FailedSavesAreReportedAndLeaveTheFolderAsItWas) {
  Universe universe(1 << 10);
  Viewport viewport;
  MakeAlive(universe, viewport, Glider);
  fs::create_directory(folder_ / "taken");
  // Taken after the folder "taken" is made, so that the comparison at the end finds only what the
  // failed saves leave.
  const std::set<std::string> before = Listing();

  EXPECT_FALSE(WriteRleFile(universe, (folder_ / "no-folder" / "a.rle").u16string()));
  EXPECT_FALSE(WriteRleFile(universe, (folder_ / "taken").u16string()));
  // A path that ends in a slash names no file to write.
  EXPECT_FALSE(WriteRleFile(universe, folder_.u16string() + u"/"));
#ifndef _WIN32
  EXPECT_FALSE(WriteRleFile(universe, (folder_ / "x").u16string() + char16_t(0xDC00)));
#endif
  EXPECT_TRUE(fs::is_directory(folder_ / "taken"));
  EXPECT_EQ(Listing(), before);
}

#ifndef _WIN32
TEST_F(RleFiles, SaveStoppedByTheFileSizeLimitKeepsTheOldFile) {
  const fs::path target = folder_ / "kept.rle";
  const std::string old = "x = 3, y = 3, rule = B3/S23\r\n3o!";
  WriteBytes(target, old);
  Universe universe(1 << 12);
  Viewport viewport;
  // Every second cell is alive, so no two cells share a run. The row alone takes 100 "o" and 99
  // "b", well beyond the limit of 64 bytes set below.
  for (int32_t x = 0; x < 200; x += 2) universe.EditCell(false, viewport, x, 0);

  // Without privileges a lowered hard limit cannot be raised again, so it is set in a process that
  // ends right after the save.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // What `ulimit -f` does: writes beyond the limit fail with EFBIG instead of a signal.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64, 64};
    setrlimit(RLIMIT_FSIZE, &limit);
    // _exit skips exit handlers, destructors and buffered output copied from the parent. The
    // status is turned round: 0 means that the save failed, as it has to here.
    _exit(WriteRleFile(universe, target.u16string()) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save was reported as done";
  EXPECT_EQ(ReadBytes(target), old);
  EXPECT_EQ(Listing(), std::set<std::string>{"kept.rle"});
}
#endif

#ifndef _WIN32
// What opening the old file for writing would do: write the file a link names (made if need
// be), keep its permissions, refuse a loop of links and a file that its user may not write.
TEST_F(RleFiles, SavingOverAFileKeepsItsLinkItsModeAndItsProtection) {
  Universe universe(1 << 10);
  Viewport viewport;
  MakeAlive(universe, viewport, Glider);
  const std::string old = "x = 3, y = 3, rule = B3/S23\r\n3o!";
  // This is 0640, which a newly made file would not get under the common umask of 022, so a mode
  // that was not carried over shows.
  const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;

  const fs::path real = folder_ / "real.rle";
  WriteBytes(real, old);
  fs::permissions(real, mode);
  fs::create_symlink(real, folder_ / "link.rle");
  ASSERT_TRUE(WriteRleFile(universe, (folder_ / "link.rle").u16string()));
  EXPECT_TRUE(fs::is_symlink(folder_ / "link.rle"));
  EXPECT_EQ(ReadBytes(real), GliderFile);
  EXPECT_EQ(fs::status(real).permissions(), mode);
  // A relative target counts from the link's own folder and not from the working directory. The
  // file it names does not exist yet, and the save has to make it there.
  fs::create_symlink("made.rle", folder_ / "ahead.rle");
  ASSERT_TRUE(WriteRleFile(universe, (folder_ / "ahead.rle").u16string()));
  EXPECT_TRUE(fs::is_symlink(folder_ / "ahead.rle"));
  EXPECT_EQ(ReadBytes(folder_ / "made.rle"), GliderFile);
  // The link names itself, so following it never arrives at a file.
  fs::create_symlink("loop.rle", folder_ / "loop.rle");
  EXPECT_FALSE(WriteRleFile(universe, (folder_ / "loop.rle").u16string()));
  EXPECT_TRUE(fs::is_symlink(folder_ / "loop.rle"));

  const fs::path locked = folder_ / "locked.rle";
  WriteBytes(locked, old);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Anyone may replace files in the folder; only the file itself says no.
  fs::permissions(folder_, fs::perms::all);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  // The group is changed first, because after setuid the process may no longer have the right to
  // do it. Status 8 stands for a failed change of user and 1 for a save that went through.
  if (child == 0) {
    // Root may write any file, so the save runs as nobody.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(8);
    _exit(WriteRleFile(universe, locked.u16string()) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the read-only file was replaced, or nobody could not be become";
  EXPECT_EQ(ReadBytes(locked), old);
  // Besides the links and their targets nothing is listed, so neither the refused saves nor the
  // good ones left a temporary file.
  EXPECT_EQ(Listing(), (std::set<std::string>{"ahead.rle", "link.rle", "locked.rle", "loop.rle", "made.rle",
                                               "real.rle"}));
}
#endif

// The reader takes the file in blocks: what straddles a block's end must read as if it did not.
TEST_F(RleFiles, BytesAcrossBlockBoundariesReadAsInOneBlock) {
  struct Case {
    std::string tail;  // starts where the padding ends
    std::size_t cells;
  };
  const Case cases[] = {
      {"\r3o!", 3},         // a lone CR stops the count even at a block's end
      {"\r\n3o!", 5},       // a CR LF split over two blocks is one line end
      {"12o!", 14},         // a count split over two blocks
      {"2\r\n3o!", 5},      // the count at a line end is still dropped
  };
  constexpr std::size_t Block = 64 * 1024;
  int index = 0;
  for (const Case& c : cases) {
    // The tail's first byte is at offset split. At Block - 1 it is the last byte of the first
    // block, so "12o" has its 1 in one block and its 2 in the next; the other offsets move the
    // later bytes over the edge or keep the tail on one side.
    for (std::size_t split = Block - 3; split <= Block + 2; ++split) {
      std::string bytes = "x = 1\n2o";
      // Spaces are dropped by the reader, so the padding moves the tail without changing the
      // cells. The text before it has 8 bytes, which leaves split - 8 to fill.
      bytes += std::string(split - bytes.size(), ' ');
      bytes += c.tail;
      const fs::path target = folder_ / ("block" + std::to_string(index++) + ".rle");
      WriteBytes(target, bytes);
      auto input = OpenRleFile(target.u16string());
      ASSERT_NE(input, nullptr);
      Universe universe(1 << 10);
      Viewport viewport;
      ReadRleFile(universe, viewport, *input, {0, 0, 1000, 800});
      // The index has already been advanced for the file name, so the first file is reported as
      // tail 1.
      EXPECT_EQ(universe.population, int32_t(c.cells)) << "tail " << index << " at " << split;

      Universe fromMemory(1 << 10);
      LoadBytes(fromMemory, viewport, bytes);
      // The count alone would miss cells that are in the wrong place.
      EXPECT_EQ(LiveCells(universe), LiveCells(fromMemory));
    }
  }
}

}  // namespace
}  // namespace zelk::testing
