// A tty line on a pseudo-terminal the test holds: every speed the program
// offers set and read back, a setting the device alters told, the tty
// left as it was found apart from its speed and format, and the errors a
// serial device's driver counts (fed by the test: a pseudo-terminal keeps
// none) counted and told.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "pc/fd.h"
#include "pc/line/refused_settings.h"
#include "pc/line/tty.h"
#include "pc/line/tty_format.h"

namespace {

using pc::LineFormat;
using pc::Parity;

// The kernel's BOTHER, which the C library's termios does not name: the
// speed is given in bits per second.
constexpr speed_t kSpeedInBps = 0010000;

class PseudoTerminal : public ::testing::Test {
protected:
    PseudoTerminal()
    {
        int master = -1, slave = -1;
        char name[128];
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        m_master = pc::Fd(master);
        m_slave = pc::Fd(slave);
        path = name;
    }
    int slave() const { return m_slave.get(); }
    int master() const { return m_master.get(); }

    std::string path;

private:
    pc::Fd m_master, m_slave;
};

// Each speed is set by the B-constant other tools name it by (stty shows
// "speed 9600 baud", not 0), in bits per second only where it has none.
TEST_F(PseudoTerminal, EverySpeedOfTheBaudScreenIsSetAndReadBack)
{
    struct Row {
        std::uint32_t bps;
        speed_t constant;
    };
    for (Row row : {Row{115200, B115200}, Row{57600, B57600}, Row{38400, B38400}, Row{19200, B19200},
                    Row{14400, kSpeedInBps}, Row{9600, B9600}, Row{4800, B4800}, Row{2400, B2400}, Row{1200, B1200}}) {
        LineFormat asked{row.bps, 8, Parity::None, 2};
        EXPECT_EQ(pc::line::apply_format(slave(), asked), asked) << row.bps;
        termios t{};
        tcgetattr(slave(), &t);
        EXPECT_EQ(cfgetospeed(&t), row.constant) << row.bps;
    }
}

// The kernel's pseudo-terminal keeps 8 data bits and no parity whatever it
// is asked, and takes the stop bits: a device that alters what it is asked,
// as read back.
TEST_F(PseudoTerminal, WhatTheDeviceKeptIsReadBackAndASpeedOfZeroKeepsTheSpeed)
{
    pc::line::apply_format(slave(), {14400, 8, Parity::None, 2});
    for (LineFormat asked : {LineFormat{0, 7, Parity::Even, 4}, LineFormat{0, 5, Parity::Mark, 3},
                             LineFormat{0, 8, Parity::Space, 2}, LineFormat{0, 6, Parity::Odd, 4}}) {
        const int stop = asked.data_bits == 5 && asked.stop_half_bits == 3 ? 4 : asked.stop_half_bits;
        EXPECT_EQ(pc::line::apply_format(slave(), asked), (LineFormat{0, 8, Parity::None, stop}));
        termios t{};
        tcgetattr(slave(), &t);
        EXPECT_EQ(cfgetospeed(&t), kSpeedInBps) << "14400 has no B-constant, and stayed";
    }
}

TEST(RefusedSettings, NamesWhatWasAskedAndWhatWasKept)
{
    struct Case {
        LineFormat asked, kept;
        std::string text;
    };
    for (const Case& c : {
             Case{{14400, 8, Parity::None, 2}, {14400, 8, Parity::None, 2}, ""},
             Case{{0, 8, Parity::None, 2}, {0, 8, Parity::None, 2}, ""},
             Case{{14400, 8, Parity::None, 2},
                  {19200, 8, Parity::None, 2},
                  "the device kept 19200 bps (asked 14400 bps)"},
             Case{{9600, 7, Parity::Mark, 4},
                  {9600, 8, Parity::None, 2},
                  "the device kept 8 data bits (asked 7 data bits); the device kept no parity (asked mark parity); "
                  "the device kept 1 stop bit (asked 2 stop bits)"},
             Case{{9600, 5, Parity::Odd, 3},
                  {9600, 5, Parity::Odd, 4},
                  "the device kept 2 stop bits (asked 1.5 stop bits)"},
         }) {
        EXPECT_EQ(pc::line::refused_settings(c.asked, c.kept), c.text);
    }
}

TEST_F(PseudoTerminal, TheLineIsExclusiveWhileOpenAndTheModesComeBackAfter)
{
    termios before{};
    ASSERT_EQ(tcgetattr(slave(), &before), 0);
    ASSERT_TRUE(before.c_lflag & ECHO) << "a fresh pseudo-terminal echoes";
    {
        pc::line::TtyLine line(path);
        int exclusive = 0;
        ASSERT_EQ(::ioctl(slave(), TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 1);
        termios raw{};
        tcgetattr(slave(), &raw);
        EXPECT_FALSE(raw.c_lflag & (ECHO | ICANON));
        EXPECT_EQ(line.arrival(), pc::line::Arrival::AtOnce)
            << "a pseudo-terminal hands its far end's bytes over at once";
        line.apply({{14400, 8, Parity::None, 4}, true, true});
        EXPECT_TRUE(line.take_notices().empty()) << "a pseudo-terminal takes these";
        line.apply({{14400, 7, Parity::Even, 2}, true, true});
        EXPECT_EQ(
            line.take_notices(),
            (std::vector<pc::line::LineNotice>{
                {pc::line::LineNotice::Kind::Refused,
                 "the device kept 8 data bits (asked 7 data bits); the device kept no parity (asked even parity)"}}));
        EXPECT_TRUE(line.take_notices().empty()) << "told once";
    }
    int exclusive = 1;
    ASSERT_EQ(::ioctl(slave(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "the next program may open it";
    termios after{};
    tcgetattr(slave(), &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(pc::line::apply_format(slave(), {0, 8, Parity::None, 4}), (LineFormat{0, 8, Parity::None, 4}));
    termios left{};
    tcgetattr(slave(), &left);
    EXPECT_EQ(cfgetospeed(&left), kSpeedInBps) << "the speed stays as the program left it";
}

using pc::line::LineErrors;
using pc::line::LineNotice;
using ErrorsKind = pc::line::LineNotice::Kind;

// The far end writes a byte, and the line reads it at `at` (the line's time).
void far_end_writes(int master, int slave, pc::line::Line& line, pc::Nanoseconds at)
{
    const std::uint8_t byte = 0x55;
    ASSERT_EQ(::write(master, &byte, 1), 1);
    pollfd readable{slave, POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 10'000), 1) << "hang guard";
    std::vector<pc::TimedByte> got;
    line.receive(at, 16, got);
    EXPECT_EQ(got, (std::vector<pc::TimedByte>{{byte, at}}));
}

// The driver's counters, as the test sets them; nullopt: the device cannot be asked.
struct DriverCounters {
    std::optional<LineErrors> totals;
    int reads = 0;
    pc::line::TtyLine::ReadErrorTotals reader()
    {
        return [this](int) {
            ++reads;
            return totals;
        };
    }
};

// The driver's totals are counted from the open, read when the settings
// change (the errors so far belong to the settings before), a second after
// the last read once bytes have come, and when the owner asks; each kind is
// told once, with the line's settings in its question.
TEST_F(PseudoTerminal, ErrorsTheDriverCountsAreCountedFromTheOpenAndEachKindToldOnce)
{
    using pc::kSecond;
    DriverCounters driver{LineErrors{.framing = 40, .parity = 7, .overrun = 2, .breaks = 0xFFFFFFFEu}};
    pc::line::TtyLine line(path, driver.reader());
    EXPECT_EQ(driver.reads, 1) << "the totals it starts from";
    line.run(10 * kSecond);
    line.apply({{9600, 8, Parity::None, 2}, true, true});
    EXPECT_EQ(driver.reads, 2) << "a change of settings";
    EXPECT_EQ(line.count_errors(), LineErrors{}) << "none since the open";

    driver.totals->framing += 3;
    far_end_writes(master(), slave(), line, 10 * kSecond + 200 * pc::kMillisecond);
    EXPECT_EQ(line.waits().due, 11 * kSecond) << "a second after the last read";
    line.run(10 * kSecond + 900 * pc::kMillisecond);
    EXPECT_TRUE(line.take_notices().empty()) << "not read before then";
    line.run(11 * kSecond);
    EXPECT_EQ(line.take_notices(),
              (std::vector<LineNotice>{{ErrorsKind::Errors, "framing errors: is the far end at 9600 bps?"}}));
    EXPECT_EQ(line.waits().due, pc::kNever) << "nothing came since";

    driver.totals->framing += 2;
    driver.totals->parity += 1;
    far_end_writes(master(), slave(), line, 11 * kSecond + 500 * pc::kMillisecond);
    line.run(12 * kSecond);
    EXPECT_EQ(line.take_notices(),
              (std::vector<LineNotice>{{ErrorsKind::Errors, "parity errors: is the far end set to no parity?"}}))
        << "framing errors told once";
    EXPECT_EQ(line.count_errors(), (LineErrors{.framing = 5, .parity = 1}));

    driver.totals->overrun += 1;
    driver.totals->breaks = 1; // the driver's counter wrapped
    line.apply({{19200, 8, Parity::None, 2}, true, true});
    EXPECT_EQ(line.take_notices(),
              (std::vector<LineNotice>{
                  {ErrorsKind::Errors, "overrun errors: the device lost received bytes; is 9600 bps too fast for it?"},
                  {ErrorsKind::Errors, "breaks received: is the far end connected, powered and at 9600 bps?"}}))
        << "counted under the settings before the change";
    EXPECT_EQ(line.count_errors(), (LineErrors{.framing = 5, .parity = 1, .overrun = 1, .breaks = 3}));

    driver.totals.reset(); // the device gone
    EXPECT_EQ(line.count_errors(), (LineErrors{.framing = 5, .parity = 1, .overrun = 1, .breaks = 3}))
        << "as last counted";
    EXPECT_TRUE(line.take_notices().empty());
}

// What a pseudo-terminal gives: no counters (TIOCGICOUNT fails), so the line
// counts nothing, says nothing and never wakes to read them.
TEST_F(PseudoTerminal, APseudoTerminalKeepsNoErrorCounts)
{
    EXPECT_EQ(pc::line::read_icount(slave()), std::nullopt);
    pc::line::TtyLine line(path);
    line.apply({{9600, 8, Parity::None, 2}, true, true});
    far_end_writes(master(), slave(), line, pc::kSecond);
    EXPECT_EQ(line.waits().due, pc::kNever);
    EXPECT_EQ(line.count_errors(), std::nullopt);
    EXPECT_TRUE(line.take_notices().empty());
}

TEST(ErrorNotices, AskWhatTheLinesSettingsAnswer)
{
    struct Row {
        LineFormat format;
        std::string framing, parity, overrun, breaks;
    };
    const Row rows[] = {
        {{115200, 8, Parity::Odd, 2},
         "framing errors: is the far end at 115200 bps?",
         "parity errors: is the far end set to odd parity?",
         "overrun errors: the device lost received bytes; is 115200 bps too fast for it?",
         "breaks received: is the far end connected, powered and at 115200 bps?"},
        {{0, 7, Parity::Mark, 2},
         "framing errors: is the far end at the line's speed?",
         "parity errors: is the far end set to mark parity?",
         "overrun errors: the device lost received bytes",
         "breaks received: is the far end connected and powered?"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(pc::line::framing_notice(row.format), row.framing);
        EXPECT_EQ(pc::line::parity_notice(row.format), row.parity);
        EXPECT_EQ(pc::line::overrun_notice(row.format), row.overrun);
        EXPECT_EQ(pc::line::breaks_notice(row.format), row.breaks);
    }
}

} // namespace
