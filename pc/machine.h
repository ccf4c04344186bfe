#pragma once
// The stand-in PC as the program uses it: the board (ports, UART, PIC,
// vectors and the interrupt flag), the serial link to the line, the
// console and its keyboard, the random generator and the clock. It runs on
// one thread, the program's own.
//
// The machine does its work when the program waits. Every wait runs a pass
// of the serial link for all that is due by then (see pc/serial_link.h),
// takes the keys that came, writes the screen once, and sleeps on the clock
// until the next thing is due: a deadline, a key, the line's descriptor, a
// posted ending. An idle machine makes no wake-ups at all. What each wait
// waits for:
//   trans (LSR while the FIFO is full)  until the FIFO is nearly empty, so
//                                       one wake-up refills it
//   delay(ms)                           until the time is up; a delay that
//                                       follows another with no wait between
//                                       forgives the time that one woke late,
//                                       so a run of them lasts their sum, not
//                                       a wake-up's latency more each
//   getch, the line editor              until a key, or the end of the keys
//   kbhit with nothing new              until a key or an interrupt
// The bytes on the receive wire wake only kbhit, the one wait that returns
// on an interrupt; every other wait takes them at its own wake-up, at their
// own times, which the program cannot tell from bytes taken as they came.
//
// Once an ending is posted, the next wait throws RunEnded instead of going
// on, and the program's code unwinds to app/. (An ending posted by a signal
// comes with a signal of the watcher's that cuts a wait short.) getch at the end of the keys
// posts the ending of a run whose keys ran out (status 0).
//
// Only one Machine exists at a time; the program's calls go to current().
#include <cstdint>
#include <functional>
#include <memory>

#include "pc/board.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/ending.h"
#include "pc/keyboard.h"
#include "pc/line/line.h"
#include "pc/random.h"
#include "pc/recent_traffic.h"
#include "pc/rx_display.h"
#include "pc/serial_link.h"
#include "pc/traffic_sink.h"

namespace pc {

class Machine {
public:
    struct Parts {
        Clock& clock;
        Ending& ending;
        Console& console;
        Keyboard& keyboard;
        std::unique_ptr<line::Line> line;
        TrafficSink* traffic = nullptr;      // the log, a capture; must outlive the machine
        std::uint16_t preset_divisor = 0;    // the speed asked for before the program started; 0 for none
        SerialLink::NoticeSink notices = {}; // told what the line tells; may be empty
        RxDisplay* rx_display = nullptr;     // how the RX terminal shows what it takes; nullptr: characters
    };

    explicit Machine(Parts parts);
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    ~Machine();

    static Machine& current();

    // The program's calls (pc/services.h).
    std::uint8_t inportb(std::uint16_t port);
    void outportb(std::uint16_t port, std::uint8_t value);
    InterruptHandler getvect(int vector) const { return m_board.cpu().getvect(vector); }
    void setvect(int vector, InterruptHandler handler) { m_board.cpu().setvect(vector, handler); }
    void disable() { m_board.disable(); }
    void enable() { m_board.enable(); }
    void delay(unsigned milliseconds);
    int kbhit();
    int getch();
    int rand() { return m_random.next(); }
    // The RX terminal shows a byte it took from the ring, `waiting` behind it there.
    void show_received(std::uint8_t byte, std::size_t waiting);
    Nanoseconds elapsed_ns() const { return m_clock.now() - m_started; }
    std::uint16_t preset_divisor() const { return m_preset_divisor; }
    Console& console() { return m_console; }

    // Runs passes and waits until `ready` holds after a pass, or until
    // `deadline`. `wake_on_arrivals`: wake for the bytes on their way to the UART.
    // Throws RunEnded once an ending is posted. The waits above are built
    // on it, and tests use it to let the machine run.
    void wait_until(const std::function<bool()>& ready, Nanoseconds deadline = kNever, bool wake_on_arrivals = false);

    // I/O stopped: no more passes, nothing more reaches the line or the
    // log; the board still answers the program (com_close).
    void stop_io() { m_io_stopped = true; }
    Board& board() { return m_board; }
    SerialLink& link() { return m_link; }
    Clock& clock() { return m_clock; }

private:
    int next_key();
    void wait_for_transmitter();
    // The time of a port access: the time the machine last looked at the
    // clock. Between two waits the program runs for microseconds, so a byte
    // written meanwhile goes out as if written when the last wait ended;
    // this spares a clock reading for every port access.
    Nanoseconds port_time() const { return m_now; }

    Clock& m_clock;
    Ending& m_ending;
    Console& m_console;
    Keyboard& m_keyboard;
    Board m_board;
    SerialLink m_link;
    Lcg m_random;
    RecentTraffic m_recent;
    RxDisplay* m_display;
    Nanoseconds m_started;
    std::uint16_t m_preset_divisor;
    bool m_io_stopped = false;
    Nanoseconds m_now;                 // the clock when the machine last looked
    Nanoseconds m_delay_woke_late = 0; // how late the last wait woke, if it was a delay's; else 0
};

} // namespace pc
