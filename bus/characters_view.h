#pragma once
// The RX terminal's own view, the PC's characters (CP437), with each line
// stamped: a byte that begins a line (the first, and each after a line
// feed) comes after its line's timestamp (bus/stamps.h). Without stamps
// the machine shows the characters itself, and needs no view.
#include "bus/stamps.h"
#include "pc/rx_display.h"

namespace bus {

class CharactersView final : public pc::RxDisplay {
public:
    explicit CharactersView(Stamper stamper) : m_stamper(stamper) {}

    bool wants_places() const override { return true; }
    std::string show(std::uint8_t byte, const std::optional<pc::PlacedByte>& placed,
                     pc::Nanoseconds char_time) override;
    std::string idle(pc::Nanoseconds, pc::Nanoseconds) override { return {}; }
    pc::Nanoseconds next_due(pc::Nanoseconds) const override { return pc::kNever; }
    // The next RX terminal begins a line of its own.
    std::string end() override;

private:
    Stamper m_stamper;
    bool m_line_begins = true;
    pc::Nanoseconds m_last_at = 0; // when the last byte placed came
};

} // namespace bus
