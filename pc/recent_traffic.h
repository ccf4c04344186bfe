#pragma once
// The last while of the line's bytes with their times: each byte received
// when it reached the UART, each byte sent when it left the shift register
// (both when the byte was whole on the wire). A view of the RX terminal
// asks it when the byte the program just took from its ring came, and what
// was on the line before it.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "pc/clock.h"

namespace pc {

// A received byte's place on the line.
struct PlacedByte {
    static constexpr Nanoseconds kNone = -kNever / 2; // no such byte kept

    Nanoseconds at = 0;                  // when it reached the UART
    Nanoseconds received_before = kNone; // when the byte received before it did
    Nanoseconds sent_before = kNone;     // when the last byte sent before it began left the UART
};

class RecentTraffic {
public:
    // More than the program's ring holds, so that any byte still in it is here.
    static constexpr std::size_t kKept = 1024;

    void received(std::uint8_t byte, Nanoseconds at);
    void sent(Nanoseconds at);

    // The byte the program just took from its ring, with `waiting` bytes
    // behind it there: the newest received but `waiting`, unless the ring
    // dropped bytes meanwhile (then the first after the byte placed last
    // that has its value); nullopt when none fits. A byte began a character
    // time before it reached the UART.
    std::optional<PlacedByte> place(std::uint8_t byte, std::size_t waiting, Nanoseconds char_time);
    // When the last byte sent left the UART; PlacedByte::kNone for none.
    Nanoseconds last_sent() const { return m_sent.empty() ? PlacedByte::kNone : m_sent.back(); }

private:
    struct Received {
        std::uint8_t byte;
        Nanoseconds at;
    };
    std::optional<PlacedByte> placed(std::size_t index, Nanoseconds char_time);

    std::deque<Received> m_received;
    std::uint64_t m_first = 0;  // the number of the oldest byte kept in m_received
    std::uint64_t m_placed = 0; // one past the number of the byte placed last
    std::deque<Nanoseconds> m_sent;
};

} // namespace pc
