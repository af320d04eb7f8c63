#pragma once

#include <cstdint>
#include <string_view>

namespace zelk {

// A field's text as a base-10 number: leading white space, an optional sign, the
// digits up to the first non-digit; no digits gives 0, values beyond the range
// give its nearest limit.
int32_t FieldToInt32(std::u16string_view text);
int64_t FieldToInt64(std::u16string_view text);

}  // namespace zelk
