// Small UTF-8 helpers shared by the JSON conventions and the text helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace trovik {

// Length of the well-formed UTF-8 sequence starting at i, or 0 when the bytes
// there do not form one.
size_t utf8_sequence_length(std::string_view s, size_t i);

// How many bytes one U+FFFD replaces when the sequence at i is ill-formed:
// the maximal subpart of a well-formed sequence, at least one byte.
size_t utf8_maximal_subpart(std::string_view s, size_t i);

// Decodes the code point at i (which must start a well-formed sequence).
char32_t utf8_decode(std::string_view s, size_t i, size_t len);

void utf8_append(std::string& out, char32_t cp);

// Unicode White_Space.
bool is_unicode_space(char32_t cp);

// Text with Unicode white space removed at both ends. Ill-formed bytes count
// as non-space.
std::string_view trim_unicode(std::string_view s);

// Text with ASCII white space (blank, tab, CR, LF, FF, VT) removed at both ends.
std::string_view trim_ascii(std::string_view s);

// The letters A to Z lowered; every other byte kept.
std::string lower_ascii(std::string_view s);

// Number of code points (ill-formed bytes count one each).
size_t utf8_length(std::string_view s);

// The first n code points of s.
std::string_view utf8_prefix(std::string_view s, size_t n);

}  // namespace trovik
