// What the PC screen shows for each byte.
#include <gtest/gtest.h>

#include <string>

#include "pc/glyphs.h"

namespace {

std::string render(const std::string& pc_bytes)
{
    std::string out;
    pc::render_pc_text(pc_bytes, out);
    return out;
}

struct GlyphRow {
    const char* name;
    std::string pc_bytes;
    std::string terminal;
};

class GlyphTable : public ::testing::TestWithParam<GlyphRow> {};

TEST_P(GlyphTable, RendersAsThePcConsole)
{
    EXPECT_EQ(render(GetParam().pc_bytes), GetParam().terminal) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Glyphs, GlyphTable,
    ::testing::Values(GlyphRow{"ascii", "Hit 1", "Hit 1"}, GlyphRow{"line_feed_is_cr_lf", "a\nb", "a\r\nb"},
                      GlyphRow{"console_controls_act", "\a\b\t\r", "\a\b\t\r"},
                      GlyphRow{"escape_is_an_arrow", "\x1b[2J", "\xe2\x86\x90[2J"},
                      GlyphRow{"csi_8bit_is_a_glyph", "\x9b", "\xc2\xa2"},
                      GlyphRow{"nul_is_blank", std::string("\0", 1), " "},
                      GlyphRow{"other_controls_are_glyphs", "\x01\x0b\x0c\x1a\x7f",
                               "\xe2\x98\xba\xe2\x99\x82\xe2\x99\x80\xe2\x86\x92\xe2\x8c\x82"},
                      GlyphRow{"box_drawing", "\xc9\xcd\xbb", "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97"},
                      GlyphRow{"accents_and_blank_ff", "\x82\xff", "\xc3\xa9\xc2\xa0"}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(Glyphs, NoByteEverReachesTheTerminalAsAControlOtherThanTheFiveActed)
{
    for (int b = 0; b < 256; ++b) {
        std::string out = render(std::string(1, static_cast<char>(b)));
        for (char c : out) {
            auto u = static_cast<unsigned char>(c);
            bool control = u < 0x20 || u == 0x7F;
            bool acted = c == '\a' || c == '\b' || c == '\t' || c == '\r' || c == '\n';
            EXPECT_FALSE(control && !acted) << "byte " << b << " writes control " << int(u);
        }
        if (b >= 0x80) {
            EXPECT_GE(static_cast<unsigned char>(out[0]), 0xC2) << "byte " << b << " is UTF-8";
        }
    }
}

} // namespace
