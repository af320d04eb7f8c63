// Runs the built zelkrun on small pattern files and checks what a script would see:
// the summary line, the exit status, the messages and the bytes of --out.
#include <fcntl.h>
#include <sys/stat.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "patterns/gzip_helper.h"
#include "sanitizers.h"

namespace {

namespace fs = std::filesystem;

// The exact bytes --out must give for a glider: CR LF after the header and no line end after the
// "!". Tests compare whole files with it, so a change in the header's spacing or in the line ends
// fails them. It also serves as RLE input in the test of FIFOs and standard input.
const char GliderBytes[] = "x = 3, y = 3, rule = B3/S23\r\nbo$2bo$3o!";
// The whole of standard error when the record limit stops a load or a run, compared byte for byte;
// exit status 3 goes with it.
const char OverflowMessage[] = "Zelk Overflow\nДостигнут предел количества живых клеток!\n";

// Binary, so that CR LF and bytes that are not text come back as they are. A file that cannot be
// opened gives an empty string and no error of its own; the comparison that follows has to notice
// it.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Fixture(const std::string& name) { return std::string(ZELKRUN_FIXTURES) + "/" + name; }

struct RunResult {
  // Left at -1 when the process did not exit by itself. An exit status lies between 0 and 255, so
  // a death by signal cannot pass for a status a test expects.
  int status = -1;
  std::string out;
  std::string err;
};

// The summary line without its timing, which differs from run to run.
std::string WithoutSeconds(const std::string& summary) {
  // regex_match takes the whole text, so a second line, a missing line end or seconds without
  // exactly six decimals all count as malformed. "generation=4 population=5 records=24 box=0,0,3,3
  // seconds=0.000012\n" comes back up to the box; anything else comes back whole behind
  // "malformed: ", which makes the failed comparison show what was printed.
  static const std::regex line(R"(^(generation=\d+ population=\d+ records=\d+ box=-?\d+,-?\d+,-?\d+,-?\d+) seconds=\d+\.\d{6}\n$)");
  std::smatch match;
  return std::regex_match(summary, match, line) ? match[1].str() : "malformed: " + summary;
}

// The value runs to the next space or line end: "box" in "records=24 box=0,0,3,3 seconds=..."
// gives "0,0,3,3". A field that is not there gives an empty string, so tests check for that before
// they hand the value to stoi.
std::string Field(const std::string& summary, const std::string& name) {
  std::smatch match;
  return std::regex_search(summary, match, std::regex(name + "=([^ \n]+)")) ? match[1].str() : "";
}

// Gives each test a folder of its own and runs the real program there as a child process. The
// tests judge it by its exit status, its two output streams and the files it leaves, never by
// calling its code.
class ZelkrunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name) {
      // Parameterised tests have slashes in their names, as in "Patterns/ZelkrunSummaryTest", and
      // a path would take them for nested folders.
      if (c == '/') c = '_';
    }
    // The process in the name keeps runs of the suite from other builds out of each other's files.
    dir_ = fs::path(::testing::TempDir()) / ("zelkrun_" + name + "_" + std::to_string(getpid()));
    // Process numbers come round again, so a run that died before its TearDown may have left a
    // folder of this very name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Temp(const std::string& name) const { return dir_ / name; }

  // Runs zelkrun with stdout and stderr going to files, so neither is a terminal.
  // prepare runs in the child just before zelkrun starts (a lower limit, another user).
  RunResult Run(const std::vector<std::string>& args, fs::path outPath = {},
                const std::function<void()>& prepare = {}) const {
    // Successive runs in one test share these two files and truncate them. Their contents are
    // therefore copied into the result before Run returns, and an earlier RunResult stays valid
    // after a later run.
    if (outPath.empty()) outPath = Temp("stdout.txt");
    const fs::path errPath = Temp("stderr.txt");
    const pid_t pid = fork();
    if (pid == 0) {
      const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      // Comes after both files are open and in place. A prepare step that changes the user or
      // lowers a limit then affects zelkrun alone and not the opening of its output files, and one
      // that replaces standard input finds the other two streams settled.
      if (prepare) prepare();
      Exec(args);
    }
    RunResult result;
    int status = 0;
    // Waits for zelkrun alone. Processes that prepare forked are children of that child, not of
    // the test, and their status is not collected here.
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Output may have gone to a device. /dev/full, for one, yields zero bytes without end when
    // read, so reading it back would not finish.
    if (fs::is_regular_file(outPath)) result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    return result;
  }

  // Replaces the calling process, so it belongs in a forked child. execv wants a list of non-const
  // pointers ended by a null one; the casts are sound because it does not write to the strings,
  // and args outlives the call.
  [[noreturn]] static void Exec(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(ZELKRUN_PATH));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(ZELKRUN_PATH, argv.data());
    // Reached when execv failed. _exit skips the exit handlers and stream buffers the child
    // inherited from the test program, which would otherwise run or be written a second time.
    // Status 127 is none of those the tests expect.
    _exit(127);
  }

  fs::path dir_;
};

// One command line and the summary it must give. The summary is written without its seconds, in
// the form WithoutSeconds returns.
struct SummaryCase {
  const char* name;
  std::vector<std::string> args;  // names ending in .rle, .lif or .gz are fixtures
  const char* summary;
};
// GoogleTest finds this by argument type and prints the case's name in messages, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const SummaryCase& c, std::ostream* os) { *os << c.name; }

// Takes the folder and Run from ZelkrunTest and adds the parameter; the usage tests below are
// built the same way.
class ZelkrunSummaryTest : public ZelkrunTest, public ::testing::WithParamInterface<SummaryCase> {};

TEST_P(ZelkrunSummaryTest, PrintsOneSummaryLineAndNothingElse) {
  std::vector<std::string> args = GetParam().args;
  // Works on a copy, since the parameter is const and fixture paths depend on the build. Options
  // and numbers such as "--generations=4" have none of the three endings and pass through
  // unchanged.
  for (auto& a : args) {
    if (a.ends_with(".rle") || a.ends_with(".lif") || a.ends_with(".gz")) a = Fixture(a);
  }
  const RunResult result = Run(args);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(WithoutSeconds(result.out), GetParam().summary);
  // Standard error is a file here, so an empty one also shows that no progress was written to it.
  EXPECT_EQ(result.err, "");
}

// Populations agree with bgolly; records and boxes follow the engine's bookkeeping
// (the box only ever widens).
INSTANTIATE_TEST_SUITE_P(
    Patterns, ZelkrunSummaryTest,
    ::testing::Values(
        SummaryCase{"LoadOnly", {"glider.rle"}, "generation=0 population=5 records=22 box=0,0,2,2"},
        SummaryCase{"ZeroGenerations", {"glider.rle", "--generations", "0"},
                    "generation=0 population=5 records=22 box=0,0,2,2"},
        SummaryCase{"OneGeneration", {"glider.rle", "--generations", "1"},
                    "generation=1 population=5 records=26 box=0,0,2,3"},
        SummaryCase{"OptionWithEquals", {"glider.rle", "--generations=4"},
                    "generation=4 population=5 records=24 box=0,0,3,3"},
        SummaryCase{"OptionsBeforePattern", {"--max-records", "22000000", "--generations", "4", "--", "glider.rle"},
                    "generation=4 population=5 records=24 box=0,0,3,3"},
        SummaryCase{"LifeFileFromTheCorner", {"glider.lif", "--generations", "4"},
                    "generation=4 population=5 records=24 box=0,0,3,3"},
        SummaryCase{"CompressedFile", {"glider.rle.gz", "--generations", "4"},
                    "generation=4 population=5 records=24 box=0,0,3,3"},
        SummaryCase{"MethuselahMidway", {"r_pentomino.rle", "--generations", "1000"},
                    "generation=1000 population=156 records=749 box=-214,-232,234,240"},
        SummaryCase{"MethuselahSettled", {"r_pentomino.rle", "--generations", "1103"},
                    "generation=1103 population=116 records=553 box=-240,-258,260,266"},
        SummaryCase{"MethuselahOnTheRecordEngine", {"r_pentomino.rle", "--generations", "1103", "--engine", "records"},
                    "generation=1103 population=116 records=553 box=-240,-258,260,266"},
        SummaryCase{"MethuselahOnTheLeapEngine", {"r_pentomino.rle", "--generations", "1103", "--engine", "leaps"},
                    "generation=1103 population=116 records=553 box=-240,-258,260,266"},
        SummaryCase{"BitEngineNamed", {"glider.rle", "--engine=bits", "--generations", "1"},
                    "generation=1 population=5 records=26 box=0,0,2,3"},
        SummaryCase{"MethuselahOnFourThreads", {"r_pentomino.rle", "--generations", "1103", "--threads", "4"},
                    "generation=1103 population=116 records=553 box=-240,-258,260,266"},
        SummaryCase{"AutomaticChoiceNamed", {"glider.rle", "--engine=auto", "--generations", "1"},
                    "generation=1 population=5 records=26 box=0,0,2,3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZelkrunTest, DoubleDashEndsTheOptions) {
  fs::copy_file(Fixture("glider.rle"), Temp("-glider.rle"));
  const RunResult result = Run({"--", Temp("-glider.rle").string(), "--generations", "4"});
  EXPECT_EQ(result.status, 2) << "options after -- are file names, and a second pattern is refused";
  const RunResult plain = Run({"--", Temp("-glider.rle").string()});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(Field(plain.out, "population"), "5");
}

TEST_F(ZelkrunTest, HelpPrintsTheUsageAndRunsNothing) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-h"}, {Fixture("glider.rle"), "--generations", "4", "--help"}}) {
    const RunResult result = Run(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // rfind with position 0 can match only at the start, so this means "begins with". In the third
    // case a valid pattern and a run of four generations stand before --help, and still no summary
    // may come first.
    EXPECT_EQ(result.out.rfind("usage: zelkrun PATTERN.rle", 0), 0u) << result.out;
  }
  // Status 1 is that of a file that cannot be read; had the word been taken as an option, the
  // status would be 0, or 2 for a refused one.
  EXPECT_EQ(Run({"--", "--help"}).status, 1) << "after -- it is a file name";
}

TEST_F(ZelkrunTest, OutWritesTheProgramsRleForTheStateReached) {
  // A glider is its own shape again after four generations, one cell down and right;
  // the file records the live cells' box, so its bytes are the input's.
  const RunResult result = Run({Fixture("glider.rle"), "--generations", "4", "--out", Temp("after.rle").string()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(ReadFile(Temp("after.rle")), GliderBytes);

  // Without --generations the state stays at generation 0, so this checks the writer on the
  // pattern as loaded, with a shape that differs from the glider.
  const RunResult asRead = Run({Fixture("r_pentomino.rle"), "--out", Temp("read.rle").string()});
  EXPECT_EQ(asRead.status, 0);
  EXPECT_EQ(ReadFile(Temp("read.rle")), "x = 3, y = 3, rule = B3/S23\r\nb2o$2o$bo!");
}

TEST_F(ZelkrunTest, NonAsciiFileNames) {
  const fs::path pattern = Temp("глайдер ☺.rle");
  fs::copy_file(Fixture("glider.rle"), pattern);
  const fs::path out = Temp("итог.rle");
  const RunResult result = Run({pattern.string(), "--generations", "4", "--out", out.string()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadFile(out), GliderBytes);
}

struct UsageCase {
  const char* name;
  std::vector<std::string> args;  // GLIDER stands for a readable pattern file
};
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class ZelkrunUsageTest : public ZelkrunTest, public ::testing::WithParamInterface<UsageCase> {};

// A refusal comes before any result: standard output stays empty, and standard error starts with
// the reason and goes on to the usage.
TEST_P(ZelkrunUsageTest, RefusedWithUsageAndStatus2) {
  std::vector<std::string> args = GetParam().args;
  for (auto& a : args) {
    if (a == "GLIDER") a = Fixture("glider.rle");
  }
  const RunResult result = Run(args);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("zelkrun: ", 0), 0u) << result.err;
  // A search and not a comparison, because the reason stands before this text and more may follow
  // it.
  EXPECT_NE(result.err.find("usage: zelkrun PATTERN.rle [--generations N] [--out RESULT.rle] [--max-records M]"),
            std::string::npos);
}

// Several values sit just past an edge. 18446744073709551616 is 2^64, one more than 64 unsigned
// bits hold. 22000001 is one above the limit that the OptionsBeforePattern case uses with success.
// 4294967297 is 2^32 + 1, which cut to 32 bits would become a harmless-looking 1. ThreadsTwice
// repeats the same value, so it is the repetition that is refused and not a contradiction.
INSTANTIATE_TEST_SUITE_P(
    BadArguments, ZelkrunUsageTest,
    ::testing::Values(UsageCase{"NoArguments", {}},
                      UsageCase{"OnlyOptions", {"--generations", "3"}},
                      UsageCase{"UnknownOption", {"GLIDER", "--speed", "3"}},
                      UsageCase{"ShortOption", {"GLIDER", "-g", "3"}},
                      UsageCase{"MissingValue", {"GLIDER", "--generations"}},
                      UsageCase{"NotANumber", {"GLIDER", "--generations", "ten"}},
                      UsageCase{"TrailingJunk", {"GLIDER", "--generations", "10x"}},
                      UsageCase{"Negative", {"GLIDER", "--generations", "-1"}},
                      UsageCase{"PlusSign", {"GLIDER", "--generations", "+1"}},
                      UsageCase{"EmptyNumber", {"GLIDER", "--generations="}},
                      UsageCase{"PastUnsigned64", {"GLIDER", "--generations", "18446744073709551616"}},
                      UsageCase{"NoRecords", {"GLIDER", "--max-records", "0"}},
                      UsageCase{"OverTheLimit", {"GLIDER", "--max-records", "22000001"}},
                      UsageCase{"PastSigned32", {"GLIDER", "--max-records", "4294967297"}},
                      UsageCase{"GivenTwice", {"GLIDER", "--generations", "1", "--generations", "2"}},
                      UsageCase{"TwoPatterns", {"GLIDER", "GLIDER"}},
                      UsageCase{"EmptyOut", {"GLIDER", "--out", ""}},
                      UsageCase{"UnknownEngine", {"GLIDER", "--engine", "hash"}},
                      UsageCase{"EngineTwice", {"GLIDER", "--engine", "bits", "--engine", "records"}},
                      UsageCase{"NoThreads", {"GLIDER", "--threads", "0"}},
                      UsageCase{"TooManyThreads", {"GLIDER", "--threads", "65"}},
                      UsageCase{"ThreadsTwice", {"GLIDER", "--threads", "2", "--threads", "2"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZelkrunTest, UnreadablePatternIsOneLineNamingTheFile) {
  // Linux lets a folder be opened for reading and fails at the read itself, so a missing file and
  // a folder stand for two different moments of failure.
  for (const fs::path& bad : {Temp("missing.rle"), dir_}) {
    const RunResult result = Run({bad.string(), "--generations", "5"});
    EXPECT_EQ(result.status, 1) << bad;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(bad.string()), std::string::npos) << result.err;
    // Exactly one line end: the reason alone, without the usage that follows a bad command line.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
}

// Linux file names are bytes: neither UTF-8 nor free of encoded surrogates.
TEST_F(ZelkrunTest, AnyNameTheSystemAllowsIsTaken) {
  // The bytes ff and fe occur nowhere in valid UTF-8, so a program that converts names to Unicode
  // on the way would fail to find the file.
  const fs::path pattern = Temp("\xff\xfe glider.rle");
  fs::copy_file(Fixture("glider.rle"), pattern);
  // ed a0 80 is the surrogate D800 written as if it were a character, which UTF-8 forbids, and c0
  // can begin no valid sequence.
  const fs::path out = Temp("\xed\xa0\x80 \xc0.rle");
  const RunResult result = Run({pattern.string(), "--generations", "4", "--out", out.string()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadFile(out), GliderBytes);

  // ed b0 80 is the surrogate DC00 in the same form. The message must repeat the name byte for
  // byte, without replacement characters or escapes.
  const RunResult missing = Run({Temp("\xed\xb0\x80.rle").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "zelkrun: cannot read " + Temp("\xed\xb0\x80.rle").string() + ": No such file or directory\n");
}

// The reason is that of the call that failed, for reading and for writing.
TEST_F(ZelkrunTest, FileErrorsNameTheirReason) {
  fs::create_directory(Temp("closed"));
  fs::copy_file(Fixture("glider.rle"), Temp("private.rle"));
  // Readable by its owner alone. When the test runs as root the owner is root, which is what shuts
  // out the other user below.
  fs::permissions(Temp("private.rle"), fs::perms::owner_read | fs::perms::owner_write);
  // Lets the other user pass through the test's folder. Otherwise the last two runs would be
  // refused here, before they came to the private file or the closed folder.
  fs::permissions(dir_, fs::perms::all);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // These four fail the same way for any user, root included, since none of them depends on
  // permissions.
  const std::vector<Case> cases = {
      {{Temp("missing.rle").string()}, "cannot read " + Temp("missing.rle").string() + ": No such file or directory"},
      {{dir_.string()}, "cannot read " + dir_.string() + ": Is a directory"},
      {{Fixture("glider.rle"), "--out", dir_.string()}, "cannot write " + dir_.string() + ": Is a directory"},
      {{Fixture("glider.rle"), "--out", Temp("none/x.rle").string()},
       "cannot write " + Temp("none/x.rle").string() + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    const RunResult result = Run(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "zelkrun: " + c.message + "\n");
  }
  // Only root can become another user, and root itself is not held back by permission bits. For an
  // ordinary user the test ends here with the four cases above.
  if (geteuid() != 0) return;
  // As a user who may neither read the file nor write into the folder.
  const auto nobody = [] {
    // The groups go first: once setuid has given up root, the process may no longer change them.
    // If any step fails, the child leaves before zelkrun starts, so its standard error is empty
    // and the comparison of the message fails.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
  };
  // Others may list and enter the folder but not write, so the refusal concerns making the file
  // and not reaching its place.
  fs::permissions(Temp("closed"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  const RunResult unreadable = Run({Temp("private.rle").string()}, {}, nobody);
  EXPECT_EQ(unreadable.err, "zelkrun: cannot read " + Temp("private.rle").string() + ": Permission denied\n");
  const RunResult unwritable = Run({Fixture("glider.rle"), "--out", Temp("closed/x.rle").string()}, {}, nobody);
  EXPECT_EQ(unwritable.err, "zelkrun: cannot write " + Temp("closed/x.rle").string() + ": Permission denied\n");
}

// However little memory there is, zelkrun ends with its one line, never a crash.
TEST_F(ZelkrunTest, RunningOutOfMemoryEndsWithOneLine) {
  if (ZELK_ADDRESS_SANITIZER) GTEST_SKIP() << "address-space limits cannot be tried under AddressSanitizer";
  {
    // The block around the stream closes it, so that its last buffered bytes are in the file
    // before zelkrun reads it.
    std::ofstream big(Temp("big.rle"), std::ios::binary);
    big << "x = 0, y = 0, rule = B3/S23\n";
    // 2000 rows of 1000 live cells each, 2,000,000 in all. Every cell has 99 empty ones after it
    // and 98 empty rows below, so no two are neighbours. The text itself is about 8 MB.
    for (int row = 0; row < 2000; ++row) {
      for (int i = 0; i < 1000; ++i) big << "o99b";
      big << "99$\n";
    }
    big << "!";
  }
  bool stopped = false;
  // The shift by 20 turns megabytes into bytes: 64 becomes 67,108,864. The limit is set in the
  // child and survives execv, so the test program keeps its own.
  for (const uint64_t megabytes : {64, 160, 320, 640, 1280}) {
    const rlimit limit{megabytes << 20, megabytes << 20};
    const RunResult result =
        Run({Temp("big.rle").string(), "--generations", "2", "--out", Temp("out.rle").string()}, {},
            [&] { setrlimit(RLIMIT_AS, &limit); });
    // Under a larger limit the run may finish, or come to the record limit first. Both are proper
    // endings, and the test does not fix at which size they begin.
    if (result.status == 0 || result.status == 3) continue;
    // A crash by signal arrives as -1 and fails here. Where memory ran out, no summary may have
    // been printed either, and the one line must give the lack of memory as the reason, in the
    // program's words or the system's.
    EXPECT_EQ(result.status, 1) << megabytes << " MB: " << result.err;
    EXPECT_EQ(result.out, "") << megabytes << " MB";
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE(result.err.find("zelkrun: "), std::string::npos) << result.err;
    EXPECT_TRUE(result.err.find("not enough memory") != std::string::npos ||
                result.err.find("Cannot allocate memory") != std::string::npos)
        << result.err;
    // At least one of the limits has to bite while the pattern is being read; otherwise only later
    // stages would have been tried.
    stopped = stopped || result.err.find("not enough memory to read") != std::string::npos;
  }
  EXPECT_TRUE(stopped) << "no limit stopped the load itself";
}

// The order of the system calls of a save, as strace sees them: the new file's data reaches the
// disk before the file takes the name, and the folder is flushed after.
TEST_F(ZelkrunTest, SavesFlushTheDataBeforeTheNameAndTheFolderAfter) {
  // strace may be absent, or tracing forbidden as in some containers. Trying it on "true" first
  // makes that a skipped test and not a failed one.
  if (std::system("strace -o /dev/null true 2>/dev/null") != 0) GTEST_SKIP() << "strace cannot trace here";
  for (const bool existing : {true, false}) {
    const fs::path out = Temp("out.rle");
    // The first turn leaves its result under this name, which would give the second turn an
    // existing file as well.
    fs::remove(out);
    if (existing) std::ofstream(out) << "old";
    const fs::path trace = Temp("trace.txt");
    // LeakSanitizer, where it is built in, cannot work under a tracer.
    const std::string command = "cd '" + dir_.string() + "' && ASAN_OPTIONS=detect_leaks=0 strace -qq -o '" + trace.string() +
                                "' -e trace=openat,write,fsync,fdatasync,linkat,renameat,renameat2,rename '" +
                                ZELKRUN_PATH + "' '" + Fixture("glider.rle") + "' --out out.rle >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(ReadFile(out), GliderBytes);

    std::vector<std::string> calls;
    std::ifstream lines(trace);
    for (std::string line; std::getline(lines, line);) calls.push_back(line);
    // Gives the index of the first matching call at or after from, or calls.size() when there is
    // none. Each search below starts where the one before it ended, so finding them all proves
    // their order. A missing step passes the size on to the later searches, and they fail too.
    auto find = [&](const std::string& pattern, std::size_t from = 0) {
      const std::regex wanted(pattern);
      for (std::size_t i = from; i < calls.size(); ++i) {
        if (std::regex_search(calls[i], wanted)) return i;
      }
      return calls.size();
    };
    std::smatch match;
    // The command changes into the folder and names the result without a path, so the folder shows
    // up in the trace as ".".
    const std::size_t folderOpen = find(R"(openat\(AT_FDCWD, "\.", O_RDONLY.*O_DIRECTORY\)\s*= \d+)");
    ASSERT_LT(folderOpen, calls.size()) << "no folder opened";
    // Descriptor numbers differ between systems and builds, so they are taken from the call's
    // result and built into the later patterns. This ties the write, the flush and the naming to
    // the same file and the same folder.
    std::regex_search(calls[folderOpen], match, std::regex(R"(= (\d+))"));
    const std::string folder = match[1];
    // O_TMPFILE makes a file without a name, so nothing appears in the folder until linkat names
    // it.
    const std::size_t created = find(R"(openat\()" + folder + R"(, "\.", .*O_TMPFILE.*\)\s*= \d+)", folderOpen);
    ASSERT_LT(created, calls.size()) << "no unnamed file made";
    std::regex_search(calls[created], match, std::regex(R"(= (\d+))"));
    const std::string file = match[1];
    // The start of the pattern's header tells this write from others that might go to the same
    // descriptor number.
    const std::size_t written = find(R"(^write\()" + file + R"(, "x = 3)", created);
    const std::size_t flushed = find(R"(^f(data)?sync\()" + file + R"(\)\s*= 0)", written);
    // By the descriptor, or by its /proc name where that needs a privilege.
    const std::size_t named =
        find(R"(^linkat\(()" + file + R"(, ""|AT_FDCWD, "/proc/self/fd/)" + file + R"("), )" + folder, flushed);
    // linkat cannot replace an existing name. Over an old file the new one is therefore linked
    // under another name and renamed onto out.rle; where there is none, the link already gives the
    // final name and stands for the rename.
    const std::size_t renamed = existing ? find(R"(^renameat2?\()" + folder + R"(, .*"out\.rle")", named) : named;
    const std::size_t folderFlushed = find(R"(^fsync\()" + folder + R"(\)\s*= 0)", renamed);
    EXPECT_LT(written, calls.size());
    EXPECT_LT(flushed, calls.size()) << "the data was not flushed before the file was named";
    EXPECT_LT(named, calls.size());
    EXPECT_LT(renamed, calls.size());
    EXPECT_LT(folderFlushed, calls.size()) << "the folder was not flushed after the rename";
    // With no old file there is no rename to check, so the link itself must carry the final name.
    if (!existing && named < calls.size()) {
      EXPECT_NE(calls[named].find("\"out.rle\""), std::string::npos) << calls[named];
    }
  }
}

// --out naming standard output or error writes where the shell's redirection stands, as the
// program's other output does: after what the file held with >>, then the summary on its own line.
TEST_F(ZelkrunTest, OutThroughAnOpenDescriptorWritesAtItsPosition) {
  const std::string glider = "'" + Fixture("glider.rle") + "' --generations 4";
  const std::string summary = "generation=4 population=5 records=24 box=0,0,3,3";
  struct Case {
    const char* name;
    const char* out;
    const char* redirection;  // of zelkrun, into the file "result"; an empty one pipes it through cat
    bool summaryAfter;
  } cases[] = {
      {"/dev/stdout into >", "/dev/stdout", ">", true},
      {"/dev/stdout into >>", "/dev/stdout", ">>", true},
      {"/proc/self/fd/1 into >>", "/proc/self/fd/1", ">>", true},
      {"/dev/fd/1 into >", "/dev/fd/1", ">", true},
      {"/dev/stderr into 2>>", "/dev/stderr", "2>>", false},
      {"/dev/stdout into a pipe", "/dev/stdout", "", true},
      {"/proc/self/fd/1 into a pipe", "/proc/self/fd/1", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path result = Temp("result");
    std::ofstream(result, std::ios::binary) << "held before\n";
    // An empty redirection stands for the pipe. There cat appends to the file, so the text already
    // held stays at the front, as it does with >>.
    const std::string into = *c.redirection ? std::string(c.redirection) + " result" : "| cat >> result";
    const std::string command = "cd '" + dir_.string() + "' && '" + ZELKRUN_PATH + "' " + glider + " --out " +
                                c.out + " " + into + (std::string(c.redirection) == "2>>" ? " >summary" : "");
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string written = ReadFile(result);
    // A plain > makes the shell empty the file before zelkrun starts, so the line written above is
    // gone; in the other cases it must still come first.
    const std::string head = std::string(c.redirection) == ">" ? "" : "held before\n";
    if (written.substr(0, head.size() + std::strlen(GliderBytes)) != head + GliderBytes) {
      ADD_FAILURE() << "the file holds " << ::testing::PrintToString(written);
      // The text may be shorter than head and pattern together, and the substr below would then
      // throw. The next case still runs.
      continue;
    }
    const std::string rest = written.substr(head.size() + std::strlen(GliderBytes));
    if (c.summaryAfter) {
      // The pattern's last line has no line end of its own.
      EXPECT_EQ(rest.substr(0, 1), "\n") << written;
      EXPECT_EQ(WithoutSeconds(rest.substr(1)), summary) << written;
    } else {
      // With 2>> the file receives standard error, so it ends with the pattern: neither the
      // summary nor any progress may follow. The command sends standard output to "summary"
      // instead.
      EXPECT_EQ(rest, "");
      EXPECT_EQ(WithoutSeconds(ReadFile(Temp("summary"))), summary);
    }
  }
}

// Damage is treated differently from a file that cannot be read at all: the cells read before it
// are run, summed up and saved, and status 1 with one line on standard error tells that the result
// is partial.
TEST_F(ZelkrunTest, ADamagedFileRunsWhatCameBeforeAndFails) {
  const RunResult result = Run({Fixture("cut.rle.gz"), "--generations", "2", "--out", Temp("part.rle").string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(Field(result.out, "generation"), "2");
  EXPECT_NE(Field(result.out, "population"), "0");
  EXPECT_TRUE(fs::is_regular_file(Temp("part.rle")));
  EXPECT_NE(result.err.find("cut.rle.gz"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("damaged"), std::string::npos) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

// The file is written after the run, so its failure must not cost the user the summary: it is
// still printed whole, and only the status and the message differ.
TEST_F(ZelkrunTest, UnwritableOutFailsAfterTheRun) {
  const fs::path out = Temp("no_such_folder") / "result.rle";
  const RunResult result = Run({Fixture("glider.rle"), "--generations", "4", "--out", out.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(WithoutSeconds(result.out), "generation=4 population=5 records=24 box=0,0,3,3");
  EXPECT_NE(result.err.find(out.string()), std::string::npos) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

TEST_F(ZelkrunTest, UnwritableStandardOutputIsAFailure) {
  // Every write to /dev/full fails as if the disk were full, so this is a summary that could not
  // be delivered.
  const RunResult result = Run({Fixture("glider.rle")}, "/dev/full");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("standard output"), std::string::npos) << result.err;
}

TEST_F(ZelkrunTest, RecordLimitStopsTheRunAtAWholeGeneration) {
  // The limit is sure to be met: by generation 1103 this pattern needs 553 records, as the summary
  // cases above show, and 300 are allowed.
  const RunResult stopped = Run({Fixture("r_pentomino.rle"), "--generations", "1103", "--max-records", "300", "--out",
                                 Temp("stopped.rle").string()});
  EXPECT_EQ(stopped.status, 3);
  EXPECT_EQ(stopped.err, OverflowMessage);
  const std::string reached = Field(stopped.out, "generation");
  ASSERT_NE(reached, "");
  EXPECT_LT(std::stoi(reached), 1103);

  // The same number of generations without the limit gives the same cells.
  const RunResult free = Run({Fixture("r_pentomino.rle"), "--generations", reached, "--out", Temp("free.rle").string()});
  EXPECT_EQ(free.status, 0);
  // Population and box could differ if the run had stopped halfway through a generation. The
  // records are left out here and only held against the limit below.
  for (const char* field : {"generation", "population", "box"}) {
    EXPECT_EQ(Field(stopped.out, field), Field(free.out, field)) << field;
  }
  // Equal counts could still hide different cells; equal files cannot.
  EXPECT_EQ(ReadFile(Temp("stopped.rle")), ReadFile(Temp("free.rle")));
  EXPECT_LE(std::stoi(Field(stopped.out, "records")), 300);
}

// The limit is met while the pattern is loaded, so the five generations are not begun and the
// generation stays 0. The part that was loaded is still summed up and written to --out.
TEST_F(ZelkrunTest, RecordLimitStopsTheLoadAndNothingRuns) {
  const RunResult result =
      Run({Fixture("row_of_ten.rle"), "--generations", "5", "--max-records", "20", "--out", Temp("part.rle").string()});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.err, OverflowMessage);
  EXPECT_EQ(Field(result.out, "generation"), "0");
  const std::string population = Field(result.out, "population");
  ASSERT_NE(population, "");
  EXPECT_LT(std::stoi(population), 10);
  // The cells loaded before the stop are the start of the row.
  const std::string run = population == "1" ? "o" : population + "o";
  // Since the cells are the first of one row, the count alone determines the file. RLE leaves out
  // the number for a run of one: a population of 1 gives "o!", and 6 would give "6o!".
  EXPECT_EQ(ReadFile(Temp("part.rle")), "x = " + population + ", y = 1, rule = B3/S23\r\n" + run + "!");
}

// Writes bytes to the FIFO at path, or to a new pipe that becomes standard input, from a
// process of its own; for Run's prepare step.
void FeedFifo(const fs::path& path, const std::string& bytes) {
  // Opening a FIFO for writing waits until someone opens it for reading. The reader is zelkrun,
  // which this same process is about to become, so without a second process it would wait for
  // itself.
  if (fork() == 0) {
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd >= 0 && write(fd, bytes.data(), bytes.size()) < 0) _exit(1);
    _exit(0);
  }
}

void FeedStandardInput(const std::string& bytes) {
  int fds[2];
  if (pipe(fds) != 0) _exit(126);
  if (fork() == 0) {
    // The writer gives up its copy of the reading end. If zelkrun stops reading early, the write
    // then ends instead of waiting for a reader that is the writer itself.
    close(fds[0]);
    if (write(fds[1], bytes.data(), bytes.size()) < 0) _exit(1);
    _exit(0);
  }
  dup2(fds[0], STDIN_FILENO);
  close(fds[0]);
  // zelkrun must not keep a writing end of its own pipe: end of file comes only when every one is
  // closed, and it would wait for more input after the writer had finished.
  close(fds[1]);
}

// Cells 5 apart in x, with y going through 0, 4, 8 up to 24: "100 0", "105 4" and so on. The last
// line lies lower in both coordinates than all the others, so the pattern's corner is not known
// before the whole text has been read.
std::string ManyLifeCells(int count) {
  std::string text = "#Life 1.06\n";
  for (int i = 0; i < count; ++i) text += std::to_string(i * 5 + 100) + " " + std::to_string(i % 7 * 4) + "\n";
  return text + "-50 -50\n";
}

TEST_F(ZelkrunTest, EveryFormatFromAFifoOrStandardInputRunsAsFromAFile) {
  // A pattern's bytes with the options it is run with, the same for all three ways of giving it to
  // zelkrun.
  struct Source {
    std::string bytes;
    std::vector<std::string> options;
  };
  std::vector<Source> sources = {
      {GliderBytes, {"--generations", "4"}},
      {"#Life 1.05\n#P -3 4\n.*\n#P -2 5\n*\n#P -4 6\n***\n", {"--generations", "4"}},
      {"#Life 1.06\n-9 -9\n-8 -8\n-10 -7\n-9 -7\n-8 -7\n", {"--generations", "4"}},
      {"!Name: glider\r\n.O\r\n..O\nOOO\n", {"--generations", "4"}},
      {"[M2] (golly 2.0)\n$$$$$$.*$..*$\n***$\n4 0 1 0 2\n", {"--generations", "4"}},
      {ManyLifeCells(3000), {"--max-records", "2000"}},
  };
  // The size is taken before the loop, which itself makes the list grow. Each of the six patterns
  // is added again compressed, twelve sources in all.
  const std::size_t plain = sources.size();
  // The braces build the whole new Source before push_back can move the vector's elements, so
  // reading sources[i] in the same statement is sound.
  for (std::size_t i = 0; i < plain; ++i) sources.push_back({zelk::testing::Gzip(sources[i].bytes), sources[i].options});
  int index = 0;
  for (const Source& source : sources) {
    SCOPED_TRACE(source.bytes.substr(0, 20));
    // The name has no extension, just as a FIFO or /dev/stdin has none, so the format has to be
    // told from the bytes.
    const fs::path file = Temp("pattern" + std::to_string(index++));
    { std::ofstream(file, std::ios::binary) << source.bytes; }
    auto args = [&](const fs::path& pattern, const std::string& out) {
      std::vector<std::string> list = {pattern.string(), "--out", Temp(out).string()};
      list.insert(list.end(), source.options.begin(), source.options.end());
      return list;
    };
    // The ordinary file sets the standard for the other two. Status 3 is allowed because the large
    // pattern runs with a limit of 2000 records; the piped runs must then stop with the same
    // status and the same cells.
    const RunResult expected = Run(args(file, "file.rle"));
    EXPECT_TRUE(expected.status == 0 || expected.status == 3) << expected.err;
    // Guards against an agreement that means nothing, with all three ways reading an empty
    // pattern.
    EXPECT_NE(Field(expected.out, "population"), "0");

    const fs::path fifo = Temp("fifo");
    // The FIFO of the previous source is still there, and mkfifo fails on a name that exists.
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const RunResult fromFifo = Run(args(fifo, "fifo.rle"), {}, [&] { FeedFifo(fifo, source.bytes); });
    const RunResult fromStdin = Run(args("/dev/stdin", "stdin.rle"), {}, [&] { FeedStandardInput(source.bytes); });
    for (const RunResult* piped : {&fromFifo, &fromStdin}) {
      EXPECT_EQ(piped->status, expected.status);
      EXPECT_EQ(WithoutSeconds(piped->out), WithoutSeconds(expected.out));
      EXPECT_EQ(piped->err, expected.err);
    }
    EXPECT_EQ(ReadFile(Temp("fifo.rle")), ReadFile(Temp("file.rle")));
    EXPECT_EQ(ReadFile(Temp("stdin.rle")), ReadFile(Temp("file.rle")));
  }
}

// A foreign rule is worth a note but is no failure: the status is 0 and the summary is the usual
// one. The note repeats the rule as the file spells it, with the part after the colon.
TEST_F(ZelkrunTest, APatternOfAnotherRuleRunsAsLifeAndSaysSoInOneLine) {
  const fs::path file = Temp("highlife.rle");
  std::ofstream(file, std::ios::binary) << "x = 3, y = 3, rule = B36/S23:T20,20\r\nbo$2bo$3o!";
  const RunResult result = Run({file.string(), "--generations", "4"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(WithoutSeconds(result.out), "generation=4 population=5 records=24 box=0,0,3,3");
  EXPECT_EQ(result.err, "zelkrun: " + file.string() + " names the rule B36/S23:T20,20; it runs as B3/S23\n");
  // The usual spellings of Life say nothing.
  std::ofstream(file, std::ios::binary) << "x = 3, y = 3, rule = s23/b3 \r\nbo$2bo$3o!";
  EXPECT_EQ(Run({file.string()}).err, "");
}

TEST_F(ZelkrunTest, ProgressGoesToATerminalOnlyAndIsErasedAtTheEnd) {
  const fs::path outPath = Temp("stdout.txt");
  int master = -1;
  // The child gets the new terminal as all three of its standard streams, while the test holds the
  // other end, master.
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Only standard output is moved to a file. Standard error stays on the terminal, so the
    // progress and the summary can be examined apart.
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    Exec({Fixture("r_pentomino.rle"), "--generations", "1103"});
  }
  std::string terminal;
  char buffer[4096];
  // Reads until the child's side is closed, which Linux reports on the master as an error and not
  // as end of file, so a negative result is the normal end. The reading must come before waitpid:
  // with nobody reading, the terminal's buffer could fill and the child would wait for ever.
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) terminal.append(buffer, size_t(n));
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_NE(terminal.find("\rgeneration=0 population=5 generations/s="), std::string::npos) << terminal;
  // The last thing on the terminal blanks the line and returns to its start.
  ASSERT_FALSE(terminal.empty());
  EXPECT_EQ(terminal.back(), '\r');
  // The last character that is neither blank nor return must also be the last digit or point, the
  // end of a progress line. After it only blanks and returns may follow, so no message or other
  // text is left on the screen.
  EXPECT_EQ(terminal.find_last_not_of(" \r"), terminal.find_last_of("0123456789.")) << terminal;
  EXPECT_EQ(WithoutSeconds(ReadFile(outPath)), "generation=1103 population=116 records=553 box=-240,-258,260,266");
}

}  // namespace
