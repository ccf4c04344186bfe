// Any --line text: either a line address within its bounds, or a BadLineAddress.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pc/line/open_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        pc::line::LineAddress a = pc::line::parse_line_address(text, 514);
        using Kind = pc::line::LineAddress::Kind;
        if ((a.kind == Kind::Tcp || a.kind == Kind::Rfc2217) && (a.port == 0 || a.path.empty())) std::abort();
        if (!(a.faults.flip >= 0 && a.faults.flip <= 1 && a.faults.drop >= 0 && a.faults.drop <= 1)) std::abort();
        if (a.kind == Kind::SimWire) {
            // Only a wire has frames; the other kinds keep the default of none.
            if (a.faults.frame == 0 || a.faults.stall < 0) std::abort();
            // Every fault item is NAME=VALUE, so none is empty.
            if (text.ends_with('?') || text.ends_with('&') || text.find("?&") != std::string_view::npos ||
                text.find("&&") != std::string_view::npos)
                std::abort();
        }
    } catch (const pc::line::BadLineAddress&) {
    }
    return 0;
}
