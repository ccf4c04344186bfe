// CRC-16/MODBUS with its bytes exchanged, on the published check value and frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frames/crc16.h"

namespace {

struct CrcRow {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint16_t modbus; // the published CRC-16/MODBUS value
};

class CrcTable : public ::testing::TestWithParam<CrcRow> {};

TEST_P(CrcTable, ReturnsTheModbusValueWithItsBytesExchanged)
{
    const CrcRow& row = GetParam();
    std::uint16_t got = scopetest::CRC16(row.bytes.data(), static_cast<std::uint16_t>(row.bytes.size()));
    std::uint16_t exchanged = static_cast<std::uint16_t>((row.modbus << 8) | (row.modbus >> 8));
    EXPECT_EQ(got, exchanged) << row.name;
    EXPECT_EQ(got >> 8, row.modbus & 0xFF) << "the first check byte on the line is the CRC's low byte";
}

std::vector<std::uint8_t> ascii(const std::string& s)
{
    return {s.begin(), s.end()};
}

INSTANTIATE_TEST_SUITE_P(Crc16, CrcTable,
                         ::testing::Values(CrcRow{"check_123456789", ascii("123456789"), 0x4B37},
                                           CrcRow{"read_holding_0_10", {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}, 0xCDC5},
                                           CrcRow{"empty_block", {}, 0xFFFF},
                                           CrcRow{"read_holding_0_1", {0x01, 0x03, 0x00, 0x00, 0x00, 0x01}, 0x0A84},
                                           CrcRow{"write_register", {0x11, 0x06, 0x00, 0x01, 0x00, 0x03}, 0x9B9A},
                                           CrcRow{"high_bytes_enter_unsigned", {0xFF, 0x80, 0xFE}, 0xB0A1}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(Crc16, AFrameFollowedByItsCheckBytesVerifies)
{
    std::vector<std::uint8_t> frame(512);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7 + 3);
    std::uint16_t crc = scopetest::CRC16(frame.data(), 512);
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    EXPECT_EQ(scopetest::CRC16(frame.data(), 514), 0) << "a whole frame's CRC register ends at zero";
    frame[100] ^= 0x01;
    EXPECT_NE(scopetest::CRC16(frame.data(), 512), crc) << "one flipped bit changes the check";
}

} // namespace
