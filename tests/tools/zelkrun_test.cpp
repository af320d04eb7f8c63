// Runs the built zelkrun on small pattern files and checks what a script would see:
// the summary line, the exit status, the messages and the bytes of --out.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "sanitizers.h"

namespace {

namespace fs = std::filesystem;

const char GliderBytes[] = "x = 3, y = 3, rule = B3/S23\r\nbo$2bo$3o!";
const char OverflowMessage[] = "Zelk Overflow\nДостигнут предел количества живых клеток!\n";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Fixture(const std::string& name) { return std::string(ZELKRUN_FIXTURES) + "/" + name; }

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// The summary line without its timing, which differs from run to run.
std::string WithoutSeconds(const std::string& summary) {
  static const std::regex line(R"(^(generation=\d+ population=\d+ records=\d+ box=-?\d+,-?\d+,-?\d+,-?\d+) seconds=\d+\.\d{6}\n$)");
  std::smatch match;
  return std::regex_match(summary, match, line) ? match[1].str() : "malformed: " + summary;
}

std::string Field(const std::string& summary, const std::string& name) {
  std::smatch match;
  return std::regex_search(summary, match, std::regex(name + "=([^ \n]+)")) ? match[1].str() : "";
}

class ZelkrunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    dir_ = fs::path(::testing::TempDir()) / ("zelkrun_" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Temp(const std::string& name) const { return dir_ / name; }

  // Runs zelkrun with stdout and stderr going to files, so neither is a terminal.
  // prepare runs in the child just before zelkrun starts (a lower limit, another user).
  RunResult Run(const std::vector<std::string>& args, fs::path outPath = {},
                const std::function<void()>& prepare = {}) const {
    if (outPath.empty()) outPath = Temp("stdout.txt");
    const fs::path errPath = Temp("stderr.txt");
    const pid_t pid = fork();
    if (pid == 0) {
      const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      if (prepare) prepare();
      Exec(args);
    }
    RunResult result;
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (fs::is_regular_file(outPath)) result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    return result;
  }

  [[noreturn]] static void Exec(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(ZELKRUN_PATH));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(ZELKRUN_PATH, argv.data());
    _exit(127);
  }

  fs::path dir_;
};

struct SummaryCase {
  const char* name;
  std::vector<std::string> args;  // names ending in .rle, .lif or .gz are fixtures
  const char* summary;
};
void PrintTo(const SummaryCase& c, std::ostream* os) { *os << c.name; }

class ZelkrunSummaryTest : public ZelkrunTest, public ::testing::WithParamInterface<SummaryCase> {};

TEST_P(ZelkrunSummaryTest, PrintsOneSummaryLineAndNothingElse) {
  std::vector<std::string> args = GetParam().args;
  for (auto& a : args) {
    if (a.ends_with(".rle") || a.ends_with(".lif") || a.ends_with(".gz")) a = Fixture(a);
  }
  const RunResult result = Run(args);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(WithoutSeconds(result.out), GetParam().summary);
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

TEST_F(ZelkrunTest, OutWritesTheProgramsRleForTheStateReached) {
  // A glider is its own shape again after four generations, one cell down and right;
  // the file records the live cells' box, so its bytes are the input's.
  const RunResult result = Run({Fixture("glider.rle"), "--generations", "4", "--out", Temp("after.rle").string()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(ReadFile(Temp("after.rle")), GliderBytes);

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

TEST_P(ZelkrunUsageTest, RefusedWithUsageAndStatus2) {
  std::vector<std::string> args = GetParam().args;
  for (auto& a : args) {
    if (a == "GLIDER") a = Fixture("glider.rle");
  }
  const RunResult result = Run(args);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("zelkrun: ", 0), 0u) << result.err;
  EXPECT_NE(result.err.find("usage: zelkrun PATTERN.rle [--generations N] [--out RESULT.rle] [--max-records M]"),
            std::string::npos);
}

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
                      UsageCase{"EngineTwice", {"GLIDER", "--engine", "bits", "--engine", "records"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZelkrunTest, UnreadablePatternIsOneLineNamingTheFile) {
  for (const fs::path& bad : {Temp("missing.rle"), dir_}) {
    const RunResult result = Run({bad.string(), "--generations", "5"});
    EXPECT_EQ(result.status, 1) << bad;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(bad.string()), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
}

// Linux file names are bytes: neither UTF-8 nor free of encoded surrogates.
TEST_F(ZelkrunTest, AnyNameTheSystemAllowsIsTaken) {
  const fs::path pattern = Temp("\xff\xfe glider.rle");
  fs::copy_file(Fixture("glider.rle"), pattern);
  const fs::path out = Temp("\xed\xa0\x80 \xc0.rle");
  const RunResult result = Run({pattern.string(), "--generations", "4", "--out", out.string()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadFile(out), GliderBytes);

  const RunResult missing = Run({Temp("\xed\xb0\x80.rle").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "zelkrun: cannot read " + Temp("\xed\xb0\x80.rle").string() + ": No such file or directory\n");
}

// The reason is that of the call that failed, for reading and for writing.
TEST_F(ZelkrunTest, FileErrorsNameTheirReason) {
  fs::create_directory(Temp("closed"));
  fs::copy_file(Fixture("glider.rle"), Temp("private.rle"));
  fs::permissions(Temp("private.rle"), fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(dir_, fs::perms::all);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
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
  if (geteuid() != 0) return;
  // As a user who may neither read the file nor write into the folder.
  const auto nobody = [] {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
  };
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
    std::ofstream big(Temp("big.rle"), std::ios::binary);
    big << "x = 0, y = 0, rule = B3/S23\n";
    for (int row = 0; row < 2000; ++row) {
      for (int i = 0; i < 1000; ++i) big << "o99b";
      big << "99$\n";
    }
    big << "!";
  }
  bool stopped = false;
  for (const uint64_t megabytes : {64, 160, 320, 640, 1280}) {
    const rlimit limit{megabytes << 20, megabytes << 20};
    const RunResult result =
        Run({Temp("big.rle").string(), "--generations", "2", "--out", Temp("out.rle").string()}, {},
            [&] { setrlimit(RLIMIT_AS, &limit); });
    if (result.status == 0 || result.status == 3) continue;
    EXPECT_EQ(result.status, 1) << megabytes << " MB: " << result.err;
    EXPECT_EQ(result.out, "") << megabytes << " MB";
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE(result.err.find("zelkrun: "), std::string::npos) << result.err;
    EXPECT_TRUE(result.err.find("not enough memory") != std::string::npos ||
                result.err.find("Cannot allocate memory") != std::string::npos)
        << result.err;
    stopped = stopped || result.err.find("not enough memory to read") != std::string::npos;
  }
  EXPECT_TRUE(stopped) << "no limit stopped the load itself";
}

// The order of the system calls of a save, as strace sees them: the new file's data reaches the
// disk before the file takes the name, and the folder is flushed after.
TEST_F(ZelkrunTest, SavesFlushTheDataBeforeTheNameAndTheFolderAfter) {
  if (std::system("strace -o /dev/null true 2>/dev/null") != 0) GTEST_SKIP() << "strace cannot trace here";
  for (const bool existing : {true, false}) {
    const fs::path out = Temp("out.rle");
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
    auto find = [&](const std::string& pattern, std::size_t from = 0) {
      const std::regex wanted(pattern);
      for (std::size_t i = from; i < calls.size(); ++i) {
        if (std::regex_search(calls[i], wanted)) return i;
      }
      return calls.size();
    };
    std::smatch match;
    const std::size_t folderOpen = find(R"(openat\(AT_FDCWD, "\.", O_RDONLY.*O_DIRECTORY\)\s*= \d+)");
    ASSERT_LT(folderOpen, calls.size()) << "no folder opened";
    std::regex_search(calls[folderOpen], match, std::regex(R"(= (\d+))"));
    const std::string folder = match[1];
    const std::size_t created = find(R"(openat\()" + folder + R"(, "\.", .*O_TMPFILE.*\)\s*= \d+)", folderOpen);
    ASSERT_LT(created, calls.size()) << "no unnamed file made";
    std::regex_search(calls[created], match, std::regex(R"(= (\d+))"));
    const std::string file = match[1];
    const std::size_t written = find(R"(^write\()" + file + R"(, "x = 3)", created);
    const std::size_t flushed = find(R"(^f(data)?sync\()" + file + R"(\)\s*= 0)", written);
    // By the descriptor, or by its /proc name where that needs a privilege.
    const std::size_t named =
        find(R"(^linkat\(()" + file + R"(, ""|AT_FDCWD, "/proc/self/fd/)" + file + R"("), )" + folder, flushed);
    const std::size_t renamed = existing ? find(R"(^renameat2?\()" + folder + R"(, .*"out\.rle")", named) : named;
    const std::size_t folderFlushed = find(R"(^fsync\()" + folder + R"(\)\s*= 0)", renamed);
    EXPECT_LT(written, calls.size());
    EXPECT_LT(flushed, calls.size()) << "the data was not flushed before the file was named";
    EXPECT_LT(named, calls.size());
    EXPECT_LT(renamed, calls.size());
    EXPECT_LT(folderFlushed, calls.size()) << "the folder was not flushed after the rename";
    if (!existing && named < calls.size()) {
      EXPECT_NE(calls[named].find("\"out.rle\""), std::string::npos) << calls[named];
    }
  }
}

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

TEST_F(ZelkrunTest, UnwritableOutFailsAfterTheRun) {
  const fs::path out = Temp("no_such_folder") / "result.rle";
  const RunResult result = Run({Fixture("glider.rle"), "--generations", "4", "--out", out.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(WithoutSeconds(result.out), "generation=4 population=5 records=24 box=0,0,3,3");
  EXPECT_NE(result.err.find(out.string()), std::string::npos) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

TEST_F(ZelkrunTest, UnwritableStandardOutputIsAFailure) {
  const RunResult result = Run({Fixture("glider.rle")}, "/dev/full");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("standard output"), std::string::npos) << result.err;
}

TEST_F(ZelkrunTest, RecordLimitStopsTheRunAtAWholeGeneration) {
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
  for (const char* field : {"generation", "population", "box"}) {
    EXPECT_EQ(Field(stopped.out, field), Field(free.out, field)) << field;
  }
  EXPECT_EQ(ReadFile(Temp("stopped.rle")), ReadFile(Temp("free.rle")));
  EXPECT_LE(std::stoi(Field(stopped.out, "records")), 300);
}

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
  EXPECT_EQ(ReadFile(Temp("part.rle")), "x = " + population + ", y = 1, rule = B3/S23\r\n" + run + "!");
}

TEST_F(ZelkrunTest, ProgressGoesToATerminalOnlyAndIsErasedAtTheEnd) {
  const fs::path outPath = Temp("stdout.txt");
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    Exec({Fixture("r_pentomino.rle"), "--generations", "1103"});
  }
  std::string terminal;
  char buffer[4096];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) terminal.append(buffer, size_t(n));
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_NE(terminal.find("\rgeneration=0 population=5 generations/s="), std::string::npos) << terminal;
  // The last thing on the terminal blanks the line and returns to its start.
  ASSERT_FALSE(terminal.empty());
  EXPECT_EQ(terminal.back(), '\r');
  EXPECT_EQ(terminal.find_last_not_of(" \r"), terminal.find_last_of("0123456789.")) << terminal;
  EXPECT_EQ(WithoutSeconds(ReadFile(outPath)), "generation=1103 population=116 records=553 box=-240,-258,260,266");
}

}  // namespace
