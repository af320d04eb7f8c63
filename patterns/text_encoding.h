#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk {

// UTF-8 to UTF-16; empty when the text is not valid UTF-8 (surrogate code points,
// as produced from an unpaired UTF-16 surrogate, are let through).
std::optional<std::u16string> Utf8ToUtf16(const std::string& text);
// UTF-16 to UTF-8; a surrogate without its pair is written as its own code point.
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace zelk
