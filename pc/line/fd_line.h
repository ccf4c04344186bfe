#pragma once
// What every descriptor-backed line shares: reads when the machine asks,
// writes of whole runs of bytes, and going silent once the peer is gone
// (end of file, EIO, EPIPE, a reset) instead of failing the program.
#include "pc/fd.h"
#include "pc/line/line.h"

namespace pc::line {

class FdLine : public Line {
public:
    int descriptor() const override { return m_silent ? -1 : m_fd.get(); }
    void receive(Nanoseconds now, Nanoseconds char_time, std::size_t most, std::vector<TimedByte>& into) override;
    std::size_t send(std::span<const TimedByte> bytes) override;
    bool gone() const override { return m_silent; }

protected:
    explicit FdLine(Fd fd) : m_fd(std::move(fd)) {}
    int fd() const { return m_fd.get(); }
    void go_silent() { m_silent = true; }
    bool silent() const { return m_silent; }

private:
    Fd m_fd;
    bool m_silent = false;
};

// Appends bytes read at `now` to `into`, timed as having come in back to
// back, one per `char_time`, the last one now.
void append_read(std::span<const std::uint8_t> bytes, Nanoseconds now, Nanoseconds char_time,
                 std::vector<TimedByte>& into);

} // namespace pc::line
