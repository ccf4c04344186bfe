#include "app/extcap/extcap_sentences.h"

#include <algorithm>

#include "app/devices/device_table.h"
#include "app/extcap/extcap_call.h"
#include "bus/pcapng.h"

namespace app {

namespace {

// A text as a sentence may hold it.
std::string said(std::string_view text)
{
    std::string out = printable(text);
    std::replace(out.begin(), out.end(), '{', '(');
    std::replace(out.begin(), out.end(), '}', ')');
    return out;
}

// The name Wireshark calls the device by, and gives back: empty for one
// no sentence can hold.
std::string interface_name(const SerialDevice& device)
{
    const std::string& name = device.by_id.empty() ? device.path : device.by_id;
    return said(name) == name && name.find_first_of("()") == std::string::npos ? name : std::string();
}

// "scopetest: /dev/ttyUSB0, FTDI FT232R USB UART, serial A6008isP"; a
// port that gives no strings by its driver: "scopetest: /dev/ttyS4 (serial8250)".
std::string display_name(const SerialDevice& device)
{
    std::string what = device.product;
    if (!device.manufacturer.empty() && !device.product.starts_with(device.manufacturer))
        what = device.manufacturer + (what.empty() ? "" : " " + what);
    std::string display = "scopetest: " + device.path;
    if (!what.empty()) display += ", " + what;
    else if (!device.driver.empty()) display += " (" + device.driver + ")";
    if (!device.serial.empty()) display += ", serial " + device.serial;
    return said(display);
}

} // namespace

std::string interface_sentences(const std::vector<SerialDevice>& devices, std::string_view version)
{
    std::string out = "extcap {version=" + said(version) + "}\n";
    for (const SerialDevice& device : devices) {
        const std::string name = interface_name(device);
        if (!name.empty()) out += "interface {value=" + name + "}{display=" + display_name(device) + "}\n";
    }
    return out + "interface {value=" + std::string(kSerialLineInterface) +
           "}{display=scopetest: a serial line named in its options}\n";
}

std::string dlt_sentences()
{
    return "dlt {number=" + std::to_string(bus::kLinkTypeUser0) +
           "}{name=USER0}{display=Modbus RTU frames (User 0, decoded as mbrtu)}\n";
}

std::string config_sentences(std::string_view interface, const std::vector<unsigned>& speeds, unsigned default_bps)
{
    std::string out;
    int number = 0;
    if (interface == kSerialLineInterface) {
        out += "arg {number=0}{call=--line}{display=Line}{type=string}{required=true}"
               "{tooltip=Any line scopetest takes: a tty path, pty:LINK, tcp:HOST:PORT, rfc2217://HOST:PORT, "
               "sim:wire}{placeholder=/dev/ttyUSB0}\n";
        ++number;
    }
    const std::string speed = std::to_string(number);
    out += "arg {number=" + speed +
           "}{call=--baud}{display=Speed}{type=selector}"
           "{tooltip=Bits per second, 8 data bits, no parity, 1 stop bit. The line is only listened to: "
           "nothing is sent, DTR and RTS are left as they are}\n";
    for (unsigned bps : speeds) {
        out += "value {arg=" + speed + "}{value=" + std::to_string(bps) + "}{display=" + std::to_string(bps) +
               " bps}{default=" + (bps == default_bps ? "true" : "false") + "}\n";
    }
    return out;
}

} // namespace app
