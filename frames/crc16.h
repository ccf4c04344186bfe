#pragma once
// CRC-16/MODBUS (polynomial 0x8005 reflected as 0xA001, initial 0xFFFF, no
// final XOR), returned with its two bytes exchanged: the result's high byte
// is the first check byte on the line.
#include <cstdint>

namespace scopetest {

std::uint16_t CRC16(const unsigned char* message, std::uint16_t message_length);

} // namespace scopetest
