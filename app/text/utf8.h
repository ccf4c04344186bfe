#pragma once
// Text from outside the program in its reports: a line's name as given, and
// the messages that name it. JSON is UTF-8 and an XML reader refuses
// anything else, so each byte that begins no UTF-8 character is written
// as '?'.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace app {

struct Utf8Character {
    std::size_t length = 0; // 0 when the first byte begins no character
    std::uint32_t code = 0;
};

// The character at the start of `text`: a whole sequence in its shortest
// form, no surrogate, at most U+10FFFF; length 0 for anything else.
Utf8Character utf8_character(std::string_view text);

// `text` with each byte that begins no character replaced by '?'.
std::string utf8_or_question_marks(std::string_view text);

} // namespace app
