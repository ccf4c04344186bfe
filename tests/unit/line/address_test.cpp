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
    const char* name;
    const char* text;
    Kind kind;
    const char* path;
    std::uint16_t port;
    friend void PrintTo(const GoodRow& row, std::ostream* out) { *out << '"' << row.text << '"'; }
};

class GoodAddress : public ::testing::TestWithParam<GoodRow> {};

TEST_P(GoodAddress, Parses)
{
    LineAddress a = pc::line::parse_line_address(GetParam().text, 514);
    EXPECT_EQ(a.kind, GetParam().kind) << GetParam().text;
    EXPECT_EQ(a.path, GetParam().path);
    EXPECT_EQ(a.port, GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(
    Address, GoodAddress,
    ::testing::Values(GoodRow{"device_path", "/dev/ttyUSB0", Kind::Tty, "/dev/ttyUSB0", 0},
                      GoodRow{"relative_path", "./link", Kind::Tty, "./link", 0},
                      GoodRow{"own_pty", "pty", Kind::Pty, "", 0},
                      GoodRow{"own_pty_with_a_link", "pty:/tmp/scope", Kind::Pty, "/tmp/scope", 0},
                      GoodRow{"tcp_to_an_address", "tcp:127.0.0.1:4001", Kind::Tcp, "127.0.0.1", 4001},
                      GoodRow{"tcp_to_a_host_name", "tcp:localhost:1", Kind::Tcp, "localhost", 1},
                      GoodRow{"tcp_to_ipv6_in_brackets", "tcp:[::1]:65535", Kind::Tcp, "::1", 65535},
                      GoodRow{"rfc2217", "rfc2217://127.0.0.1:2217", Kind::Rfc2217, "127.0.0.1", 2217},
                      GoodRow{"sim_wire", "sim:wire", Kind::SimWire, "", 0},
                      GoodRow{"sim_echo", "sim:echo", Kind::SimEcho, "", 0},
                      GoodRow{"sim_silent", "sim:silent", Kind::SimSilent, "", 0}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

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
    const char* name;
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
    ::testing::Values(
        ProbabilityRow{"zero", "0", 0}, ProbabilityRow{"one", "1", 1}, ProbabilityRow{"a_half", "0.5", 0.5},
        ProbabilityRow{"a_thousandth", "0.001", 0.001}, ProbabilityRow{"one_with_zeros_after_the_point", "1.000", 1},
        ProbabilityRow{"zeros_before_the_point", "00.25", 0.25},
        ProbabilityRow{"below_the_normal_doubles", "0." + std::string(320, '0') + "1", 1e-321},
        ProbabilityRow{"below_every_double", "0." + std::string(400, '0') + "1", 0}, ProbabilityRow{"empty", "", -1},
        ProbabilityRow{"a_space_before", " 0.5", -1}, ProbabilityRow{"a_space_after", "0.5 ", -1},
        ProbabilityRow{"hexadecimal", "0x1p-3", -1}, ProbabilityRow{"an_exponent", "1e-3", -1},
        ProbabilityRow{"an_exponent_below_the_normal", "1e-320", -1}, ProbabilityRow{"infinity", "inf", -1},
        ProbabilityRow{"not_a_number", "nan", -1}, ProbabilityRow{"minus_zero", "-0", -1},
        ProbabilityRow{"a_plus_sign", "+0.5", -1}, ProbabilityRow{"no_digit_before_the_point", ".5", -1},
        ProbabilityRow{"no_digit_after_the_point", "1.", -1}, ProbabilityRow{"a_decimal_comma", "0,5", -1},
        ProbabilityRow{"two_points", "0.5.1", -1}, ProbabilityRow{"just_over_one", "1.0001", -1},
        ProbabilityRow{"over_one_though_it_rounds_to_one", "1.00000000000000000001", -1},
        ProbabilityRow{"two", "2", -1}, ProbabilityRow{"ten", "10", -1}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// A --line text the parser refuses, and what it is.
struct RefusedRow {
    const char* name;
    const char* text;
    friend void PrintTo(const RefusedRow& row, std::ostream* out) { *out << '"' << row.text << '"'; }
};

// After sim:wire? every item up to an & or the end is NAME=VALUE: no empty
// item anywhere, none without a name or an =.
class FaultList : public ::testing::TestWithParam<RefusedRow> {};

TEST_P(FaultList, RefusesAnItemThatIsNoNameAndValue)
{
    const char* text = GetParam().text;
    try {
        pc::line::parse_line_address(text, 514);
        ADD_FAILURE() << text << " was taken";
    } catch (const pc::line::BadLineAddress& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string(text) + ": the faults are NAME=VALUE joined by &, as sim:wire?flip=0.001&seed=7");
    }
}

INSTANTIATE_TEST_SUITE_P(Address, FaultList,
                         ::testing::Values(RefusedRow{"nothing_after_the_question_mark", "sim:wire?"},
                                           RefusedRow{"an_ampersand_alone", "sim:wire?&"},
                                           RefusedRow{"an_empty_item_last", "sim:wire?flip=0.1&"},
                                           RefusedRow{"an_empty_item_first", "sim:wire?&flip=0.1"},
                                           RefusedRow{"an_empty_item_between", "sim:wire?flip=0.1&&seed=1"},
                                           RefusedRow{"a_name_without_a_value", "sim:wire?flip"},
                                           RefusedRow{"a_name_without_a_value_last", "sim:wire?seed=1&flip"},
                                           RefusedRow{"a_value_without_a_name", "sim:wire?=0.1"}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

class BadAddress : public ::testing::TestWithParam<RefusedRow> {};

TEST_P(BadAddress, IsRefusedWithAMessage)
{
    const char* text = GetParam().text;
    try {
        pc::line::parse_line_address(text, 514);
        ADD_FAILURE() << text << " was taken";
    } catch (const pc::line::BadLineAddress& e) {
        EXPECT_GT(std::string(e.what()).size(), 10u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Address, BadAddress,
    ::testing::Values(
        RefusedRow{"empty", ""}, RefusedRow{"a_device_name_without_its_path", "ttyS0"},
        RefusedRow{"an_unknown_kind", "serial9"}, RefusedRow{"pty_with_an_empty_link", "pty:"},
        RefusedRow{"sim_of_no_kind", "sim:"}, RefusedRow{"sim_of_an_unknown_kind", "sim:loop"},
        RefusedRow{"tcp_without_host_or_port", "tcp:"}, RefusedRow{"tcp_without_a_port", "tcp:host"},
        RefusedRow{"tcp_with_an_empty_port", "tcp:host:"}, RefusedRow{"tcp_with_an_empty_host", "tcp::80"},
        RefusedRow{"tcp_to_port_zero", "tcp:host:0"}, RefusedRow{"tcp_to_a_port_past_65535", "tcp:host:65536"},
        RefusedRow{"tcp_to_a_port_not_a_number", "tcp:host:80x"},
        RefusedRow{"tcp_to_a_port_past_64_bits", "tcp:h:99999999999999999999"},
        RefusedRow{"rfc2217_without_a_port", "rfc2217://host"},
        RefusedRow{"rfc2217_without_its_slashes", "rfc2217:host:1"}, RefusedRow{"flip_over_one", "sim:wire?flip=2"},
        RefusedRow{"flip_below_zero", "sim:wire?flip=-0.1"}, RefusedRow{"flip_not_a_number", "sim:wire?flip=x"},
        RefusedRow{"drop_empty", "sim:wire?drop="}, RefusedRow{"stall_below_zero", "sim:wire?stall=-5"},
        RefusedRow{"frame_of_zero", "sim:wire?frame=0"}, RefusedRow{"an_unknown_fault", "sim:wire?bogus=1"},
        RefusedRow{"seed_with_an_exponent", "sim:wire?seed=1e3"}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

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
