#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "universe/block_store.h"
#include "universe/universe.h"

namespace zelk {

// Cells as bits: the plane is cut into tiles of 64 x 16 cells, one 64-bit word a row (bit i is
// x offset i), found through a hash of the tile coordinates, which wrap modulo 2^32 with the
// cells. Each tile keeps its cells of the last two generations, one plane for even and one for
// odd generations (one plane shared while they agree). A tile is computed only when something
// within its reach differs from two generations before, so still lifes and period-2 oscillators
// cost nothing: their planes already hold what comes next.
//
// The record design's counts are kept exactly without its records. Its records are D(G), the
// cells within one step of G, where G is the live set at the start and at the end of the last
// generation (the two planes) together with every cell an edit has made alive since; where an
// edit kills a cell, the tile keeps G in a third plane (a ghost). Each tile counts its share of
// D(G), which reaches one cell into the neighbouring tiles; a tile is kept for as long as its
// share is not zero, which also keeps a tile beside every live cell.
class WorkerPool;
class RepeatWatch;

class BitEngine final : public Engine {
 public:
  static constexpr int TileWidth = 64;
  static constexpr int TileHeight = 16;

  explicit BitEngine(Universe& universe);
  ~BitEngine() override;

  bool IsAlive(int32_t x, int32_t y) const override;
  void Clear() override;
  int EditCell(bool kill, CellView& view, int32_t x, int32_t y) override;
  int EditRow(CellView& view, int32_t x, int32_t y, uint64_t cells) override;
  int EditRows(CellView& view, const RowOfCells* rows, std::size_t count) override;
  int Step(uint64_t count, CellView& view) override;
  void VisitLive(LiveVisitor visit, void* context) const override;
  void VisitRecordSeeds(LiveVisitor visit, void* context) const override;
  void SetThreads(int threads) override;
  // The kernels that engines made after this call use: the fastest the processor has (the
  // default), those of AVX2 and the population count at most, or those without the processor's
  // extensions. For the tests of each.
  enum class Kernels { Best, Avx2, Plain };
  static void UseKernels(Kernels which);
  // How engines made after this call choose how many threads share a big generation out: the
  // count with the best time a tile, measured in turn now and then (the default), or always all of
  // them (the tests of the shared generations).
  enum class Sharing { Measured, Always };
  static void UseSharing(Sharing how);
  static constexpr int MaxThreads = 64;
  // When set, hears the next rows of every tile that changed, as the generations are applied.
  void Watch(RepeatWatch* watch) { watch_ = watch; }
  // The tiles held: where the cells lie, for estimates of what other engines would spend on them.
  std::size_t Tiles() const { return tileCount_; }

  struct Tile;
  // What one tile's next generation gives, as ORs over its rows: against the current generation
  // (diff) and against the one before it (diff2).
  struct Outcome {
    uint64_t diff, diff2, born, live;
  };
  using RuleFunction = void (*)(const Tile* tile, int phase, uint64_t* next, Outcome& outcome);
  // The cells within one step of the union of two planes of a tile and of its neighbours: the
  // tile's, then those of its neighbours west, east, north, north-west, north-east, south,
  // south-west and south-east.
  using CountFunction = int32_t (*)(const uint64_t* const* planes);
  // The live cells of a tile's rows.
  using CellsFunction = int32_t (*)(const uint64_t* rows);

 private:
  struct Snapshot;
  struct BorderShare;
  struct BirthBox;
  struct Range;
  class Alone;
  class TileTable;
  enum class Within { Both, Current };

  static RuleFunction ChooseRule();
  static CountFunction ChooseCount();
  static CellsFunction ChooseCells();
  static int MachineThreads();

  Tile* Find(uint32_t tx, uint32_t ty) const;
  struct RecentTile {
    uint32_t tx, ty;  // kept here, so that a miss reads no tile
    Tile* tile;
  };
  RecentTile& Recent(uint32_t tx, uint32_t ty);
  Tile* Remembered(RecentTile& recent, uint32_t tx, uint32_t ty) const;
  // A new tile at (tx, ty); from, when given, is held and has it as its neighbour in direction.
  Tile* Create(uint32_t tx, uint32_t ty, Tile* from = nullptr, int direction = 0);
  Tile* NewTile(uint32_t tx, uint32_t ty);
  void Link(Tile* tile, Tile* from, int direction);
  // Frees a tile that the birth just refused had made, giving back the border share it took.
  void Unmake(Tile* tile);
  Tile* Ensure(Tile* from, int direction);
  // Where an edit's birth counts its records in the neighbour of from in direction: that tile, or
  // a border share where none is held.
  int32_t* ShareBeside(Tile* from, int direction);
  // Tiles for the border shares, before anything else looks at the tiles; may throw, and then
  // none is made.
  void MakeBorderTiles();
  // The border shares counted again from the current cells alone, without tiles for them.
  void RecountBorders();
  void DropBorders();
  // No neighbour of the tile is held.
  static bool NoneBeside(const Tile* tile);
  void Free(Tile* tile);
  void FreeAll();
  uint64_t* NewPlane(const uint64_t* rows);
  void FreePlane(uint64_t* plane);
  void ReservePlanes(std::size_t count);
  template <class Planes>
  void MakeOwn(Tile* tile, int phase, Planes& planes);
  template <class Planes>
  void Merge(Tile* tile, Planes& planes);
  uint64_t* Edited(Tile* tile);
  void DropGhosts();
  void Activate(Tile* tile);
  void ActivateAround(Tile* tile, int bx, int by);
  void AddPendingCount(Tile* tile);
  int BirthsInTile(CellView& view, uint32_t tx, uint32_t ty, int by, uint64_t cells);
  uint64_t G(const Tile* tile, int row) const;

  // One generation; first and final say whether it is the first or the last of the call.
  int Generation(bool first, bool final);
  template <class Out, bool CountRoom = false>
  bool RuleTile(Tile* tile, uint64_t* next, uint32_t slot, Out& out);
  std::size_t RuleInParallel(BirthBox& births, std::size_t& changedTiles, std::size_t& forcedTiles);
  void RuleRange(Range& range);
  bool KeepRange(Range& range);
  void CommitInParallel(std::size_t ranges, bool counted);
  void CommitRange(Range& range, bool counted);
  const uint64_t* NextRowsOf(const Tile* tile) const;
  int32_t CountRecords(const Tile* tile, Within within) const;
  void Recount(bool withChanged);
  void RecountSet(Within within);
  void RecountAll(Within within);
  template <class Out>
  void Commit(Tile* tile, const uint64_t* next, bool final, Out& out);
  template <class Out>
  void Write(Tile* tile, const uint64_t* next, bool final, Out& out);
  bool Isolated(const Tile* tile) const;
  bool Quiet(const Tile* tile) const;
  void SweepIdle(bool sharesExact);
  bool SweepDue() const;
  bool Freeable(const Tile* tile, bool sharesExact) const;
  void FreeEmpty(Tile* tile, bool sharesExact);
  void Report(CellView& view);

  Universe& u_;
  std::unique_ptr<TileTable> table_;
  std::size_t tileCount_ = 0;
  struct Plane {
    uint64_t rows[TileHeight];
  };
  BlockStore<Tile, 64> tiles_;
  BlockStore<Plane, 64> planes_;
  // Edits count the records their births give to tiles that are not held without making the
  // tiles (most of a sparse load's are only that); the tiles are made when a Step comes.
  BlockStore<BorderShare, 64> borders_;
  std::size_t borderCount_ = 0;      // of the border shares not yet taken by a tile
  BorderShare* tookBorder_ = nullptr;  // the one the last tile made took
  static constexpr std::size_t RecentBorders = 256;
  BorderShare* recentBorders_[RecentBorders] = {};
  bool bordersHeld_ = false;  // borders_ holds any, taken or not
  Tile* freeTiles_ = nullptr;
  uint64_t* freePlanes_ = nullptr;
  std::size_t freePlaneCount_ = 0;
  std::unordered_map<Tile*, uint64_t*> ghosts_;  // few: only where edits killed cells
  std::vector<Tile*> oscillating_;  // every tile whose two planes differ, and some that no longer do

  int phase_ = 0;        // the plane of the current generation
  int startPhase_ = 0;   // the plane of the generation a Step call began with
  // False after a refused or failed generation: the records are then those of the current
  // generation alone, and the other plane is not part of G.
  bool previousCounts_ = true;
  bool recountOscillating_ = false;

  int64_t records_ = 0;              // the sum of every tile's share
  std::vector<Tile*> active_;        // tiles to compute in the next generation
  std::vector<Tile*> next_;
  std::unique_ptr<Tile*[]> listing_;  // the tiles a generation lists for the next, before next_ takes them
  std::size_t listingRoom_ = 0;
  // How a generation on one thread lists the next (see ListNext): the faster of two ways, timed in
  // turn for ListingTrialLength such generations each out of every ListingTrialEvery, with the best
  // time a tile of each way in the last trial. Shared generations list through their claims.
  bool spreadChanges_ = true;
  // Generations of at least PullTiles tiles list instead by pulls (see Alone::Pull), whose cost
  // is one look at each tile computed, whatever the changes: soups' many changes pay for it.
  static constexpr std::size_t PullTiles = 768;
  bool pulling_ = false;
  static constexpr uint32_t ListingTrialEvery = 256, ListingTrialLength = 8;
  uint32_t listingClock_ = 0;
  double listingCost_[2] = {};
  // The next rows of the changed tiles on one thread, TileHeight words a tile, in blocks that are
  // made as a generation needs them and kept: growing copies nothing, no page is first touched
  // twice, and the largest may lie on huge pages, which a large soup's first generation then
  // faults in a few at a time. scratch_ holds where each ScratchSegment tiles are.
  static constexpr std::size_t ScratchSegment = 64, ScratchLargest = 16384;
  struct ScratchBlock {
    ScratchBlock(std::size_t tiles, bool huge);
    ScratchBlock(ScratchBlock&& other) noexcept;
    ScratchBlock(const ScratchBlock&) = delete;
    ScratchBlock& operator=(const ScratchBlock&) = delete;
    ~ScratchBlock();
    uint64_t* rows;
    std::size_t bytes;
  };
  std::vector<ScratchBlock> scratchBlocks_;
  std::vector<uint64_t*> scratch_;
  uint64_t* ScratchAt(std::size_t kept, std::size_t more);
  // The next rows of the kept tile k on one thread.
  uint64_t* ScratchRows(std::size_t k) const { return scratch_[k / ScratchSegment] + (k % ScratchSegment) * TileHeight; }
  std::vector<Tile*> pendingCount_;  // tiles whose share may be stale
  std::vector<Tile*> counting_;
  std::vector<Tile*> idle_;  // tiles found empty since the last sweep
  static constexpr uint32_t SweepEvery = 64;  // generations
  uint32_t sinceSweep_ = 0;
  uint32_t clock_ = 0;  // generations computed, for the age of tiles
  static constexpr uint32_t Settle = 16;
  // Memory for a vector that large generations fill at once, as the snapshots of a call's first:
  // from the system, on huge pages where it is large, so that its first touches fault little.
  template <class T>
  struct ZeroedAllocator {
    using value_type = T;
    ZeroedAllocator() = default;
    template <class U>
    ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
      if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
      return static_cast<T*>(AllocateZeroed(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { FreeZeroed(p, n * sizeof(T)); }
    friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) { return true; }
  };
  std::vector<Snapshot, ZeroedAllocator<Snapshot>> snapshots_;
  static constexpr std::size_t RecentTiles = 4096;
  RecentTile recent_[RecentTiles] = {};
  // Generations with at least ParallelTiles tiles to compute may use threads_ threads, the
  // machine's (see MachineThreads) until SetThreads asks for another count; smaller ones use one.
  int threads_;
  static constexpr std::size_t ParallelTiles = 2048;
  // With how many of them, where that pays: all, then half of them (from four), then one, each
  // for SharingTrialLength such generations out of every SharingTrialEvery from the
  // SharingTrialStart-th on (all before it), and the count with the best time a tile in the last
  // trial kept till the next. Only the speed depends on it: every count gives the same.
  bool measureSharing_;
  int sharingThreads_ = 0;  // 0 before the first trial: threads_
  static constexpr uint32_t SharingTrialEvery = 512, SharingTrialLength = 4, SharingTrialStart = 8;
  uint32_t sharingClock_ = 0;
  double sharingCost_[3] = {};
  // The count of threads of the way of sharing way of ways: all, half of them, one.
  int SharingThreadsOf(uint32_t way, uint32_t ways) const { return way == 0 ? threads_ : way + 1 == ways ? 1 : threads_ / 2; }
  std::unique_ptr<WorkerPool> pool_;
  // Such a generation's ranges of the active list, some tiles each but never more than MaxRanges
  // ranges, and the planes taken from the pool for their tiles.
  static constexpr std::size_t RangeTiles = 256;
  static constexpr std::size_t MaxRanges = 4096;
  std::vector<Range> ranges_;
  static constexpr int RangePlaceBits = 20;
  static constexpr uint32_t RangePlaces = (1u << RangePlaceBits) - 1;
  bool rangeRows_ = false;  // the Computed tiles' next rows are in their ranges' room
  std::vector<uint64_t*> taken_;
  bool claimed_ = false;  // the tiles of active_ hold their claims of the last such generation
  std::vector<int32_t> shares_;    // counted shares of counting_
  RuleFunction rule_;
  CountFunction count_;
  CellsFunction cells_;
  RepeatWatch* watch_ = nullptr;
};

}  // namespace zelk
