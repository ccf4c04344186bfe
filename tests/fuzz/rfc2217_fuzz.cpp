// Whatever a server sends: the client codec answers with whole negotiation
// triples only, passes no more data than it got, and data round-trips
// through its own escaping.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pc/line/rfc2217_codec.h"

using namespace pc::line::telnet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Rfc2217Codec codec;
    codec.opening();
    std::vector<std::uint8_t> out, reply;
    for (std::size_t i = 0; i < size; ++i) codec.feed(data[i], out, reply);
    if (out.size() > size || reply.size() % 3 != 0) std::abort();
    for (std::size_t i = 0; i < reply.size(); i += 3) {
        std::uint8_t verb = reply[i + 1];
        if (reply[i] != IAC || (verb != DO && verb != DONT && verb != WILL && verb != WONT)) std::abort();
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
