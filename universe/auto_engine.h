#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "universe/bit_engine.h"
#include "universe/leap_engine.h"
#include "universe/repeat_watch.h"
#include "universe/universe.h"

namespace zelk {

// The bit engine and the leap engine behind one face. A Step call goes, in stretches, to the one
// that has lately been faster: the bit engine takes loads and chaotic work, and the leap engine is
// tried from time to time, at a cost kept to a small share of the time the bit engine spends (a
// trial whose first leaps find little remembered ends at once), and kept while it leaps faster. A switch rebuilds the other engine from the record seeds and puts
// the counters back, so nothing that can be observed depends on the choice.
class AutoEngine final : public Engine {
 public:
  // A stretch of generations and the engine it goes to.
  struct Stretch {
    bool leaps;
    uint64_t count;
  };
  // When set, chooses every stretch in place of the measured rates (for tests that want the
  // switches at places they pick); it is given the generations the call still owes, and a count
  // beyond them or of 0 is taken as all of them.
  std::function<Stretch(uint64_t owed)> chooser;

  explicit AutoEngine(Universe& universe);
  ~AutoEngine() override;

  bool IsAlive(int32_t x, int32_t y) const override;
  void Clear() override;
  int EditCell(bool kill, CellView& view, int32_t x, int32_t y) override;
  int EditRow(CellView& view, int32_t x, int32_t y, uint64_t cells) override;
  int EditRows(CellView& view, const RowOfCells* rows, std::size_t count) override;
  void SetThreads(int threads) override;
  int Step(uint64_t count, CellView& view) override;
  void VisitLive(LiveVisitor visit, void* context) const override;
  void VisitRecordSeeds(LiveVisitor visit, void* context) const override;

  // True while the cells are held by the leap engine.
  bool Leaping() const { return leaping_; }
  // The share of the bit engine's changed tiles whose contents had been seen before, as last taken.
  double Regularity() const { return regularShare_; }

 private:
  using Clock = std::chrono::steady_clock;
  enum class Phase { Bits, Trial, Leaps };
  class Collector;

  Engine& Active() { return leaping_ ? static_cast<Engine&>(*leaps_) : bits_; }
  const Engine& Active() const { return leaping_ ? static_cast<const Engine&>(*leaps_) : bits_; }
  bool SwitchTo(bool leaps);
  Stretch Choose(uint64_t owed);
  void Measured(uint64_t generations, double seconds, uint64_t asked);
  double TrialCost() const;
  bool TrialDue() const;
  double OwedBitsSeconds() const;
  double TrialEstimate() const;
  bool TrialPays() const;
  void Grown();
  Clock::time_point TrialUntil(double seconds) const;
  bool SignalDue() const;
  double SignalTime() const;
  void Watched(uint64_t generations);
  void EndTrial();
  void Forget();

  Universe& u_;
  BitEngine bits_;
  // Made when a leap first starts; when the cells go back it keeps its remembered results if they
  // are small, for the next trial, and is given up with all its memory otherwise.
  std::unique_ptr<LeapEngine> leaps_;
  bool leaping_ = false;

  // The caller's interrupt while a Step call runs; ours asks it and also ends a stretch of the
  // leap engine that overruns its time.
  std::function<bool()> outer_;
  bool outerStopped_ = false;
  Clock::time_point deadline_ = Clock::time_point::max();

  Phase phase_ = Phase::Bits;
  double bitsRate_ = 0;        // generations a second the bit engine reached lately; 0 unknown
  int32_t bitsPopulation_ = 0;  // the population when bitsRate_ was last measured
  std::size_t bitsTiles_ = 0;   // and the bit engine's tiles then
  double bitsWindowSeconds_ = 0;
  uint64_t bitsWindowGenerations_ = 0;
  uint64_t bitsProbe_ = 0;     // the next stretch while the bit engine's rate is unknown
  double bitsSpent_ = 0;       // seconds in the bit engine since the last trial
  double trialDue_ = 0;        // bitsSpent_ at which the next trial may begin
  double trialBudget_ = 0;     // seconds a trial may take
  double trialSpent_ = 0;      // seconds the current trial has taken, its conversion included
  uint64_t trialGenerations_ = 0;  // generations the current trial has made
  double trialConvert_ = 0;    // of which the conversion into the leap engine
  int trials_ = 0;             // trials made since the universe was last cleared
  double trialCold_ = 0;       // of which the conversion and the first stretch, which builds the tree
  bool trialWarm_ = false;     // past that first stretch
  bool trialPromising_ = false;  // that first stretch found many results remembered
  double trialPerCell_ = 0;    // what the two conversions of trials cost a live cell, lately
  double trialColdPerCell_ = 0;  // what the first stretch of trials took a live cell, lately
  int trialStalls_ = 0;        // stretches in a row that gained too little on trialBest_
  double trialBest_ = 0;       // the best rate a stretch of the current trial reached
  Clock::time_point trialEnd_;
  double lastConvert_ = 0;     // seconds the last conversion took
  uint64_t leapSize_ = 0;      // the stretch the leap engine is given next
  uint64_t owed_ = 0;          // generations the call and the caller's later calls still owe
  std::vector<std::pair<uint64_t, int64_t>> growthSamples_;  // generations and the bit engine's tiles then
  double growth_ = 0;          // the power of the generation its tiles grew with lately, 0 at least
  double convertPerCell_ = 0;  // what the conversion into the leap engine took a live cell, lately
  double coldPerTile_ = 0;     // what the first stretch of trials took a tile of the bit engine's
  std::size_t trialTiles_ = 0;  // the bit engine's tiles when the current trial began
  double trialAllowance_ = 0;  // seconds the current trial may take at most, whatever it finds
  Clock::time_point trialCeiling_;  // when that allowance runs out
  double leapsWindowSeconds_ = 0;
  uint64_t leapsWindowGenerations_ = 0;
  std::vector<std::pair<CellKey, bool>> changes_;  // reports gathered over the stretches of one call
  // Hears the bit engine's changed tiles: how regular the cells are, which may call a trial early.
  RepeatWatch watch_;
  uint64_t watchGenerations_ = 0;  // generations the watch's counts cover
  double regularShare_ = 0;        // the share of repeated contents it found last
  double signalDue_ = 0;           // bitsSpent_ at which that share may call a trial
  double trialShare_ = 0;          // the share when the last trial began
  bool signalTrial_ = false;       // the current trial was called by it
  double signalScale_ = 1;         // such trials that lost double the time of the next
};

}  // namespace zelk
