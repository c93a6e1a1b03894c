#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cvx::core {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, each maximal ill-formed subpart becoming one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Number of Unicode scalar values in well-formed UTF-8 text (an ill-formed subpart counts as one).
std::size_t count_scalar_values(std::string_view text);

// Appends the UTF-8 form of one scalar value (surrogates become U+FFFD).
void append_utf8(std::string& out, char32_t c);

// UTF-16 <-> UTF-8; unpaired surrogates and ill-formed UTF-8 become U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);
std::u16string utf8_to_utf16(std::string_view text);

// Unicode White_Space, as used when trimming links typed or pasted by a person.
bool is_unicode_whitespace(char32_t c);

// Decodes the next scalar value of `text` from `pos`, advancing `pos`; ill-formed input gives
// U+FFFD and advances past the maximal ill-formed subpart.
char32_t next_scalar(std::string_view text, std::size_t& pos);

}  // namespace cvx::core
