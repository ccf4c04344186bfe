// Terminal bytes to PC key codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/keys.h"

namespace {

struct KeyRow {
    const char* name;
    std::string bytes;
    std::vector<std::uint8_t> keys;
};

std::vector<std::uint8_t> decode(const std::string& bytes, bool timeout_at_end = true)
{
    pc::KeyDecoder decoder;
    std::vector<std::uint8_t> keys;
    for (char c : bytes) decoder.feed(static_cast<std::uint8_t>(c), keys);
    if (timeout_at_end) decoder.timeout(keys);
    return keys;
}

class KeyTable : public ::testing::TestWithParam<KeyRow> {};

TEST_P(KeyTable, DecodesToPcKeyCodes)
{
    EXPECT_EQ(decode(GetParam().bytes), GetParam().keys) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyTable,
    ::testing::Values(
        KeyRow{"plain", "1q", {'1', 'q'}}, KeyRow{"enter_cr", "\r", {13}},
        KeyRow{"enter_lf_from_a_pipe", "a\n", {'a', 13}}, KeyRow{"enter_crlf_counts_once", "\r\n\r\n", {13, 13}},
        KeyRow{"backspace_del_and_bs", "\x7f\b", {8, 8}}, KeyRow{"ctrl_z_and_ctrl_d", "\x1a\x04", {26, 4}},
        KeyRow{"lone_escape", "\x1b", {27}}, KeyRow{"escape_then_key", "\x1bq", {27, 'q'}},
        KeyRow{"two_escapes", "\x1b\x1b", {27, 27}},
        KeyRow{"csi_cursor", "\x1b[A\x1b[B\x1b[C\x1b[D", {0, 0x48, 0, 0x50, 0, 0x4D, 0, 0x4B}},
        KeyRow{"ss3_cursor", "\x1bOA\x1bOD", {0, 0x48, 0, 0x4B}},
        KeyRow{"home_every_form", "\x1b[H\x1bOH\x1b[1~\x1b[7~", {0, 0x47, 0, 0x47, 0, 0x47, 0, 0x47}},
        KeyRow{"end_every_form", "\x1b[F\x1bOF\x1b[4~\x1b[8~", {0, 0x4F, 0, 0x4F, 0, 0x4F, 0, 0x4F}},
        KeyRow{"pgup_pgdn_ins_del", "\x1b[5~\x1b[6~\x1b[2~\x1b[3~", {0, 0x49, 0, 0x51, 0, 0x52, 0, 0x53}},
        KeyRow{"f1_every_form", "\x1bOP\x1b[11~\x1b[[A", {0, 0x3B, 0, 0x3B, 0, 0x3B}},
        KeyRow{"f5_f6_f10_f11_f12",
               "\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~",
               {0, 0x3F, 0, 0x40, 0, 0x44, 0, 0x85, 0, 0x86}},
        KeyRow{"linux_console_f5", "\x1b[[E", {0, 0x3F}},
        KeyRow{"modifiers_taken_as_plain_key", "\x1b[1;5A\x1b[6;2~\x1b[1;2P", {0, 0x48, 0, 0x51, 0, 0x3B}},
        KeyRow{"unknown_csi_dropped_whole", "\x1b[99~x\x1b[?1;2cy", {'x', 'y'}},
        KeyRow{"mouse_report_dropped", "\x1b[<0;10;5Mz", {'z'}},
        KeyRow{"overlong_sequence_dropped", "\x1b[1;2;3;4;5;6;7;8;9;10;11~k", {'k'}},
        KeyRow{"cut_short_sequence_dropped", "\x1b[1", {}}, KeyRow{"broken_by_control_byte", "\x1b[\rq", {13, 'q'}},
        KeyRow{"high_bytes_pass", "\xe9\xff", {0xE9, 0xFF}},
        // A NUL typed (Ctrl-@) is a key without a character code, so a 0 is always followed by a scan code.
        KeyRow{"ctrl_at_is_0_then_3", std::string("\0q", 2), {0, 0x03, 'q'}}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(Keys, EscapeWaitsForItsSequenceUntilTimeout)
{
    pc::KeyDecoder decoder;
    std::vector<std::uint8_t> keys;
    decoder.feed(0x1B, keys);
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(decoder.pending());
    decoder.feed('[', keys);
    decoder.feed('6', keys);
    decoder.feed('~', keys);
    EXPECT_EQ(keys, (std::vector<std::uint8_t>{0, 0x51})) << "PgDn split across reads";
    EXPECT_FALSE(decoder.pending());
}

} // namespace
