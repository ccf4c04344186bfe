#pragma once
// A name from outside the program (a line as given, a rack file's label)
// where a person's terminal shows it: the summary rows, the messages, the
// notices, the status line, the logs and the HTML page. Each UTF-8
// character stands as it is written (`Prüfstand-1`), but for those that
// would act on the terminal or on the text around them: the control
// characters (C0, DEL and C1, which begin escape sequences) and the
// bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066
// to U+2069, which reverse or reorder what follows), each shown as '?', as
// is each byte that begins no character.
#include <cstddef>
#include <string>
#include <string_view>

namespace app {

// `text` as a terminal may show it.
std::string terminal_safe(std::string_view text);

// The columns a terminal-safe text takes: one a character.
std::size_t columns_of(std::string_view text);
// Its first and its last `columns` characters, never a character cut.
std::string first_columns(std::string_view text, std::size_t columns);
std::string last_columns(std::string_view text, std::size_t columns);

// One of the program's messages on standard error: "scopetest: " and the
// message, each of its lines terminal-safe, and a newline.
void say(std::string_view message);

} // namespace app
