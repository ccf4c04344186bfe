// Which of a line's protocol bytes take wire time, as a table: each row a
// run of reads of protocol bytes and what each is charged. The counts are
// written out, not taken from the allowance's constants, so that a change
// of its size or of its refill fails a row.
#include <gtest/gtest.h>

#include <vector>

#include "pc/protocol_allowance.h"

namespace {

using pc::Nanoseconds;

constexpr Nanoseconds kC = 86'805; // a character at 115200 bps, 8N1
constexpr Nanoseconds kT = 10 * pc::kSecond;

struct Charge {
    Nanoseconds chars; // when, in characters after kT
    std::size_t count;
    std::size_t charged;
};

struct AllowanceRow {
    const char* name;
    std::vector<Charge> reads;
};

class Allowance : public ::testing::TestWithParam<AllowanceRow> {};

TEST_P(Allowance, ChargesWhatIsPastIt)
{
    pc::ProtocolAllowance allowance;
    for (const Charge& read : GetParam().reads) {
        EXPECT_EQ(allowance.charge(read.count, kT + read.chars * kC, kC), read.charged)
            << read.count << " at " << read.chars << " characters";
    }
}

INSTANTIATE_TEST_SUITE_P(
    ProtocolAllowance, Allowance,
    ::testing::Values(AllowanceRow{"a_negotiation_of_256_is_free", {{0, 256, 0}}},
                      AllowanceRow{"each_byte_past_256_is_charged", {{0, 257, 1}, {0, 10, 10}}},
                      AllowanceRow{"a_byte_comes_back_every_16_characters",
                                   {{0, 256, 0}, {15, 1, 1}, {16, 1, 0}, {16, 1, 1}, {16 + 20 * 16, 21, 1}}},
                      AllowanceRow{"a_long_quiet_gives_back_the_whole_and_no_more", {{0, 300, 44}, {100'000, 257, 1}}}),
    [](const ::testing::TestParamInfo<AllowanceRow>& row) { return row.param.name; });

} // namespace
