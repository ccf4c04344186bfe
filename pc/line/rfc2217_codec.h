#pragma once
// The client side of telnet with the COM-PORT-OPTION (RFC 854/855, RFC
// 2217), as bytes in and bytes out: no socket, so it is tested with tables.
//
// Data: 0xFF (IAC) is doubled on the way out and undoubled on the way in.
// Options: the client offers WILL COM-PORT-OPTION, BINARY both ways and
// SUPPRESS-GO-AHEAD both ways; it refuses every other option (ECHO included:
// a serial bridge must not echo our bytes). Each side of each option, ours
// and the server's, is off, on, or offered and not yet answered. A request
// that changes a side is agreed to (or refused) once; a request for what a
// side already is gets no reply; and the server's agreement to or refusal of
// our offer is an answer, never answered back. So no negotiation loops with
// a server that behaves, and one that turns an option off and on again costs
// one reply per change it makes. A request for an option we refuse is
// refused each time it comes, one reply per request. The client offers each
// option once, at opening, and never turns one off of its own accord, so no
// side waits for the server to confirm that it is off and no request waits
// behind another: those states are not modelled.
// COM-PORT commands: the settings are sent whole, all before any answer is
// awaited; the server's answers (command + 100) are recorded, never waited
// for, since some servers leave some unanswered (ser2net on a pty never
// answers RTS). Only the last answer to each of the client's commands is
// kept, marked fresh until the reader takes it, so a server that answers in
// a loop costs no memory: held_bytes() stays bounded whatever arrives.
// Subnegotiations: one longer than kMaxSubnegotiation bytes (the option, the
// code and the value) is no answer of a server that behaves; it is dropped
// and what follows is data again, so a subnegotiation that never ends cannot
// swallow the stream.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pc/line_format.h"

namespace pc::line::telnet {

constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr std::uint8_t BINARY = 0, ECHO = 1, SGA = 3, COM_PORT_OPTION = 44;
constexpr std::uint8_t SET_BAUDRATE = 1, SET_DATASIZE = 2, SET_PARITY = 3, SET_STOPSIZE = 4, SET_CONTROL = 5;
constexpr std::uint8_t SERVER_OFFSET = 100;
constexpr std::uint8_t COM_PORT_COMMANDS = 13; // the client's commands: SIGNATURE 0 to PURGE-DATA 12
constexpr std::uint8_t CONTROL_DTR_ON = 8, CONTROL_DTR_OFF = 9, CONTROL_RTS_ON = 11, CONTROL_RTS_OFF = 12;

// The server's last answer to one of the client's commands.
struct ComPortAnswer {
    std::vector<std::uint8_t> value; // as the server sent it, IAC undoubled
    bool fresh = false;              // it came after the reader last took an answer to this command
};

class Rfc2217Codec {
public:
    // A COM-PORT answer takes a handful of bytes; a signature a few dozen.
    static constexpr std::size_t kMaxSubnegotiation = 64;

    // What the client sends first: its offers, which then await the server's
    // answers. Called once, before the server's first byte is fed.
    std::vector<std::uint8_t> opening();

    static void encode_data(std::uint8_t byte, std::vector<std::uint8_t>& out);
    static std::vector<std::uint8_t> format_commands(const LineFormat& format);
    static std::vector<std::uint8_t> control_commands(bool dtr, bool rts);
    // Reads the server's answer to SET-BAUDRATE, -DATASIZE, -PARITY or
    // -STOPSIZE into its field of `into`; false, `into` as it was, for
    // another command, a value of the wrong length or out of range, or 0
    // (which asks, and so says nothing of what was set).
    static bool read_format_answer(std::uint8_t command, std::span<const std::uint8_t> value, LineFormat& into);

    // Bytes from the server: data goes to `data`, replies to negotiation to `reply`.
    // Returns how many of the server's bytes this one completes that were the
    // protocol's own (commands, negotiation, subnegotiations), 0 to 2: they
    // took the line's time as data does, and are charged like it. A data
    // 0xFF and its escape are one byte of data, not protocol; an IAC counts
    // with the byte after it, once that says what it was.
    std::size_t feed(std::uint8_t byte, std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& reply);

    // The last answer to `command`, or nullptr while none has come and for a
    // command the client does not have (COM_PORT_COMMANDS or more). A pointer
    // once returned stays valid as long as the codec; feed() may change what
    // it points at.
    const ComPortAnswer* answer(std::uint8_t command) const;
    // The value of the answer to `command` if a fresh one has come; that
    // answer is then no longer fresh, so the next call returns nothing until
    // the server answers again. A reader that sends a command and later wants
    // the answer to it takes once before sending, to drop a stale answer.
    std::optional<std::vector<std::uint8_t>> take_answer(std::uint8_t command);
    // What the codec holds on the heap, in bytes: the subnegotiation being
    // read and the answers kept, each at most kMaxSubnegotiation.
    std::size_t held_bytes() const;
    // The server has said DO COM-PORT-OPTION and not taken it back: it acts on our commands.
    bool server_accepted_com_port() const { return m_us[COM_PORT_OPTION] == Side::On; }
    // Where our offer of the COM-PORT-OPTION stands.
    enum class ComPort { Unanswered, Accepted, Refused };
    ComPort com_port() const
    {
        if (m_us[COM_PORT_OPTION] == Side::Offered) return ComPort::Unanswered;
        return server_accepted_com_port() ? ComPort::Accepted : ComPort::Refused;
    }

private:
    enum class Side : std::uint8_t { Off, On, Offered }; // Offered: our WILL or DO awaits its answer
    enum class Reply { None, On, Off };                  // what to tell the server of a side, if anything

    static Reply receive(Side& side, bool on, bool acceptable);
    void negotiate(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& reply);
    // Returns false when the subnegotiation was too long: the byte went to `data`.
    bool take_subnegotiation_byte(std::uint8_t byte, std::vector<std::uint8_t>& data);
    void finish_subnegotiation();

    enum class State { Data, Iac, Verb, Sub, SubIac };
    State m_state = State::Data;
    std::uint8_t m_verb = 0;
    std::vector<std::uint8_t> m_sub;
    Side m_us[256] = {};  // our side of each option: whether we perform it
    Side m_him[256] = {}; // the server's side: whether it performs it
    std::array<std::optional<ComPortAnswer>, COM_PORT_COMMANDS> m_answers;
};

} // namespace pc::line::telnet
