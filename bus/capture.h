#pragma once
// A capture of a line's Modbus RTU frames in a pcapng file, as the serial
// link moves them (it is a pc::TrafficSink): each direction's bytes split
// into frames (bus/rtu_framer.h), a packet a frame, written as soon as the
// frame has ended, so that a reader of a FIFO (`wireshark -k -i FIFO`)
// sees the bus live. The line is an interface, named and with its speed; a
// change of speed begins an interface of the new speed. A packet is marked
// inbound (received) or outbound (sent), and too long where it is a piece
// of a stream longer than a frame. A tap's capture has each of its two
// lines on interfaces of its own, in one file.
//
// A packet is stamped where its timing matters: a request (a frame of the
// master's side: what this program sent, or on a tap's application side
// what it received) at its last byte, when the slave may begin; every
// other frame at the start of its first byte. So the time from a request
// to its answer that Wireshark shows is the turnaround, as the RTU view
// shows it. A listen-only monitor's line has no side: its requests are
// the frames its monitor takes as requests (bus/bus_monitor.h).
//
// A write that fails (a full disk, a reader gone) stops the capture and is
// told once, with its error; what follows is the teller's to decide.
#include <cstdint>
#include <functional>
#include <string>

#include "bus/bus_monitor.h"
#include "bus/rtu_framer.h"
#include "pc/ending.h"
#include "pc/fd.h"
#include "pc/traffic_sink.h"

namespace bus {

class Capture final : public pc::TrafficSink {
public:
    using Stopped = std::function<void(int error_number)>;
    // The file of that name is opened at once, so that a capture that
    // cannot be written is found before the line is opened, and written
    // from keep() on: a run that fails before then leaves a file that was
    // there untouched and removes one it made (as the traffic log does).
    // A FIFO no program reads yet is waited for (`waiting` is called when
    // that wait begins). The interface is named `name`. Times from `origin`
    // on the machine's clock are `origin_wall_ns` since the epoch. A write
    // that blocks ends at a signal posted to `ending`; one that fails
    // otherwise calls `stopped` with its errno. Throws
    // pc::SystemError, and pc::RunEnded when the run ends while a FIFO waits.
    Capture(const std::string& path, std::string name, pc::Nanoseconds origin, std::int64_t origin_wall_ns,
            const pc::Ending& ending, Stopped stopped, const std::function<void()>& waiting = {});
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    ~Capture() override;

    // Before keep(): the capture is of a tap, COM2's line its application
    // side (where the master's frames come in), on interfaces named `name`.
    void hear_com2(std::string name);
    // Before keep(): the capture is of a listen-only monitor, every frame
    // received, each request found as the monitor finds it.
    void listen_only() { m_listen_only = true; }
    // The line is open: the file is the capture's (emptied), and begins.
    void keep();

    void record(pc::ComPort port, Direction direction, std::uint8_t byte, pc::Nanoseconds at,
                pc::Nanoseconds char_time) override;
    void note(pc::ComPort, pc::Nanoseconds, const std::string&) override {}
    void settings(pc::ComPort port, pc::Nanoseconds at, const pc::LineFormat& format) override;
    void idle(pc::ComPort port, pc::Nanoseconds now, pc::Nanoseconds settled) override;
    pc::Nanoseconds next_due() const override;
    // The run has ended: the frames under way are written as far as they came.
    void finish();

    // Whether a write failed: the capture stopped there.
    bool failed() const { return m_failed; }

private:
    // What the capture keeps of one port's line.
    struct Port {
        Port(Capture& capture, pc::ComPort port);
        std::string name;
        Direction requests = Direction::Out; // the direction of the master's frames
        std::uint32_t speed_bps = 0;         // its last interface's
        std::uint32_t interface = 0;         // its last interface's number, and one more; 0 before it has one
        RtuFramer sent, received;
    };
    Port& port(pc::ComPort port) { return m_ports[static_cast<int>(port)]; }
    void write(const std::string& bytes);
    void packet(pc::ComPort port, Direction direction, RtuFrame&& frame);

    pc::Fd m_file;
    std::string m_path;
    std::string m_created; // the file this capture made, removed unless kept; empty when it was there
    bool m_kept = false;
    pc::Nanoseconds m_origin;
    std::int64_t m_origin_wall_ns;
    const pc::Ending& m_ending;
    Stopped m_stopped;
    bool m_failed = false;
    bool m_begun = false;           // the section header is written
    std::uint32_t m_interfaces = 0; // written so far
    bool m_listen_only = false;
    BusMonitor m_requests; // a listen-only line's: which frames are requests
    Port m_ports[2];
};

} // namespace bus
