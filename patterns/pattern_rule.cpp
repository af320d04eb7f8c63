/*
 * Gathers the rule text that a pattern file names and decides whether such a text means B3/S23.
 * The gathering half takes bytes through Add and hands the text over in Take. The testing half
 * strips and upper-cases a copy, then eats it from the front with TakeChar and TakeCounts, so
 * anything left over makes the answer false.
 */
#include "patterns/pattern_rule.h"

#include <bitset>
#include <string_view>

#include "patterns/rle.h"

namespace zelk {

namespace {

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The digits at the start of text as a set of neighbour counts; text moves past them.
std::bitset<10> TakeCounts(std::string_view& text) {
  std::bitset<10> counts;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) counts.set(std::size_t(text[i] - '0'));
  text.remove_prefix(i);
  return counts;
}

bool TakeChar(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

// Blanks are only counted until another byte follows, so trailing ones never reach text_; inner
// ones of any kind come out as spaces.
void RuleCapture::Add(unsigned char c) {
  if (IsBlank(c)) {
    if (!text_.empty()) ++blanks_;
    return;
  }
  // A refused byte changes neither text_ nor blanks_, so all later non-blank bytes are refused too
  // and the kept text stays an unbroken beginning.
  if (text_.size() + blanks_ + 1 > Limit) {
    cut_ = true;
    return;
  }
  text_.append(blanks_, ' ');
  blanks_ = 0;
  text_ += static_cast<char>(c);
}

std::string RuleCapture::Take() {
  taken_ = true;
  if (cut_) text_ += "...";
  return text_;
}

bool IsLifeRule(std::string_view rule) {
  while (!rule.empty() && IsBlank(static_cast<unsigned char>(rule.front()))) rule.remove_prefix(1);
  while (!rule.empty() && IsBlank(static_cast<unsigned char>(rule.back()))) rule.remove_suffix(1);
  std::string upper;
  for (const char c : rule) upper += Upper(c);
  if (upper == "LIFE") return true;
  std::string_view text = upper;
  std::bitset<10> births;
  std::bitset<10> survivals;
  if (TakeChar(text, 'B')) {
    births = TakeCounts(text);
    TakeChar(text, '/');
    if (!TakeChar(text, 'S')) return false;
    survivals = TakeCounts(text);
  } else if (TakeChar(text, 'S')) {
    survivals = TakeCounts(text);
    TakeChar(text, '/');
    if (!TakeChar(text, 'B')) return false;
    births = TakeCounts(text);
  } else {
    // Survivals first, as Life 1.05's "#R 23/3" writes them.
    survivals = TakeCounts(text);
    if (!TakeChar(text, '/')) return false;
    births = TakeCounts(text);
  }
  // Bit n stands for n neighbours: 0b1000 is 3, 0b1100 is 2 and 3. Being sets, "32/3" passes like
  // "23/3", while "B3/S23X" fails on the leftover X.
  return text.empty() && births == std::bitset<10>(0b1000) && survivals == std::bitset<10>(0b1100);
}

}  // namespace zelk
