// zelkrun killed at each system call of its save, one call after another (strace's fault
// injection): whatever the moment, the file holds its old text or the new one, or a complete
// copy of the old text lies where the README says, and the next save works.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

namespace fs = std::filesystem;
using zelk::testing::BecomeNobody;

const std::string NewText = "x = 3, y = 3, rule = B3/S23\r\nbo$2bo$3o!";
// The glider one generation on.
const std::string NextText = "x = 3, y = 3, rule = B3/S23\r\nobo$b2o$bo!";
const std::string LongOld =
    "#C a longer old file, so that a partial write would show\r\nx = 10, y = 1, rule = B3/S23\r\n10o!";
const std::string ShortOld = "x = 1, y = 1\r\no!";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::set<std::string> Listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

struct KillCase {
  const char* name;
  std::string old;
  bool linked;      // a second name: the file must be rewritten in place
  bool shutFolder;  // a folder its user may not write: in place, the copy in the temporary folder
};
void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class SaveKill : public ::testing::TestWithParam<KillCase> {
 protected:
  void SetUp() override {
    if (std::system("strace -o /dev/null true 2>/dev/null") != 0) GTEST_SKIP() << "strace cannot trace here";
    fs::remove_all(dir_);
    fs::create_directories(work_);
    fs::create_directories(temp_);
    fs::copy_file(ZELKRUN_FIXTURES "/glider.rle", dir_ / "glider.rle");
    WriteFile(trace_, "");
    fs::permissions(dir_, fs::perms::all);
    fs::permissions(temp_, fs::perms::all);
    fs::permissions(trace_, fs::perms::all);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(work_, fs::perms::all, ignored);
    fs::remove_all(dir_, ignored);
  }

  // The target as the old text, with its second name and its folder's permissions.
  void Reset() {
    fs::permissions(work_, fs::perms::all);
    for (const auto& entry : fs::directory_iterator(work_)) fs::remove(entry.path());
    for (const auto& entry : fs::directory_iterator(temp_)) fs::remove(entry.path());
    WriteFile(out_, GetParam().old);
    if (GetParam().linked) fs::create_hard_link(out_, work_ / "other.rle");
    // As root the save runs as nobody, for whom the permissions count.
    if (geteuid() == 0) {
      ASSERT_EQ(chown(out_.c_str(), 65534, 65534), 0);
    }
    if (GetParam().shutFolder) fs::permissions(work_, fs::perms::others_write | fs::perms::group_write |
                                                          fs::perms::owner_write, fs::perm_options::remove);
  }

  // zelkrun saving the glider into the target, under strace with the given options when there are
  // any; the wait status.
  int Save(const std::vector<std::string>& strace, const char* generations = "0") const {
    std::vector<std::string> args;
    if (!strace.empty()) {
      args = {"strace", "-f", "-qq"};
      args.insert(args.end(), strace.begin(), strace.end());
    }
    for (const std::string& a : {std::string(ZELKRUN_PATH), (dir_ / "glider.rle").string(),
                                 std::string("--generations"), std::string(generations), std::string("--out"),
                                 out_.string()}) {
      args.push_back(a);
    }
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      // LeakSanitizer, where it is built in, cannot work under a tracer.
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      setenv("TMPDIR", temp_.c_str(), 1);
      if (!BecomeNobody()) _exit(126);
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }

  // The copy of the old text that the README names, if there is one.
  std::vector<fs::path> Copies() const {
    std::vector<fs::path> copies;
    if (fs::exists(work_ / "out.rle.zelk-old")) copies.push_back(work_ / "out.rle.zelk-old");
    static const std::regex named(R"(out\.rle\.[0-9a-f]{16}\.zelk-old)");
    for (const std::string& name : Listing(temp_)) {
      if (std::regex_match(name, named)) copies.push_back(temp_ / name);
    }
    return copies;
  }

  // Its own folder for each run: suites of other builds on the machine may run at the same time.
  fs::path dir_ = fs::path(::testing::TempDir()) /
                  (std::string("save_kill_") + GetParam().name + "_" + std::to_string(getpid()));
  fs::path work_ = dir_ / "work";
  fs::path temp_ = dir_ / "temp";
  fs::path trace_ = dir_ / "trace.txt";
  fs::path out_ = work_ / "out.rle";
};

// Each system call from the opening of the target to the exit, as its name and how many calls of
// that name came before it and it: what strace's "when" counts.
std::vector<std::pair<std::string, int>> CallsOfTheSave(const fs::path& trace, const fs::path& target) {
  std::vector<std::pair<std::string, int>> calls;
  std::map<std::string, int> seen;
  static const std::regex call(R"(^(?:\d+ +)?([a-z0-9_]+)\()");
  const std::string opening = "openat(AT_FDCWD, \"" + target.string() + "\", O_WRONLY";
  bool saving = false;
  std::ifstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, call)) continue;
    const int count = ++seen[match[1]];
    saving = saving || line.find(opening) != std::string::npos;
    if (saving) calls.emplace_back(match[1], count);
  }
  return calls;
}

// The copy's bytes reach the disk before it is named, and its folder entry before the first
// byte of the file is overwritten.
void ExpectTheCopyFlushedBeforeTheRewrite(const fs::path& trace, const fs::path& target) {
  std::vector<std::string> lines;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::smatch match;
  auto find = [&](const std::string& pattern, std::size_t from) {
    const std::regex wanted(pattern);
    for (std::size_t i = from; i < lines.size(); ++i) {
      if (std::regex_search(lines[i], match, wanted)) return i;
    }
    return lines.size();
  };
  const std::size_t opened = find("openat\\(AT_FDCWD, \"" + target.string() + "\", O_WRONLY.*= (\\d+)$", 0);
  ASSERT_LT(opened, lines.size());
  const std::string file = match[1];
  const std::size_t named =
      find(R"re(linkat\((?:(\d+), ""|AT_FDCWD, "/proc/self/fd/(\d+)"), (\d+), "[^"]*\.zelk-old")re", opened);
  ASSERT_LT(named, lines.size()) << "no copy named";
  const std::string copy = match[1].matched ? match[1].str() : match[2].str();
  const std::string folder = match[3];
  const std::size_t written = find(R"(^(\d+ +)?write\()" + copy + ", \"", opened);
  EXPECT_LT(find(R"(^(\d+ +)?fsync\()" + copy + R"(\) += 0)", written), named) << "the copy was named unflushed";
  const std::size_t rewritten = find(R"(^(\d+ +)?pwrite64\()" + file + ", ", named);
  ASSERT_LT(rewritten, lines.size());
  EXPECT_LT(find(R"(^(\d+ +)?fsync\()" + folder + R"(\) += 0)", named), rewritten)
      << "the file was overwritten before the copy's name reached the disk";
}

TEST_P(SaveKill, KilledAtEachCallTheOldTextOrTheNewOrACopyOfTheOldSurvives) {
  const KillCase& c = GetParam();
  Reset();
  ASSERT_EQ(Save({"-o", trace_.string()}), 0);
  ASSERT_EQ(ReadFile(out_), NewText);
  const auto calls = CallsOfTheSave(trace_, out_);
  ASSERT_GT(calls.size(), 10u) << "the save's calls were not found in the trace";
  if (c.linked || c.shutFolder) ExpectTheCopyFlushedBeforeTheRewrite(trace_, out_);

  const std::set<std::string> names = c.linked ? std::set<std::string>{"other.rle", "out.rle"}
                                               : std::set<std::string>{"out.rle"};
  std::map<std::string, int> outcomes;
  for (const auto& [name, count] : calls) {
    SCOPED_TRACE(name + " #" + std::to_string(count));
    Reset();
    const int status = Save({"-o", "/dev/null", "-e", "inject=" + name + ":signal=KILL:when=" + std::to_string(count)});
    const bool killed = (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
                        (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL);
    const std::string text = ReadFile(out_);
    const std::vector<fs::path> copies = Copies();
    ASSERT_LE(copies.size(), 1u);
    // A copy is named only once it is whole.
    for (const fs::path& copy : copies) EXPECT_EQ(ReadFile(copy), c.old) << copy;
    if (text != c.old && text != NewText) {
      EXPECT_EQ(copies.size(), 1u) << "neither text and no copy of the old one";
    }
    ++outcomes[!copies.empty() ? "copy" : text == c.old ? "old" : text == NewText ? "new" : "lost"];
    if (c.linked) {
      EXPECT_EQ(ReadFile(work_ / "other.rle"), text);
    } else if (!c.shutFolder) {
      EXPECT_TRUE(copies.empty()) << "a replacement needs no copy";
    }
    // What a kill may leave besides: the copy, and the new text whole under its name of passage.
    std::set<std::string> left = Listing(work_);
    if (!c.shutFolder) left.erase("out.rle.zelk-old");
    if (left.contains(".out.rle.zelk-new")) {
      EXPECT_EQ(ReadFile(work_ / ".out.rle.zelk-new"), NewText);
      left.erase(".out.rle.zelk-new");
    }
    EXPECT_EQ(left, names) << "a stray file";
    if (!killed) ++outcomes["finished"];

    // What a killed save left does not stand in the way of the next save, which leaves nothing.
    ASSERT_EQ(Save({}, "1"), 0);
    EXPECT_EQ(ReadFile(out_), NextText);
    EXPECT_EQ(Listing(work_), names);
    EXPECT_EQ(Listing(temp_), std::set<std::string>{});
  }
  // The kills met the save on its way, and once beyond its end at the last call.
  EXPECT_GT(outcomes["old"], 0);
  EXPECT_GT(outcomes["new"], 0);
  EXPECT_LE(outcomes["finished"], 1);
  if (c.linked || c.shutFolder) {
    EXPECT_GT(outcomes["copy"], 0) << "no kill came while the file was rewritten";
  }
}

INSTANTIATE_TEST_SUITE_P(Saves, SaveKill,
                         ::testing::Values(KillCase{"Replaced", LongOld, false, false},
                                           KillCase{"InPlaceOverLongerText", LongOld, true, false},
                                           KillCase{"InPlaceOverShorterText", ShortOld, true, false},
                                           KillCase{"InPlaceInAShutFolder", LongOld, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
