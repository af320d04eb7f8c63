#pragma once

#include <cstddef>
#include <string>

// The rule a pattern file names, gathered byte by byte by the readers.
namespace zelk {

class RuleCapture {
 public:
  // Bytes of the rule text as they come; blanks around it are dropped.
  void Add(unsigned char c);
  // The text, cut at a bound with "..." when the file names more: a text that long is no spelling of B3/S23.
  std::string Take();
  bool taken() const { return taken_; }

 private:
  static constexpr std::size_t Limit = 200;
  std::string text_;
  std::size_t blanks_ = 0;  // blanks met after the last kept byte, kept only if more follows
  bool cut_ = false;
  bool taken_ = false;
};

}  // namespace zelk
