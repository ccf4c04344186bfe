// Typed lines and arbitrary reads of the standard input: gets never writes
// past its array, conversions give what they may, end of input is sticky.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "pc/standard_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider fuzz(data, size);
    std::string typed = fuzz.ConsumeRandomLengthString(4096);
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < typed.size();) {
        std::size_t end = typed.find('\n', start);
        if (end == std::string::npos) end = typed.size() - 1;
        lines.push_back(typed.substr(start, end - start + 1));
        start = end + 1;
    }
    std::size_t next = 0;
    pc::StandardInput in([&]() -> std::optional<std::string> {
        if (next == lines.size()) return std::nullopt;
        return lines[next++];
    });
    constexpr std::size_t kGuard = 16;
    while (fuzz.remaining_bytes() > 0) {
        switch (fuzz.ConsumeIntegralInRange(0, 5)) {
        case 0: {
            int c = in.getc();
            if (c < -1 || c > 255) std::abort();
            break;
        }
        case 1: in.discard(); break;
        case 2: {
            std::size_t capacity = fuzz.ConsumeIntegralInRange<std::size_t>(1, 300);
            std::vector<char> buffer(capacity + kGuard, '\x5A');
            if (in.gets(buffer.data(), capacity)) {
                if (std::memchr(buffer.data(), '\0', capacity) == nullptr) std::abort();
            }
            for (std::size_t i = capacity; i < buffer.size(); ++i)
                if (buffer[i] != '\x5A') std::abort();
            break;
        }
        case 3: {
            std::uint16_t v = 0x1234;
            int r = in.scan_decimal(&v);
            if (r < -1 || r > 1 || (r != 1 && v != 0x1234)) std::abort();
            break;
        }
        case 4: {
            std::uint16_t v = 0x1234;
            int width = fuzz.ConsumeIntegralInRange(1, 4);
            int r = in.scan_hex(width, &v);
            if (r < -1 || r > 1 || (r != 1 && v != 0x1234)) std::abort();
            if (r == 1 && width == 2 && v > 0xFF && v < 0xFFF1) std::abort();
            break;
        }
        case 5: in.peek(); break;
        }
        if (in.end_met() && in.getc() != -1) std::abort(); // end of input lasts
    }
    return 0;
}
