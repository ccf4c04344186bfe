#include "pc/line/error_counts.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include "pc/line/refused_settings.h"

namespace pc::line {

std::optional<LineErrors> read_icount(int fd)
{
    serial_icounter_struct counts{};
    if (::ioctl(fd, TIOCGICOUNT, &counts) != 0) return std::nullopt;
    // The driver's counters are unsigned, handed over as int.
    auto total = [](int count) { return static_cast<std::uint64_t>(static_cast<std::uint32_t>(count)); };
    return LineErrors{total(counts.frame), total(counts.parity), total(counts.overrun), total(counts.brk)};
}

namespace {

std::string speed_text(const LineFormat& format)
{
    return std::to_string(format.speed_bps) + " bps";
}

// How many more the device counted since `before`, across a counter that wrapped.
std::uint64_t counted_since(std::uint64_t before, std::uint64_t now)
{
    return static_cast<std::uint32_t>(now - before);
}

} // namespace

std::string errors_text(const LineErrors& errors)
{
    return "errors the device counted: framing " + std::to_string(errors.framing) + ", parity " +
           std::to_string(errors.parity) + ", overrun " + std::to_string(errors.overrun) + ", break " +
           std::to_string(errors.breaks);
}

std::string framing_notice(const LineFormat& format)
{
    if (format.speed_bps == 0) return "framing errors: is the far end at the line's speed?";
    return "framing errors: is the far end at " + speed_text(format) + "?";
}

std::string parity_notice(const LineFormat& format)
{
    return std::string("parity errors: is the far end set to ") + parity_name(format.parity) + "?";
}

std::string overrun_notice(const LineFormat& format)
{
    if (format.speed_bps == 0) return "overrun errors: the device lost received bytes";
    return "overrun errors: the device lost received bytes; is " + speed_text(format) + " too fast for it?";
}

std::string breaks_notice(const LineFormat& format)
{
    if (format.speed_bps == 0) return "breaks received: is the far end connected and powered?";
    return "breaks received: is the far end connected, powered and at " + speed_text(format) + "?";
}

ErrorCounts::ErrorCounts(ReadErrorTotals read_totals, Nanoseconds now)
    : m_read_totals(std::move(read_totals)), m_read_at(now)
{
    std::optional<LineErrors> start = m_read_totals();
    m_kept = start.has_value();
    if (start) m_last = *start;
}

std::optional<LineErrors> ErrorCounts::read(Nanoseconds now, const LineFormat& format, std::vector<LineNotice>& notices)
{
    if (!m_kept) return std::nullopt;
    m_read_at = now;
    m_received_since = false;
    std::optional<LineErrors> totals = m_read_totals();
    if (!totals) return m_counted;
    const LineErrors before = m_counted;
    m_counted += {counted_since(m_last.framing, totals->framing), counted_since(m_last.parity, totals->parity),
                  counted_since(m_last.overrun, totals->overrun), counted_since(m_last.breaks, totals->breaks)};
    m_last = *totals;
    auto tell = [&](std::uint64_t was, std::uint64_t is, std::string text) {
        if (was == 0 && is > 0) notices.push_back({LineNotice::Kind::Errors, std::move(text)});
    };
    tell(before.framing, m_counted.framing, framing_notice(format));
    tell(before.parity, m_counted.parity, parity_notice(format));
    tell(before.overrun, m_counted.overrun, overrun_notice(format));
    tell(before.breaks, m_counted.breaks, breaks_notice(format));
    return m_counted;
}

Nanoseconds ErrorCounts::due() const
{
    return m_kept && m_received_since ? m_read_at + kReadEvery : kNever;
}

} // namespace pc::line
