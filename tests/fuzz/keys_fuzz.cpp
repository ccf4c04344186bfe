// Terminal bytes into the key decoder: no crash, and a 0 is always followed
// by a scan code the PC keyboard has.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

#include "pc/keys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::set<std::uint8_t> scan_codes = {0x03, 0x0F, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40,
                                                      0x41, 0x42, 0x43, 0x44, 0x47, 0x48, 0x49, 0x4B,
                                                      0x4D, 0x4F, 0x50, 0x51, 0x52, 0x53, 0x85, 0x86};
    pc::KeyDecoder decoder;
    std::vector<std::uint8_t> keys;
    for (std::size_t i = 0; i < size; ++i) {
        // 0xFE 0xFE stands for a pause in typing: the decoder's timeout.
        if (data[i] == 0xFE && i + 1 < size && data[i + 1] == 0xFE) {
            decoder.timeout(keys);
            ++i;
            continue;
        }
        decoder.feed(data[i], keys);
    }
    decoder.timeout(keys);
    if (decoder.pending()) std::abort();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] != 0) continue;
        if (i + 1 == keys.size() || !scan_codes.count(keys[i + 1])) std::abort();
        ++i;
    }
    return 0;
}
