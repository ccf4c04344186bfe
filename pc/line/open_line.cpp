#include "pc/line/open_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>

#include "pc/error.h"
#include "pc/line/dial_way_back.h"
#include "pc/line/pty.h"
#include "pc/line/returning_line.h"
#include "pc/line/rfc2217.h"
#include "pc/line/sim.h"
#include "pc/line/tcp.h"
#include "pc/line/tty.h"
#include "pc/line/tty_way_back.h"

namespace pc::line {

namespace {

LineAddress address_of(LineAddress::Kind kind, std::string_view path = {})
{
    LineAddress a;
    a.kind = kind;
    a.path = std::string(path);
    return a;
}

constexpr std::string_view kKinds =
    "a tty path (/dev/ttyUSB0), pty, pty:LINK, tcp:HOST:PORT, rfc2217://HOST:PORT, sim:wire, sim:echo or sim:silent";

// HOST:PORT, with [v6-address]:PORT allowed.
LineAddress host_and_port(LineAddress::Kind kind, std::string_view text, std::string_view rest)
{
    std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == rest.size())
        throw BadLineAddress("'" + std::string(text) + "' needs HOST:PORT, as in tcp:127.0.0.1:4001");
    std::string_view host = rest.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    std::string_view digits = rest.substr(colon + 1);
    unsigned long port = 0;
    for (char c : digits) {
        if (c < '0' || c > '9' || port > 65535)
            throw BadLineAddress("port '" + std::string(digits) + "' is no number from 1 to 65535");
        port = port * 10 + static_cast<unsigned long>(c - '0');
    }
    if (port == 0 || port > 65535)
        throw BadLineAddress("port '" + std::string(digits) + "' is no number from 1 to 65535");
    LineAddress a = address_of(kind, host);
    a.port = static_cast<std::uint16_t>(port);
    return a;
}

// A probability in one plain form: digits, then optionally a point and more
// digits (0, 0.25, 1), the whole value, from 0 to 1. The bound is read from
// the text, since 1.00000000000000000001 is over 1 though it rounds to 1.
// No blank, sign, exponent, hexadecimal form, inf or nan: one spelling for
// every probability.
double probability(std::string_view name, std::string_view value)
{
    auto digits = [](std::string_view s) {
        return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
    };
    std::size_t point = value.find('.');
    std::string_view whole = value.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view("0") : value.substr(point + 1);
    std::string_view units = whole.substr(std::min(whole.find_first_not_of('0'), whole.size()));
    bool in_range = units.empty() || (units == "1" && fraction.find_first_not_of('0') == std::string_view::npos);
    if (!digits(whole) || !digits(fraction) || !in_range)
        throw BadLineAddress(std::string(name) + "=" + std::string(value) +
                             ": a probability from 0 to 1, as a plain decimal with a digit before any point (0, "
                             "0.25, 1)");
    // strtod takes the point in the C locale, which the program never
    // leaves. A value below every double (under about 1e-324) comes back
    // as 0 or the least one: either is 0 to the wire.
    return std::strtod(std::string(value).c_str(), nullptr);
}

std::uint32_t whole_number(std::string_view name, std::string_view value, std::uint32_t least)
{
    std::uint64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9' || n > 0xFFFFFFFFu) n = ~std::uint64_t{0};
        else n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value.empty() || n > 0xFFFFFFFFu || n < least)
        throw BadLineAddress(std::string(name) + "=" + std::string(value) + ": a whole number from " +
                             std::to_string(least));
    return static_cast<std::uint32_t>(n);
}

// The items after sim:wire?, each NAME=VALUE up to an & or the end. Any item
// that is not, an empty one too, is refused wherever it stands: sim:wire?,
// a trailing, leading or doubled & alike.
WireFaults parse_faults(std::string_view text, std::string_view query, std::uint32_t frame_bytes)
{
    WireFaults f;
    f.frame = frame_bytes;
    std::size_t amp = 0;
    do {
        amp = query.find('&');
        std::string_view item = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        std::size_t eq = item.find('=');
        if (eq == 0 || eq == std::string_view::npos)
            throw BadLineAddress(std::string(text) +
                                 ": the faults are NAME=VALUE joined by &, as sim:wire?flip=0.001&seed=7");
        std::string_view name = item.substr(0, eq);
        std::string_view value = item.substr(eq + 1);
        if (name == "flip") f.flip = probability(name, value);
        else if (name == "drop") f.drop = probability(name, value);
        else if (name == "stall") f.stall = Nanoseconds{whole_number(name, value, 0)} * kMillisecond;
        else if (name == "seed") f.seed = whole_number(name, value, 0);
        else if (name == "frame") f.frame = whole_number(name, value, 1);
        else
            throw BadLineAddress("unknown fault '" + std::string(item) +
                                 "': use flip=P, drop=P, stall=MS, seed=N, frame=N");
    } while (amp != std::string_view::npos);
    return f;
}

} // namespace

LineAddress parse_line_address(std::string_view text, std::uint32_t frame_bytes)
{
    if (text.empty()) throw BadLineAddress(std::string("empty line name: use ") + std::string(kKinds));
    if (text == "pty") return address_of(LineAddress::Kind::Pty);
    if (text.starts_with("pty:")) {
        std::string_view link = text.substr(4);
        if (link.empty()) throw BadLineAddress("pty: needs a link path after the colon, as in pty:/tmp/scope");
        return address_of(LineAddress::Kind::Pty, link);
    }
    if (text.starts_with("tcp:")) return host_and_port(LineAddress::Kind::Tcp, text, text.substr(4));
    if (text.starts_with("rfc2217://")) return host_and_port(LineAddress::Kind::Rfc2217, text, text.substr(10));
    if (text.starts_with("sim:")) {
        std::string_view name = text.substr(4);
        LineAddress a;
        if (name == "wire" || name.starts_with("wire?")) {
            a.kind = LineAddress::Kind::SimWire;
            a.faults.frame = frame_bytes;
            if (name.size() > 4) a.faults = parse_faults(text, name.substr(5), frame_bytes);
            return a;
        }
        if (name == "echo") a.kind = LineAddress::Kind::SimEcho;
        else if (name == "silent") a.kind = LineAddress::Kind::SimSilent;
        else
            throw BadLineAddress("unknown simulated line '" + std::string(text) +
                                 "': use sim:wire, sim:echo or sim:silent");
        return a;
    }
    if (text.find('/') != std::string_view::npos && text.find("://") == std::string_view::npos)
        return address_of(LineAddress::Kind::Tty, text);
    throw BadLineAddress("unknown line kind '" + std::string(text) + "': use " + std::string(kKinds));
}

namespace {

std::string host_port(const LineAddress& address)
{
    bool ipv6 = address.path.find(':') != std::string::npos;
    return (ipv6 ? "[" + address.path + "]" : address.path) + ":" + std::to_string(address.port);
}

// Whether an open's error says the line is not there (yet): what --wait waits for.
bool not_there(const SystemError& e)
{
    switch (e.error_number()) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ECONNREFUSED:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH: return true;
    default: return false;
    }
}

// The line `open` opens now or, when it is not there and the caller waits,
// once the way back `make_way_back` makes finds it.
std::unique_ptr<Line> opened_or_waited(const std::function<std::unique_ptr<Line>()>& open,
                                       const std::function<std::unique_ptr<WayBack>()>& make_way_back,
                                       const std::string& name, const Ending& ending, const Tell& wait_and_tell)
{
    try {
        return open();
    } catch (const SystemError& e) {
        if (!wait_and_tell || !not_there(e)) throw;
        wait_and_tell(name + " is not there (" + e.what() + "); waiting for it");
    }
    std::unique_ptr<WayBack> way_back = make_way_back();
    std::unique_ptr<Line> line = wait_for_first_arrival(*way_back, ending, wait_and_tell);
    wait_and_tell(name + " is there");
    return line;
}

// A line over TCP, connected now and dialled again whenever its server goes.
template <class Kind> std::unique_ptr<Line> dialled(const LineAddress& address, const std::string& name,
                                                    const Ending& ending, const Tell& wait_and_tell)
{
    std::vector<SocketAddress> addresses = resolve_tcp(address.path, address.port, ending);
    auto make = [](Fd connected) -> std::unique_ptr<Line> { return std::make_unique<Kind>(std::move(connected)); };
    std::unique_ptr<Line> line =
        opened_or_waited([&] { return std::make_unique<Kind>(connect_tcp(addresses, host_port(address), ending)); },
                         [&] { return std::make_unique<DialWayBack>(addresses, make); }, name, ending, wait_and_tell);
    return std::make_unique<ReturningLine>(std::move(line), std::make_unique<DialWayBack>(std::move(addresses), make),
                                           name);
}

} // namespace

OpenedLine open_line(const LineAddress& address, const Ending& ending, const Tell& wait_and_tell, bool learns_far_end)
{
    switch (address.kind) {
    case LineAddress::Kind::Pty: {
        auto pty = std::make_unique<PtyLine>(address.path, learns_far_end);
        std::string announcement;
        if (address.path.empty()) announcement = "pseudo-terminal " + pty->slave_path();
        return {std::move(pty), announcement};
    }
    case LineAddress::Kind::Tcp:
        return {dialled<TcpLine>(address, "tcp:" + host_port(address), ending, wait_and_tell), ""};
    case LineAddress::Kind::Rfc2217:
        return {dialled<Rfc2217Line>(address, "rfc2217://" + host_port(address), ending, wait_and_tell), ""};
    case LineAddress::Kind::SimWire: return {std::make_unique<WireLine>(address.faults), ""};
    case LineAddress::Kind::SimEcho: return {std::make_unique<EchoLine>(), ""};
    case LineAddress::Kind::SimSilent: return {std::make_unique<SilentLine>(), ""};
    case LineAddress::Kind::Tty: break;
    }
    const std::string path = address.path;
    auto open = [path]() -> std::unique_ptr<Line> { return std::make_unique<TtyLine>(path); };
    std::unique_ptr<Line> line = opened_or_waited(
        open, [&] { return std::make_unique<TtyWayBack>(path, open); }, path, ending, wait_and_tell);
    return {std::make_unique<ReturningLine>(std::move(line), std::make_unique<TtyWayBack>(path, open), path), ""};
}

} // namespace pc::line
