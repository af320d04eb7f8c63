#include "patterns/pattern_formats.h"

#include <cstdint>
#include <limits>
#include <new>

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
// no memory. LF, CR and CR LF each end a line.
class LineReader {
 public:
  LineReader(PatternFormat format, CellSink& sink) : format_(format), sink_(sink) {}

  // False when the sink stopped the pass.
  bool Feed(unsigned char c) {
    if (c == '\n' || c == '\r') {
      const bool secondHalf = c == '\n' && afterCr_;
      afterCr_ = c == '\r';
      return secondHalf || EndLine();
    }
    afterCr_ = false;
    return format_ == PatternFormat::Life ? LifeByte(c) : PlaintextByte(c);
  }
  // The file has ended: a last line without a line end counts as well.
  bool Finish() { return line_ == Start || EndLine(); }

 private:
  enum Line { Start, Hash, Position, Row, Coordinates, Skipped };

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
        } else {
          line_ = Skipped;
        }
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
};

// False when the sink stopped the pass.
bool ReadPass(RleInput& file, PatternFormat format, CellSink& sink) {
  LineReader reader(format, sink);
  while (file.NextBlock()) {
    for (const char c : file.Block()) {
      if (!reader.Feed(static_cast<unsigned char>(c))) return false;
    }
  }
  return reader.Finish();
}

class BoxStart final : public CellSink {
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

class Births final : public CellSink {
 public:
  Births(Universe& universe, Viewport& viewport, int32_t dx, int32_t dy)
      : universe_(universe), viewport_(viewport), dx_(static_cast<uint32_t>(dx)), dy_(static_cast<uint32_t>(dy)) {}
  bool Cell(int32_t x, int32_t y) override {
    const int32_t movedX = static_cast<int32_t>(static_cast<uint32_t>(x) - dx_);
    const int32_t movedY = static_cast<int32_t>(static_cast<uint32_t>(y) - dy_);
    // A birth that runs out of memory leaves the cells made alive before it.
    try {
      if (universe_.EditCell(false, viewport_, movedX, movedY) != 0) stopped = ReadStoppedAtLimit;
    } catch (const std::bad_alloc&) {
      stopped = ReadOutOfMemory;
    }
    return stopped == 0;
  }
  int stopped = 0;

 private:
  Universe& universe_;
  Viewport& viewport_;
  uint32_t dx_;
  uint32_t dy_;
};

}  // namespace

PatternFormat DetectPatternFormat(std::string_view start) {
  const std::string_view line = start.substr(0, start.find_first_of("\r\n"));
  if (line.starts_with("#Life 1.05") || line.starts_with("#Life 1.06")) return PatternFormat::Life;
  // As RLE such a file would end at its first byte: taking it for plaintext loses no RLE file.
  if (line.starts_with('!')) return PatternFormat::Plaintext;
  return PatternFormat::Rle;
}

int ReadCellLines(Universe& universe, Viewport& viewport, RleInput& file, PatternFormat format) {
  BoxStart box;
  ReadPass(file, format, box);
  if (!box.any || !file.Rewind()) return 0;
  Births births(universe, viewport, box.minX, box.minY);
  ReadPass(file, format, births);
  return births.stopped;
}

}  // namespace zelk
