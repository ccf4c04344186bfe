#pragma once
// How the RX terminal shows the bytes it takes when the run asks for more
// than the PC's own characters (a view of the line above the PC: bus/).
// The machine hands each byte the program shows to the display, with its
// place on the line where the display asks for places (the machine then
// keeps the recent traffic), and prints the text it gives. A display that
// groups bytes into frames ends a frame with its silence, and may tell of
// an answer that does not come: the machine asks at next_due() and prints
// what idle() gives, and a key that ends the RX terminal ends the frame as
// far as it came (end()). `last_sent` is when the last byte sent left the
// UART, PlacedByte::kNone for none (or where the display asks for no places).
#include <cstdint>
#include <optional>
#include <string>

#include "pc/clock.h"
#include "pc/recent_traffic.h"

namespace pc {

class RxDisplay {
public:
    virtual ~RxDisplay() = default;

    // Whether show() wants each byte's place on the line.
    virtual bool wants_places() const = 0;
    // The PC text that shows `byte`; `placed`: where it stood on the line,
    // if that is known.
    virtual std::string show(std::uint8_t byte, const std::optional<PlacedByte>& placed, Nanoseconds char_time) = 0;
    // What the silence says once no byte still to come can be earlier than
    // `settled`; empty for nothing.
    virtual std::string idle(Nanoseconds settled, Nanoseconds last_sent) = 0;
    // When idle() may have something to say; kNever for nothing.
    virtual Nanoseconds next_due(Nanoseconds last_sent) const = 0;
    // The RX terminal ends.
    virtual std::string end() = 0;
};

} // namespace pc
