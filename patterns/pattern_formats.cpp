#include "patterns/pattern_formats.h"

#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "patterns/pattern_rule.h"

namespace zelk {

namespace {

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// CR and LF end lines before anything sees them.
bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

int32_t Wrap(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }
int32_t Add(int32_t a, uint32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + b); }

// Two numbers read as C's "%d %d" reads them where long has 64 bits: blanks, an optional
// sign, digits. A value past the 64-bit range stops at its limit and the coordinate keeps
// the low 32 bits. A number that is not there leaves it and the ones after it unread.
class NumberPair {
 public:
  void Feed(unsigned char c) {
    switch (state_) {
      case Blanks:
        if (IsBlank(c)) return;
        if (c == '-' || c == '+') {
          negative_ = c == '-';
          state_ = Sign;
          return;
        }
        [[fallthrough]];
      case Sign:
        if (IsDigit(c)) {
          state_ = Digits;
          Digit(c);
        } else {
          state_ = Done;
        }
        return;
      case Digits:
        if (IsDigit(c)) {
          Digit(c);
          return;
        }
        Complete();
        // The character after the first number may already begin the second.
        if (state_ == Blanks) Feed(c);
        return;
      case Done:
        return;
    }
  }
  // The line has ended.
  void Finish() {
    if (state_ == Digits) Complete();
    state_ = Done;
  }
  int count() const { return count_; }
  int32_t value(int i) const { return values_[i]; }

 private:
  enum State { Blanks, Sign, Digits, Done };
  static constexpr uint64_t MagnitudeCap = uint64_t{1} << 63;

  void Digit(unsigned char c) {
    if (magnitude_ >= MagnitudeCap) return;
    magnitude_ = magnitude_ * 10 + (c - '0');
    if (magnitude_ > MagnitudeCap) magnitude_ = MagnitudeCap;
  }
  void Complete() {
    int64_t number;
    if (negative_) {
      number = magnitude_ >= MagnitudeCap ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude_);
    } else {
      number = magnitude_ >= MagnitudeCap ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(magnitude_);
    }
    values_[count_++] = Wrap(number);
    magnitude_ = 0;
    negative_ = false;
    state_ = count_ == 2 ? Done : Blanks;
  }

  State state_ = Blanks;
  bool negative_ = false;
  uint64_t magnitude_ = 0;
  int count_ = 0;
  int32_t values_[2] = {0, 0};
};

// Where the cells of a pass go.
class CellSink {
 public:
  // False stops the pass.
  virtual bool Cell(int32_t x, int32_t y) = 0;

 protected:
  ~CellSink() = default;
};

// The lines of a Life or plaintext file, byte by byte, so that a line of any length costs
// no memory. LF and CR each end a line, and LFs that follow a CR end none, as Golly reads
// them: an empty row needs a line end of its own after CR LF.
class LineReader {
 public:
  LineReader(PatternFormat format, CellSink& sink) : format_(format), sink_(sink) {}

  // False when the sink stopped the pass.
  bool Feed(unsigned char c) {
    if (c == '\n' && afterCr_) return true;
    if (c == '\n' || c == '\r') {
      afterCr_ = c == '\r';
      return EndLine();
    }
    afterCr_ = false;
    return format_ == PatternFormat::Life ? LifeByte(c) : PlaintextByte(c);
  }
  // The file has ended: a last line without a line end counts as well.
  bool Finish() { return line_ == Start || EndLine(); }

  // What the first "#R" line names.
  std::string TakeRule() { return ruleNamed_ ? rule_.Take() : std::string(); }

 private:
  enum Line { Start, Hash, Position, Row, Coordinates, RuleLine, Skipped };

  // Life 1.05 and 1.06: "#P x y" starts a block of rows at x, y; a row of "." and "*"
  // goes from the current x and leaves the next row at the block's left edge; an "x y"
  // line makes that cell alive and becomes the current position.
  bool LifeByte(unsigned char c) {
    switch (line_) {
      case Start:
        column_ = 0;
        if (c == '#') {
          line_ = Hash;
        } else if (c == '.' || c == '*') {
          line_ = Row;
          return RowByte(c, '*');
        } else if (IsDigit(c) || c == '-') {
          line_ = Coordinates;
          numbers_ = NumberPair();
          numbers_.Feed(c);
        } else {
          line_ = Skipped;
        }
        return true;
      case Hash:
        if (c == 'P') {
          line_ = Position;
          numbers_ = NumberPair();
        } else if (c == 'R' && !ruleNamed_) {
          line_ = RuleLine;
          ruleNamed_ = true;
        } else {
          line_ = Skipped;
        }
        return true;
      case RuleLine:
        rule_.Add(c);
        return true;
      case Position:
      case Coordinates:
        numbers_.Feed(c);
        return true;
      case Row:
        return RowByte(c, '*');
      case Skipped:
        return true;
    }
    return true;
  }

  // Plaintext: "!" lines are comments; in a row "." is a dead cell, "O" a live one, and
  // every other byte is passed over without taking a column.
  bool PlaintextByte(unsigned char c) {
    if (line_ == Start) {
      column_ = 0;
      line_ = c == '!' ? Skipped : Row;
    }
    if (line_ != Row) return true;
    if (c == '.') {
      ++column_;
      return true;
    }
    if (c != 'O') return true;
    return RowByte(c, 'O');
  }

  bool RowByte(unsigned char c, unsigned char live) {
    const uint32_t column = column_++;
    return c != live || sink_.Cell(Add(x_, column), y_);
  }

  bool EndLine() {
    const Line line = line_;
    line_ = Start;
    switch (line) {
      case Start:
        // An empty line is an empty row of a plaintext pattern; Life passes over it.
        if (format_ == PatternFormat::Plaintext) y_ = Add(y_, 1);
        return true;
      case Row:
        y_ = Add(y_, 1);
        if (format_ == PatternFormat::Life) x_ = left_;
        return true;
      case Position:
        TakeNumbers();
        left_ = x_;
        return true;
      case Coordinates:
        TakeNumbers();
        return sink_.Cell(x_, y_);
      case Hash:
      case RuleLine:
      case Skipped:
        return true;
    }
    return true;
  }

  void TakeNumbers() {
    numbers_.Finish();
    if (numbers_.count() >= 1) x_ = numbers_.value(0);
    if (numbers_.count() >= 2) y_ = numbers_.value(1);
  }

  PatternFormat format_;
  CellSink& sink_;
  Line line_ = Start;
  bool afterCr_ = false;
  int32_t x_ = 0;
  int32_t y_ = 0;
  int32_t left_ = 0;  // the left edge of the current block of rows
  uint32_t column_ = 0;
  NumberPair numbers_;
  bool ruleNamed_ = false;
  RuleCapture rule_;
};

// False when the sink stopped the pass. rule, when given, gets what the file names.
bool ReadPass(RleInput& file, PatternFormat format, CellSink& sink, std::string* rule = nullptr) {
  LineReader reader(format, sink);
  bool whole = true;
  while (whole && file.NextBlock()) {
    for (const char c : file.Block()) {
      if (!reader.Feed(static_cast<unsigned char>(c))) {
        whole = false;
        break;
      }
    }
  }
  whole = whole && reader.Finish();
  if (rule != nullptr) *rule = reader.TakeRule();
  return whole;
}

class BoxStart : public CellSink {
 public:
  bool Cell(int32_t x, int32_t y) override {
    if (!any || x < minX) minX = x;
    if (!any || y < minY) minY = y;
    any = true;
    return true;
  }
  bool any = false;
  int32_t minX = 0;
  int32_t minY = 0;
};

// A birth that runs out of memory leaves the cells made alive before it.
int Birth(Universe& universe, Viewport& viewport, int32_t x, int32_t y) {
  try {
    return universe.EditCell(false, viewport, x, y) != 0 ? ReadStoppedAtLimit : 0;
  } catch (const std::bad_alloc&) {
    return ReadOutOfMemory;
  }
}

class Births final : public CellSink {
 public:
  Births(Universe& universe, Viewport& viewport, int32_t dx, int32_t dy)
      : universe_(universe), viewport_(viewport), dx_(static_cast<uint32_t>(dx)), dy_(static_cast<uint32_t>(dy)) {}
  bool Cell(int32_t x, int32_t y) override {
    const int32_t movedX = static_cast<int32_t>(static_cast<uint32_t>(x) - dx_);
    const int32_t movedY = static_cast<int32_t>(static_cast<uint32_t>(y) - dy_);
    stopped = Birth(universe_, viewport_, movedX, movedY);
    return stopped == 0;
  }
  int stopped = 0;

 private:
  Universe& universe_;
  Viewport& viewport_;
  uint32_t dx_;
  uint32_t dy_;
};

// The one pass over a source that cannot go back: the cells are made alive where the file puts
// them, in its order, so that the record limit stops them where the two passes would (moving
// a pattern does not change the records it needs), and the rest of the file still widens the box.
class HeldBirths final : public BoxStart {
 public:
  HeldBirths(Universe& universe, Viewport& viewport) : universe_(universe), viewport_(viewport) {}
  bool Cell(int32_t x, int32_t y) override {
    BoxStart::Cell(x, y);
    if (stopped == ReadStoppedAtLimit) return true;
    stopped = Birth(universe_, viewport_, x, y);
    return stopped != ReadOutOfMemory;
  }
  int stopped = 0;

 private:
  Universe& universe_;
  Viewport& viewport_;
};

// Moves the live cells by (-dx, -dy); the same cells need the same records, so no birth is refused.
int MoveCells(Universe& universe, Viewport& viewport, int32_t dx, int32_t dy) {
  if (dx == 0 && dy == 0) return 0;
  std::vector<CellKey> cells;
  try {
    cells.reserve(static_cast<std::size_t>(universe.population));
    universe.ForEachLive([&](CellKey key) { cells.push_back(key); });
  } catch (const std::bad_alloc&) {
    // The cells stay where the file put them.
    return ReadOutOfMemory;
  }
  universe.Clear();
  Births births(universe, viewport, dx, dy);
  for (const CellKey key : cells) {
    if (!births.Cell(key.x, key.y)) break;
  }
  return births.stopped;
}

}  // namespace

PatternFormat DetectPatternFormat(std::string_view start) {
  const std::string_view line = start.substr(0, start.find_first_of("\r\n"));
  if (line.starts_with("#Life 1.05") || line.starts_with("#Life 1.06")) return PatternFormat::Life;
  if (line.starts_with("[M2]")) return PatternFormat::Macrocell;
  // As RLE such a file would end at its first byte: taking it for plaintext loses no RLE file.
  if (line.starts_with('!')) return PatternFormat::Plaintext;
  return PatternFormat::Rle;
}

int ReadCellLines(Universe& universe, Viewport& viewport, RleInput& file, PatternFormat format, std::string& rule) {
  if (!file.CanRewind()) {
    HeldBirths held(universe, viewport);
    ReadPass(file, format, held, &rule);
    const int moved = held.any ? MoveCells(universe, viewport, held.minX, held.minY) : 0;
    return held.stopped != 0 ? held.stopped : moved;
  }
  BoxStart box;
  ReadPass(file, format, box, &rule);
  if (!box.any || !file.Rewind()) return 0;
  Births births(universe, viewport, box.minX, box.minY);
  ReadPass(file, format, births);
  return births.stopped;
}

}  // namespace zelk
