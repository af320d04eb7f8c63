#include <algorithm>
#include <bit>
#include <cstdint>
#include <new>
#include <string>
#include <utility>

#include "patterns/pattern_formats.h"
#include "patterns/pattern_rule.h"
#include "patterns/rle.h"

namespace zelk {

namespace {

constexpr int64_t CountLimit = 2147483647;

int32_t Advance(int32_t position, int64_t by) {
  return static_cast<int32_t>(static_cast<uint32_t>(position) + static_cast<uint32_t>(by));
}

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsTag(unsigned char c) { return c == 'o' || c == 'b' || c == '$' || c == 0xEE; }

// The body rules of the format, applied byte by byte: what a line holds is never
// kept, only how far its tokens have got, so a line of any length costs no memory.
class TokenReader {
 public:
  enum Outcome { Going, Finished, Overflowed, OutOfMemory };

  TokenReader(Universe& universe, Viewport& viewport) : universe_(universe), viewport_(viewport) {}

  // The digits and tags of a line of tokens from bytes[i] on, as Feed takes them, in a loop of
  // their own: the index of the first other byte, or of the one after the tag that ended reading.
  // On such a line the header's rule is already known, and no byte of it is 0x1A or a CR.
  std::size_t FeedTokens(const unsigned char* bytes, std::size_t i, std::size_t end, Outcome& outcome) {
    outcome = Going;
    if (line_ != LineTokens) return i;
    for (; i < end; ++i) {
      const unsigned char c = bytes[i];
      if (IsDigit(c)) {
        if (inCount_) {
          count_ = count_ * 10 + (c - '0');
          if (count_ > CountLimit) count_ = CountLimit;
        }
        continue;
      }
      if (!IsTag(c)) return i;
      outcome = Tag(c);
      if (outcome != Going) return i + 1;
    }
    return i;
  }

  // c is a byte after the text-mode rules; '\n' ends a line.
  [[gnu::always_inline]] Outcome Feed(unsigned char c) {
    // Most bytes of a body are the digits and tags of a line of tokens.
    if (line_ == LineTokens) {
      if (IsDigit(c)) {
        if (inCount_) {
          count_ = count_ * 10 + (c - '0');
          if (count_ > CountLimit) count_ = CountLimit;
        }
        return Going;
      }
      if (IsTag(c)) return Tag(c);
    }
    if (c == '\n') {
      line_ = LineStart;
      return Going;
    }
    // Spaces are removed from the line before anything else looks at it.
    if (c == ' ') return Going;
    if (line_ == LineSkipped) return Going;
    if (line_ == LineStart) {
      if (!IsDigit(c) && !IsTag(c) && c != '!') {
        line_ = LineSkipped;
        return Going;
      }
      line_ = LineTokens;
      count_ = 0;
      inCount_ = true;
    }
    if (IsDigit(c)) {
      if (inCount_) {
        count_ = count_ * 10 + (c - '0');
        if (count_ > CountLimit) count_ = CountLimit;
      }
      return Going;
    }
    if (c == '!') return Flush() == Going ? Finished : outcome_;
    if (!IsTag(c)) {
      // Only the digits directly after the last tag letter make the count.
      inCount_ = false;
      return Going;
    }
    return Tag(c);
  }

 private:
  Outcome Tag(unsigned char c) {
    const int64_t n = count_ == 0 ? 1 : count_;
    count_ = 0;
    inCount_ = true;
    return Apply(c, n);
  }

  enum LineState { LineStart, LineTokens, LineSkipped };

  Outcome Apply(unsigned char tag, int64_t n) {
    switch (tag) {
      case 'b':
        x_ = Advance(x_, n);
        return Going;
      case '$':
        y_ = Advance(y_, n);
        x_ = 0;
        return Going;
      default:
        return Births(n);
    }
  }

 public:
  // Makes the births still gathered; at the end of the body and before any other outcome.
  Outcome Flush() {
    if (Gather() != Going) return outcome_;
    return Hand();
  }

 private:
  // The word of births gathered joins the rows to be handed over, which go when there are enough.
  Outcome Gather() {
    if (cells_ != 0) {
      rows_[queued_++] = RowOfCells{rowX_, rowY_, cells_};
      cells_ = 0;
    }
    return queued_ == QueueRows ? Hand() : Going;
  }

  // The rows gathered, given to the universe together (which may fetch ahead what they need), in
  // the order of the file. A birth that runs out of memory leaves the cells made alive before it.
  Outcome Hand() {
    const std::size_t count = queued_;
    queued_ = 0;
    if (count == 0) return Going;
    try {
      if (universe_.EditRows(viewport_, rows_, count) != 0) return outcome_ = Overflowed;
    } catch (const std::bad_alloc&) {
      return outcome_ = OutOfMemory;
    }
    return Going;
  }

  // The n cells from (x_, y_) rightwards are gathered 64 columns at a time and given to the
  // universe together, in the order of the file.
  Outcome Births(int64_t n) {
    while (n > 0) {
      uint32_t at = static_cast<uint32_t>(x_) - static_cast<uint32_t>(rowX_);
      if (cells_ && (y_ != rowY_ || at >= 64 || at < static_cast<uint32_t>(std::bit_width(cells_)))) {
        if (Gather() != Going) return outcome_;
      }
      if (cells_ == 0) {
        rowX_ = x_;
        rowY_ = y_;
        at = 0;
      }
      const int64_t take = std::min<int64_t>(n, 64 - at);
      cells_ |= (take == 64 ? ~uint64_t{0} : ((uint64_t{1} << take) - 1)) << at;
      x_ = Advance(x_, take);
      n -= take;
      if (at + take == 64 && Gather() != Going) return outcome_;
    }
    return Going;
  }

  Universe& universe_;
  Viewport& viewport_;
  int32_t x_ = 0;
  int32_t y_ = 0;
  int32_t rowX_ = 0, rowY_ = 0;  // the first cell of the births gathered
  uint64_t cells_ = 0;           // bit i: the cell (rowX_ + i, rowY_)
  static constexpr std::size_t QueueRows = 64;
  RowOfCells rows_[QueueRows];   // gathered words not yet handed over
  std::size_t queued_ = 0;
  Outcome outcome_ = Going;
  LineState line_ = LineStart;
  int64_t count_ = 0;
  bool inCount_ = true;
};

// The rule that the header line names ("x = 3, y = 3, rule = B3/S23"): the first line that
// begins with "x", before the body, from the "=" after "rule" to the line end.
class HeaderRule {
 public:
  // Nothing more of the file can change the rule.
  bool Found() const { return state_ == Done; }
  void Feed(unsigned char c) {
    if (state_ == Done) return;
    if (c == '\n') {
      if (state_ == Value) {
        state_ = Done;
      } else if (state_ != LineStart) {
        state_ = header_ ? Done : LineStart;
      }
      return;
    }
    switch (state_) {
      case LineStart:
        if (c == ' ') return;
        if (c == 'x') {
          header_ = true;
          state_ = Word;
          matched_ = 0;
        } else {
          state_ = IsDigit(c) || IsTag(c) || c == '!' ? Done : Comment;
        }
        return;
      case Word: {
        constexpr char Rule[] = "rule";
        const unsigned char lower = c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
        if (lower == Rule[matched_]) {
          if (++matched_ == 4) state_ = Equals;
        } else {
          matched_ = lower == 'r' ? 1 : 0;
        }
        return;
      }
      case Equals:
        if (c == '=') {
          state_ = Value;
        } else if (c != ' ' && c != '\t') {
          state_ = Word;
          matched_ = 0;
          Feed(c);
        }
        return;
      case Value:
        rule_.Add(c);
        return;
      case Comment:
      case Done:
        return;
    }
  }
  std::string Take() { return rule_.Take(); }

 private:
  enum State { LineStart, Comment, Word, Equals, Value, Done };
  State state_ = LineStart;
  bool header_ = false;
  int matched_ = 0;
  RuleCapture rule_;
};

// Width or height of the box as the true number of columns or rows, 1 .. 2^32.
int64_t Extent(int32_t low, int32_t high) {
  return int64_t{static_cast<uint32_t>(static_cast<uint32_t>(high) - static_cast<uint32_t>(low))} + 1;
}

// The RLE body rules, with the text-mode reading of line ends: CR LF is one LF, 0x1A ends the file.
int ReadRleBody(Universe& universe, Viewport& viewport, RleInput& file, HeaderRule& rule) {
  TokenReader reader(universe, viewport);
  TokenReader::Outcome outcome = TokenReader::Going;
  // A CR is held back until the next byte shows whether it starts a CR LF line end.
  bool heldCr = false;
  bool ended = false;
  while (!ended && file.NextBlock()) {
    const std::string_view block = file.Block();
    const auto* bytes = reinterpret_cast<const unsigned char*>(block.data());
    for (std::size_t i = 0; i < block.size(); ++i) {
      if (!heldCr) {
        i = reader.FeedTokens(bytes, i, block.size(), outcome);
        if (outcome != TokenReader::Going || i == block.size()) break;
      }
      const unsigned char c = bytes[i];
      if (c == 0x1A) {
        ended = true;
        break;
      }
      if (heldCr) {
        heldCr = false;
        if (c != '\n') {
          if (!rule.Found()) rule.Feed('\r');
          outcome = reader.Feed('\r');
        }
        if (outcome != TokenReader::Going) break;
      }
      if (c == '\r') {
        heldCr = true;
        continue;
      }
      if (!rule.Found()) [[unlikely]] rule.Feed(c);
      outcome = reader.Feed(c);
      if (outcome != TokenReader::Going) break;
    }
    if (outcome != TokenReader::Going) ended = true;
  }
  if (outcome == TokenReader::Going) outcome = reader.Flush();
  switch (outcome) {
    case TokenReader::Overflowed: return ReadStoppedAtLimit;
    case TokenReader::OutOfMemory: return ReadOutOfMemory;
    default: return 0;
  }
}

}  // namespace

ReadResult ReadRleFile(Universe& universe, Viewport& viewport, RleInput& file, const ClientRect& clientRect) {
  const PatternFormat format = DetectPatternFormat(file.PeekBlock());
  ReadResult result;
  if (format == PatternFormat::Rle) {
    HeaderRule rule;
    result.stopped = ReadRleBody(universe, viewport, file, rule);
    result.rule = rule.Take();
  } else if (format == PatternFormat::Macrocell) {
    result.stopped = ReadMacrocell(universe, viewport, file, result.rule);
  } else {
    result.stopped = ReadCellLines(universe, viewport, file, format, result.rule);
  }
  const int64_t extentX = Extent(universe.minX, universe.maxX);
  const int64_t extentY = Extent(universe.minY, universe.maxY);
  viewport.scale = ChooseFitScale(extentX, extentY, clientRect.right, clientRect.bottom);
  return result;
}

}  // namespace zelk
