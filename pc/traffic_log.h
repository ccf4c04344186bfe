#pragma once
// A plain-text record of every byte on the line, for a person to read and a
// script to parse. One line per burst:
//
//     12.345678 > 01 03 00 00 00 0A C5 CD
//     12.360112 < 01 03 14 00 01 00 02 ...
//
// the time of the burst's first byte in seconds since the run began
// (the machine's clock), '>' for bytes sent to the far end and '<' for bytes
// received from it, and the bytes in hex. A burst ends when its direction
// has been quiet for a character time, or at 32 bytes (its owner may group
// otherwise: a Modbus RTU frame a line); the two directions keep bursts of
// their own, so a wire's echo does not chop the sent bytes into
// single-byte lines. The quiet is the wire's: a burst ends once no byte
// still to come can be within it, not when the machine next looks. Lines starting with '#' are comments;
// what the line told (a setting refused, the line gone or back, the
// errors its device counted) is one, with its time:
//
//     # 14.002301 /dev/ttyUSB0 is gone; waiting for it to come back
//
// The second line says what the log is of (the owner's words: when it
// began, the line, its speed, the program), and each change of the line's
// speed or format is a comment with its time:
//
//     # 3.201764 speed 57600 bps 8N1 (was 9600 bps 8N1)
//
// The lines stand in the order of their times, whichever direction or
// notice they are: a line is written once nothing that comes later can be
// earlier (the serial link says how early the bytes it has not recorded
// yet can be). The text is written in blocks, and at least every 100 ms
// while bytes come.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/ending.h"
#include "pc/fd.h"
#include "pc/line_format.h"
#include "pc/traffic_sink.h"

namespace pc {

class TrafficLog final : public TrafficSink {
public:
    // How bytes are grouped into lines: a byte whole this long or more
    // after the one before it begins a line (`gap` of the character time),
    // as does one past `most_bytes`; `per_line` says so in the heading.
    struct Grouping {
        Nanoseconds (*gap)(Nanoseconds char_time);
        std::size_t most_bytes;
        const char* per_line;
    };
    // Bursts: a character time's quiet (two character times between two
    // bytes' ends), or 32 bytes.
    static const Grouping kBursts;

    // Times are taken from `origin` on. A write that blocks ends at a
    // signal posted to `ending`, and the log stops there (failed()). Throws SystemError, and
    // RunEnded when the run ends while a FIFO waits for its reader
    // (`waiting` is called when that wait begins).
    //
    // The file of that name is opened at once, so that a log that cannot be
    // written is found before the line is opened, but written only once
    // keep() says the line is open: a run that fails before then (a line
    // that cannot be opened) leaves a file that was there untouched, and
    // removes one it made. The log is written into the file the name names
    // (through a symbolic link, to the one inode every hard link shares),
    // emptied by keep(), so that a reader following it sees the new run.
    TrafficLog(const std::string& path, Nanoseconds origin, const Ending& ending,
               const std::function<void()>& waiting = {}, const Grouping& grouping = kBursts);
    TrafficLog(const TrafficLog&) = delete;
    TrafficLog& operator=(const TrafficLog&) = delete;
    ~TrafficLog();

    // The line is open: the log begins, its first comments the log's own
    // heading and `about` (when given), the line's settings `start`. Throws
    // SystemError.
    void keep(const std::string& about = "", const LineFormat& start = {});
    // A write failed (a full disk, a reader gone, a signal while it
    // blocked): the log stopped there, with a last line saying so where it
    // could be written.
    bool failed() const { return !m_error.empty(); }
    const std::string& error() const { return m_error; }

    // A byte at time `at`; `char_time` is the line's character time now.
    void record(Direction direction, std::uint8_t byte, Nanoseconds at, Nanoseconds char_time) override;
    // A notice at time `at`, among the bursts in the order of their times.
    void note(Nanoseconds at, const std::string& text) override;
    // The line's settings from `at` on: a comment when they differ from the
    // last (a format without a speed, the divisor 0, is not one).
    void settings(Nanoseconds at, const LineFormat& format) override;
    // Ends the bursts that are quiet by `now`, writes the lines that are
    // settled (no byte or notice still to come can be earlier than
    // `settled`), and the file now and then.
    void idle(Nanoseconds now, Nanoseconds settled) override;
    Nanoseconds next_due() const override;
    // Writes everything.
    void flush();

private:
    struct Burst {
        Nanoseconds first = 0;
        Nanoseconds last = 0;
        Nanoseconds char_time = 0;
        std::string hex;
        std::size_t count = 0;
    };
    // A line that is complete but may not be written yet: a later record
    // could still be earlier.
    struct Line {
        Nanoseconds at;
        std::string text;
    };
    // The burst of `direction` has ended: its line waits among the others.
    void end_burst(Direction direction);
    void hold(Nanoseconds at, std::string text);
    // Moves the held lines before `until` (all with kNever) to the text.
    void write_settled(Nanoseconds until);
    void write_out();

    Grouping m_grouping;
    Fd m_fd;
    std::string m_path;
    std::string m_created; // the file this log made, removed unless kept; empty when it was there
    bool m_kept = false;
    std::string m_error;
    const Ending& m_ending;
    std::string m_text;
    Nanoseconds m_origin;
    Nanoseconds m_flushed_at = 0;
    bool m_unflushed = false;
    Burst m_bursts[2];
    std::vector<Line> m_held; // in the order of their times
    LineFormat m_format;      // the line's settings as last logged
};

// "115200 bps 8N1", "9600 bps 7E2", "1200 bps 8N1.5".
std::string format_text(const LineFormat& format);

} // namespace pc
