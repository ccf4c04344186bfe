#pragma once
// What every descriptor-backed line shares: reads when the machine asks,
// writes of whole runs of bytes, and going silent once the peer is gone
// (end of file, EIO, EPIPE, a reset) instead of failing the program. Its
// bytes come as a read hands them over (Arrival::AtOnce) unless the kind
// says otherwise; settings mean nothing to it unless the kind applies them,
// and it counts no errors unless the kind does.
#include "pc/fd.h"
#include "pc/line/line.h"

namespace pc::line {

class FdLine : public Line {
public:
    Arrival arrival() const override { return Arrival::AtOnce; }
    std::size_t send(std::span<const TimedByte> bytes) override;
    Reading receive(Nanoseconds now, std::size_t most, std::vector<TimedByte>& into) override;
    LineWaits waits() const override { return {.descriptor = m_silent ? -1 : m_fd.get()}; }
    void run(Nanoseconds) override {}
    void apply(const LineSettings&) override {}
    std::vector<LineNotice> take_notices() override { return {}; }
    std::optional<LineErrors> count_errors() override { return std::nullopt; }
    bool gone() const override { return m_silent; }
    std::string absent_far_end() const override { return {}; }
    std::optional<LineFormat> far_end_format() const override { return std::nullopt; }

protected:
    explicit FdLine(Fd fd) : m_fd(std::move(fd)) {}
    int fd() const { return m_fd.get(); }
    void go_silent() { m_silent = true; }
    bool silent() const { return m_silent; }

private:
    Fd m_fd;
    bool m_silent = false;
};

// Appends bytes read at `now` to `into`, each with that time.
void append_read(std::span<const std::uint8_t> bytes, Nanoseconds now, std::vector<TimedByte>& into);

} // namespace pc::line
