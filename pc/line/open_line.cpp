#include "pc/line/open_line.h"

#include "pc/line/pty.h"
#include "pc/line/sim.h"
#include "pc/line/tty.h"

namespace pc::line {

namespace {
constexpr std::string_view kKinds = "a tty path (/dev/ttyUSB0), pty, pty:LINK, sim:wire or sim:silent";
}

LineAddress parse_line_address(std::string_view text)
{
    if (text.empty()) throw BadLineAddress(std::string("empty line name: use ") + std::string(kKinds));
    if (text == "pty") return {LineAddress::Kind::Pty, ""};
    if (text.starts_with("pty:")) {
        std::string_view link = text.substr(4);
        if (link.empty()) throw BadLineAddress("pty: needs a link path after the colon, as in pty:/tmp/scope");
        return {LineAddress::Kind::Pty, std::string(link)};
    }
    if (text.starts_with("sim:")) {
        std::string_view name = text.substr(4);
        if (name == "wire") return {LineAddress::Kind::SimWire, ""};
        if (name == "silent") return {LineAddress::Kind::SimSilent, ""};
        throw BadLineAddress("unknown simulated line '" + std::string(text) + "': use sim:wire or sim:silent");
    }
    if (text.find('/') != std::string_view::npos) return {LineAddress::Kind::Tty, std::string(text)};
    throw BadLineAddress("unknown line kind '" + std::string(text) + "': use " + std::string(kKinds));
}

OpenedLine open_line(const LineAddress& address)
{
    switch (address.kind) {
    case LineAddress::Kind::Pty: {
        auto pty = std::make_unique<PtyLine>(address.path);
        std::string announcement;
        if (address.path.empty()) announcement = "pseudo-terminal " + pty->slave_path();
        return {std::move(pty), announcement};
    }
    case LineAddress::Kind::SimWire:
        return {std::make_unique<WireLine>(), ""};
    case LineAddress::Kind::SimSilent:
        return {std::make_unique<SilentLine>(), ""};
    case LineAddress::Kind::Tty:
        break;
    }
    return {std::make_unique<TtyLine>(address.path), ""};
}

} // namespace pc::line
