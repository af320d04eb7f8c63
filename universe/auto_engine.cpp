#include "universe/auto_engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>
#include <vector>

namespace zelk {

namespace {

// Seconds of the bit engine's work over which its rate is taken.
constexpr double BitsWindow = 0.0005;
// A trial is due once the bit engine has worked TrialsEvery times what it is expected to lose: at
// first its two conversions (about 0.4 microseconds a live cell each) and its first stretch, which
// builds results on a cold cache (one to three leaps of 1.5 to 3.5 microseconds a cell, and
// ColdFixed, most of it on a small pattern), as the last trials measured them; after a trial, what
// it lost (its time less what the bit engine would have taken for the generations it made). Trials
// that fail so cost about a sixteenth of the time. Where the bit engine spends under IdleCell a live
// cell and generation (most cells idle debris, which the leap engine remembers at once), the first
// trial is charged its conversions alone, FirstTrialsEvery times: on a puffer, whose population
// grows as fast as the bit engine's time, it would never fall due otherwise. Nor does the first
// trial wait longer than TrialsEvery times FirstTrial, unless its conversions alone ask it: the
// first leaps of a gun cost as much a cell as a methuselah's, and it is there that they pay.
constexpr double TrialsEvery = 16;
constexpr double FirstTrialPerCell = 8e-7;
constexpr double FirstColdPerCell = 1.5e-6;
constexpr double ColdFixed = 3e-4;
constexpr double FirstTrialsEvery = 4;
constexpr double IdleCell = 1e-10;
constexpr double FirstTrialAfter = 0.0005;
// The first stretch of a trial has ColdShare of the bit engine's time since the last trial, at
// least MinTrial; it makes at least one leap. The trial goes on only where that stretch found at
// least ColdHits of its results remembered (guns 0.13 to 0.6, chaotic cells under 0.05): then for
// a budget that starts at FirstTrial and doubles with each such trial that loses, within TrialShare
// of the bit engine's time, and the next such trial is due after PromisingEvery times its loss.
constexpr double ColdShare = 1.0 / 16;
constexpr double MinTrial = 0.0002;
constexpr double ColdHits = 0.1;
constexpr double FirstTrial = 0.002;
constexpr double TrialCap = 1.0;
constexpr double TrialShare = 1.0 / 8;
constexpr double PromisingEvery = 8;
// A trial gives up after TrialStalls stretches in a row that gained too little on the best rate
// seen in it (the leap engine's rate climbs with the length of its leaps where it pays). Past its
// budget, a stretch at least Climb times as fast as the best before it (regular cells: a leap twice
// as long costs about the same; chaotic cells gain about twice a stretch) gives it twice that
// stretch's time again, up to ClimbShare of the bit engine's time.
constexpr int TrialStalls = 3;
constexpr double StallGain = 1.2;
constexpr double Climb = 4;
constexpr double ClimbShare = 0.25;
// The leap engine's results are kept while the bit engine runs, up to this size, so that the next
// trial starts where the last one left off.
constexpr std::size_t KeptCache = std::size_t(32) << 20;
constexpr std::size_t ChaoticCache = std::size_t(4) << 20;
// The leap engine is kept when a stretch of a trial runs this much faster than the bit engine
// did, and left when, over LeapsWindow, it falls below the other share.
constexpr double Win = 1.25;
constexpr double Lose = 0.8;
constexpr double LeapsWindow = 0.02;
// What a stretch of the leap engine aims to take; one past four times this is cut short.
constexpr double LeapTarget = 0.01;
// A call of the leap engine has a cost of its own whatever its length, so a trial starts with what
// the bit engine computes in FirstStretch, at least FirstLeaps generations and at most FirstLeapsCap:
// the leap engine goes on with the length of leap it had reached, and its first leap is made
// whatever the deadline, so on cells it has not seen it must stay short.
constexpr double FirstStretch = 0.002;
constexpr uint64_t FirstLeaps = 64;
constexpr uint64_t FirstLeapsCap = 256;
// Leaps of one generation, then two, four... would make a pass over the cells for each length, most
// of a trial's cost on regular cells; but a leap cannot be cut short, and on cells the leap engine
// has never seen it takes about ColdLeapCost times the bit engine's time a generation (60 to 100
// measured on soups). The first leap of a trial is as long as its first stretch where its time allows.
constexpr double ColdLeapCost = 100;
constexpr uint64_t MaxStretch = uint64_t{1} << 62;
// The bit engine tells how regular its cells are: the share of the changed tiles it looked at
// (all of them in one generation out of 2^k, about WatchedTiles a generation on average) whose
// contents it had seen before, over at least WatchSamples of them. Guns, breeders, rakes and
// settled ash give 0.6 to 1, young soups under 0.2, methuselahs while they boil 0.6 at most. From
// RegularShare on a trial is due whatever its expected cost: at once the first time, after a loss
// once the bit engine has worked SignalEvery times it (half that where the trial found most of its
// results remembered: the next one starts from them). Such a trial may take SignalShare of the bit
// engine's time since the last trial, or of its time for SignalGenerations (at most SignalCap)
// where that is more (a gun gives the signal within a millisecond, but the first leaps on its cells
// cost several), twice that for each one that lost (at most SignalGrowthCap times). Its first leaps
// go on until they made SignalColdGenerations, as the leaps start at one generation and double, and
// it is kept from a stretch as fast as Lose times the bit engine on, since the leap engine
// lengthens its leaps after that.
constexpr uint64_t WatchSamples = 128;
constexpr double WatchedTiles = 4;
constexpr double RegularShare = 0.7;
constexpr double SignalEvery = 4;
constexpr double SignalShare = 0.5;
constexpr double SignalGenerations = 16384;
constexpr double SignalCap = 0.1;
constexpr double SignalGrowthCap = 16;
constexpr uint64_t SignalColdGenerations = 64;
// A share at least ShareRise above the one the last trial began at says the cells have changed
// since (a methuselah's ash settling): a trial is due again without waiting out that one's loss.
constexpr double ShareRise = 0.15;
// No trial begins that is expected to cost more than GateShare of what the bit engine would take
// for the generations still owed (by the call and, as the caller says, by its later calls), nor
// takes more than AllowanceShare of it in all: on a short run the leap engine's first leaps on cold
// cells cannot be won back. The bit engine's time for them follows its rate, taken on the tiles it
// held then, and the growth of its tiles to come (a breeder's grow without end), a power of the
// generation measured against the latest of GrowthSamples samples at or below half of it, at most
// MaxGrowth, its factor at most GrowthCap. A trial begins with a conversion (FirstConvertPerCell a
// live cell, 0.07 to 0.3 us measured since trees are built from cells sorted by their bytes, the least
// on the largest patterns; then as the last trials measured it); its first stretch of
// leaps costs ColdPerTile for each tile the bit engine holds (40 to 250 us measured on guns,
// breeders, puffers and methuselahs; sparse ash over a wide box holds many tiles for its cells),
// and reaching the leap engine's speed costs ColdPasses times that (1.3 to 5 measured: each new
// length of leap is another pass over cold cells). More of either lets the p165 and p59 guns'
// trials lose at 10^4 generations; less keeps the spacefiller's and the breeders' from winning.
constexpr double GateShare = 0.5;
constexpr double AllowanceShare = 0.5;
constexpr double ColdPerTile = 8e-5;
constexpr double ColdPasses = 2;
constexpr double FirstConvertPerCell = 1e-7;
constexpr double GrowthCap = 64;
constexpr double MaxGrowth = 3;
constexpr std::size_t GrowthSamples = 64;
// Past its budget, such a trial goes on while each stretch runs at least SignalClimb times as fast
// as the best before it (each new length of leap costs the leap engine a pass over cold cells),
// within SignalClimbShare times its budget.
constexpr double SignalClimb = 1.5;
constexpr double SignalClimbShare = 4;

// The first stretch of a trial, for the bit engine's rate.
uint64_t FirstStretchOf(double bitsRate) {
  uint64_t n = FirstLeaps;
  while (n < bitsRate * FirstStretch && n < FirstLeapsCap) n *= 2;
  return n;
}

// A stretch of the leap engine of at most size generations (a power of two) out of the owed ones,
// that leaves the end of the call a whole number of such stretches away. The leap engine remembers
// a leap by the cells it starts from, which on a periodic pattern recur only at the same phase:
// leaps that keep one alignment with the call's end (and a caller's calls end at multiples of a
// power of two) find each other's results, where leaps cut anywhere would mostly not.
uint64_t Aligned(uint64_t owed, uint64_t size) {
  if (owed <= size) return owed;
  const uint64_t over = owed & (size - 1);
  return over != 0 ? over : size;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The time seconds after from, at most a day after it: a run said to owe ages must not overflow the clock.
std::chrono::steady_clock::time_point After(std::chrono::steady_clock::time_point from, double seconds) {
  return from + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(std::min(std::max(seconds, 0.0), 86400.0)));
}

struct Blind final : CellView {
  Blind() { needsFullRedraw = true; }
  void CellChanged(CellKey, bool) override {}
};

struct Counters {
  explicit Counters(const Universe& u)
      : generation(u.generation), population(u.population), minX(u.minX), minY(u.minY), maxX(u.maxX), maxY(u.maxY),
        recordCount(u.recordCount) {}
  void Restore(Universe& u) const {
    u.generation = generation;
    u.population = population;
    u.minX = minX;
    u.minY = minY;
    u.maxX = maxX;
    u.maxY = maxY;
    u.recordCount = recordCount;
  }
  uint64_t generation;
  int32_t population, minX, minY, maxX, maxY, recordCount;
};

uint64_t Key(CellKey c) { return (uint64_t{static_cast<uint32_t>(c.y)} << 32) | static_cast<uint32_t>(c.x); }

}  // namespace

// Keeps the reports of the stretches of one call, so that the picture hears only the net change.
// A cell's reports alternate (each stretch reports a cell at most once, as a change from what it
// was when the stretch began), so an odd number of them is a change, to the state reported most.
// When memory for them runs out, the picture is redrawn whole instead.
class AutoEngine::Collector final : public CellView {
 public:
  Collector(std::vector<std::pair<CellKey, bool>>& changes, CellView& view) : changes_(changes), view_(view) {
    needsFullRedraw = false;
  }

  void CellChanged(CellKey key, bool alive) override {
    if (needsFullRedraw) return;
    try {
      changes_.emplace_back(key, alive);
    } catch (const std::bad_alloc&) {
      needsFullRedraw = true;
      changes_.clear();
    }
  }

  void Flush() {
    if (needsFullRedraw) {
      view_.needsFullRedraw = true;
      changes_.clear();
      return;
    }
    std::sort(changes_.begin(), changes_.end(),
              [](const auto& a, const auto& b) { return Key(a.first) < Key(b.first); });
    for (std::size_t i = 0; i < changes_.size();) {
      std::size_t j = i, alive = 0;
      for (; j < changes_.size() && Key(changes_[j].first) == Key(changes_[i].first); ++j) alive += changes_[j].second;
      const std::size_t reports = j - i;
      if (reports % 2 == 1) view_.CellChanged(changes_[i].first, 2 * alive > reports);
      i = j;
    }
    changes_.clear();
  }

 private:
  std::vector<std::pair<CellKey, bool>>& changes_;
  CellView& view_;
};

AutoEngine::AutoEngine(Universe& universe) : u_(universe), bits_(universe) {
  bits_.Watch(&watch_);
  trialPerCell_ = FirstTrialPerCell;
  trialColdPerCell_ = FirstColdPerCell;
  coldPerTile_ = ColdPerTile;
  convertPerCell_ = FirstConvertPerCell;
  Forget();
}

AutoEngine::~AutoEngine() = default;

bool AutoEngine::IsAlive(int32_t x, int32_t y) const { return Active().IsAlive(x, y); }

void AutoEngine::VisitLive(LiveVisitor visit, void* context) const { Active().VisitLive(visit, context); }

void AutoEngine::VisitRecordSeeds(LiveVisitor visit, void* context) const {
  Active().VisitRecordSeeds(visit, context);
}

void AutoEngine::Clear() {
  // The engine not in use is already empty.
  Active().Clear();
  leaps_.reset();
  leaping_ = false;
  Forget();
}

int AutoEngine::EditCell(bool kill, CellView& view, int32_t x, int32_t y) {
  return Active().EditCell(kill, view, x, y);
}

int AutoEngine::EditRow(CellView& view, int32_t x, int32_t y, uint64_t cells) {
  return Active().EditRow(view, x, y, cells);
}

int AutoEngine::EditRows(CellView& view, const RowOfCells* rows, std::size_t count) {
  return Active().EditRows(view, rows, count);
}

void AutoEngine::SetThreads(int threads) { bits_.SetThreads(threads); }

void AutoEngine::Forget() {
  phase_ = Phase::Bits;
  bitsRate_ = 0;
  bitsWindowSeconds_ = 0;
  bitsWindowGenerations_ = 0;
  bitsProbe_ = 16;
  bitsSpent_ = 0;
  trialDue_ = FirstTrialAfter;
  trials_ = 0;
  trialBudget_ = FirstTrial;
  trialSpent_ = 0;
  trialStalls_ = 0;
  trialBest_ = 0;
  trialPromising_ = false;
  leapSize_ = FirstLeaps;
  leapsWindowSeconds_ = 0;
  leapsWindowGenerations_ = 0;
  regularShare_ = 0;
  signalDue_ = 0;
  trialShare_ = 0;
  signalScale_ = 1;
  signalTrial_ = false;
  watch_.Forget();
  watch_.Sample(0);
  watchGenerations_ = 0;
  growthSamples_.clear();
  growth_ = 0;
}

namespace {

// Births of the seeds, then kills of those that are dead: the records come out as they were.
void Rebuild(const Engine& from, Engine& to) {
  struct Context {
    const Engine& from;
    Engine& to;
    Blind blind;
  } context{from, to, {}};
  from.VisitRecordSeeds(
      [](void* c, CellKey key) {
        auto& r = *static_cast<Context*>(c);
        r.to.EditCell(false, r.blind, key.x, key.y);
      },
      &context);
  from.VisitRecordSeeds(
      [](void* c, CellKey key) {
        auto& r = *static_cast<Context*>(c);
        if (!r.from.IsAlive(key.x, key.y)) r.to.EditCell(true, r.blind, key.x, key.y);
      },
      &context);
}

}  // namespace

// Rebuilds the other engine from the record seeds of the one in use, then puts the counters back. Refused at the record limit, where a
// rebuild could be refused too, and when memory runs out; the engine in use is then kept.
bool AutoEngine::SwitchTo(bool leaps) {
  if (leaps == leaping_) return true;
  if (u_.recordCount >= u_.RecordLimit()) return false;
  const Clock::time_point start = Clock::now();
  const Counters saved(u_);
  try {
    if (leaps) {
      // The tree is built in one pass from the seeds and the live cells.
      std::vector<CellKey> seeds, live;
      auto keep = [](void* context, CellKey c) { static_cast<std::vector<CellKey>*>(context)->push_back(c); };
      bits_.VisitRecordSeeds(keep, &seeds);
      bits_.VisitLive(keep, &live);
      if (!leaps_) leaps_ = std::make_unique<LeapEngine>(u_);
      leaps_->Load(seeds, live);
    } else {
      bits_.Clear();
      Rebuild(*leaps_, bits_);
    }
  } catch (const std::bad_alloc&) {
    if (leaps) {
      leaps_.reset();
    } else {
      bits_.Clear();
    }
    saved.Restore(u_);
    return false;
  }
  // The engine given up may clear the counters: they are put back after it.
  if (leaps) {
    bits_.Clear();
  } else if (leaps_->CacheBytes() > KeptCache) {
    leaps_.reset();
  }
  saved.Restore(u_);
  leaping_ = leaps;
  lastConvert_ = Seconds(Clock::now() - start);
  return true;
}

double AutoEngine::TrialCost() const {
  const bool idle = bitsRate_ * u_.population * IdleCell > 1;
  if (trials_ == 0 && idle) return FirstTrialsEvery * trialPerCell_ * u_.population;
  const double cost = TrialsEvery * (ColdFixed + (trialPerCell_ + trialColdPerCell_) * u_.population);
  if (trials_ > 0) return cost;
  return std::min(cost, std::max(TrialsEvery * FirstTrial, TrialsEvery * trialPerCell_ * u_.population));
}

double AutoEngine::OwedBitsSeconds() const {
  if (bitsRate_ <= 0) return 0;
  const double owed = double(owed_);
  const double tiles = double(std::max<std::size_t>(1, bits_.Tiles()));
  // The mean of (t / g)^growth_ over the generations t owed from g on.
  const double x = owed / double(std::max<uint64_t>(1, u_.generation));
  const double grown = x < 1e-9 ? 1 : (std::pow(1 + x, growth_ + 1) - 1) / ((growth_ + 1) * x);
  return owed / bitsRate_ * std::max(1.0, tiles / double(std::max<std::size_t>(1, bitsTiles_))) *
         std::min(GrowthCap, grown);
}

double AutoEngine::TrialEstimate() const {
  return ColdFixed + convertPerCell_ * u_.population + ColdPasses * coldPerTile_ * double(bits_.Tiles());
}

bool AutoEngine::TrialPays() const { return TrialEstimate() <= GateShare * OwedBitsSeconds(); }

// The bit engine's work a generation follows its tiles more than its cells (a glider stream adds
// a tile for every few cells), taken as growing with a power of the generation (about 1 behind a
// gun, 2 on a spacefiller, 0 where cells settle): the power over the last doubling of the
// generation count (or 64 generations at first), so that it follows a pattern that settles.
void AutoEngine::Grown() {
  const uint64_t g = u_.generation;
  const auto tiles = int64_t(bits_.Tiles());
  if (growthSamples_.empty() || g >= growthSamples_.back().first + growthSamples_.back().first / 4 + 16) {
    if (growthSamples_.size() == GrowthSamples) growthSamples_.erase(growthSamples_.begin());
    growthSamples_.emplace_back(g, tiles);
  }
  // Against the latest sample at or below half the present generation.
  growth_ = 0;
  for (auto it = growthSamples_.rbegin(); it != growthSamples_.rend(); ++it) {
    if (it->first == 0 || 2 * it->first > g) continue;
    if (tiles > it->second && it->second > 0) {
      growth_ = std::min(MaxGrowth, std::log(double(tiles) / double(it->second)) / std::log(double(g) / double(it->first)));
    }
    break;
  }
}

AutoEngine::Clock::time_point AutoEngine::TrialUntil(double seconds) const {
  return std::min(After(Clock::now(), seconds), trialCeiling_);
}

bool AutoEngine::SignalDue() const {
  return regularShare_ >= RegularShare && (bitsSpent_ >= signalDue_ || regularShare_ >= trialShare_ + ShareRise);
}

bool AutoEngine::TrialDue() const {
  if (bitsRate_ <= 0 || u_.population == 0 || u_.recordCount >= u_.RecordLimit() || !TrialPays()) return false;
  return SignalDue() || bitsSpent_ >= std::max(trialDue_, TrialCost());
}

double AutoEngine::SignalTime() const {
  return SignalShare * signalScale_ * std::max(bitsSpent_, std::min(SignalGenerations / bitsRate_, SignalCap));
}

AutoEngine::Stretch AutoEngine::Choose(uint64_t owed) {
  deadline_ = Clock::time_point::max();
  if (chooser) {
    Stretch s = chooser(owed);
    if (s.count == 0 || s.count > owed) s.count = owed;
    return s;
  }
  if (phase_ == Phase::Bits) Grown();
  if (phase_ == Phase::Bits && TrialDue()) {
    // The bit engine first makes the generations that put the call's end a whole number of first
    // stretches away.
    const uint64_t firstStretch = FirstStretchOf(bitsRate_);
    if (owed > firstStretch && owed % firstStretch != 0) return {false, owed % firstStretch};
    const bool signal = SignalDue();
    trialTiles_ = bits_.Tiles();
    trialShare_ = regularShare_;
    trialAllowance_ = AllowanceShare * OwedBitsSeconds();
    const Clock::time_point began = Clock::now();
    if (SwitchTo(true)) {
      phase_ = Phase::Trial;
      signalTrial_ = signal;
      trialSpent_ = lastConvert_;
      convertPerCell_ = (convertPerCell_ + lastConvert_ / std::max(1, u_.population)) / 2;
      trialConvert_ = lastConvert_;
      trialGenerations_ = 0;
      trialWarm_ = false;
      trialStalls_ = 0;
      trialBest_ = 0;
      leapSize_ = firstStretch;
      trialPromising_ = false;
      trialCeiling_ = After(began, trialAllowance_);
      trialEnd_ = TrialUntil(std::max(MinTrial, signal ? SignalTime() : ColdShare * bitsSpent_));
      // Its first leap is as long as its first stretch, as far as the trial's time allows it on
      // cells never seen.
      const double firstLeap = std::min(double(leapSize_), Seconds(trialEnd_ - Clock::now()) * bitsRate_ / ColdLeapCost);
      if (firstLeap >= 2) leaps_->LeapAtLeast(63 - std::countl_zero(uint64_t(firstLeap)));
    } else {
      trialDue_ = bitsSpent_ + std::max(trialDue_, BitsWindow);
    }
  }
  if (phase_ == Phase::Trial) {
    deadline_ = trialEnd_;
    return {true, Aligned(owed, leapSize_)};
  }
  if (phase_ == Phase::Leaps) {
    deadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(4 * LeapTarget));
    return {true, Aligned(owed, leapSize_)};
  }
  if (bitsRate_ <= 0) {
    const uint64_t n = std::min(owed, bitsProbe_);
    if (bitsProbe_ < MaxStretch) bitsProbe_ *= 2;
    return {false, n};
  }
  // Up to where the next trial falls due; while the signal may call one, within the bit engine's
  // time so far, so that it is heard soon after it changes.
  // While no trial would pay, none will in this call: what is owed only shrinks.
  if (u_.population == 0 || !TrialPays()) return {false, owed};
  double due = std::max(trialDue_, TrialCost());
  if (regularShare_ >= RegularShare) {
    due = std::min(due, std::max(signalDue_, bitsSpent_ + BitsWindow));
  } else {
    due = std::min(due, 2 * bitsSpent_ + BitsWindow);
  }
  const double fits = (due - bitsSpent_) * bitsRate_ + 1;
  return {false, fits >= double(owed) ? owed : std::max<uint64_t>(1, uint64_t(fits))};
}

void AutoEngine::EndTrial() {
  if (!SwitchTo(false)) {
    // At the record limit the cells stay where they are.
    phase_ = Phase::Leaps;
    return;
  }
  phase_ = Phase::Bits;
  // What a trial on chaotic cells remembered is hardly ever found again.
  if (!trialPromising_ && leaps_ && leaps_->CacheBytes() > ChaoticCache) leaps_.reset();
  trialSpent_ += lastConvert_;
  ++trials_;
  trialPerCell_ = (trialPerCell_ + (trialConvert_ + lastConvert_) / std::max(1, u_.population)) / 2;
  // The generations the trial made are not lost: only the time beyond the bit engine's for them.
  const double lost = trialSpent_ - double(trialGenerations_) / bitsRate_;
  trialDue_ = (trialPromising_ ? PromisingEvery : TrialsEvery) * std::max(lost, lastConvert_);
  signalDue_ = (trialPromising_ ? SignalEvery / 2 : SignalEvery) * std::max(lost, lastConvert_);
  if (signalTrial_) signalScale_ = std::min(2 * signalScale_, SignalGrowthCap);
  if (trialPromising_) trialBudget_ = std::min(2 * trialBudget_, TrialCap);
  bitsSpent_ = 0;
}

// Takes the share of repeated contents once enough tiles were looked at, and keeps the table to
// about a period's worth of new contents (256 generations) by looking at fewer of them.
void AutoEngine::Watched(uint64_t done) {
  watchGenerations_ += done;
  if (watch_.seen < WatchSamples || watchGenerations_ == 0) return;
  regularShare_ = double(watch_.repeated) / double(watch_.seen);
  const double perGeneration = double(watch_.seen) / double(watchGenerations_);
  const double fresh = double(watch_.seen - watch_.repeated) / double(watchGenerations_) * 256;
  int shift = watch_.SampleShift();
  for (double over = perGeneration / WatchedTiles; over > 1 && shift < 16; over /= 2) ++shift;
  if (fresh > RepeatWatch::Capacity() / 2 && shift < 16) {
    ++shift;
  } else if (perGeneration < WatchedTiles / 4 && fresh < RepeatWatch::Capacity() / 8 && shift > 0) {
    --shift;
  }
  watch_.Sample(shift);
  watch_.Restart();
  watchGenerations_ = 0;
}

void AutoEngine::Measured(uint64_t done, double seconds, uint64_t asked) {
  if (chooser) return;
  switch (phase_) {
    case Phase::Bits:
      bitsSpent_ += seconds;
      bitsWindowSeconds_ += seconds;
      bitsWindowGenerations_ += done;
      if (bitsWindowSeconds_ >= BitsWindow) {
        const double rate = double(bitsWindowGenerations_) / bitsWindowSeconds_;
        bitsRate_ = bitsRate_ > 0 ? (bitsRate_ + rate) / 2 : rate;
        bitsPopulation_ = u_.population;
        bitsTiles_ = bits_.Tiles();
        bitsWindowSeconds_ = 0;
        bitsWindowGenerations_ = 0;
      }
      Watched(done);
      break;
    case Phase::Trial: {
      trialSpent_ += seconds;
      trialGenerations_ += done;
      // A stretch cut short by the end of the call says little of the leaps' rate: the call's
      // own cost is most of it. Only its time counts, against the budget.
      const bool cut = done == asked && asked < leapSize_ && Clock::now() < trialEnd_;
      const double rate = double(done) / std::max(seconds, 1e-9);
      if (!cut && done > 0 && rate >= (signalTrial_ && trialWarm_ ? Lose : Win) * bitsRate_) {
        phase_ = Phase::Leaps;
        trialBudget_ = FirstTrial;
        if (done == leapSize_ && leapSize_ < MaxStretch) leapSize_ *= 2;
        leapsWindowSeconds_ = 0;
        leapsWindowGenerations_ = 0;
        break;
      }
      if (trialSpent_ >= trialAllowance_) {
        // Cut off in its first leaps, it still tells what they cost at least.
        if (!trialWarm_) {
          coldPerTile_ = std::max(coldPerTile_, (trialSpent_ - trialConvert_) / double(std::max<std::size_t>(1, trialTiles_)));
        }
        EndTrial();
        break;
      }
      if (cut) break;
      const bool climbing = rate >= (signalTrial_ ? SignalClimb : Climb) * trialBest_;
      trialStalls_ = rate > StallGain * trialBest_ ? 0 : trialStalls_ + 1;
      trialBest_ = std::max(trialBest_, rate);
      if (!trialWarm_) {
        // The first leaps are of one generation, then of two, four...: a trial the signal called
        // judges what it finds remembered once they are long enough to tell.
        if (signalTrial_ && trialGenerations_ < SignalColdGenerations && trialSpent_ < SignalTime()) {
          if (done == leapSize_ && leapSize_ < MaxStretch) leapSize_ *= 2;
          break;
        }
        trialWarm_ = true;
        trialCold_ = trialSpent_;
        coldPerTile_ = (coldPerTile_ + (trialCold_ - trialConvert_) / double(std::max<std::size_t>(1, trialTiles_))) / 2;
        if (!signalTrial_) trialColdPerCell_ = (trialColdPerCell_ + seconds / std::max(1, u_.population)) / 2;
        // Chaotic cells find almost nothing remembered even in the leaps of the same call; there
        // the trial ends at once, and the next one is as far off as ever.
        trialPromising_ = leaps_->HitRate() >= ColdHits;
        if (!trialPromising_) {
          EndTrial();
          break;
        }
        // Where building the tree took long, so do the stretches: the trial gets time for a few.
        // That time is still bounded by a share of the bit engine's since the last trial.
        trialBudget_ = signalTrial_ ? SignalTime()
                                    : std::min({std::max(trialBudget_, 2 * trialCold_), TrialCap, TrialShare * bitsSpent_});
        trialEnd_ = TrialUntil(trialBudget_);
      } else if (trialSpent_ - trialCold_ >= trialBudget_ || trialStalls_ >= TrialStalls || Clock::now() >= trialEnd_) {
        // A rate that still climbs steeply is on its way to the bit engine's: it gets twice the
        // time of its last stretch again, within a larger share of the bit engine's time.
        const double most = signalTrial_ ? SignalClimbShare * SignalTime() : ClimbShare * bitsSpent_;
        if (!climbing || trialSpent_ + 2 * seconds > most) {
          EndTrial();
          break;
        }
        trialBudget_ += 2 * seconds;
        trialEnd_ = TrialUntil(2 * seconds);
      }
      if (done == leapSize_ && leapSize_ < MaxStretch) leapSize_ *= 2;
      break;
    }
    case Phase::Leaps:
      if (done == leapSize_ && seconds < LeapTarget && leapSize_ < MaxStretch) {
        leapSize_ *= 2;
      } else if ((done < asked || seconds > 2 * LeapTarget) && leapSize_ > 1) {
        leapSize_ /= 2;
      }
      leapsWindowSeconds_ += seconds;
      leapsWindowGenerations_ += done;
      if (leapsWindowSeconds_ >= LeapsWindow) {
        const double rate = double(leapsWindowGenerations_) / leapsWindowSeconds_;
        leapsWindowSeconds_ = 0;
        leapsWindowGenerations_ = 0;
        // The bit engine's rate was measured on the population of then; one that has grown since
        // (a breeder's) would slow it in proportion at most.
        const double bitsNow = bitsRate_ * std::min(1.0, double(std::max(1, bitsPopulation_)) / std::max(1, u_.population));
        if (rate < Lose * bitsNow && SwitchTo(false)) {
          phase_ = Phase::Bits;
          bitsSpent_ = 0;
          bitsWindowSeconds_ = 0;
          bitsWindowGenerations_ = 0;
          trialDue_ = TrialCost();
          signalDue_ = SignalEvery * LeapsWindow;
        }
      }
      break;
  }
}

int AutoEngine::Step(uint64_t count, CellView& view) {
  if (count == 0) return 0;
  // The caller's interrupt is asked through ours for as long as the call runs.
  outer_ = std::move(u_.interrupt);
  outerStopped_ = false;
  u_.interrupt = [this] {
    if (outer_ && outer_()) return outerStopped_ = true;
    return Clock::now() >= deadline_;
  };
  struct HandBack {
    AutoEngine& e;
    ~HandBack() {
      e.u_.interrupt = std::move(e.outer_);
      e.outer_ = nullptr;
    }
  } handBack{*this};
  const uint64_t after = u_.owedAfter;
  u_.owedAfter = 0;

  Collector collector(changes_, view);
  bool gathering = false;
  uint64_t owed = count;
  int result = 0;
  int stalls = 0;
  try {
    for (bool first = true; owed > 0; first = false) {
      if (!first && outer_ && outer_()) break;
      owed_ = owed + std::min(after, UINT64_MAX - owed);
      Stretch s = Choose(owed);
      if (first) gathering = !view.needsFullRedraw && (s.leaps || s.count < owed);
      if (s.leaps != leaping_ && !SwitchTo(s.leaps)) s.leaps = leaping_;
      // A leap engine that keeps stopping at our deadline before its first generation is let run.
      if (stalls >= 2) deadline_ = Clock::time_point::max();
      const uint64_t before = u_.generation;
      const Clock::time_point start = Clock::now();
      result = Active().Step(s.count, gathering ? static_cast<CellView&>(collector) : view);
      const double seconds = Seconds(Clock::now() - start);
      const uint64_t done = u_.generation - before;
      owed -= std::min(done, owed);
      stalls = done == 0 ? stalls + 1 : 0;
      if (result != 0 || outerStopped_) break;
      Measured(done, seconds, s.count);
    }
  } catch (...) {
    if (gathering) collector.Flush();
    throw;
  }
  if (gathering) collector.Flush();
  return result;
}

}  // namespace zelk
