// scopetest: the serial-link test utility on Linux. Reads the command line,
// opens the line, and runs the program on the stand-in PC; several lines
// given to a loopback run are each tested by a run of their own.
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>

#include "app/device_list.h"
#include "app/many_lines.h"
#include "app/options.h"
#include "app/report.h"
#include "app/session.h"
#include "pc/error.h"
#include "pc/line/open_line.h"
#include "pc/terminal.h"
#include "pc/traffic_log.h"

namespace {

// The screen of a --quiet run.
class DiscardScreen final : public pc::ScreenSink {
public:
    void write(std::string_view) override {}
};

std::unique_ptr<pc::ScreenSink> screen_for(const app::Options& options)
{
    if (options.quiet) return std::make_unique<DiscardScreen>();
    return std::make_unique<pc::FdScreen>(options.report_on_stdout() ? 2 : 1);
}

int run_one(const app::Options& options)
{
    const std::string& line = options.lines.front();
    const unsigned speed = app::bps_of(options.loopback_divisor());
    const std::string started = app::iso_time(std::chrono::system_clock::now());
    std::optional<app::ReportTarget> report;
    std::optional<pc::TrafficLog> log;
    std::string error;
    try {
        if (!options.report.empty()) report.emplace(options);
        if (!options.log_path.empty()) log.emplace(options.log_path);
        pc::line::OpenedLine opened = pc::line::open_line(pc::line::parse_line_address(line));
        if (!opened.announcement.empty()) std::fprintf(stderr, "scopetest: %s\n", opened.announcement.c_str());
        pc::TrafficLog* log_or_null = log ? &*log : nullptr;
        if (options.run_loopback) {
            app::Session session(std::move(opened.line), app::Session::Mode::LoopbackOnly, log_or_null,
                                 screen_for(options));
            session.run_loopback(options.loopback_divisor(), [&] {
                if (!report) return;
                std::string finished = app::iso_time(std::chrono::system_clock::now());
                report->write(app::report_document({app::tested_entry(line, speed, started, finished)}));
            });
        }
        app::Session session(std::move(opened.line), app::Session::Mode::Menu, log_or_null, screen_for(options));
        return session.run(options.divisor);
    } catch (const pc::line::BadLineAddress& e) {
        error = "--line " + line + ": " + e.what();
    } catch (const pc::SystemError& e) {
        error = e.what();
    }
    std::fprintf(stderr, "scopetest: %s\n", error.c_str());
    if (report) {
        std::string finished = app::iso_time(std::chrono::system_clock::now());
        report->write(app::report_document({app::error_entry(line, speed, started, finished, error)}));
    }
    return 2;
}

} // namespace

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
    if (options.list) return app::list_devices(stdout);
    app::Session::prepare_signals();
    if (options.lines.size() > 1) return app::run_many_lines(options);
    return run_one(options);
}
