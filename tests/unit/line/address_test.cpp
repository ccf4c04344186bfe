// The --line argument: every kind it names, the mistakes it refuses, and
// the one line that says why a line could not be opened.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "pc/error.h"
#include "pc/line/open_line.h"

namespace {

using pc::line::LineAddress;
using Kind = LineAddress::Kind;

struct GoodRow {
    const char* text;
    Kind kind;
    const char* path;
    std::uint16_t port;
};

class GoodAddress : public ::testing::TestWithParam<GoodRow> {};

TEST_P(GoodAddress, Parses)
{
    LineAddress a = pc::line::parse_line_address(GetParam().text, 514);
    EXPECT_EQ(a.kind, GetParam().kind) << GetParam().text;
    EXPECT_EQ(a.path, GetParam().path);
    EXPECT_EQ(a.port, GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(Address, GoodAddress,
                         ::testing::Values(GoodRow{"/dev/ttyUSB0", Kind::Tty, "/dev/ttyUSB0", 0},
                                           GoodRow{"./link", Kind::Tty, "./link", 0}, GoodRow{"pty", Kind::Pty, "", 0},
                                           GoodRow{"pty:/tmp/scope", Kind::Pty, "/tmp/scope", 0},
                                           GoodRow{"tcp:127.0.0.1:4001", Kind::Tcp, "127.0.0.1", 4001},
                                           GoodRow{"tcp:localhost:1", Kind::Tcp, "localhost", 1},
                                           GoodRow{"tcp:[::1]:65535", Kind::Tcp, "::1", 65535},
                                           GoodRow{"rfc2217://127.0.0.1:2217", Kind::Rfc2217, "127.0.0.1", 2217},
                                           GoodRow{"sim:wire", Kind::SimWire, "", 0},
                                           GoodRow{"sim:echo", Kind::SimEcho, "", 0},
                                           GoodRow{"sim:silent", Kind::SimSilent, "", 0}));

TEST(Address, WireFaultsAreReadWhole)
{
    LineAddress a = pc::line::parse_line_address("sim:wire?flip=0.01&drop=0.5&stall=300&seed=7&frame=100", 514);
    EXPECT_EQ(a.faults, (pc::line::WireFaults{0.01, 0.5, 300 * pc::kMillisecond, 7, 100}));
    EXPECT_EQ(pc::line::parse_line_address("sim:wire?seed=9", 514).faults, (pc::line::WireFaults{0, 0, 0, 9, 514}))
        << "the frame is the caller's unless the address gives one";
    EXPECT_EQ(pc::line::parse_line_address("sim:wire", 77).faults.frame, 77u);
}

// A probability is one plain decimal, the whole value, from 0 to 1; a digit
// comes before any point. Each row is tried as flip and as drop.
struct ProbabilityRow {
    std::string value;
    double expected; // -1: refused
    friend void PrintTo(const ProbabilityRow& row, std::ostream* out) { *out << '"' << row.value << '"'; }
};

class Probability : public ::testing::TestWithParam<ProbabilityRow> {};

TEST_P(Probability, IsAPlainDecimalFromZeroToOne)
{
    for (std::string name : {"flip", "drop"}) {
        std::string text = "sim:wire?" + name + "=" + GetParam().value;
        if (GetParam().expected < 0) {
            try {
                pc::line::parse_line_address(text, 514);
                ADD_FAILURE() << text << " was taken";
            } catch (const pc::line::BadLineAddress& e) {
                EXPECT_EQ(std::string(e.what()), name + "=" + GetParam().value +
                                                     ": a probability from 0 to 1, as a plain decimal with a "
                                                     "digit before any point (0, 0.25, 1)");
            }
            continue;
        }
        pc::line::WireFaults f = pc::line::parse_line_address(text, 514).faults;
        EXPECT_EQ(name == "flip" ? f.flip : f.drop, GetParam().expected) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Address, Probability,
    ::testing::Values(ProbabilityRow{"0", 0}, ProbabilityRow{"1", 1}, ProbabilityRow{"0.5", 0.5},
                      ProbabilityRow{"0.001", 0.001}, ProbabilityRow{"1.000", 1}, ProbabilityRow{"00.25", 0.25},
                      ProbabilityRow{"0." + std::string(320, '0') + "1", 1e-321}, // below the normal doubles
                      ProbabilityRow{"0." + std::string(400, '0') + "1", 0},      // below every double
                      ProbabilityRow{"", -1}, ProbabilityRow{" 0.5", -1}, ProbabilityRow{"0.5 ", -1},
                      ProbabilityRow{"0x1p-3", -1}, ProbabilityRow{"1e-3", -1}, ProbabilityRow{"1e-320", -1},
                      ProbabilityRow{"inf", -1}, ProbabilityRow{"nan", -1}, ProbabilityRow{"-0", -1},
                      ProbabilityRow{"+0.5", -1}, ProbabilityRow{".5", -1}, ProbabilityRow{"1.", -1},
                      ProbabilityRow{"0,5", -1}, ProbabilityRow{"0.5.1", -1}, ProbabilityRow{"1.0001", -1},
                      ProbabilityRow{"1.00000000000000000001", -1}, // over 1, though it rounds to 1
                      ProbabilityRow{"2", -1}, ProbabilityRow{"10", -1}));

// After sim:wire? every item up to an & or the end is NAME=VALUE: no empty
// item anywhere, none without a name or an =.
class FaultList : public ::testing::TestWithParam<const char*> {};

TEST_P(FaultList, RefusesAnItemThatIsNoNameAndValue)
{
    try {
        pc::line::parse_line_address(GetParam(), 514);
        ADD_FAILURE() << GetParam() << " was taken";
    } catch (const pc::line::BadLineAddress& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string(GetParam()) + ": the faults are NAME=VALUE joined by &, as sim:wire?flip=0.001&seed=7");
    }
}

INSTANTIATE_TEST_SUITE_P(Address, FaultList,
                         ::testing::Values("sim:wire?", "sim:wire?&", "sim:wire?flip=0.1&", "sim:wire?&flip=0.1",
                                           "sim:wire?flip=0.1&&seed=1", "sim:wire?flip", "sim:wire?seed=1&flip",
                                           "sim:wire?=0.1"));

class BadAddress : public ::testing::TestWithParam<const char*> {};

TEST_P(BadAddress, IsRefusedWithAMessage)
{
    try {
        pc::line::parse_line_address(GetParam(), 514);
        ADD_FAILURE() << GetParam() << " was taken";
    } catch (const pc::line::BadLineAddress& e) {
        EXPECT_GT(std::string(e.what()).size(), 10u);
    }
}

INSTANTIATE_TEST_SUITE_P(Address, BadAddress,
                         ::testing::Values("", "ttyS0", "serial9", "pty:", "sim:", "sim:loop", "tcp:", "tcp:host",
                                           "tcp:host:", "tcp::80", "tcp:host:0", "tcp:host:65536", "tcp:host:80x",
                                           "tcp:h:99999999999999999999", "rfc2217://host", "rfc2217:host:1",
                                           "sim:wire?flip=2", "sim:wire?flip=-0.1", "sim:wire?flip=x",
                                           "sim:wire?drop=", "sim:wire?stall=-5", "sim:wire?frame=0",
                                           "sim:wire?bogus=1", "sim:wire?seed=1e3"));

// A failed call reads "CALL WHAT: TEXT", or "CALL: TEXT" when it was made on
// nothing named (posix_openpt, eventfd, signalfd).
TEST(LineError, NamesTheCallAndWhatItWasMadeOn)
{
    EXPECT_STREQ(pc::SystemError("posix_openpt", "", EMFILE).what(), "posix_openpt: Too many open files");
    EXPECT_STREQ(pc::SystemError("ioctl TIOCEXCL", "/dev/ttyUSB0", EBUSY).what(),
                 "ioctl TIOCEXCL /dev/ttyUSB0: Device or resource busy");
    pc::Ending ending;
    try {
        pc::line::open_line(pc::line::parse_line_address("/nonexistent/ttyUSB0", 514), ending);
        FAIL() << "a missing device was opened";
    } catch (const pc::SystemError& e) {
        EXPECT_STREQ(e.what(), "open /nonexistent/ttyUSB0: No such file or directory");
    }
}

} // namespace
