// The receive ring under any interleaving of arrivals, reads and flushes,
// against a model: a queue that keeps its oldest 511 bytes.
#include <cstdint>
#include <cstdlib>
#include <deque>

#include "pc/clock.h"
#include "pc/console.h"
#include "pc/ending.h"
#include "pc/keyboard.h"
#include "pc/line/sim.h"
#include "pc/machine.h"
#include "serial/com.h"

namespace {
struct NoScreen final : pc::ScreenSink {
    void write(std::string_view) override {}
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static NoScreen screen;
    static pc::Console console(screen);
    static pc::ManualClock clock;
    static pc::Ending ending;
    static pc::ScriptedKeyboard keyboard("");
    static pc::Machine machine({clock, ending, console, keyboard, std::make_unique<pc::line::SilentLine>()});
    scopetest::com_open();
    std::deque<std::uint8_t> model;
    pc::Board& board = machine.board();
    for (std::size_t i = 0; i < size; ++i) {
        std::uint8_t op = data[i];
        if (op < 0xC0) {
            // One arrival, or a burst of them: the op's low bits give the count.
            int count = op < 0x80 ? 1 : (op & 0x3F) * 16;
            for (int k = 0; k < count; ++k) {
                auto byte = static_cast<std::uint8_t>(i + k);
                board.receive(pc::ComPort::com1, byte, board.uart().rx_ready_at()); // its interrupt runs at once
                if (model.size() < 511) model.push_back(byte);
            }
        } else if (op < 0xFE) {
            for (int k = 0; k < (op & 0x3F) + 1; ++k) {
                char c;
                int got = scopetest::readchr(&c);
                if (model.empty() != (got == -1)) std::abort();
                if (got == 0) {
                    if (static_cast<std::uint8_t>(c) != model.front()) std::abort();
                    model.pop_front();
                }
            }
        } else {
            scopetest::flush_rx();
            model.clear();
        }
    }
    scopetest::com_close();
    return 0;
}
