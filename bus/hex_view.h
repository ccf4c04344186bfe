#pragma once
// The RX terminal's hex view: each byte as two hex digits, 16 a line,
// each line after its timestamp where it is asked for (bus/stamps.h):
//     01 03 04 00 01 00 02 2A 32
#include "bus/stamps.h"
#include "pc/rx_display.h"

namespace bus {

class HexView final : public pc::RxDisplay {
public:
    static constexpr std::size_t kBytesPerLine = 16;

    explicit HexView(Stamper stamper = {Stamp::none, 0, 0}) : m_stamper(stamper) {}

    bool wants_places() const override { return m_stamper.stamps(); }
    std::string show(std::uint8_t byte, const std::optional<pc::PlacedByte>& placed,
                     pc::Nanoseconds char_time) override;
    std::string idle(pc::Nanoseconds, pc::Nanoseconds) override { return {}; }
    pc::Nanoseconds next_due(pc::Nanoseconds) const override { return pc::kNever; }
    // The next RX terminal begins its own line of 16.
    std::string end() override;

private:
    Stamper m_stamper;
    std::size_t m_column = 0; // bytes on the screen line so far
};

} // namespace bus
