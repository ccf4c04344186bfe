// scopetest: the serial-link test utility on Linux. Reads the command line,
// opens the line, and runs the program on the stand-in PC.
#include <cstdio>
#include <optional>
#include <span>

#include "app/options.h"
#include "app/session.h"
#include "pc/error.h"
#include "pc/line/open_line.h"
#include "pc/traffic_log.h"

int main(int argc, char** argv)
{
    app::Options options;
    try {
        options = app::parse_options(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
    } catch (const app::UsageError& e) {
        std::fprintf(stderr, "scopetest: %s\n", e.what());
        return 2;
    }
    if (options.help) {
        std::fputs(app::usage_text(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("%s\n", app::kVersion);
        return 0;
    }
    app::Session::prepare_signals();
    try {
        std::optional<pc::TrafficLog> log;
        if (!options.log_path.empty()) log.emplace(options.log_path);
        pc::line::LineAddress address = pc::line::parse_line_address(options.line);
        pc::line::OpenedLine opened = pc::line::open_line(address);
        if (!opened.announcement.empty()) std::fprintf(stderr, "scopetest: %s\n", opened.announcement.c_str());
        if (options.run_loopback) {
            app::Session session(std::move(opened.line), app::Session::Mode::LoopbackOnly, log ? &*log : nullptr);
            session.run_loopback(options.divisor);
        }
        app::Session session(std::move(opened.line), app::Session::Mode::Menu, log ? &*log : nullptr);
        return session.run();
    } catch (const pc::line::BadLineAddress& e) {
        std::fprintf(stderr, "scopetest: --line %s: %s\n", options.line.c_str(), e.what());
    } catch (const pc::SystemError& e) {
        std::fprintf(stderr, "scopetest: %s\n", e.what());
    }
    return 2;
}
