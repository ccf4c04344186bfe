#include "pc/port_bus.h"

#include <algorithm>

namespace pc {

PortBus::Mapping PortBus::map(std::uint16_t base, std::uint16_t count, PortDevice& device)
{
    m_ranges.push_back({base, count, &device});
    return Mapping(*this, base);
}

void PortBus::unmap(std::uint16_t base)
{
    std::erase_if(m_ranges, [base](const Range& r) { return r.base == base; });
}

const PortBus::Range* PortBus::find(std::uint16_t port) const
{
    for (const Range& r : m_ranges) {
        if (port >= r.base && port - r.base < r.count) return &r;
    }
    return nullptr;
}

std::uint8_t PortBus::read(std::uint16_t port, Nanoseconds now)
{
    const Range* r = find(port);
    std::uint8_t value = r ? r->device->read(static_cast<std::uint16_t>(port - r->base), now) : 0xFF;
    if (m_trace) m_trace(port, value, PortDirection::In);
    return value;
}

void PortBus::write(std::uint16_t port, std::uint8_t value, Nanoseconds now)
{
    if (const Range* r = find(port)) r->device->write(static_cast<std::uint16_t>(port - r->base), value, now);
    if (m_trace) m_trace(port, value, PortDirection::Out);
}

} // namespace pc
