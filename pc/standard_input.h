#pragma once
// The DOS program's standard input: a line buffer filled one line at a time
// from a line source (the console's line editor, or a test's script), read by
// getc, gets and the two scanf conversions the program uses.
//
// End of input is sticky: once the source reports it, every later read meets
// it at once. A source line without its '\n' is the text typed before end of
// input (Ctrl-Z after some characters); end of input follows it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace pc {

class StandardInput {
public:
    // Returns the next line, '\n' included, or text without '\n' that ends
    // the input, or nullopt at end of input.
    using LineSource = std::function<std::optional<std::string>()>;

    explicit StandardInput(LineSource source) : m_source(std::move(source)) {}

    // The next character, reading a new line when the buffer is empty; -1 at end of input.
    int getc();
    // The next character without taking it; -1 at end of input.
    int peek();
    // fflush(stdin): what is left of the current line is thrown away.
    void discard();

    // gets(): the rest of the current line without its end. Stores at most
    // capacity - 1 characters and a NUL; the characters beyond are dropped
    // with the line. Returns false, storing nothing, at end of input before
    // any character.
    //
    // With another line end set (CR, LF, CR LF or none), that is stored in
    // the NUL's place, whole, with the array's last byte left as it was:
    // the TX terminal sends all but the last byte of its array, so the
    // characters are cut short enough for the line end to go out too.
    bool gets(char* buffer, std::size_t capacity);
    // What gets() stores for the line's end: a NUL unless set otherwise.
    void set_line_end(std::string line_end) { m_line_end = std::move(line_end); }

    // scanf("%d"): skips white space (line ends included), then an optional
    // sign and decimal digits, taken modulo 2^16 as the 16-bit integer of the
    // DOS compiler. Returns 1 with *value stored, 0 when no number follows
    // (nothing stored), -1 at end of input. The character that stopped the
    // number stays unread.
    int scan_decimal(std::uint16_t* value);
    // scanf("%2X"): the same with at most `width` characters, sign and "0x"
    // prefix included, of a hexadecimal number in either case.
    int scan_hex(int width, std::uint16_t* value);

    // What is left unread in the current line (for tests and the fuzzer).
    std::string_view pending() const { return std::string_view(m_line).substr(m_pos); }
    // True once a read has met the end of input (C's end-of-file indicator).
    bool end_met() const { return m_end_met; }

private:
    bool fill();
    int skip_space();

    LineSource m_source;
    std::string m_line;
    std::size_t m_pos = 0;
    bool m_ended = false;
    bool m_end_met = false;
    std::string m_line_end{'\0'};
};

// isspace as the DOS library has it: codes 9 to 13 and 32; false for -1.
inline bool is_space(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace pc
