// Unicode White_Space in UTF-8 text: the characters U+0009..U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and
// U+3000. Bytes that are not valid UTF-8 are never white space.
#pragma once

#include <cstddef>
#include <string_view>

namespace dva {

// The length in bytes of the white-space character at p, or 0 when there is
// none (p < end).
std::size_t white_space_length(const char* p, const char* end) noexcept;

// The text without white space at either end.
std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace dva
