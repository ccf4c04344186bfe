#pragma once
// How the PC's text screen shows what is printed to it: BEL rings, BS moves
// one column left without erasing, TAB moves to the next tab stop, LF starts
// the next line (DOS writes CR LF for it) and CR returns to the first column.
// Every other byte, control codes and 0x80..0xFF included, is drawn as its
// glyph in the PC's character set (code page 437), written in UTF-8. So
// nothing a far end sends can reach the operator's terminal as an escape
// sequence: 0x1B is drawn as an arrow.
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// The Unicode code point of a byte's glyph in code page 437.
char32_t cp437_glyph(std::uint8_t byte);

// Appends the terminal bytes that show `pc_bytes` as the PC screen would.
void render_pc_text(std::string_view pc_bytes, std::string& terminal_bytes);
void render_pc_byte(std::uint8_t byte, std::string& terminal_bytes);

} // namespace pc
