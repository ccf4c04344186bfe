#pragma once
// The blocks of a pcapng capture file, as Wireshark and tshark read it:
// the section header, an interface description a line (its name and speed,
// times in nanoseconds, Modbus RTU frames as their link type), and an
// enhanced packet a frame, marked inbound or outbound, with the frame's
// time since the epoch. Every number in the host's byte order, which the
// section header's magic tells the reader.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace bus {

// The user-reserved link type 0 (DLT_USER0): Wireshark decodes it as
// Modbus RTU with one setting (the README gives it).
inline constexpr std::uint16_t kLinkTypeUser0 = 147;

std::string section_header();
std::string interface_description(std::uint16_t link_type, std::string_view name, std::uint64_t speed_bps);

struct PacketMarks {
    bool inbound = true;   // received on the interface; else sent
    bool too_long = false; // a piece of a frame longer than its protocol allows
};
std::string enhanced_packet(std::uint32_t interface, std::uint64_t time_ns, std::span<const std::uint8_t> data,
                            PacketMarks marks);

} // namespace bus
