// UTF-8 as RFC 3629 defines it: what is a valid sequence.
#pragma once

#include <cstddef>
#include <string_view>

namespace ds {

// The length of the valid UTF-8 sequence of two to four bytes at `at`, or 0 where there is none
// (overlong forms, surrogates, code points beyond U+10FFFF and truncated sequences are invalid).
std::size_t utf8SequenceLength(std::string_view bytes, std::size_t at);

// The code point of a valid sequence of two to four bytes, as utf8SequenceLength found it.
char32_t utf8CodePoint(std::string_view sequence);

// Every byte is ASCII or part of a valid sequence.
bool isValidUtf8(std::string_view bytes);

}  // namespace ds
