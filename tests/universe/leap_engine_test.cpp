// The leap engine against the record engine: the same operations on both, and after each one
// every counter, result, overflow call, the live set, the records and the picture must agree.
// Leaps beyond the record engine's reach are checked against compositions of shorter calls.

#include "universe/leap_engine.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cell_sets.h"
#include "child_process.h"
#include "universe/universe.h"

namespace zelk {
namespace {

using testing::Before;
using testing::Cells;
using testing::LiveCells;
using testing::Offset;
using testing::RecordCells;
using testing::SameCounters;

constexpr int32_t IntMin = std::numeric_limits<int32_t>::min();
constexpr int32_t IntMax = std::numeric_limits<int32_t>::max();

// The cells of an RLE body ("bo$2bo$3o!"), from (0, 0).
Cells FromRle(const std::string& rle) {
  Cells cells;
  int32_t x = 0, y = 0, run = 0;
  for (char ch : rle) {
    if (ch >= '0' && ch <= '9') {
      run = run * 10 + (ch - '0');
      continue;
    }
    const int32_t n = run ? run : 1;
    run = 0;
    if (ch == 'b') {
      x += n;
    } else if (ch == 'o') {
      for (int32_t i = 0; i < n; ++i) cells.push_back({x++, y});
    } else if (ch == '$') {
      y += n;
      x = 0;
    } else if (ch == '!') {
      break;
    }
  }
  return cells;
}

const std::string Glider = "bo$2bo$3o!";
const std::string GosperGun =
    "24bo$22bobo$12b2o6b2o12b2o$11bo3bo4b2o12b2o$2o8bo5bo3b2o$2o8bo3bob2o4bobo$10bo5bo7bo$11bo3bo$12b2o!";

// An engine with a picture kept from its notifications and a count of overflow calls.
struct Side {
  struct Picture final : CellView {
    Picture() { needsFullRedraw = false; }
    void CellChanged(CellKey key, bool alive) override {
      if (alive) {
        cells.insert({key.y, key.x});
      } else {
        cells.erase({key.y, key.x});
      }
    }
    std::set<std::pair<int32_t, int32_t>> cells;
  };

  Side(int32_t limit, EngineKind kind) : universe(limit, kind) {
    universe.overflowHandler = [this] { ++overflows; };
  }

  Cells Live() const { return LiveCells(universe); }

  Cells Records() const { return RecordCells(universe); }

  Universe universe;
  Picture picture;
  int overflows = 0;
};

// The record engine and the leap engine side by side.
class Twins {
 public:
  explicit Twins(int32_t limit = 1 << 20) : reference_(limit, EngineKind::Records), leaps_(limit, EngineKind::Leaps) {}

  int Edit(bool kill, CellKey c) {
    const int a = reference_.universe.EditCell(kill, reference_.picture, c.x, c.y);
    const int b = leaps_.universe.EditCell(kill, leaps_.picture, c.x, c.y);
    EXPECT_EQ(a, b) << "EditCell(" << kill << ", " << c.x << ", " << c.y << ")";
    return a;
  }

  void Births(const Cells& cells, CellKey at = {0, 0}) {
    for (CellKey c : cells) Edit(false, Offset(at, c.x, c.y));
    Compare("births");
  }

  int Step(uint64_t count) {
    const int a = reference_.universe.Step(count, reference_.picture);
    const int b = leaps_.universe.Step(count, leaps_.picture);
    EXPECT_EQ(a, b) << "Step(" << count << ") at generation " << reference_.universe.generation;
    Compare("step");
    return a;
  }

  void Clear() {
    reference_.universe.Clear();
    leaps_.universe.Clear();
    reference_.picture.cells.clear();
    leaps_.picture.cells.clear();
    Compare("clear");
  }

  const Universe& Reference() const { return reference_.universe; }

  void Compare(const char* what) {
    SCOPED_TRACE(what);
    const Universe& a = reference_.universe;
    const Universe& b = leaps_.universe;
    ASSERT_TRUE(SameCounters(a, b)) << "at generation " << a.generation;
    ASSERT_EQ(reference_.overflows, leaps_.overflows);
    const Cells live = reference_.Live();
    ASSERT_TRUE(live == leaps_.Live()) << "live sets differ at generation " << a.generation;
    const Cells records = leaps_.Records();
    ASSERT_EQ(records.size(), static_cast<std::size_t>(b.recordCount)) << "the record seeds do not give the records";
    ASSERT_TRUE(records == reference_.Records()) << "record sets differ";
    ASSERT_TRUE(reference_.picture.cells == leaps_.picture.cells) << "pictures differ";
    for (CellKey c : live) ASSERT_TRUE(b.IsAlive(c.x, c.y));
  }

 private:
  Side reference_;
  Side leaps_;
};

TEST(LeapEngine, StepsOfManySizesAgreeOnAGunAndGliders) {
  Twins twins;
  twins.Births(FromRle(GosperGun));
  twins.Births(FromRle(Glider), {-40, -30});
  for (uint64_t count : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64, 65, 100, 127, 129, 255, 257, 1000}) {
    twins.Step(count);
  }
}

TEST(LeapEngine, RandomSoupsWithEditsBetweenCalls) {
  std::mt19937 random(17);
  for (int round = 0; round < 4; ++round) {
    Twins twins;
    const int32_t side = 24 + 8 * round;
    Cells soup;
    for (int32_t y = 0; y < side; ++y) {
      for (int32_t x = 0; x < side; ++x) {
        if (random() % 3 == 0) soup.push_back({x, y});
      }
    }
    twins.Births(soup, {-13, 7});
    for (int call = 0; call < 12; ++call) {
      for (int e = 0; e < 6; ++e) {
        const CellKey c{int32_t(random() % 60) - 30, int32_t(random() % 60) - 20};
        twins.Edit(random() % 3 == 0, c);
      }
      twins.Compare("edits");
      const uint64_t counts[] = {1, 2, 3, 6, 13, 32, 50, 101};
      twins.Step(counts[random() % 8]);
    }
  }
}

TEST(LeapEngine, PatternsAcrossTheSeamAndTheCorner) {
  Twins twins;
  twins.Births(FromRle(GosperGun), {IntMax - 15, 3});
  twins.Births(FromRle(Glider), {IntMax - 1, IntMax - 1});
  twins.Births(FromRle("3o!"), {IntMin, IntMin + 40});
  for (uint64_t count : {1, 5, 16, 33, 100, 300}) twins.Step(count);
  for (int i = 0; i < 8; ++i) twins.Edit(i % 3 == 0, Offset({IntMax - 3, 0}, i, 0));
  twins.Compare("edits across the seam");
  twins.Step(64);
  twins.Step(129);
}

// Thousands of edits before a step, half of them undone again, among them the cell (-1, -1)
// whose packed key is the edit sets' empty mark: births, kills and births again must leave the
// same cells and records as the record engine.
TEST(LeapEngine, ManyEditsUndoneBeforeAStep) {
  Twins twins;
  std::mt19937 random(5);
  Cells cells;
  for (int32_t y = -40; y < 40; ++y) {
    for (int32_t x = -40; x < 40; ++x) {
      if (random() % 2 == 0 || (x == -1 && y == -1)) cells.push_back({x, y});
    }
  }
  twins.Births(cells);
  for (std::size_t i = 0; i < cells.size(); i += 2) twins.Edit(true, cells[i]);
  twins.Edit(true, {-1, -1});
  twins.Compare("kills");
  twins.Step(3);
  for (CellKey c : {CellKey{-1, -1}, CellKey{-1, 0}, CellKey{0, -1}}) twins.Edit(false, c);
  twins.Edit(true, {-1, -1});
  twins.Edit(false, {-1, -1});
  twins.Compare("edits at (-1, -1)");
  twins.Step(17);
}

// The records after each call of a field of blocks spread over many nodes, with a glider flying
// past its edge.
TEST(LeapEngine, RecordsOfAFieldWithAGliderAfterEachCall) {
  constexpr int32_t blocks = 40;
  Twins twins(1 << 21);
  Cells field;
  for (int32_t by = 0; by < blocks; ++by) {
    for (int32_t bx = 0; bx < blocks; ++bx) {
      for (int32_t c = 0; c < 4; ++c) field.push_back({4 * bx + (c & 1), 4 * by + (c >> 1)});
    }
  }
  twins.Births(field);
  twins.Births(FromRle(Glider), {-12, 4 * blocks + 6});
  for (uint64_t count : {1, 5, 16}) twins.Step(count);
}

// A still life is only counted on once it is known; edits that leave its cells as they were, or
// that change them, and cells that settle into one must give the record engine's counts.
TEST(LeapEngine, StillLifesAcrossCallsAndEdits) {
  Twins twins;
  twins.Births(FromRle("2o$2o!"));
  twins.Births(FromRle("b2o$o2bo$b2o!"), {20, -3});
  twins.Births(FromRle("2o$o!"), {-30, 12});  // becomes a block after one generation
  for (uint64_t count : {1, 1, 2, 3, 64, 1000, 1}) twins.Step(count);
  twins.Edit(false, {200, 200});
  twins.Edit(true, {200, 200});
  twins.Compare("a birth undone far away");
  twins.Step(5);
  twins.Edit(false, {200, 200});
  twins.Compare("a lone birth");
  twins.Step(1);
  twins.Step(7);
  twins.Edit(true, {0, 0});
  twins.Compare("a block broken");
  for (uint64_t count : {1, 2, 9, 100}) twins.Step(count);
}

// Lowered limits: the first generation whose records pass the limit is refused whole, at the
// same generation, and stays refused.
TEST(LeapEngine, LoweredLimitsRefuseTheSameGeneration) {
  for (int32_t limit : {200, 523, 800, 1500, 4000}) {
    SCOPED_TRACE(limit);
    Twins twins(limit);
    twins.Births(FromRle(GosperGun));
    int result = 0;
    for (int call = 0; call < 40 && result == 0; ++call) result = twins.Step(call % 2 ? 97 : 1000);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(twins.Step(5), 1);
    twins.Edit(false, CellKey{500, 500});
    twins.Edit(true, CellKey{0, 4});
    twins.Compare("edits at the limit");
  }
}

// Soups grow and shrink: the records pass a lowered limit in the middle of long leaps.
TEST(LeapEngine, LoweredLimitsOnSoupsRefuseTheSameGeneration) {
  std::mt19937 random(5);
  int refused = 0;
  uint64_t latest = 0;
  for (int round = 0; round < 6; ++round) {
    Cells soup;
    for (int32_t y = 0; y < 40; ++y) {
      for (int32_t x = 0; x < 40; ++x) {
        if (random() % 2 == 0) soup.push_back({x, y});
      }
    }
    const int32_t limit = 1750 + 120 * round;
    SCOPED_TRACE(limit);
    Twins twins(limit);
    twins.Births(soup);
    int result = 0;
    for (int call = 0; call < 12 && result == 0; ++call) result = twins.Step(call % 3 == 0 ? 64 : 500);
    refused += result;
    if (result) latest = std::max(latest, twins.Reference().generation);
  }
  EXPECT_GE(refused, 3);
  EXPECT_GT(latest, 64u);
}

TEST(LeapEngine, EditsAtTheLimitAreRefused) {
  Twins twins(30);
  twins.Births(FromRle("2o$2o!"));
  EXPECT_EQ(twins.Edit(false, CellKey{10, 10}), 0);
  EXPECT_EQ(twins.Edit(false, CellKey{20, 20}), 1);  // 16 + 9 + 9 would pass 30
  twins.Compare("refused birth");
  EXPECT_EQ(twins.Edit(false, CellKey{11, 10}), 0);
  twins.Step(1);
  twins.Step(3);
}

// Leaps where the record engine cannot follow: one call against a composition of shorter ones.
TEST(LeapEngine, OneLongCallEqualsShorterCalls) {
  struct Run {
    Universe universe{MaxRecords, EngineKind::Leaps};
    Side::Picture picture;
  };
  Run one, many;
  for (Run* run : {&one, &many}) {
    for (CellKey c : FromRle(GosperGun)) run->universe.EditCell(false, run->picture, c.x, c.y);
  }
  const uint64_t total = (uint64_t(1) << 20) + 12345;
  one.universe.Step(total, one.picture);
  for (uint64_t done = 0, chunk = 1; done < total; chunk = chunk * 3 + 1) {
    const uint64_t n = std::min(chunk, total - done);
    many.universe.Step(n, many.picture);
    done += n;
  }
  const Universe& a = one.universe;
  const Universe& b = many.universe;
  EXPECT_EQ(a.generation, total);
  EXPECT_TRUE(SameCounters(a, b));
  EXPECT_TRUE(one.picture.cells == many.picture.cells);
  // The gun makes a glider every 30 generations; those that left the picture still count.
  EXPECT_GT(a.population, int32_t(total / 30 * 5 - 100));
}

// A glider travels round the whole torus at c/4: 2^34 generations bring it back where it began,
// and its box has then covered every coordinate.
TEST(LeapEngine, AGliderComesBackRoundTheTorus) {
  Universe universe(MaxRecords, EngineKind::Leaps);
  Side::Picture picture;
  const Cells glider = FromRle(Glider);
  for (CellKey c : glider) universe.EditCell(false, picture, c.x, c.y);
  const uint64_t round = uint64_t(1) << 34;
  EXPECT_EQ(universe.Step(round / 2, picture), 0);
  EXPECT_EQ(universe.minX, IntMin);
  EXPECT_EQ(universe.Step(round / 2, picture), 0);
  EXPECT_EQ(universe.generation, round);
  Cells live;
  universe.ForEachLive([&](CellKey key) { live.push_back(key); });
  std::sort(live.begin(), live.end(), Before);
  Cells start = glider;
  std::sort(start.begin(), start.end(), Before);
  EXPECT_TRUE(live == start);
  EXPECT_EQ(universe.minX, IntMin);
  EXPECT_EQ(universe.maxX, IntMax);
  EXPECT_EQ(universe.minY, IntMin);
  EXPECT_EQ(universe.maxY, IntMax);
  EXPECT_EQ(universe.population, 5);
}

TEST(LeapEngine, TheGenerationStopsAtItsLargestValue) {
  Universe universe(MaxRecords, EngineKind::Leaps);
  Side::Picture picture;
  for (CellKey c : FromRle("2o$2o!")) universe.EditCell(false, picture, c.x, c.y);
  universe.EditCell(false, picture, 10, 0);
  universe.EditCell(false, picture, 10, 1);
  universe.EditCell(false, picture, 10, 2);
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  EXPECT_EQ(universe.Step(max - 2, picture), 0);
  EXPECT_EQ(universe.generation, max - 2);
  EXPECT_EQ(universe.Step(10, picture), 0);
  EXPECT_EQ(universe.generation, max);
  EXPECT_EQ(universe.population, 7);
  EXPECT_EQ(universe.Step(1, picture), 0);
  EXPECT_EQ(universe.generation, max);
}

TEST(LeapEngine, AnInterruptEndsTheCallOnAWholeGeneration) {
  Universe universe(MaxRecords, EngineKind::Leaps);
  Universe reference(MaxRecords, EngineKind::Records);
  Side::Picture picture, referencePicture;
  for (CellKey c : FromRle(GosperGun)) {
    universe.EditCell(false, picture, c.x, c.y);
    reference.EditCell(false, referencePicture, c.x, c.y);
  }
  int calls = 0;
  universe.interrupt = [&calls] { return ++calls > 3; };
  EXPECT_EQ(universe.Step(1'000'000, picture), 0);
  // A call that can be ended starts with short leaps, so the caller is heard soon (a call that
  // cannot be ended leaps as far as its count allows at once).
  ASSERT_LT(universe.generation, 64u);
  reference.Step(universe.generation, referencePicture);
  EXPECT_EQ(universe.population, reference.population);
  EXPECT_EQ(universe.recordCount, reference.recordCount);
  EXPECT_EQ(universe.maxX, reference.maxX);
  EXPECT_TRUE(picture.cells == referencePicture.cells);
}

// A cache far too small for the run is collected while running, inside leaps too, and the
// results stay those of a roomy one.
TEST(LeapEngine, ASmallCacheIsCollectedWhileRunning) {
  struct Run {
    explicit Run(std::size_t budget) {
      universe.overflowHandler = [] {};
      engine = std::make_unique<LeapEngine>(universe);
      engine->SetCacheBudget(budget);
    }
    Universe universe{MaxRecords, EngineKind::Records};
    std::unique_ptr<LeapEngine> engine;
    Side::Picture picture;
  };
  // The smallest cache cannot hold one leap: those leaps get what they need. As it is collected
  // for every one of them, it runs a tenth as far, against a roomy twin.
  Run tiny(1), tinyTwin(std::size_t(1) << 30), small(std::size_t(1) << 20), roomy(std::size_t(1) << 30);
  for (Run* run : {&tiny, &tinyTwin, &small, &roomy}) {
    for (CellKey c : FromRle(GosperGun)) run->engine->EditCell(false, run->picture, c.x, c.y);
    const bool far = run == &small || run == &roomy;
    for (int i = 0; i < 8; ++i) run->engine->Step(far ? 3001 : 301, run->picture);
  }
  EXPECT_EQ(tiny.universe.generation, tinyTwin.universe.generation);
  EXPECT_EQ(tiny.universe.population, tinyTwin.universe.population);
  EXPECT_EQ(tiny.universe.recordCount, tinyTwin.universe.recordCount);
  EXPECT_TRUE(tiny.picture.cells == tinyTwin.picture.cells);
  EXPECT_LE(small.engine->CacheBytes(), std::size_t(1) << 20);
  EXPECT_EQ(small.universe.generation, roomy.universe.generation);
  EXPECT_EQ(small.universe.population, roomy.universe.population);
  EXPECT_EQ(small.universe.recordCount, roomy.universe.recordCount);
  EXPECT_EQ(small.universe.maxX, roomy.universe.maxX);
  EXPECT_EQ(small.universe.maxY, roomy.universe.maxY);
  EXPECT_TRUE(small.picture.cells == roomy.picture.cells);
}

// Golly's HashLife as the oracle for a breeder's population far beyond the record engine's reach.
TEST(LeapEngine, ABreederAgreesWithBgolly) {
  const std::string pattern = "/usr/share/golly/Patterns/Life/Breeders/pi-blink-breeder1.rle";
  FILE* file = std::fopen(pattern.c_str(), "r");
  if (!file || std::system("command -v bgolly > /dev/null 2>&1") != 0) {
    if (file) std::fclose(file);
    GTEST_SKIP() << "bgolly or its breeder is absent";
  }
  std::string body, line;
  for (int ch; (ch = std::fgetc(file)) != EOF;) {
    if (ch != '\n') {
      line += char(ch);
      continue;
    }
    if (!line.empty() && line[0] != '#' && line[0] != 'x') body += line;
    line.clear();
  }
  body += line;
  std::fclose(file);
  FILE* golly = popen(("bgolly -a HashLife -m 100000 " + pattern).c_str(), "r");
  ASSERT_NE(golly, nullptr);
  std::string out;
  for (int ch; (ch = std::fgetc(golly)) != EOF;) out += char(ch);
  pclose(golly);
  // The last line reads "100,000: 536,198".
  const std::size_t colon = out.rfind(':');
  ASSERT_NE(colon, std::string::npos) << out;
  int64_t expected = 0;
  for (std::size_t i = colon + 1; i < out.size(); ++i) {
    if (out[i] >= '0' && out[i] <= '9') expected = expected * 10 + (out[i] - '0');
  }
  Universe universe(MaxRecords, EngineKind::Leaps);
  Side::Picture picture;
  picture.needsFullRedraw = true;
  for (CellKey c : FromRle(body)) universe.EditCell(false, picture, c.x, c.y);
  EXPECT_EQ(universe.Step(100000, picture), 0);
  EXPECT_EQ(universe.generation, 100000u);
  EXPECT_EQ(universe.population, expected);
}

#ifndef _WIN32
// Out of memory in the middle of a call: the universe stays at a whole generation, every counter
// that generation's, and the exception comes out. Tried in a child whose address space is limited;
// what it reached is compared with an unlimited run to the same generation.
TEST(LeapEngine, RunningOutOfMemoryKeepsAWholeGeneration) {
  if (ZELK_ADDRESS_SANITIZER) GTEST_SKIP() << "address-space limits cannot be tried under AddressSanitizer";
  std::mt19937 random(3);
  Cells soup;
  for (int32_t y = 0; y < 300; ++y) {
    for (int32_t x = 0; x < 300; ++x) {
      if (random() % 2) soup.push_back({x, y});
    }
  }
  struct Reached {
    uint64_t generation;
    int32_t population, records, minX, minY, maxX, maxY;
    uint32_t cells;  // an order-free checksum of the live cells
  };
  auto checksum = [](const Universe& universe) {
    uint32_t sum = 0;
    universe.ForEachLive([&](CellKey key) { sum += CellKeyHash(key) * 2654435761u; });
    return sum;
  };
  FILE* shared = std::tmpfile();
  ASSERT_NE(shared, nullptr);
  const testing::ChildEnd end = testing::RunInChild([&] {
    Universe universe(MaxRecords, EngineKind::Leaps);
    Side::Picture picture;
    picture.needsFullRedraw = true;
    for (CellKey c : soup) universe.EditCell(false, picture, c.x, c.y);
    if (!testing::LimitAddressSpace(uint64_t(48) << 20)) return 3;
    try {
      for (int call = 0; call < 100000; ++call) universe.Step(64, picture);
    } catch (const std::bad_alloc&) {
      const Reached reached{universe.generation, universe.population, universe.recordCount, universe.minX,
                            universe.minY,       universe.maxX,       universe.maxY,       checksum(universe)};
      return std::fwrite(&reached, sizeof reached, 1, shared) == 1 && std::fflush(shared) == 0 ? 0 : 4;
    }
    return 2;
  });
  ASSERT_TRUE(end.Exited(0)) << "status " << end.status << ", signal " << end.signal;
  Reached reached{};
  std::rewind(shared);
  ASSERT_EQ(std::fread(&reached, sizeof reached, 1, shared), 1u);
  std::fclose(shared);
  Universe universe(MaxRecords, EngineKind::Leaps);
  Side::Picture picture;
  picture.needsFullRedraw = true;
  for (CellKey c : soup) universe.EditCell(false, picture, c.x, c.y);
  ASSERT_GT(reached.generation, 0u);
  universe.Step(reached.generation, picture);
  EXPECT_EQ(reached.population, universe.population);
  // The records are those of the generation reached alone, as after a refused generation.
  std::set<std::pair<int32_t, int32_t>> records;
  universe.ForEachLive([&](CellKey key) {
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const CellKey c = Offset(key, dx, dy);
        records.insert({c.x, c.y});
      }
    }
  });
  EXPECT_EQ(reached.records, int32_t(records.size())) << "in a run: " << universe.recordCount;
  EXPECT_EQ(reached.minX, universe.minX);
  EXPECT_EQ(reached.minY, universe.minY);
  EXPECT_EQ(reached.maxX, universe.maxX);
  EXPECT_EQ(reached.maxY, universe.maxY);
  EXPECT_EQ(reached.cells, checksum(universe));
}
#endif

}  // namespace
}  // namespace zelk
