#pragma once
// How the RX terminal shows the bytes it takes, when the operator asks for
// other than characters (CP437, the screen's own):
//   hex  each byte as two hex digits, 16 a line:
//            01 03 04 00 01 00 02 2A 32
//   rtu  bytes grouped into frames at the Modbus RTU silent interval (3.5
//        character times, 1.75 ms above 19200 bps), a frame a line: the
//        silence before it since the end of the line's last frame, received
//        (RX) or sent (TX, so after a request it is the turnaround), its
//        bytes in hex, and whether its last two check its CRC-16:
//               12.406 ms after TX  01 03 04 00 01 00 02 2A 32  CRC ok
// A frame is known to have ended once the silence after it has lasted the
// interval: the machine asks at next_due() and prints what idle() gives.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/recent_traffic.h"

namespace pc {

enum class RxView { Characters, Hex, Rtu };

class ReceivedView {
public:
    static constexpr std::size_t kBytesPerLine = 16;

    explicit ReceivedView(RxView view) : m_view(view) {}
    RxView view() const { return m_view; }

    // The PC text that shows `byte`, taken by the RX terminal; `placed`:
    // where it stood on the line, if that is known.
    std::string show(std::uint8_t byte, const std::optional<PlacedByte>& placed, Nanoseconds char_time);
    // The end of the frame under way, once its silence has lasted: no byte
    // still to come can be earlier than `settled`. Empty before.
    std::string idle(Nanoseconds settled);
    // When idle() has something to say; kNever when no frame is under way.
    Nanoseconds next_due() const;
    // The RX terminal ends: the frame under way ends as far as it came.
    std::string end();

    // The RTU silent interval at a character time.
    static Nanoseconds silent_interval(Nanoseconds char_time);

private:
    std::string show_hex(std::uint8_t byte);
    std::string show_rtu(std::uint8_t byte, const std::optional<PlacedByte>& placed, Nanoseconds char_time);
    std::string begin_frame(const std::optional<PlacedByte>& placed, Nanoseconds char_time);
    std::string end_frame();

    RxView m_view;
    std::size_t m_column = 0;             // bytes on the screen line so far
    std::vector<std::uint8_t> m_frame;    // the frame under way
    Nanoseconds m_frame_ends = kNever;    // when its silence will have lasted the interval
    std::optional<Nanoseconds> m_last_at; // when its last byte reached the UART, if known
};

} // namespace pc
