// UTF-8 helpers for text that comes from outside (HTTP bodies, file names, headers).
#pragma once

#include <string>
#include <string_view>

namespace quarlane {

// Replaces every ill-formed UTF-8 sequence by U+FFFD, one replacement per maximal
// ill-formed subpart (the usual lossy decoding); valid input comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// The length of the well-formed UTF-8 sequence starting at bytes[at], or 0 when none starts
// there; then `bad` is the length of the maximal ill-formed subpart that does (what one U+FFFD
// stands for), reaching the end of `bytes` when the sequence is cut short by it.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at, std::size_t& bad);

// Appends one code point (at most U+10FFFF, not a surrogate) as UTF-8.
void append_utf8(std::string& out, char32_t c);

// True for the code points Unicode calls White_Space.
bool is_unicode_space(char32_t c);

// Removes Unicode white space from both ends of valid UTF-8 text.
std::string_view trim_unicode(std::string_view text);

// The text without its ASCII control characters (below 0x20, and 0x7F), for a service's
// words shown in an error: they can neither break a line nor pass for another.
std::string without_controls(std::string_view text);

}  // namespace quarlane
