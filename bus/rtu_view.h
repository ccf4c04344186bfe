#pragma once
// The RX terminal's Modbus RTU view: the bytes grouped into frames at the
// silent interval (bus/rtu.h), a frame a line: the silence before it since
// the end of the line's last frame, received (RX) or sent (TX, so after a
// request it is the turnaround), its bytes in hex (16 a line), and whether
// its last two check its CRC-16:
//        12.406 ms after TX  01 03 04 00 01 00 02 2A 32  CRC ok
// each line after its timestamp where it is asked for (bus/stamps.h). A
// frame is known to have ended once the silence after it has lasted the
// interval. Where nothing has come since a request went out, the time since
// it is shown as it grows, on a line of its own that the answer replaces:
//                         no answer yet, 1.5 s after TX
// A frame is kept to the protocol's 256 bytes: a stream that never pauses
// is cut there into pieces, each shown as a frame too long, so that the
// view holds no more than a frame however long the stream.
#include <vector>

#include "bus/stamps.h"
#include "pc/rx_display.h"

namespace bus {

class RtuView final : public pc::RxDisplay {
public:
    static constexpr std::size_t kBytesPerLine = 16;

    explicit RtuView(Stamper stamper = {Stamp::none, 0, 0}) : m_stamper(stamper) {}

    bool wants_places() const override { return true; }
    std::string show(std::uint8_t byte, const std::optional<pc::PlacedByte>& placed,
                     pc::Nanoseconds char_time) override;
    std::string idle(pc::Nanoseconds settled, pc::Nanoseconds last_sent) override;
    pc::Nanoseconds next_due(pc::Nanoseconds last_sent) const override;

    // How long an answer may take before its absence is shown, and how
    // often the time shown grows.
    static constexpr pc::Nanoseconds kNoAnswerAfter = 500 * pc::kMillisecond;
    static constexpr pc::Nanoseconds kNoAnswerEvery = 500 * pc::kMillisecond;
    // The frame under way ends as far as it came.
    std::string end() override;

private:
    std::string begin_frame(const std::optional<pc::PlacedByte>& placed, pc::Nanoseconds char_time);
    std::string end_frame();
    std::string cut_frame();

    Stamper m_stamper;
    std::size_t m_stamp_width = 0;             // the frame's stamp's, so that its bytes wrap under their first
    std::size_t m_column = 0;                  // bytes on the screen line so far
    std::vector<std::uint8_t> m_frame;         // the frame under way, kMostBytes at most
    bool m_continued = false;                  // it goes on from a frame cut at kMostBytes
    pc::Nanoseconds m_frame_ends = pc::kNever; // when its silence will have lasted the interval
    std::optional<pc::Nanoseconds> m_last_at;  // when its last byte reached the UART, if known
    pc::Nanoseconds m_last_received = pc::PlacedByte::kNone; // any byte's, in a frame or not
    pc::Nanoseconds m_shown_waiting = 0;                     // the wait shown so far; 0 for none
};

} // namespace bus
