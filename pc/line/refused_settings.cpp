#include "pc/line/refused_settings.h"

namespace pc::line {

const char* parity_name(Parity p)
{
    switch (p) {
    case Parity::None: return "no parity";
    case Parity::Odd: return "odd parity";
    case Parity::Even: return "even parity";
    case Parity::Mark: return "mark parity";
    case Parity::Space: return "space parity";
    }
    return "";
}

namespace {

std::string stop_bits(int half_bits)
{
    switch (half_bits) {
    case 2: return "1 stop bit";
    case 3: return "1.5 stop bits";
    default: return "2 stop bits";
    }
}

void add(std::string& text, const std::string& kept, const std::string& asked)
{
    if (!text.empty()) text += "; ";
    text += "the device kept " + kept + " (asked " + asked + ")";
}

} // namespace

std::string refused_settings(const LineFormat& asked, const LineFormat& kept)
{
    std::string text;
    if (asked.speed_bps != 0 && kept.speed_bps != asked.speed_bps)
        add(text, std::to_string(kept.speed_bps) + " bps", std::to_string(asked.speed_bps) + " bps");
    if (kept.data_bits != asked.data_bits)
        add(text, std::to_string(kept.data_bits) + " data bits", std::to_string(asked.data_bits) + " data bits");
    if (kept.parity != asked.parity) add(text, parity_name(kept.parity), parity_name(asked.parity));
    if (kept.stop_half_bits != asked.stop_half_bits)
        add(text, stop_bits(kept.stop_half_bits), stop_bits(asked.stop_half_bits));
    return text;
}

} // namespace pc::line
