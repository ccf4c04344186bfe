#pragma once
// The stand-in PC: port bus, COM1's 8250, the master 8259A, the processor's
// vectors and interrupt flag, the console, the random generator, and the I/O
// thread that joins the UART to its line.
//
// The I/O thread owns the line. It moves the transmitter on at each
// character time, hands received bytes to the receiver at line rate, and
// delivers IRQ4 by calling the routine on its vector while it holds the
// interrupt lock, one interrupt per byte, in order. It blocks without a
// timeout when nothing is due, so an idle machine makes no wake-ups; under a
// flood it handles the receiver at most once a millisecond, as a FIFO would.
//
// The foreground (the program) reaches the machine through the calls of
// pc/services.h. Its waits (an LSR read while THR is full, delay, the
// console's key waits) end at once in park() after request_stop(), so a
// shutdown can take the machine over without the program running on.
//
// Only one Machine exists at a time; the program's calls go to current().
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "pc/console.h"
#include "pc/cpu.h"
#include "pc/fd.h"
#include "pc/line/line.h"
#include "pc/pic8259.h"
#include "pc/port_bus.h"
#include "pc/traffic_log.h"
#include "pc/uart8250.h"

namespace pc {

constexpr std::uint16_t kCom1Base = 0x3F8;
constexpr std::uint16_t kPicBase = 0x20;
constexpr int kCom1Irq = 4;

class Machine {
public:
    Machine(std::unique_ptr<line::Line> line, Console& console);
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    ~Machine();

    static Machine& current();

    // Starts the I/O thread; stop() ends and joins it (the destructor does too).
    void start();
    void stop();
    // After stop(): closes the line (its lock goes, a pty link is removed).
    void close_line() { m_line.reset(); }

    // The program's calls.
    std::uint8_t inportb(std::uint16_t port);
    void outportb(std::uint16_t port, std::uint8_t value);
    InterruptHandler getvect(int vector) const { return m_cpu.getvect(vector); }
    void setvect(int vector, InterruptHandler handler) { m_cpu.setvect(vector, handler); }
    void disable() { m_cpu.disable(); }
    void enable() { m_cpu.enable(); }
    void delay(unsigned milliseconds);
    int rand() { return m_random.next(); }
    Console& console() { return m_console; }

    // Shutdown: from now on every foreground wait parks the foreground.
    void request_stop();
    // True once the foreground has parked, false after the timeout.
    bool wait_parked(Nanoseconds timeout);
    // Stops the calling thread for good (the shutdown ends the process).
    [[noreturn]] void park();

    // A byte received this moment, its interrupt run on the calling thread:
    // for fuzzing the receive path without an I/O thread (not with start()).
    void receive_now(std::uint8_t byte);

    // Interrupt routines run so far (tests, benchmarks).
    std::uint64_t interrupts_delivered() const { return m_interrupts.load(); }

    // Records every byte on the line. Set before start(); flushed by stop().
    void set_traffic_log(TrafficLog* log) { m_log = log; }

    // Sees every port access (tests). Set before start().
    void set_port_trace(PortBus::Trace trace);
    // Register state, under the device lock, for tests and shutdown.
    template <class F> auto inspect(F f)
    {
        std::scoped_lock lock(m_device_mutex);
        return f(static_cast<const Uart8250&>(m_uart), static_cast<const Pic8259&>(m_pic));
    }

private:
    class Com1Port final : public PortDevice {
    public:
        explicit Com1Port(Uart8250& uart) : m_uart(uart) {}
        std::uint8_t read(std::uint16_t offset) override { return m_uart.read(offset); }
        void write(std::uint16_t offset, std::uint8_t value) override;

    private:
        Uart8250& m_uart;
    };
    class PicPort final : public PortDevice {
    public:
        explicit PicPort(Pic8259& pic) : m_pic(pic) {}
        std::uint8_t read(std::uint16_t offset) override { return m_pic.read(offset); }
        void write(std::uint16_t offset, std::uint8_t value) override { m_pic.write(offset, value); }

    private:
        Pic8259& m_pic;
    };

    bool on_io_thread() const { return std::this_thread::get_id() == m_io_thread_id.load(); }
    bool irq_pending_locked();
    void io_loop(std::stop_token stop);
    // Does all that is due at `now`; returns when the next thing falls due.
    Nanoseconds service(Nanoseconds now);
    void apply_settings();
    void transmit(Nanoseconds now);
    Nanoseconds receive(Nanoseconds now);
    // poll_fd() has something to read, or has hung up.
    bool line_readable() const;
    void deliver_interrupts();
    void log(TrafficLog::Direction direction, std::uint8_t byte, Nanoseconds at);

    Console& m_console;
    std::unique_ptr<line::Line> m_line;
    Cpu m_cpu;
    Lcg m_random;

    std::mutex m_device_mutex; // guards the bus, the UART and the PIC
    std::condition_variable m_transmitter_ready;
    PortBus m_bus;
    Uart8250 m_uart;
    Pic8259 m_pic;
    Com1Port m_com1_port{m_uart};
    PicPort m_pic_port{m_pic};
    PortBus::Mapping m_com1_mapping;
    PortBus::Mapping m_pic_mapping;

    // I/O thread state.
    std::uint64_t m_applied_settings = ~std::uint64_t{0};
    bool m_tx_blocked = false;
    bool m_rx_backlog = false; // a backlog is being worked off in groups
    Nanoseconds m_last_sent_at = std::numeric_limits<Nanoseconds>::min() / 2; // long ago
    std::atomic<std::uint64_t> m_interrupts{0};
    bool m_interrupts_unnoted = false; // interrupts run that the console has not been told of
    TrafficLog* m_log = nullptr;
    Wakeup m_wakeup;
    std::atomic<std::thread::id> m_io_thread_id;
    std::jthread m_io_thread;

    // Shutdown.
    std::atomic<bool> m_stopping{false};
    std::mutex m_park_mutex;
    std::condition_variable m_park_changed;
    bool m_parked = false;
    std::mutex m_delay_mutex;
    std::condition_variable m_delay_wake;
};

} // namespace pc
