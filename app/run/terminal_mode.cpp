#include "app/run/terminal_mode.h"

#include "serial/baud_rate.h"
#include "serial/com.h"

namespace app {

namespace {

constexpr int kQuitFirst = 0x01, kQuitThen = 0x18; // Ctrl-A, Ctrl-X
constexpr int kEnter = 13, kBackspace = 8;

// The bytes still waiting in the receive ring behind the one taken.
std::size_t waiting()
{
    using scopetest::buffer;
    return static_cast<std::size_t>((scopetest::i_put.load() - scopetest::i_get.load() + sizeof buffer) %
                                    sizeof buffer);
}

void send(const std::string& bytes)
{
    for (char c : bytes) scopetest::trans(static_cast<unsigned char>(c));
}

} // namespace

void type_at_the_line(pc::Machine& machine, const TerminalMode& mode)
{
    pc::Console& console = machine.console();
    scopetest::com_open();
    scopetest::preset_baud();
    console.print("Terminal on " + mode.line + " at " + std::to_string(mode.speed_bps) +
                  " bps: " + (mode.by_line ? "a line goes at Enter" : "keys go as typed") + "; Ctrl-A Ctrl-X quits\n");
    std::string typed;
    bool quitting = false; // Ctrl-A came: the next key says what it was for
    for (;;) {
        unsigned char byte;
        while (scopetest::readchr(reinterpret_cast<char*>(&byte)) == 0) machine.show_received(byte, waiting());
        if (!machine.kbhit()) continue;
        const int key = console.take_key();
        if (key < 0) return; // the keys have ended
        if (key == 0) {
            console.take_key(); // a key without a character: its code is not for the line
            continue;
        }
        if (quitting) {
            quitting = false;
            if (key == kQuitThen) return;
            if (key != kQuitFirst) continue;
        } else if (key == kQuitFirst) {
            quitting = true;
            continue;
        }
        if (!mode.by_line) {
            send(std::string(1, static_cast<char>(key)));
        } else if (key == kEnter) {
            console.print("\n");
            send(typed + mode.line_end);
            typed.clear();
        } else if (key == kBackspace) {
            if (typed.empty()) continue;
            typed.pop_back();
            console.print("\b \b");
        } else {
            typed.push_back(static_cast<char>(key));
            console.print(std::string(1, static_cast<char>(key)));
        }
    }
}

} // namespace app
