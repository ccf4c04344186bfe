// The random noise screen: what goes out in each mode, and how it stops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "program/screens.h"
#include "serial/com.h"
#include "support/program_fixture.h"

namespace {

using testing_support::crlf;

class Noise : public testing_support::OpenPort {
protected:
    Noise() : OpenPort(1) {}

    // Runs the screen; presses `stop` once `count` bytes went out.
    void run(const std::string& keys, std::size_t count, char stop = 'x')
    {
        world->keys(keys);
        world->keyboard.press_when([this, count] { return line->sent().size() >= count; }, std::string(1, stop));
        scopetest::rand_NOISE();
    }
};

std::vector<std::uint8_t> first(const std::vector<std::uint8_t>& v, std::size_t n)
{
    return {v.begin(), v.begin() + static_cast<long>(std::min(n, v.size()))};
}

TEST_F(Noise, ModeOneSendsTheGeneratorsBytesBackToBackUntilAKey)
{
    run("1", 5, '5');
    EXPECT_EQ(first(line->sent(), 5), (std::vector<std::uint8_t>{91, 130, 17, 70, 181}));
    EXPECT_NE(world->screen().find(crlf("\nSending Random noise - delay = 0 (anykey to stop)")), std::string::npos);
    EXPECT_EQ(scopetest::getch(), '5') << "the stop key is the menu's next choice";
}

TEST_F(Noise, ModeTwoPausesARandomTimeBeforeEachByte)
{
    pc::Nanoseconds start = world->now();
    run("2", 2);
    std::vector<pc::Nanoseconds> times = line->sent_times();
    EXPECT_EQ(first(line->sent(), 2), (std::vector<std::uint8_t>{130, 70}));
    ASSERT_GE(times.size(), 2u);
    // Each byte leaves one character time after the pause that comes before it.
    pc::Nanoseconds char_time = pc::char_time_ns(3, 1);
    EXPECT_EQ(times[0] - start, 46 * pc::kMillisecond + char_time) << "46 ms before the first byte";
    EXPECT_EQ(times[1] - times[0], 82 * pc::kMillisecond) << "82 ms before the second";
}

struct PauseRow {
    const char* name;
    const char* entry;
    const char* announced;
};

class NoisePause : public Noise, public ::testing::WithParamInterface<PauseRow> {};

TEST_P(NoisePause, ModeThreeTakesThePauseFromTheKeyboard)
{
    run(std::string("3") + GetParam().entry, 5);
    std::string screen = world->screen();
    EXPECT_NE(screen.find(crlf("\nDelay (ms)  ? ")), std::string::npos);
    EXPECT_NE(
        screen.find(std::string("Sending Random noise - delay = ") + GetParam().announced + "ms (anykey to stop)"),
        std::string::npos);
    EXPECT_EQ(first(line->sent(), 5), (std::vector<std::uint8_t>{91, 130, 17, 70, 181}))
        << "a pause draws no random number";
}

INSTANTIATE_TEST_SUITE_P(Noise, NoisePause,
                         ::testing::Values(PauseRow{"zero", "0\r", "0"}, PauseRow{"two_ms", "2\r", "2"},
                                           PauseRow{"no_number", "abc\r", "0"}, PauseRow{"end_of_input", "\x1a", "0"}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

TEST_F(Noise, AKeyAlreadyWaitingSendsNothingAndOtherChoicesReturnAtOnce)
{
    for (std::string keys : {std::string("1x"), std::string("2x"), std::string("4"), std::string("z")}) {
        SCOPED_TRACE(keys);
        world->keys(keys);
        scopetest::rand_NOISE();
        if (keys.size() == 2) {
            EXPECT_EQ(scopetest::getch(), 'x');
        }
    }
    EXPECT_TRUE(line->sent().empty());
}

TEST_F(Noise, TheRingIsEmptiedAtTheEnd)
{
    arrive({1, 2, 3});
    run("1", 50);
    char c;
    EXPECT_EQ(scopetest::readchr(&c), -1);
}

} // namespace
