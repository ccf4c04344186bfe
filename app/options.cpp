#include "app/options.h"

#include <string_view>

namespace app {

const char* usage_text()
{
    return "usage: scopetest [--line LINE] [--help] [--version]\n"
           "\n"
           "Serial-link test utility for the PC-based oscilloscope: RX and TX terminals,\n"
           "manual RTU frames, random noise, a loopback self-test and the line speed,\n"
           "chosen from a text menu, on one serial line.\n"
           "\n"
           "LINE (default /dev/ttyS0):\n"
           "  /dev/ttyUSB0   a serial device, or any tty path (locked while in use)\n"
           "  pty            a new pseudo-terminal; its path is printed on stderr\n"
           "  pty:LINK       a new pseudo-terminal, with LINK made a symlink to it\n"
           "  sim:wire       built-in wire loopback: every byte sent comes back\n"
           "  sim:silent     built-in line on which nothing answers\n"
           "\n"
           "Exit status: 0 after Q, 2 for bad input (nothing touched), 128+N after signal N.\n";
}

Options parse_options(std::span<const char* const> args)
{
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--line") {
            if (i + 1 >= args.size()) throw UsageError("--line needs a value (try --help)");
            options.line = args[++i];
        } else if (arg.starts_with("--line=")) {
            options.line = std::string(arg.substr(7));
        } else {
            throw UsageError("unknown option '" + std::string(arg) + "' (try --help)");
        }
    }
    return options;
}

} // namespace app
