// How a save meets the file system: what is replaced and what is written in place, what is kept
// of the old file, and what is left when a save fails or is killed.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "patterns/native_file.h"
#include "patterns/pattern_helpers.h"
#include "patterns/rle.h"
#include "patterns/scratch_folder.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

const std::string OldFile = "x = 3, y = 1, rule = B3/S23\r\n3o!";

class FileSave : public ScratchFolder {
 protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    std::filesystem::permissions(folder_, std::filesystem::perms::all);
    MakeAlive(glider_, viewport_, Glider);
  }

  bool Save(const fs::path& path, std::error_code& reason) const { return WriteRleFile(glider_, path, reason); }
  bool Save(const fs::path& path) const {
    std::error_code reason;
    return Save(path, reason);
  }

  Universe glider_{1 << 10};
  Viewport viewport_;
};

#ifndef _WIN32

struct stat StatOf(const fs::path& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st;
}

// CAP_NET_BIND_SERVICE as a file capability.
const std::string Capability = "-n security.capability -v 0x0000000200040000000000000000000000000000 ";

// The command's exit status and what it printed.
int Shell(const std::string& command, std::string* output = nullptr) {
  std::FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[512];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    if (output != nullptr) output->append(buffer, n);
  }
  return pclose(pipe);
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The access list and every extended attribute the caller may see, as getfacl and getfattr tell them.
std::string AccessOf(const fs::path& path) {
  std::string text;
  Shell("getfacl --omit-header --numeric " + Quoted(path), &text);
  Shell("getfattr --dump --match=- " + Quoted(path), &text);
  return text;
}

// A pipe, a device or an open file named through /proc is written as it is: replacing it by a
// regular file would cut off whoever reads it.
TEST_F(FileSave, FilesThatAreNotRegularAreWrittenAndNeverReplaced) {
  const fs::path fifo = folder_ / "pipe.rle";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = ReadBytes(fifo); });
  EXPECT_TRUE(Save(fifo));
  reader.join();
  EXPECT_EQ(received, GliderFile);
  EXPECT_TRUE(fs::is_fifo(fifo));

  // What /dev/stdout is: a link to the process's own descriptor of a pipe, or of a file.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  fs::create_symlink("/proc/self/fd/" + std::to_string(ends[1]), folder_ / "stdout.rle");
  EXPECT_TRUE(Save(folder_ / "stdout.rle"));
  close(ends[1]);
  char buffer[256];
  const ssize_t n = read(ends[0], buffer, sizeof buffer);
  close(ends[0]);
  EXPECT_EQ(std::string(buffer, std::size_t(std::max<ssize_t>(n, 0))), GliderFile);

  // An open file is written where its descriptor stands, as a redirection of the shell writes,
  // and the descriptor moves on past it.
  const fs::path redirected = folder_ / "redirected.rle";
  const std::string tail(100, ' ');
  WriteBytes(redirected, OldFile + tail);
  const int file = open(redirected.c_str(), O_WRONLY);
  const off_t at = off_t(OldFile.size());
  ASSERT_EQ(lseek(file, at, SEEK_SET), at);
  const ino_t inode = StatOf(redirected).st_ino;
  fs::create_symlink("/proc/self/fd/" + std::to_string(file), folder_ / "to-file.rle");
  EXPECT_TRUE(Save(folder_ / "to-file.rle"));
  const std::string glider = GliderFile;
  EXPECT_EQ(lseek(file, 0, SEEK_CUR), at + off_t(glider.size()));
  close(file);
  EXPECT_EQ(ReadBytes(redirected), OldFile + glider + tail.substr(glider.size()));
  EXPECT_EQ(StatOf(redirected).st_ino, inode);

  if (geteuid() == 0) {
    // A copy of /dev/null in the scratch folder: a save onto it must leave the device node.
    const fs::path device = folder_ / "null";
    ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    EXPECT_TRUE(Save(device));
    EXPECT_TRUE(fs::is_character_file(device));
    EXPECT_EQ(StatOf(device).st_rdev, makedev(1, 3));
  }
}

// Root saving over another user's private file: the file keeps its owner, group and mode, and is
// replaced whole (a new inode) rather than rewritten.
TEST_F(FileSave, ReplacementKeepsTheModeOwnerAndGroup) {
  struct Case {
    uid_t owner;
    gid_t group;
    mode_t mode;
  };
  std::vector<Case> cases = {{geteuid(), getegid(), 0600}, {geteuid(), getegid(), 0640}, {geteuid(), getegid(), 0604}};
  if (geteuid() == 0) {
    cases.push_back({65534, 65534, 0600});
    cases.push_back({65534, 0, 0460});
    cases.push_back({1234, 4321, 06755});
  }
  int index = 0;
  for (const Case& c : cases) {
    const fs::path target = folder_ / ("owned" + std::to_string(index++) + ".rle");
    WriteBytes(target, OldFile);
    ASSERT_EQ(chown(target.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
    const ino_t before = StatOf(target).st_ino;
    ASSERT_TRUE(Save(target)) << target;
    const struct stat after = StatOf(target);
    EXPECT_EQ(ReadBytes(target), GliderFile);
    EXPECT_EQ(after.st_uid, c.owner) << target;
    EXPECT_EQ(after.st_gid, c.group) << target;
    EXPECT_EQ(after.st_mode & 07777, c.mode) << target;
    EXPECT_NE(after.st_ino, before) << "rewritten in place: " << target;
  }
  EXPECT_EQ(Listing().size(), cases.size());

  // Not root: a write would take the set-ID bits away from the new file, were it given them first.
  const fs::path setId = folder_ / "set-id.rle";
  WriteBytes(setId, OldFile);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(setId.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chmod(setId.c_str(), 06755), 0);
  const ChildEnd end = RunInChild([&] { return BecomeNobody() && Save(setId) ? 0 : 1; });
  EXPECT_TRUE(end.Exited(0));
  EXPECT_EQ(StatOf(setId).st_mode & 07777, 06755u);
  fs::remove(setId);

  // A new file gets the mode the umask leaves.
  const mode_t mask = umask(027);
  ASSERT_TRUE(Save(folder_ / "new.rle"));
  umask(mask);
  EXPECT_EQ(StatOf(folder_ / "new.rle").st_mode & 07777, 0640u);
  EXPECT_EQ(ReadBytes(folder_ / "new.rle"), GliderFile);
}

// The new file gets the old one's access list and extended attributes before it takes the name, so
// that a save gives nobody access and takes none away; a folder's default list adds nothing.
TEST_F(FileSave, ReplacementKeepsTheAccessListAndExtendedAttributes) {
  const fs::path shared = folder_ / "shared.rle";
  WriteBytes(shared, OldFile);
  ASSERT_EQ(chmod(shared.c_str(), 0640), 0);
  // A named user who may write, and a group that may only read although the mask allows writing.
  if (Shell("setfacl -m u:65534:rw,g::r,m::rw " + Quoted(shared)) != 0) GTEST_SKIP() << "no access lists here";
  // Each where the file system takes it; root's own, and a file capability, which a write would
  // take away.
  Shell("setfattr -n user.zelk.note -v kept " + Quoted(shared));
  if (geteuid() == 0) {
    Shell("setfattr -n trusted.zelk.note -v kept " + Quoted(shared));
    Shell("setfattr " + Capability + Quoted(shared));
  }
  const fs::path plain = folder_ / "plain.rle";
  WriteBytes(plain, OldFile);
  ASSERT_EQ(chmod(plain.c_str(), 0600), 0);
  ASSERT_EQ(Shell("setfacl -d -m u:65534:rw,g::rw,o::r " + Quoted(folder_)), 0);

  for (const fs::path& target : {shared, plain}) {
    const std::string before = AccessOf(target);
    if (target == shared) {
      ASSERT_NE(before.find("user:65534:rw-"), std::string::npos) << before;
    }
    const ino_t inode = StatOf(target).st_ino;
    ASSERT_TRUE(Save(target)) << target;
    EXPECT_EQ(ReadBytes(target), GliderFile);
    EXPECT_EQ(AccessOf(target), before) << target;
    EXPECT_NE(StatOf(target).st_ino, inode) << "rewritten in place: " << target;
  }
  EXPECT_EQ(Listing(), (std::set<std::string>{"plain.rle", "shared.rle"}));

  // One the saver may not set (a capability, for anyone but root): the file is rewritten in place.
  if (geteuid() != 0) GTEST_SKIP() << "the capability needs root";
  const fs::path capable = folder_ / "capable.rle";
  WriteBytes(capable, OldFile);
  ASSERT_EQ(chown(capable.c_str(), 65534, 65534), 0);
  if (Shell("setfattr " + Capability + Quoted(capable)) != 0) GTEST_SKIP() << "no file capabilities here";
  const ino_t inode = StatOf(capable).st_ino;
  const ChildEnd end = RunInChild([&] { return BecomeNobody() && Save(capable) ? 0 : 1; });
  EXPECT_TRUE(end.Exited(0));
  EXPECT_EQ(ReadBytes(capable), GliderFile);
  EXPECT_EQ(StatOf(capable).st_ino, inode);
}

// Where a new file could not be what the old one was, the old one is rewritten in place: a file
// with other names, a group its user cannot give, a folder he may not write.
TEST_F(FileSave, FilesThatCannotBeReplacedAlikeAreRewrittenInPlace) {
  const fs::path first = folder_ / "first.rle";
  WriteBytes(first, OldFile + std::string(200, '\n'));
  fs::create_hard_link(first, folder_ / "second.rle");
  ASSERT_TRUE(Save(first));
  EXPECT_EQ(ReadBytes(first), GliderFile);
  EXPECT_EQ(ReadBytes(folder_ / "second.rle"), GliderFile);
  EXPECT_EQ(fs::hard_link_count(first), 2u);

  if (geteuid() != 0) GTEST_SKIP() << "the other cases need a second user";
  const fs::path foreignGroup = folder_ / "group.rle";
  WriteBytes(foreignGroup, OldFile);
  ASSERT_EQ(chown(foreignGroup.c_str(), 65534, 0), 0);
  ASSERT_EQ(chmod(foreignGroup.c_str(), 0640), 0);
  const fs::path shut = folder_ / "shut";
  fs::create_directory(shut);
  const fs::path locked = shut / "kept.rle";
  WriteBytes(locked, OldFile);
  ASSERT_EQ(chown(locked.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(shut.c_str(), 0555), 0);
  const ino_t groupInode = StatOf(foreignGroup).st_ino;
  const ino_t lockedInode = StatOf(locked).st_ino;

  const ChildEnd end = RunInChild([&] {
    if (!BecomeNobody()) return 8;
    return (Save(foreignGroup) ? 0 : 1) | (Save(locked) ? 0 : 2);
  });
  EXPECT_TRUE(end.Exited(0)) << end.status;
  EXPECT_EQ(ReadBytes(foreignGroup), GliderFile);
  EXPECT_EQ(StatOf(foreignGroup).st_gid, 0u);
  EXPECT_EQ(StatOf(foreignGroup).st_ino, groupInode);
  EXPECT_EQ(ReadBytes(locked), GliderFile);
  EXPECT_EQ(StatOf(locked).st_ino, lockedInode);
  EXPECT_EQ(Listing(shut), std::set<std::string>{"kept.rle"});
  EXPECT_EQ(Listing(), (std::set<std::string>{"first.rle", "group.rle", "second.rle", "shut"}));
}

// A file bind-mounted over another name cannot be replaced by a rename there (the name is a mount
// point): it is rewritten in place, as root or as the root of a user namespace of one's own.
TEST_F(FileSave, ABindMountedFileIsRewrittenInPlace) {
  const fs::path source = folder_ / "source.rle";
  const fs::path mounted = folder_ / "mounted.rle";
  WriteBytes(source, OldFile + std::string(100, '\n'));
  WriteBytes(mounted, "under the mount");
  constexpr int NoMounts = 77;
  const ChildEnd end = RunInChild([&] {
    if (geteuid() != 0) {
      const std::string user = "0 " + std::to_string(geteuid()) + " 1";
      const std::string group = "0 " + std::to_string(getegid()) + " 1";
      if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return NoMounts;
      WriteBytes("/proc/self/setgroups", "deny");
      WriteBytes("/proc/self/uid_map", user);
      WriteBytes("/proc/self/gid_map", group);
    } else if (unshare(CLONE_NEWNS) != 0) {
      return NoMounts;
    }
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(source.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return NoMounts;
    }
    std::error_code reason;
    if (!Save(mounted, reason)) {
      std::fprintf(stderr, "%s\n", ReasonText(reason).c_str());
      return 1;
    }
    return ReadBytes(mounted) == GliderFile ? 0 : 2;
  });
  if (end.Exited(NoMounts)) GTEST_SKIP() << "no mount namespace here";
  EXPECT_TRUE(end.Exited(0)) << end.status;
  EXPECT_EQ(ReadBytes(source), GliderFile);
  EXPECT_EQ(ReadBytes(mounted), "under the mount");
  EXPECT_EQ(Listing(), (std::set<std::string>{"mounted.rle", "source.rle"}));
}

// Names of 244 to 255 bytes are legal; the save needs no longer name of its own.
TEST_F(FileSave, TheLongestLegalNamesAreSaved) {
  for (std::size_t length : {244u, 250u, 255u}) {
    const fs::path target = folder_ / (std::string(length - 4, 'n') + ".rle");
    EXPECT_TRUE(Save(target)) << length;
    WriteBytes(target, OldFile);
    EXPECT_TRUE(Save(target)) << length;
    EXPECT_EQ(ReadBytes(target), GliderFile);
    // In place, with the copy of the old text beside it.
    WriteBytes(target, OldFile);
    fs::create_hard_link(target, folder_ / std::to_string(length));
    EXPECT_TRUE(Save(target)) << length;
    EXPECT_EQ(ReadBytes(folder_ / std::to_string(length)), GliderFile);
    fs::remove(folder_ / std::to_string(length));
  }
  EXPECT_EQ(Listing().size(), 3u);
  std::error_code reason;
  EXPECT_FALSE(Save(folder_ / (std::string(252, 'n') + ".rle"), reason));
  EXPECT_EQ(reason.value(), ENAMETOOLONG);
}

// A save killed half-way (here by the signal of the file size limit) leaves neither a trace nor
// a copy readable by others, and the next save works, however often it happened.
TEST_F(FileSave, KilledSavesLeaveNothingBehind) {
  const fs::path target = folder_ / "private.rle";
  WriteBytes(target, OldFile);
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  Universe big(1 << 14);
  for (int32_t x = 0; x < 2000; x += 2) big.EditCell(false, viewport_, x, 0);
  for (int round = 0; round < 3; ++round) {
    for (const fs::path& path : {target, folder_ / "new.rle"}) {
      const ChildEnd end = RunInChild([&] {
        const rlimit limit{64, 64};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::error_code reason;
        WriteRleFile(big, path, reason);
        return 0;
      });
      EXPECT_EQ(end.signal, SIGXFSZ);
    }
  }
  EXPECT_EQ(Listing(), std::set<std::string>{"private.rle"});
  EXPECT_EQ(ReadBytes(target), OldFile);
  EXPECT_TRUE(Save(target));
  EXPECT_EQ(ReadBytes(target), GliderFile);
  EXPECT_EQ(Listing(), std::set<std::string>{"private.rle"});
}

// Refused writes, whether into a new file or in place, keep the old content whole.
TEST_F(FileSave, FailedSavesKeepTheOldContent) {
  const fs::path replaced = folder_ / "replaced.rle";
  const fs::path linked = folder_ / "linked.rle";
  WriteBytes(replaced, OldFile);
  WriteBytes(linked, OldFile);
  fs::create_hard_link(linked, folder_ / "other-name.rle");
  Universe big(1 << 14);
  for (int32_t x = 0; x < 2000; x += 2) big.EditCell(false, viewport_, x, 0);
  const ChildEnd end = RunInChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{40, 40};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::error_code first, second;
    const bool saved = WriteRleFile(big, replaced, first) || WriteRleFile(big, linked, second);
    return saved ? 1 : first.value() == EFBIG && second.value() == EFBIG ? 0 : 2;
  });
  EXPECT_TRUE(end.Exited(0)) << end.status;
  EXPECT_EQ(ReadBytes(replaced), OldFile);
  EXPECT_EQ(ReadBytes(linked), OldFile);
  EXPECT_EQ(ReadBytes(folder_ / "other-name.rle"), OldFile);
  EXPECT_EQ(Listing(), (std::set<std::string>{"linked.rle", "other-name.rle", "replaced.rle"}));
}

// The reason is that of the call that failed, not of a later look around.
TEST_F(FileSave, FailuresNameTheReasonOfTheFailingCall) {
  WriteBytes(folder_ / "read-only.rle", OldFile);
  ASSERT_EQ(chmod((folder_ / "read-only.rle").c_str(), 0444), 0);
  fs::create_directory(folder_ / "closed");
  ASSERT_EQ(chmod((folder_ / "closed").c_str(), 0555), 0);
  fs::create_directory(folder_ / "a-folder");
  fs::create_symlink("loop.rle", folder_ / "loop.rle");
  WriteBytes(folder_ / "plain", "");

  struct Case {
    fs::path path;
    int reason;
  };
  const std::vector<Case> cases = {
      {folder_ / "no-folder" / "a.rle", ENOENT},     {folder_ / "plain" / "a.rle", ENOTDIR},
      {folder_ / "read-only.rle", EACCES},           {folder_ / "closed" / "new.rle", EACCES},
      {folder_ / "a-folder", EISDIR},                {folder_ / "loop.rle", ELOOP},
  };
  const std::set<std::string> before = Listing();
  const ChildEnd end = RunInChild([&] {
    if (!BecomeNobody()) return 100;
    int failed = 0;
    for (const Case& c : cases) {
      std::error_code reason;
      if (Save(c.path, reason) || reason.value() != c.reason) {
        std::fprintf(stderr, "%s: %s\n", c.path.c_str(), ReasonText(reason).c_str());
        ++failed;
      }
    }
    return failed;
  });
  EXPECT_TRUE(end.Exited(0)) << end.status << " of the cases failed otherwise";
  EXPECT_EQ(Listing(), before);
  EXPECT_EQ(Listing(folder_ / "closed"), std::set<std::string>{});

  std::error_code reason;
  EXPECT_FALSE(WriteRleFile(glider_, (folder_ / "x").u16string() + char16_t(0xDC00), reason));
  EXPECT_EQ(reason, std::errc::illegal_byte_sequence);
  EXPECT_EQ(ReasonText(std::error_code(EACCES, std::generic_category())), "Permission denied");
}

#else

DWORD Attributes(const fs::path& path) { return GetFileAttributesW(path.c_str()); }

// The system's replacement keeps the file's attributes; links, devices and refusals as on Linux.
TEST_F(FileSave, WindowsReplacementKeepsAttributesAndLeavesNothingBehind) {
  const fs::path target = folder_ / "old.rle";
  WriteBytes(target, OldFile + std::string(300, ' '));
  ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  ASSERT_TRUE(Save(target));
  EXPECT_EQ(ReadBytes(target), GliderFile);
  EXPECT_EQ(Attributes(target) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE),
            DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE});
  ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL));

  ASSERT_TRUE(Save(folder_ / "new.rle"));
  EXPECT_EQ(ReadBytes(folder_ / "new.rle"), GliderFile);

  const fs::path first = folder_ / "first.rle";
  WriteBytes(first, OldFile);
  if (CreateHardLinkW((folder_ / "second.rle").c_str(), first.c_str(), nullptr)) {
    ASSERT_TRUE(Save(first));
    EXPECT_EQ(ReadBytes(folder_ / "second.rle"), GliderFile);
    // Rewritten in place, past the copy of the old content that a killed save left.
    WriteBytes(folder_ / "first.rle.zelk-old", "stale");
    WriteBytes(first, OldFile);
    ASSERT_TRUE(Save(first));
    EXPECT_EQ(ReadBytes(folder_ / "second.rle"), GliderFile);
  }

  EXPECT_TRUE(Save(fs::path(L"NUL")));

  const fs::path readOnly = folder_ / "read-only.rle";
  WriteBytes(readOnly, OldFile);
  ASSERT_TRUE(SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
  std::error_code reason;
  EXPECT_FALSE(Save(readOnly, reason));
  EXPECT_EQ(reason.value(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(ReasonText(reason).empty());
  EXPECT_EQ(ReadBytes(readOnly), OldFile);
  SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);

  EXPECT_FALSE(Save(folder_ / "no-folder" / "a.rle", reason));
  EXPECT_EQ(reason.value(), ERROR_PATH_NOT_FOUND);

  std::set<std::string> expected = {"new.rle", "first.rle", "read-only.rle", "old.rle"};
  if (fs::exists(folder_ / "second.rle")) expected.insert("second.rle");
  EXPECT_EQ(Listing(), expected);
}

#endif

}  // namespace
}  // namespace zelk::testing
