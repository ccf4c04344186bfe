#include "pc/line/rfc2217_codec.h"

namespace pc::line::telnet {

namespace {

bool we_accept(std::uint8_t option)
{
    return option == BINARY || option == SGA || option == COM_PORT_OPTION;
}

bool they_may(std::uint8_t option)
{
    return option == BINARY || option == SGA;
}

void command(std::uint8_t code, std::span<const std::uint8_t> value, std::vector<std::uint8_t>& out)
{
    out.insert(out.end(), {IAC, SB, COM_PORT_OPTION, code});
    for (std::uint8_t b : value) Rfc2217Codec::encode_data(b, out);
    out.insert(out.end(), {IAC, SE});
}

} // namespace

std::vector<std::uint8_t> Rfc2217Codec::opening()
{
    m_us[COM_PORT_OPTION] = m_us[BINARY] = m_us[SGA] = Side::Offered;
    m_him[BINARY] = m_him[SGA] = Side::Offered;
    return {IAC, WILL, COM_PORT_OPTION, IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SGA, IAC, DO, SGA};
}

void Rfc2217Codec::encode_data(std::uint8_t byte, std::vector<std::uint8_t>& out)
{
    out.push_back(byte);
    if (byte == IAC) out.push_back(IAC);
}

std::vector<std::uint8_t> Rfc2217Codec::format_commands(const LineFormat& format)
{
    std::vector<std::uint8_t> out;
    if (format.speed_bps != 0) {
        std::uint32_t s = format.speed_bps;
        std::uint8_t speed[4] = {static_cast<std::uint8_t>(s >> 24), static_cast<std::uint8_t>(s >> 16),
                                 static_cast<std::uint8_t>(s >> 8), static_cast<std::uint8_t>(s)};
        command(SET_BAUDRATE, speed, out);
    }
    std::uint8_t size = static_cast<std::uint8_t>(format.data_bits);
    command(SET_DATASIZE, std::span(&size, 1), out);
    std::uint8_t parity = 1 + static_cast<std::uint8_t>(format.parity); // NONE 1, ODD 2, EVEN 3, MARK 4, SPACE 5
    command(SET_PARITY, std::span(&parity, 1), out);
    std::uint8_t stop = format.stop_half_bits == 2 ? 1 : format.stop_half_bits == 4 ? 2 : 3;
    command(SET_STOPSIZE, std::span(&stop, 1), out);
    return out;
}

bool Rfc2217Codec::read_format_answer(std::uint8_t command, std::span<const std::uint8_t> value, LineFormat& into)
{
    if (command == SET_BAUDRATE) {
        if (value.size() != 4) return false;
        std::uint32_t speed =
            std::uint32_t{value[0]} << 24 | std::uint32_t{value[1]} << 16 | std::uint32_t{value[2]} << 8 | value[3];
        if (speed == 0) return false;
        into.speed_bps = speed;
        return true;
    }
    if (value.size() != 1) return false;
    const std::uint8_t v = value[0];
    switch (command) {
    case SET_DATASIZE:
        if (v < 5 || v > 8) return false;
        into.data_bits = v;
        return true;
    case SET_PARITY:
        if (v < 1 || v > 5) return false;
        into.parity = static_cast<Parity>(v - 1);
        return true;
    case SET_STOPSIZE:
        if (v < 1 || v > 3) return false;
        into.stop_half_bits = v == 1 ? 2 : v == 2 ? 4 : 3;
        return true;
    default: return false;
    }
}

std::vector<std::uint8_t> Rfc2217Codec::control_commands(bool dtr, bool rts)
{
    std::vector<std::uint8_t> out;
    std::uint8_t d = dtr ? CONTROL_DTR_ON : CONTROL_DTR_OFF;
    std::uint8_t r = rts ? CONTROL_RTS_ON : CONTROL_RTS_OFF;
    command(SET_CONTROL, std::span(&d, 1), out);
    command(SET_CONTROL, std::span(&r, 1), out);
    return out;
}

// One side of an option receives the server's request to turn it on (DO for
// ours, WILL for its own) or off, and says what to send back, if anything.
Rfc2217Codec::Reply Rfc2217Codec::receive(Side& side, bool on, bool acceptable)
{
    switch (side) {
    case Side::Off:
        if (!on) return Reply::None;
        if (!acceptable) return Reply::Off;
        side = Side::On;
        return Reply::On;
    case Side::On:
        if (on) return Reply::None;
        side = Side::Off;
        return Reply::Off;
    case Side::Offered:
        // The server's answer to our offer, agreeing or refusing: answering
        // it back would be a new request, and the start of a loop.
        side = on ? Side::On : Side::Off;
        return Reply::None;
    }
    return Reply::None;
}

void Rfc2217Codec::negotiate(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& reply)
{
    bool ours = verb == DO || verb == DONT;
    bool on = verb == DO || verb == WILL;
    Reply r = ours ? receive(m_us[option], on, we_accept(option)) : receive(m_him[option], on, they_may(option));
    if (r == Reply::None) return;
    std::uint8_t answer = ours ? (r == Reply::On ? WILL : WONT) : (r == Reply::On ? DO : DONT);
    reply.insert(reply.end(), {IAC, answer, option});
}

bool Rfc2217Codec::take_subnegotiation_byte(std::uint8_t byte, std::vector<std::uint8_t>& data)
{
    if (m_sub.size() < kMaxSubnegotiation) {
        m_sub.push_back(byte);
        return true;
    }
    // Too long to be an answer: it is dropped and this byte and the ones
    // after it are data. The server is not told; to it the client has not
    // acted on that subnegotiation, and its closing IAC SE, when it comes,
    // reaches the data state as a command that carries nothing.
    m_sub.clear();
    m_state = State::Data;
    data.push_back(byte);
    return false;
}

void Rfc2217Codec::finish_subnegotiation()
{
    if (m_sub.size() >= 2 && m_sub[0] == COM_PORT_OPTION && m_sub[1] >= SERVER_OFFSET &&
        m_sub[1] - SERVER_OFFSET < COM_PORT_COMMANDS) {
        // The answer's storage is reused, so a server answering again and
        // again allocates nothing once each command has had its longest answer.
        std::optional<ComPortAnswer>& slot = m_answers[m_sub[1] - SERVER_OFFSET];
        if (!slot) slot.emplace();
        slot->value.assign(m_sub.begin() + 2, m_sub.end());
        slot->fresh = true;
    }
    m_sub.clear();
}

const ComPortAnswer* Rfc2217Codec::answer(std::uint8_t command) const
{
    if (command >= COM_PORT_COMMANDS || !m_answers[command]) return nullptr;
    return &*m_answers[command];
}

std::optional<std::vector<std::uint8_t>> Rfc2217Codec::take_answer(std::uint8_t command)
{
    if (command >= COM_PORT_COMMANDS || !m_answers[command] || !m_answers[command]->fresh) return std::nullopt;
    m_answers[command]->fresh = false;
    return m_answers[command]->value;
}

std::size_t Rfc2217Codec::held_bytes() const
{
    std::size_t held = m_sub.capacity();
    for (const std::optional<ComPortAnswer>& slot : m_answers)
        if (slot) held += slot->value.capacity();
    return held;
}

std::size_t Rfc2217Codec::feed(std::uint8_t byte, std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& reply)
{
    switch (m_state) {
    case State::Data:
        if (byte == IAC) m_state = State::Iac;
        else data.push_back(byte);
        return 0;
    case State::Iac:
        if (byte == IAC) {
            data.push_back(IAC);
            m_state = State::Data;
            return 0;
        }
        if (byte == DO || byte == DONT || byte == WILL || byte == WONT) {
            m_verb = byte;
            m_state = State::Verb;
        } else if (byte == SB) {
            m_sub.clear();
            m_state = State::Sub;
        } else {
            m_state = State::Data; // NOP, GA, a stray SE and the like carry nothing for us
        }
        return 2;
    case State::Verb:
        negotiate(m_verb, byte, reply);
        m_state = State::Data;
        return 1;
    case State::Sub:
        if (byte == IAC) {
            m_state = State::SubIac;
            return 0;
        }
        return take_subnegotiation_byte(byte, data) ? 1 : 0;
    case State::SubIac:
        if (byte == IAC) {
            m_state = State::Sub;
            return take_subnegotiation_byte(IAC, data) ? 2 : 0;
        }
        if (byte == SE) finish_subnegotiation();
        else m_sub.clear(); // a malformed subnegotiation is dropped
        m_state = State::Data;
        return 2;
    }
    return 0;
}

} // namespace pc::line::telnet
