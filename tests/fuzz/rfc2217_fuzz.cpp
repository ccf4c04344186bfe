// Whatever a server sends: the client codec answers with whole negotiation
// triples only, at most one for each triple it got, passes no more data than
// it got, holds no more than a fixed amount of memory at any point, counts
// every byte once as data, a data byte's escape or the protocol's own (but
// a last IAC, whose meaning has not come), and data round-trips through its
// own escaping.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pc/line/rfc2217_codec.h"

using namespace pc::line::telnet;

namespace {
// The subnegotiation being read and one answer for each command, each within
// the cap, twice over for the room a vector may keep: a fixed bound that a
// codec keeping what arrives passes within a few hundred bytes of input.
constexpr std::size_t kMaxHeld = 2 * Rfc2217Codec::kMaxSubnegotiation * (1 + COM_PORT_COMMANDS);
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Rfc2217Codec codec;
    codec.opening();
    std::vector<std::uint8_t> out, reply;
    std::size_t protocol = 0;
    for (std::size_t i = 0; i < size; ++i) {
        protocol += codec.feed(data[i], out, reply);
        if (codec.held_bytes() > kMaxHeld) std::abort();
    }
    if (out.size() > size || reply.size() % 3 != 0 || reply.size() > size) std::abort();
    std::size_t counted = protocol + out.size() + static_cast<std::size_t>(std::count(out.begin(), out.end(), IAC));
    if (counted > size || counted + 1 < size) std::abort();
    for (std::size_t i = 0; i < reply.size(); i += 3) {
        std::uint8_t verb = reply[i + 1];
        if (reply[i] != IAC || (verb != DO && verb != DONT && verb != WILL && verb != WONT)) std::abort();
    }
    for (std::uint8_t command = 0; command < COM_PORT_COMMANDS; ++command) {
        const ComPortAnswer* answer = codec.answer(command);
        if (answer && answer->value.size() > Rfc2217Codec::kMaxSubnegotiation) std::abort();
    }
    std::vector<std::uint8_t> escaped;
    for (std::size_t i = 0; i < size; ++i) Rfc2217Codec::encode_data(data[i], escaped);
    Rfc2217Codec again;
    again.opening();
    std::vector<std::uint8_t> back, none;
    for (std::uint8_t b : escaped) again.feed(b, back, none);
    if (back != std::vector<std::uint8_t>(data, data + size) || !none.empty()) std::abort();
    return 0;
}
