// The bit engine with several threads against itself with one and against the record engine:
// generations big enough to be shared out must give what one thread gives, in every counter,
// result, overflow call, the live set, the records and the frame. Births given a row at a time,
// as loads give them, are checked the same way against births one at a time.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include "cell_sets.h"
#include "universe/bit_engine.h"
#include "universe/universe.h"
#include "universe/worker_pool.h"
#include "view/viewport.h"

namespace zelk {
namespace {

using testing::LiveCells;
using testing::Offset;
using testing::RecordCells;
using testing::SameCounters;

constexpr int32_t IntMax = std::numeric_limits<int32_t>::max();

// Every big generation shared out, whatever sharing would save: these are the tests of it.
const bool sharedAlways = (BitEngine::UseSharing(BitEngine::Sharing::Always), true);

struct Engine {
  Engine(int32_t limit, EngineKind kind, int threads) : universe(limit, kind) {
    universe.SetThreads(threads);
    universe.overflowHandler = [this] { ++overflows; };
  }
  Universe universe;
  Viewport view;
  std::vector<uint8_t> buffer;
  int overflows = 0;

  void Draw(CellKey centre) {
    view.scale = -4;
    view.originX = 120 - int64_t{centre.x} / 4;
    view.originY = 90 - int64_t{centre.y} / 4;
    buffer.assign(std::size_t{240} * 180 * 4, 255);
    view.pixels = buffer.data();
    view.needsFullRedraw = true;
    view.RedrawAll(ClientRect{0, 0, 239, 179}, universe);
    view.needsFullRedraw = false;
  }

  std::vector<CellKey> Live() const { return LiveCells(universe); }

  // The records: D of the record seeds.
  std::vector<CellKey> Records() const { return RecordCells(universe); }
};

// The record engine and two bit engines: by default one alone and one with four threads.
class Trio {
 public:
  explicit Trio(int32_t limit, int threads = 4)
      : engines_{{limit, EngineKind::Records, 1}, {limit, EngineKind::Bits, 1}, {limit, EngineKind::Bits, threads}} {}

  void Draw(CellKey centre) {
    for (Engine& e : engines_) e.Draw(centre);
    Compare("draw");
  }

  // The live cells, as the record engine has them.
  std::vector<CellKey> Live() const { return engines_[0].Live(); }

  int Edit(bool kill, CellKey c) {
    int results[3];
    for (int i = 0; i < 3; ++i) results[i] = engines_[i].universe.EditCell(kill, engines_[i].view, c.x, c.y);
    EXPECT_TRUE(results[0] == results[1] && results[1] == results[2]) << "EditCell(" << kill << ", " << c.x << ", " << c.y << ")";
    return results[0];
  }

  // The same births as a row on the first two engines and cell by cell on the third.
  int EditRow(CellKey c, uint64_t cells) {
    int results[3];
    for (int i = 0; i < 2; ++i) results[i] = engines_[i].universe.EditRow(engines_[i].view, c.x, c.y, cells);
    results[2] = 0;
    for (int bit = 0; bit < 64 && !results[2]; ++bit) {
      if ((cells >> bit) & 1) results[2] = engines_[2].universe.EditCell(false, engines_[2].view, Offset(c, bit, 0).x, c.y);
    }
    EXPECT_TRUE(results[0] == results[1] && results[1] == results[2]) << "EditRow(" << c.x << ", " << c.y << ", " << cells << ")";
    return results[0];
  }

  // A batch of rows through EditRows on the first two engines and cell by cell on the third, up
  // to the first refusal.
  int EditRows(const std::vector<RowOfCells>& rows) {
    int results[3];
    for (int i = 0; i < 2; ++i) results[i] = engines_[i].universe.EditRows(engines_[i].view, rows.data(), rows.size());
    results[2] = 0;
    for (std::size_t r = 0; r < rows.size() && !results[2]; ++r) {
      for (int bit = 0; bit < 64 && !results[2]; ++bit) {
        if ((rows[r].cells >> bit) & 1) {
          const CellKey c = Offset({rows[r].x, rows[r].y}, bit, 0);
          results[2] = engines_[2].universe.EditCell(false, engines_[2].view, c.x, c.y);
        }
      }
    }
    EXPECT_TRUE(results[0] == results[1] && results[1] == results[2]) << "EditRows of " << rows.size();
    return results[0];
  }

  int Step(uint64_t count) {
    int results[3];
    for (int i = 0; i < 3; ++i) results[i] = engines_[i].universe.Step(count, engines_[i].view);
    EXPECT_TRUE(results[0] == results[1] && results[1] == results[2]) << "Step(" << count << ")";
    Compare("step", full_);
    return results[0];
  }

  const Universe& Reference() const { return engines_[0].universe; }

  // Whether every step is compared against the record engine's sets too.
  bool full_ = false;
  // Whether the two bit engines must walk their cells in the same order.
  bool ordered_ = true;

  // Every counter and the frame of all three; the two bit engines' walks must give the same cells
  // in the same order. With full, also the live and the record sets against the record engine.
  void Compare(const std::string& what, bool full = false) {
    SCOPED_TRACE(what);
    const Universe& a = engines_[0].universe;
    for (int i = 1; i < 3; ++i) {
      SCOPED_TRACE(i == 1 ? "one thread" : "four threads");
      const Universe& b = engines_[i].universe;
      ASSERT_TRUE(SameCounters(a, b));
      ASSERT_EQ(engines_[0].overflows, engines_[i].overflows);
      ASSERT_TRUE(engines_[0].buffer == engines_[i].buffer) << "frames differ";
    }
    if (ordered_) {
      ASSERT_TRUE(Walk(engines_[1], false) == Walk(engines_[2], false)) << "the live cells differ between thread counts";
      ASSERT_TRUE(Walk(engines_[1], true) == Walk(engines_[2], true)) << "the record seeds differ between thread counts";
    }
    if (!full) return;
    const std::vector<CellKey> live = engines_[0].Live();
    const std::vector<CellKey> records = engines_[0].Records();
    ASSERT_EQ(records.size(), static_cast<std::size_t>(a.recordCount));
    for (int i = ordered_ ? 1 : 2; i >= 1; --i) {
      ASSERT_TRUE(live == engines_[i].Live()) << "live sets differ";
      ASSERT_TRUE(records == engines_[i].Records()) << "record sets differ";
    }
  }

 private:
  static std::vector<CellKey> Walk(const Engine& e, bool seeds) {
    std::vector<CellKey> cells;
    auto add = [&](CellKey key) { cells.push_back(key); };
    if (seeds) {
      e.universe.ForEachRecordSeed(add);
    } else {
      e.universe.ForEachLive(add);
    }
    return cells;
  }

 private:
  Engine engines_[3];
};

// Random patches far enough apart to need some three thousand tiles, so that their first
// generations are shared out in a dozen ranges; each at a random place against the tiles'
// borders, some across the 32-bit wrap.
std::vector<CellKey> Patches(CellKey origin, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<CellKey> cells;
  for (int j = 0; j < 60; ++j) {
    for (int i = 0; i < 40; ++i) {
      const CellKey corner = Offset(origin, 70 * i + random() % 50, 19 * j + random() % 6);
      for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 12; ++x) {
          if (random() % 100 < 45) cells.push_back(Offset(corner, x, y));
        }
      }
    }
  }
  return cells;
}

// Also where the engine measures whether sharing pays: its first big generations are shared out,
// then computed alone.
TEST(Threads, AgreeWithOneThreadAndTheRecordEngine) {
  const CellKey origins[] = {{-1400, -340}, {IntMax - 1300, IntMax - 300}};
  for (const CellKey origin : origins) {
    for (const BitEngine::Sharing sharing : {BitEngine::Sharing::Always, BitEngine::Sharing::Measured}) {
      SCOPED_TRACE("patches from " + std::to_string(origin.x) + ", " + std::to_string(origin.y) +
                   (sharing == BitEngine::Sharing::Always ? ", always shared" : ", sharing measured"));
      BitEngine::UseSharing(sharing);
      Trio trio(MaxRecords);
      BitEngine::UseSharing(BitEngine::Sharing::Always);
      const std::vector<CellKey> cells = Patches(origin, 5);
      trio.Draw(Offset(origin, 1400, 340));
      for (const CellKey c : cells) trio.Edit(false, c);
      trio.Compare("load", true);
      std::mt19937 random(11);
      const uint64_t counts[] = {1, 1, 2, 3, 1, 7, 1, 16};
      for (const uint64_t count : counts) {
        if (::testing::Test::HasFatalFailure()) return;
        trio.Step(count);
        // Edits between the calls: kills of cells made at the load and births beside them.
        for (int k = 0; k < 200; ++k) {
          const CellKey c = cells[random() % cells.size()];
          trio.Edit(random() % 2 == 0, random() % 3 == 0 ? Offset(c, 1, 1) : c);
        }
        trio.Compare("edits", count == 16);
      }
    }
  }
}

// Generations of many tiles and of few in turn: a load of thousands of tiles, most of it killed
// down to a few hundred tiles, then loaded again. Big generations list the next one's tiles
// another way than small ones; every way must leave what the other expects.
TEST(Threads, AgreeAsGenerationsGrowAndShrink) {
  const CellKey origin{-2000, 500};
  const std::vector<CellKey> cells = Patches(origin, 7);
  Trio trio(MaxRecords);
  trio.Draw(Offset(origin, 1400, 340));
  for (const CellKey c : cells) trio.Edit(false, c);
  trio.Step(2);
  const std::vector<CellKey> live = trio.Live();
  for (const CellKey c : live) {
    if (static_cast<uint32_t>(c.x) - static_cast<uint32_t>(origin.x) > 150) trio.Edit(true, c);
  }
  trio.Compare("kills", true);
  for (const uint64_t count : {1, 1, 3, 1}) trio.Step(count);
  trio.Compare("few", true);
  for (const CellKey c : cells) trio.Edit(false, c);
  for (const uint64_t count : {1, 2, 1, 5}) trio.Step(count);
  trio.Compare("many again", true);
}

// Limits between the records of the load and the most its first generations reach: some
// generation is refused, in calls of one generation and inside longer calls, and the calls after
// it are refused again the same way.
TEST(Threads, AgreeWhereTheLimitRefusesAGeneration) {
  const std::vector<CellKey> cells = Patches({-900, 60}, 9);
  int32_t loaded = 0, most = 0;
  {
    Universe probe(MaxRecords, EngineKind::Bits);
    Viewport view;
    for (const CellKey c : cells) probe.EditCell(false, view, c.x, c.y);
    loaded = probe.recordCount;
    for (int g = 0; g < 8; ++g) {
      probe.Step(1, view);
      most = std::max(most, probe.recordCount);
    }
  }
  for (const int32_t limit : {loaded, loaded + (most - loaded) / 3, loaded + (most - loaded) * 9 / 10}) {
    for (const uint64_t count : {uint64_t{1}, uint64_t{3}}) {
      SCOPED_TRACE("limit " + std::to_string(limit) + ", calls of " + std::to_string(count));
      Trio trio(limit);
      trio.Draw({-900 + 1400, 60 + 340});
      for (const CellKey c : cells) trio.Edit(false, c);
      trio.Compare("load");
      trio.full_ = true;
      int refused = 0;
      for (int call = 0; call < 10 && refused < 2 && !::testing::Test::HasFatalFailure(); ++call) {
        refused += trio.Step(count);
      }
      EXPECT_EQ(refused, 2);
    }
  }
}

// Rows of births across tile borders and the wrap, beside live cells, ghosts and both planes of
// a running pattern, with limits that stop them part way.
TEST(RowBirths, AgreeWithBirthsOneAtATime) {
  struct Case {
    const char* name;
    CellKey origin;
    int32_t limit;
  };
  const Case cases[] = {
      {"near the origin", {-70, -20}, 1 << 16},
      {"across the wrap", {IntMax - 60, IntMax - 17}, 1 << 16},
      {"under a limit the rows meet", {5, 3}, 2600},
      {"under a tiny limit", {-64, 16}, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trio trio(c.limit, 1);
    trio.ordered_ = false;
    trio.Draw(Offset(c.origin, 64, 24));
    std::mt19937_64 random(23);
    for (int op = 0; op < 250 && !::testing::Test::HasFatalFailure(); ++op) {
      const CellKey at = Offset(c.origin, random() % 190, random() % 50);
      const uint64_t kind = random() % 10;
      if (kind < 5) {
        // Runs, single cells, a full word and scattered cells.
        const uint64_t shapes[] = {~uint64_t{0}, uint64_t{1}, (uint64_t{1} << (random() % 63 + 1)) - 1,
                                   random() & random(), uint64_t{0x8000000000000001}};
        trio.EditRow(at, shapes[random() % 5] << (random() % 4));
      } else if (kind < 7) {
        trio.Edit(true, at);
      } else if (kind < 8) {
        trio.Edit(false, at);
      } else {
        trio.Step(1 + random() % 3);
      }
      trio.Compare("edit", op % 10 == 9);
    }
  }
}

// Batches of rows, as loads hand them over, some in the same tiles and some far apart, refused
// part way at the limits: what the rows before the refusal made, and nothing after it.
TEST(RowBirths, BatchesAgreeWithBirthsOneAtATime) {
  const CellKey origins[] = {{-70, -20}, {IntMax - 60, IntMax - 17}};
  for (const CellKey origin : origins) {
    for (const int32_t limit : {1 << 16, 3000, 300}) {
      SCOPED_TRACE("from " + std::to_string(origin.x) + ", limit " + std::to_string(limit));
      Trio trio(limit, 1);
      trio.ordered_ = false;
      trio.Draw(Offset(origin, 64, 24));
      std::mt19937_64 random(29);
      for (int op = 0; op < 60 && !::testing::Test::HasFatalFailure(); ++op) {
        std::vector<RowOfCells> rows(1 + random() % 40);
        CellKey at = Offset(origin, random() % 300, random() % 60);
        for (RowOfCells& row : rows) {
          // Mostly the next rows down, now and then a jump as between distant patterns.
          at = random() % 4 ? Offset(at, static_cast<int32_t>(random() % 9) - 4, 1)
                            : Offset(origin, random() % 300, random() % 60);
          row = {at.x, at.y, (random() & random()) | uint64_t{1} << (random() % 64)};
        }
        trio.EditRows(rows);
        if (op % 7 == 6) trio.Step(1 + random() % 2);
        trio.Compare("rows", op % 10 == 9);
      }
    }
  }
}

// A sparse load whose births reach across tile borders into tiles that hold no cell (kept as
// border shares until a step), then rows born into those tiles, refused at every point of them
// by a limit, and stepped: the same records, refusals and cells as births one at a time.
TEST(RowBirths, BordersOfSparseLoadsAgreeWithBirthsOneAtATime) {
  // Blocks on the edges and corners of tiles, and single cells beside them across the border.
  std::vector<RowOfCells> blocks, beside;
  const int32_t columns[] = {0, 62, 63, 127};
  const int32_t rows[] = {0, 14, 15, 32};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      // Five tiles apart across and four down, each at another place on the edges of its tile.
      const int32_t bx = 320 * i + columns[i], by = 64 * j + rows[j];
      blocks.push_back({bx, by, 3});
      blocks.push_back({bx, by + 1, 3});
      beside.push_back({bx - 2, by - 1, 1 | uint64_t{1} << 5});
      beside.push_back({bx, by + 3, 3});
    }
  }
  Trio probe(1 << 20, 1);
  probe.EditRows(blocks);
  const int32_t loaded = probe.Reference().recordCount;
  probe.EditRows(beside);
  const int32_t full = probe.Reference().recordCount;
  for (int32_t limit = loaded - 3; limit <= full + 1 && !::testing::Test::HasFatalFailure(); ++limit) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    Trio trio(limit, 1);
    trio.ordered_ = false;
    trio.Draw({300, 200});
    trio.EditRows(blocks);
    trio.EditRows(beside);
    trio.Compare("loaded", true);
    trio.Step(1);
    trio.Step(2);
  }
}

// Both ways of sharing out a job, with as many items as threads or fewer, pieces that do not
// divide the parts, and failures in different parts.
TEST(WorkerPool, DoesEveryItemOnceAndPassesOnTheFirstFailure) {
  WorkerPool pool(4);
  EXPECT_GE(pool.Threads(), 1);
  for (const bool inParts : {false, true}) {
    SCOPED_TRACE(inParts ? "in parts" : "from one list");
    auto forEach = [&](std::size_t count, std::size_t grain, auto&& work) {
      if (inParts) {
        pool.ForEachInParts(count, grain, work);
      } else {
        pool.ForEach(count, grain, work);
      }
    };
    for (const std::size_t count : {std::size_t{10007}, std::size_t{3}, std::size_t{2}}) {
      std::vector<std::atomic<int>> done(count);
      for (int round = 0; round < 3; ++round) {
        forEach(done.size(), count > 3 ? 13 : 1, [&](std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i) done[i].fetch_add(1);
        });
      }
      EXPECT_TRUE(std::all_of(done.begin(), done.end(), [](const std::atomic<int>& d) { return d.load() == 3; }))
          << count << " items";
    }

    std::atomic<std::size_t> finished{0};
    try {
      forEach(1000, 10, [&](std::size_t begin, std::size_t end) {
        if (begin == 500 || begin == 700) throw std::runtime_error(std::to_string(begin));
        finished += end - begin;
      });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "500");
    }
    EXPECT_EQ(finished.load(), 980u);
    // The pool goes on working after a failure.
    std::atomic<std::size_t> after{0};
    forEach(100, 7, [&](std::size_t begin, std::size_t end) { after += end - begin; });
    EXPECT_EQ(after.load(), 100u);
  }
}

// Jobs that leave workers out run on the threads they name alone; a job that wants them again
// after they fell asleep wakes them: its items wait until a second thread has taken one.
TEST(WorkerPool, UsesTheThreadsAskedForAndWakesSleepersWantedAgain) {
  WorkerPool pool(4);
  if (pool.Threads() < 2) GTEST_SKIP() << "no worker thread could be made";
  const std::thread::id caller = std::this_thread::get_id();
  pool.Use(1);
  EXPECT_EQ(pool.Using(), 1);
  std::atomic<int> elsewhere{0};
  for (int round = 0; round < 50; ++round) {
    pool.ForEachInParts(64, 1, [&](std::size_t, std::size_t) {
      if (std::this_thread::get_id() != caller) elsewhere.fetch_add(1);
    });
  }
  EXPECT_EQ(elsewhere.load(), 0);
  for (const int threads : {2, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads after a rest");
    pool.Use(threads);
    // Long enough for every worker to stop spinning and sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::atomic<int> others{0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    pool.ForEachInParts(2 * static_cast<std::size_t>(threads), 1, [&](std::size_t, std::size_t) {
      if (std::this_thread::get_id() != caller) others.fetch_add(1);
      while (others.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    });
    EXPECT_GT(others.load(), 0) << "no worker woke for the job";
  }
}

#if defined(__linux__)
// A process held to fewer processors (taskset, a container's cpuset) must count those alone: eight
// threads on two processors ran generations of big soups three to five times slower than one.
TEST(WorkerPool, MachineThreadsAreTheProcessorsAllowed) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &before)) allowed.push_back(cpu);
  }
  EXPECT_EQ(WorkerPool::MachineThreads(), static_cast<int>(allowed.size()));
  for (std::size_t n = 1; n <= std::min<std::size_t>(2, allowed.size()); ++n) {
    cpu_set_t fewer;
    CPU_ZERO(&fewer);
    for (std::size_t i = 0; i < n; ++i) CPU_SET(allowed[i], &fewer);
    ASSERT_EQ(sched_setaffinity(0, sizeof fewer, &fewer), 0);
    EXPECT_EQ(WorkerPool::MachineThreads(), static_cast<int>(n));
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
}
#endif

}  // namespace
}  // namespace zelk
