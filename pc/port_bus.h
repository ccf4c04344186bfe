#pragma once
// The PC's I/O port space: a map from port ranges to devices. inportb and
// outportb only look the port up and dispatch, one byte wide, with the time
// of the access (a device whose state moves with time, such as the UART's
// transmitter, is brought up to it). Reading an unmapped port gives 0xFF and
// a write to one is dropped, as on an ISA bus with nothing answering; both
// still reach the trace hook.
#include <cstdint>
#include <functional>
#include <vector>

#include "pc/clock.h"

namespace pc {

class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual std::uint8_t read(std::uint16_t offset, Nanoseconds now) = 0;
    virtual void write(std::uint16_t offset, std::uint8_t value, Nanoseconds now) = 0;
};

enum class PortDirection { In, Out };

class PortBus {
public:
    using Trace = std::function<void(std::uint16_t port, std::uint8_t value, PortDirection)>;

    // Unmaps its range when destroyed.
    class Mapping {
    public:
        Mapping(PortBus& bus, std::uint16_t base) : m_bus(&bus), m_base(base) {}
        Mapping(const Mapping&) = delete;
        Mapping& operator=(const Mapping&) = delete;
        ~Mapping() { m_bus->unmap(m_base); }

    private:
        PortBus* m_bus;
        std::uint16_t m_base;
    };

    // Maps ports base .. base+count-1 to the device, which sees offsets 0 .. count-1.
    [[nodiscard]] Mapping map(std::uint16_t base, std::uint16_t count, PortDevice& device);

    std::uint8_t read(std::uint16_t port, Nanoseconds now);
    void write(std::uint16_t port, std::uint8_t value, Nanoseconds now);

    // One hook sees every access, mapped or not, after it happened.
    void set_trace(Trace trace) { m_trace = std::move(trace); }

private:
    struct Range {
        std::uint16_t base;
        std::uint16_t count;
        PortDevice* device;
    };
    const Range* find(std::uint16_t port) const;
    void unmap(std::uint16_t base);

    std::vector<Range> m_ranges;
    Trace m_trace;
};

} // namespace pc
