/*
 * Builds pcapng blocks as byte strings: each public function fills a body with fixed fields, then
 * options, and block() wraps it in its type and lengths. A reader finds a packet's interface by
 * counting the descriptions before it in the section, so the section header must be written first
 * and an interface before its packets.
 */
#include "bus/pcapng.h"

#include <cstring>

namespace bus {

namespace {

constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A, kInterfaceDescription = 1, kEnhancedPacket = 6;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr std::uint16_t kOptionEnd = 0, kIfName = 2, kIfSpeed = 8, kIfTsResol = 9, kEpbFlags = 2;
constexpr std::uint8_t kNanoseconds = 9; // if_tsresol: 10^-9 s
constexpr std::uint32_t kInbound = 0x1, kOutbound = 0x2, kPacketTooLong = 1u << 25;

template <class T> void put(std::string& out, T value)
{
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.append(bytes, sizeof value);
}

void pad(std::string& out)
{
    // The outer remainder turns 4 into 0: a size of 5 gains three zero bytes, a size of 8 none.
    out.append((4 - out.size() % 4) % 4, '\0');
}

void option(std::string& out, std::uint16_t code, std::string_view value)
{
    put(out, code);
    // The length leaves out the padding: a 5-byte name is told as 5 and takes 8 bytes.
    put(out, static_cast<std::uint16_t>(value.size()));
    out.append(value);
    pad(out);
}

template <class T> void option_of(std::string& out, std::uint16_t code, T value)
{
    option(out, code, std::string_view(reinterpret_cast<const char*>(&value), sizeof value));
}

// A block: its type, its total length around its body.
std::string block(std::uint32_t type, std::string body)
{
    pad(body);
    std::string out;
    // The type and both lengths make the 12: a section header's body of 20 bytes gives 32.
    const auto length = static_cast<std::uint32_t>(body.size() + 12);
    put(out, type);
    put(out, length);
    out += body;
    put(out, length);
    return out;
}

} // namespace

std::string section_header()
{
    std::string body;
    put(body, kByteOrderMagic);
    put(body, std::uint16_t{1}); // version 1.0
    put(body, std::uint16_t{0});
    put(body, std::int64_t{-1}); // the section's length, not known
    option(body, kOptionEnd, {});
    return block(kSectionHeader, body);
}

std::string interface_description(std::uint16_t link_type, std::string_view name, std::uint64_t speed_bps)
{
    std::string body;
    put(body, link_type);
    put(body, std::uint16_t{0});
    put(body, std::uint32_t{0}); // no snap length
    option(body, kIfName, name);
    option_of(body, kIfSpeed, speed_bps);
    option_of(body, kIfTsResol, kNanoseconds);
    option(body, kOptionEnd, {});
    return block(kInterfaceDescription, body);
}

std::string enhanced_packet(std::uint32_t interface, std::uint64_t time_ns, std::span<const std::uint8_t> data,
                            PacketMarks marks)
{
    std::string body;
    put(body, interface);
    // The high half goes first whatever the host's byte order; only the bytes within each half
    // follow that.
    put(body, static_cast<std::uint32_t>(time_ns >> 32));
    put(body, static_cast<std::uint32_t>(time_ns & 0xFFFFFFFF));
    put(body, static_cast<std::uint32_t>(data.size()));
    put(body, static_cast<std::uint32_t>(data.size()));
    body.append(reinterpret_cast<const char*>(data.data()), data.size());
    pad(body);
    // An inbound piece of a stream too long gives 0x02000001.
    option_of(body, kEpbFlags, (marks.inbound ? kInbound : kOutbound) | (marks.too_long ? kPacketTooLong : 0u));
    option(body, kOptionEnd, {});
    return block(kEnhancedPacket, body);
}

} // namespace bus
