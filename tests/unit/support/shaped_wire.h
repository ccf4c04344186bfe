#pragma once
// A wire whose far end sends back every byte at the time it left the UART,
// for tests of what the program makes of an answer: the test changes a
// byte, delays it, or holds it back for good (kNever) on its way back.
// Bytes come back in the order they were sent: a delayed byte holds back
// the ones after it.
#include <cstddef>
#include <span>

#include "pc/line/sim.h"

namespace testing_support {

class ShapedWire : public pc::line::SimulatedLine {
public:
    std::size_t send(std::span<const pc::TimedByte> bytes) override
    {
        for (pc::TimedByte b : bytes) {
            b = shape(b, m_sent++);
            if (b.at != pc::kNever) arrivals().append(b.byte, b.at);
        }
        return bytes.size();
    }
    // Every byte it was sent.
    std::size_t sent() const { return m_sent; }

protected:
    // Byte number `index` of the run (from 0) on its way back.
    virtual pc::TimedByte shape(pc::TimedByte byte, std::size_t index) = 0;

private:
    std::size_t m_sent = 0;
};

} // namespace testing_support
