#pragma once
// A line that comes back by itself once it has gone: a tty whose device is
// unplugged and plugged in again, a server that goes down and comes up.
//
// It wraps the line as it was opened. When that line's peer goes (the
// line has gone silent), the line is closed (its lock goes with it), the
// operator is told it is gone, and its way back looks for it: a tty's
// folder watched for the device to reappear, a server dialled again after
// a growing pause. Once it is there again it is opened as at the start
// (locked again), the UART's last settings and modem lines are applied
// again, the operator is told it is back, and bytes flow again with no key
// pressed. Meanwhile what the UART sends is dropped and nothing arrives,
// as on a cable pulled out. The line's own notices (a refused setting) are
// passed on with the line's name before them. Its errors are counted over
// every time it was there (a device plugged in again counts from its open).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pc/line/line.h"

namespace pc::line {

// How a line that has gone is found again. It is asked on every pass of
// the serial link while the line is gone, so each call is cheap when
// nothing has changed.
class WayBack {
public:
    virtual ~WayBack() = default;
    // The line went at `now`: begin looking for it.
    virtual void begin(Nanoseconds now) = 0;
    // The line, opened again, once it is there; nullptr until then.
    virtual std::unique_ptr<Line> look(Nanoseconds now) = 0;
    // What to wait on meanwhile: a descriptor (-1 for none), whether for
    // output room, and a time to look again by (kNever for none).
    virtual int descriptor() const = 0;
    virtual bool wants_writable() const { return false; }
    virtual Nanoseconds next_due() const { return kNever; }
    // What the operator should hear of the search since the last call (the
    // device there but busy), each a sentence that names the line.
    virtual std::vector<std::string> take_news() = 0;
};

class ReturningLine final : public Line {
public:
    // `name` is how the operator knows the line, for the notices.
    ReturningLine(std::unique_ptr<Line> line, std::unique_ptr<WayBack> way_back, std::string name);

    // The kind of the line as it was opened, also while it is gone.
    Arrival arrival() const override { return m_arrival; }
    std::size_t send(std::span<const TimedByte> bytes) override;
    Reading receive(Nanoseconds now, std::size_t most, std::vector<TimedByte>& into) override;
    // While the line is gone: its way back's.
    LineWaits waits() const override;
    // Runs the line's own work, or looks for it while it is gone.
    void run(Nanoseconds now) override;
    // Kept for the line's return.
    void apply(const LineSettings& settings) override;
    std::vector<LineNotice> take_notices() override;
    // Those of the times it was there before, and of the line now.
    std::optional<LineErrors> count_errors() override;
    // Never: the wrapper brings the line back.
    bool gone() const override { return false; }
    // The line's, while it is there.
    std::string absent_far_end() const override;
    std::optional<LineFormat> far_end_format() const override
    {
        return m_line ? m_line->far_end_format() : std::nullopt;
    }

    bool present() const { return m_line != nullptr; }

private:
    // After each call on the line: if it has gone, close it and begin looking.
    void check_gone();
    // The line's own notices, named as the operator knows the line.
    void take_line_notices();

    std::unique_ptr<Line> m_line; // nullptr while gone
    Arrival m_arrival;
    std::unique_ptr<WayBack> m_way_back;
    std::string m_name;
    Nanoseconds m_now = 0; // the latest time a call brought
    std::optional<LineSettings> m_settings;
    std::optional<LineErrors> m_errors_before; // of the lines that went; nullopt while none counted
    std::vector<LineNotice> m_notices;
};

} // namespace pc::line
