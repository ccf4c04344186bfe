#include "frames/crc16.h"

namespace scopetest {

std::uint16_t CRC16(const unsigned char* message, std::uint16_t message_length)
{
    std::uint16_t CRC = 0xFFFF;
    for (std::uint16_t i = 0; i < message_length; i++) {
        CRC ^= message[i];
        for (int bit = 0; bit < 8; bit++) {
            if (CRC & 1) CRC = static_cast<std::uint16_t>((CRC >> 1) ^ 0xA001);
            else CRC = static_cast<std::uint16_t>(CRC >> 1);
        }
    }
    return static_cast<std::uint16_t>((CRC << 8) | (CRC >> 8));
}

} // namespace scopetest
