#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zelk {

// Tells regular cells from chaotic ones while the bit engine steps them: the contents of each tile
// that changed are looked up among the contents seen lately, wherever and whenever they were. Guns,
// glider streams, breeders and oscillators show the same contents again within a period (a place
// on a stream repeats with the gun's period); chaotic cells hardly ever. Empty tiles are not counted.
class RepeatWatch {
 public:
  static constexpr int Rows = 16;

  RepeatWatch() { Forget(); }

  void Note(const uint64_t* rows) {
    uint64_t h = 0;
    for (int i = 0; i < Rows; ++i) h += rows[i] * Mixers[i];
    if (h == 0) {
      uint64_t any = 0;
      for (int i = 0; i < Rows; ++i) any |= rows[i];
      if (!any) return;
      h = 1;
    }
    h ^= h >> 31;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    if (h == 0) h = 1;
    ++seen;
    // Within Probes slots of its own, or in place of the first of them when they are all taken.
    const std::size_t home = static_cast<std::size_t>(h) & (Slots - 1);
    std::size_t slot = home;
    for (int probe = 0; probe < Probes; ++probe, slot = (slot + 1) & (Slots - 1)) {
      if (table_[slot] == h) {
        ++repeated;
        return;
      }
      if (table_[slot] == 0) {
        table_[slot] = h;
        return;
      }
    }
    table_[home] = h;
  }

  // Whether the changed tiles of the generation that follows `generation` are looked at: one
  // generation in 2^shift, so that where many tiles change the watch costs little and the table
  // holds a period's worth of them. Sampled generations see every place, chaotic ones too.
  bool Wants(uint64_t generation) const { return (generation & sampleMask_) == 0; }
  void Sample(int shift) { sampleMask_ = (uint64_t{1} << shift) - 1; }
  int SampleShift() const {
    int shift = 0;
    while ((sampleMask_ >> shift) & 1) ++shift;
    return shift;
  }
  static constexpr std::size_t Capacity() { return Slots; }

  // The counts start again; the contents remembered stay.
  void Restart() { seen = repeated = 0; }
  void Forget() {
    std::memset(table_, 0, sizeof(table_));
    Restart();
  }

  uint64_t seen = 0;      // changed tiles with cells looked up since the last restart
  uint64_t repeated = 0;  // of which their contents had been seen before

 private:
  static constexpr std::size_t Slots = std::size_t{1} << 13;
  static constexpr int Probes = 4;
  static constexpr uint64_t Mixers[Rows] = {
      0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull, 0xD6E8FEB86659FD93ull,
      0xA0761D6478BD642Full, 0xE7037ED1A0B428DBull, 0x8EBC6AF09C88C6E3ull, 0x589965CC75374CC3ull,
      0x1D8E4E27C47D124Full, 0xBF58476D1CE4E5B9ull, 0x94D049BB133111EBull, 0xFF51AFD7ED558CCDull,
      0xC4CEB9FE1A85EC53ull, 0x87C37B91114253D5ull, 0x4CF5AD432745937Full, 0x2545F4914F6CDD1Dull};
  uint64_t sampleMask_ = 0;
  uint64_t table_[Slots];
};

}  // namespace zelk
