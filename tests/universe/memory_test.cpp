// When memory runs out in the middle of a generation, the record engine and the bit engine on
// several threads stop on the last whole generation, as the limit of records stops them. Tried in
// a child whose address space is limited.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <utility>

#include "child_process.h"
#include "universe/dense_life.h"
#include "universe/invariants.h"
#include "universe/bit_engine.h"
#include "universe/universe.h"

namespace zelk {
namespace {

#ifndef _WIN32

using testing::ChildEnd;
using testing::LiveKeys;
using testing::RecordUniverse;
using testing::RunInChild;
using testing::UniverseIsConsistent;

// Follows the notifications without storing any: their net count and a sum over the keys.
class SummingView final : public CellView {
 public:
  SummingView() { needsFullRedraw = false; }
  void CellChanged(CellKey key, bool alive) override {
    const uint64_t weight = uint64_t{CellKeyHash(key)} * 0x9E3779B97F4A7C15ull + uint32_t(key.x);
    net += alive ? 1 : -1;
    sum += alive ? weight : 0 - weight;
  }
  static uint64_t SumOf(const Universe& u) {
    SummingView view;
    u.ForEachLive([&](CellKey key) { view.CellChanged(key, true); });
    return view.sum;
  }
  int64_t net = 0;
  uint64_t sum = 0;
};

// R-pentominoes 60 cells apart: they grow, meet and send gliders away.
void LoadPentominoes(Universe& u, CellView& view) {
  const std::pair<int32_t, int32_t> shape[] = {{1, 0}, {2, 0}, {0, 1}, {1, 1}, {1, 2}};
  for (int32_t row = 0; row < 30; ++row) {
    for (int32_t column = 0; column < 30; ++column) {
      for (auto [x, y] : shape) u.EditCell(false, view, column * 60 + x, row * 60 + y);
    }
  }
}

// Only the soft limit, so that the child can take its memory back for the checks.
bool LimitAddressSpaceSoftly(uint64_t room) {
  rlimit now{};
  if (getrlimit(RLIMIT_AS, &now) != 0) return false;
  const uint64_t limit = testing::AddressSpaceInUse() + room;
  if (now.rlim_max != RLIM_INFINITY && limit > now.rlim_max) return false;
  const rlimit lowered{limit, now.rlim_max};
  return setrlimit(RLIMIT_AS, &lowered) == 0;
}

void LiftAddressSpaceLimit() {
  rlimit now{};
  getrlimit(RLIMIT_AS, &now);
  now.rlim_cur = now.rlim_max;
  setrlimit(RLIMIT_AS, &now);
}

// Steps with room for only so many more bytes until memory runs out, then lifts the limit; as the
// child's exit status, 0 then, 10 when the limit could not be set, 11 when memory never ran out.
template <class AnyUniverse>
int StepUntilOutOfRoom(AnyUniverse& u, uint64_t room, uint64_t perCall, CellView& view) {
  if (!LimitAddressSpaceSoftly(room)) return 10;
  try {
    while (u.generation < 20000) u.Step(perCall, view);
    LiftAddressSpaceLimit();
    return 11;
  } catch (const std::bad_alloc&) {
    LiftAddressSpaceLimit();
  }
  return 0;
}

// What differs from one thread's run of the bit engine to the generation u reached, as the child's
// exit status; 0 when u is that whole generation.
template <class AnyUniverse>
int CompareWithAWholeRun(AnyUniverse& u, const SummingView& view) {
  Universe reference(MaxRecords, EngineKind::Bits);
  reference.SetThreads(1);
  SummingView ignored;
  ignored.needsFullRedraw = true;
  LoadPentominoes(reference, ignored);
  reference.Step(u.generation, ignored);
  if (LiveKeys(u) != LiveKeys(reference)) return 22;
  if (u.population != reference.population) return 23;
  if (u.minX != reference.minX || u.minY != reference.minY || u.maxX != reference.maxX || u.maxY != reference.maxY) {
    return 24;
  }
  // The records of generation g alone, as after a refused generation: those of its cells loaded anew.
  RecordUniverse loaded(MaxRecords);
  u.ForEachLive([&](CellKey key) { loaded.EditCell(false, ignored, key.x, key.y); });
  if (u.recordCount != loaded.recordCount) return 25;
  // The picture was told of exactly the cells alive now.
  if (view.net != u.population || view.sum != SummingView::SumOf(u)) return 26;
  // And it goes on from there as if nothing had happened.
  SummingView after;
  after.needsFullRedraw = true;
  if (u.Step(3, after) != 0 || reference.Step(3, after) != 0) return 27;
  if (LiveKeys(u) != LiveKeys(reference) || u.recordCount != reference.recordCount) return 28;
  return 0;
}

// The same, after the record engine's own bookkeeping is checked, before and after.
int CheckStoppedOnAWholeGeneration(RecordUniverse& u, const SummingView& view) {
  const ::testing::AssertionResult consistent = UniverseIsConsistent(u);
  if (!consistent) {
    std::fprintf(stderr, "%s\n", consistent.message());
    return 21;
  }
  if (const int failed = CompareWithAWholeRun(u, view)) return failed;
  return UniverseIsConsistent(u) ? 0 : 29;
}

TEST(RecordEngineMemory, RunningOutInAGenerationStopsOnTheLastWholeOne) {
  if (ZELK_ADDRESS_SANITIZER) GTEST_SKIP() << "address-space limits cannot be tried under AddressSanitizer";
  // Each room runs out at another point (on this build): the list of the first births, the
  // records or tables of a birth early and late in a run, the list of the touched records.
  const struct Case {
    int roomMb;
    uint64_t perCall;
  } cases[] = {{4, 1}, {20, 1}, {34, 64}, {52, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE("room " + std::to_string(c.roomMb) + " MB, " + std::to_string(c.perCall) + " generations a call");
    const ChildEnd end = RunInChild([&] {
      RecordUniverse u(MaxRecords);
      // From the smallest bucket array, which then has to grow.
      u.Clear();
      SummingView view;
      LoadPentominoes(u, view);
      if (const int failed = StepUntilOutOfRoom(u, uint64_t(c.roomMb) << 20, c.perCall, view)) return failed;
      return CheckStoppedOnAWholeGeneration(u, view);
    });
    EXPECT_TRUE(end.Exited(0)) << "status " << end.status << ", signal " << end.signal;
  }
}

// The bit engine's generations shared out to threads stop the same way, wherever the room runs
// out (on this build: in the first generations, big ones, and later), as one thread's run to the
// generation reached shows.
TEST(BitEngineMemory, RunningOutInASharedGenerationStopsOnTheLastWholeOne) {
  if (ZELK_ADDRESS_SANITIZER) GTEST_SKIP() << "address-space limits cannot be tried under AddressSanitizer";
  for (const int roomKb : {256, 1024, 4096}) {
    SCOPED_TRACE("room " + std::to_string(roomKb) + " kB");
    const ChildEnd end = RunInChild([&] {
      BitEngine::UseSharing(BitEngine::Sharing::Always);
      Universe u(MaxRecords, EngineKind::Bits);
      u.SetThreads(4);
      SummingView view;
      LoadPentominoes(u, view);
      // The first generation is shared out and makes the workers, whose stacks are address space too.
      u.Step(1, view);
      if (const int failed = StepUntilOutOfRoom(u, uint64_t(roomKb) << 10, 64, view)) return failed;
      return CompareWithAWholeRun(u, view);
    });
    EXPECT_TRUE(end.Exited(0)) << "status " << end.status << ", signal " << end.signal;
  }
}

#endif

}  // namespace
}  // namespace zelk
