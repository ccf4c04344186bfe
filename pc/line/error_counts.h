#pragma once
// The errors a serial device counts on what it receives, as its driver
// keeps them (TIOCGICOUNT: real UARTs and most USB adapters; a
// pseudo-terminal has none and says so, EINVAL or ENOTTY). The counters are
// the device's totals since its driver took it, so a line keeps those it
// found when it opened and counts from there.
//
// Reading them is one ioctl, but not one to make for every byte: a line
// reads them at cheap moments, at each change of settings (before it, so
// that what was counted belongs to the settings it came under), when its
// owner asks, and while bytes come at most once a second, the last time a
// second after the last byte. Each kind is told to the operator once, the
// first time one is counted, with a question the line's settings answer:
//
//     framing errors: is the far end at 9600 bps?
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/line/line.h"
#include "pc/line_format.h"

namespace pc::line {

// The device's totals now, as its driver counts them (each wraps at 2^32);
// nullopt when it keeps none or cannot be asked.
using ReadErrorTotals = std::function<std::optional<LineErrors>()>;

// TIOCGICOUNT on a tty descriptor.
std::optional<LineErrors> read_icount(int fd);

// The counts for the log: "errors the device counted: framing 3, parity 0,
// overrun 0, break 0".
std::string errors_text(const LineErrors& errors);

// What the operator hears the first time the device counts an error of a
// kind, under the line's format (a speed of 0: none known yet).
std::string framing_notice(const LineFormat& format);
std::string parity_notice(const LineFormat& format);
std::string overrun_notice(const LineFormat& format);
std::string breaks_notice(const LineFormat& format);

class ErrorCounts {
public:
    static constexpr Nanoseconds kReadEvery = kSecond;

    // A device that keeps none.
    ErrorCounts() = default;
    // Reads the totals the line starts from, at `now`; a device that gives
    // none keeps none, and is not asked again.
    ErrorCounts(ReadErrorTotals read_totals, Nanoseconds now);

    // Reads the totals at `now` and returns the errors since the start;
    // nullopt when the device keeps none. A read that fails (the device
    // gone) leaves the counts as they were. Each kind counted for the first
    // time is told in `notices`, under `format`.
    std::optional<LineErrors> read(Nanoseconds now, const LineFormat& format, std::vector<LineNotice>& notices);
    // Bytes came.
    void received() { m_received_since = true; }
    // When the next read is due: a second after the last one, once bytes
    // have come since; kNever when none have, or the device keeps none.
    Nanoseconds due() const;

private:
    ReadErrorTotals m_read_totals;
    bool m_kept = false;  // the device gave its totals at the start
    LineErrors m_last;    // the totals at the last read
    LineErrors m_counted; // since the start
    Nanoseconds m_read_at = 0;
    bool m_received_since = false;
};

} // namespace pc::line
