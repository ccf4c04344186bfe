// Wireshark's extcap calls: the command lines it passes read into their
// steps (and those that cannot be one refused, each with why), the
// sentences answered (the interfaces of a rack of devices, the link type,
// the options), and the program's own command line for a capture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/extcap/extcap.h"
#include "app/extcap/extcap_call.h"
#include "app/extcap/extcap_sentences.h"
#include "app/usage_error.h"

namespace {

using app::ExtcapStep;

// Takes a vector by value so that a test can write the command line as a braced list; a refusal
// comes out as the UsageError that read_extcap_call throws.
app::ExtcapCall read(std::vector<const char*> args)
{
    return app::read_extcap_call(args);
}

struct CallRow {
    const char* name;
    std::vector<const char*> args;
    ExtcapStep step;
    // What a row leaves out is expected to be empty, so a row also checks that its step fills no
    // field it was not given.
    std::string interface = "", fifo = "", line = "", baud = "";
};

class ExtcapCalls : public ::testing::TestWithParam<CallRow> {};

TEST_P(ExtcapCalls, ReadAsTheirStep)
{
    const CallRow& row = GetParam();
    // The caller's order: first whether the command line is Wireshark's at all, then what it asks
    // for.
    EXPECT_TRUE(app::is_extcap_call(row.args));
    const app::ExtcapCall call = read(row.args);
    EXPECT_EQ(call.step, row.step);
    EXPECT_EQ(call.interface, row.interface);
    EXPECT_EQ(call.fifo, row.fifo);
    EXPECT_EQ(call.line, row.line);
    // The speed is still the text that was typed; nothing has turned it into a number at this
    // point.
    EXPECT_EQ(call.baud, row.baud);
}

// The rows give a value both as the next argument and after an equals sign, as in --fifo
// /tmp/wireshark_extcap_x and --fifo=/tmp/f. A --extcap-capture-filter without --capture is a step
// of its own, filter_check.
INSTANTIATE_TEST_SUITE_P(
    Wireshark, ExtcapCalls,
    ::testing::Values(
        CallRow{"interfaces", {"--extcap-interfaces", "--extcap-version=4.0"}, ExtcapStep::interfaces, "", "", "", ""},
        CallRow{"dlts", {"--extcap-dlts", "--extcap-interface", "serial-line"}, ExtcapStep::dlts, "serial-line"},
        CallRow{"config_of_a_device",
                {"--extcap-config", "--extcap-interface=/dev/ttyUSB0"},
                ExtcapStep::config,
                "/dev/ttyUSB0"},
        CallRow{"filter_check",
                {"--extcap-capture-filter", "port 502", "--extcap-interface", "serial-line"},
                ExtcapStep::filter_check,
                "serial-line"},
        // As tshark 4.0 calls it, the options after the FIFO.
        CallRow{"capture_of_the_serial_line",
                {"--capture", "--extcap-interface", "serial-line", "--fifo", "/tmp/wireshark_extcap_x", "--line",
                 "tcp:127.0.0.1:4000", "--baud", "19200"},
                ExtcapStep::capture,
                "serial-line",
                "/tmp/wireshark_extcap_x",
                "tcp:127.0.0.1:4000",
                "19200"},
        CallRow{"capture_of_a_device_at_its_default_speed",
                {"--capture", "--extcap-interface", "/dev/serial/by-id/usb-FTDI-if00-port0", "--fifo=/tmp/f"},
                ExtcapStep::capture,
                "/dev/serial/by-id/usb-FTDI-if00-port0",
                "/tmp/f"}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

struct RefusedRow {
    const char* name;
    std::vector<const char*> args;
    // A part of the message, enough to tell one reason from another without fixing the whole
    // wording.
    std::string says;
};

class RefusedExtcapCalls : public ::testing::TestWithParam<RefusedRow> {};

TEST_P(RefusedExtcapCalls, SayWhy)
{
    try {
        read(GetParam().args);
        // Reached when the call was read without complaint. An exception of another type is not
        // caught below and fails the test through gtest.
        FAIL() << "read";
    } catch (const app::UsageError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().says), std::string::npos) << e.what();
    }
}

// The row without a FIFO does give its line, and the row without a line its FIFO, so that the
// reason found is the one meant. A filter, accepted by itself in the suite above, is refused
// beside --capture. A bare pty is refused because the new terminal's name would reach no one,
// while pty:x names a link.
INSTANTIATE_TEST_SUITE_P(
    Wireshark, RefusedExtcapCalls,
    ::testing::Values(
        RefusedRow{"an_argument_extcap_has_not", {"--extcap-interfaces", "--monitor"}, "unknown argument"},
        RefusedRow{"a_plain_word", {"--extcap-interfaces", "sim:wire"}, "no plain word"},
        RefusedRow{"no_step", {"--extcap-interface", "serial-line"}, "goes with"},
        RefusedRow{"two_steps", {"--extcap-interface", "serial-line", "--extcap-dlts", "--extcap-config"}, "one of"},
        RefusedRow{"no_interface", {"--extcap-config"}, "needs --extcap-interfaces or --extcap-interface"},
        RefusedRow{"an_interface_not_offered", {"--extcap-interface", "eth0", "--extcap-dlts"}, "no such interface"},
        RefusedRow{"a_value_left_out", {"--extcap-dlts", "--extcap-interface"}, "needs a value"},
        RefusedRow{"a_value_to_a_flag", {"--extcap-interfaces=yes"}, "takes no value"},
        RefusedRow{"a_capture_without_its_fifo",
                   {"--capture", "--extcap-interface", "serial-line", "--line", "pty:x"},
                   "needs --fifo"},
        RefusedRow{"the_serial_line_without_its_line",
                   {"--capture", "--extcap-interface", "serial-line", "--fifo", "f"},
                   "extcap.serial_line.line"},
        RefusedRow{"a_device_given_a_line",
                   {"--capture", "--extcap-interface", "/dev/ttyUSB0", "--fifo", "f", "--line", "sim:wire"},
                   "a device's own"},
        RefusedRow{"a_capture_filter",
                   {"--capture", "--extcap-interface", "/dev/ttyUSB0", "--fifo", "f", "--extcap-capture-filter", "x"},
                   "no capture filter"},
        RefusedRow{"a_new_pseudo_terminal_nobody_is_told_of",
                   {"--capture", "--extcap-interface", "serial-line", "--fifo", "f", "--line", "pty"},
                   "give pty:LINK"}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(ExtcapCall, OnlyACommandLineWithAnExtcapArgumentIsWiresharks)
{
    // --capture is also an option of the program's own monitor, so it does not mark a call as
    // Wireshark's; an argument of the --extcap kind does, with its value attached or not.
    EXPECT_FALSE(app::is_extcap_call(std::vector<const char*>{"--monitor", "--capture", "x.pcapng", "sim:wire"}));
    EXPECT_TRUE(app::is_extcap_call(std::vector<const char*>{"--capture", "--extcap-interface=serial-line"}));
}

TEST(ExtcapCapture, IsTheMonitorOfTheLineCapturedToTheFifo)
{
    const app::ExtcapCall typed = read({"--capture", "--extcap-interface", "serial-line", "--fifo", "/tmp/f", "--line",
                                        "rfc2217://10.0.0.7:4001", "--baud", "115200"});
    // The interface's name is dropped, since serial-line is no line that could be opened: --line
    // takes the typed one, and the FIFO becomes the file captured to.
    EXPECT_EQ(app::capture_command_line(typed),
              (std::vector<std::string>{"--monitor", "--quiet", "--line", "rfc2217://10.0.0.7:4001", "--capture",
                                        "/tmp/f", "--baud", "115200"}));
    // For a device the interface is itself the line. No speed was given, so no --baud is passed on
    // and the monitor's own default holds.
    const app::ExtcapCall device = read({"--capture", "--extcap-interface", "/dev/ttyACM0", "--fifo", "/tmp/f"});
    EXPECT_EQ(app::capture_command_line(device),
              (std::vector<std::string>{"--monitor", "--quiet", "--line", "/dev/ttyACM0", "--capture", "/tmp/f"}));
}

// The last three strings default to empty, as for a port that tells nothing of itself.
app::SerialDevice device(std::string path, std::string by_id, std::string driver, std::string manufacturer = "",
                         std::string product = "", std::string serial = "")
{
    app::SerialDevice device;
    device.path = std::move(path);
    device.by_id = std::move(by_id);
    device.driver = std::move(driver);
    device.manufacturer = std::move(manufacturer);
    device.product = std::move(product);
    device.serial = std::move(serial);
    return device;
}

TEST(ExtcapSentences, AnInterfaceForEachDeviceAndTheSerialLine)
{
    // With a by-id name, that name is the value Wireshark hands back later, while the display
    // keeps the short /dev/ttyUSB0.
    const app::SerialDevice ftdi =
        device("/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A6008isP-if00-port0", "ftdi_sio", "FTDI",
               "FT232R USB UART", "A6008isP");
    // Braces delimit the fields of a sentence, so those in the name become parentheses; the tab
    // becomes a space and the control character a '?'.
    const app::SerialDevice logger = device("/dev/ttyACM0", "", "cdc_acm", "Example {Instruments}", "Data\tLogger\x01");
    // The product already starts with the manufacturer, so Silicon Labs is shown once and not
    // twice.
    const app::SerialDevice cp2102 = device("/dev/ttyUSB1", "", "cp210x", "Silicon Labs", "Silicon Labs CP2102");
    // Neither manufacturer nor product is known, so the driver stands in parentheses instead.
    const app::SerialDevice port = device("/dev/ttyS4", "", "serial8250");
    // A path with braces cannot be put in a value and be handed back unchanged, so this device
    // gets no sentence: five devices make four interfaces, and the serial line follows as the
    // fifth.
    const app::SerialDevice unsayable = device("/dev/tty{x}", "", "serial8250");
    EXPECT_EQ(app::interface_sentences({ftdi, logger, cp2102, port, unsayable}, "0.1.0"),
              "extcap {version=0.1.0}\n"
              "interface {value=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A6008isP-if00-port0}"
              "{display=scopetest: /dev/ttyUSB0, FTDI FT232R USB UART, serial A6008isP}\n"
              "interface {value=/dev/ttyACM0}{display=scopetest: /dev/ttyACM0, Example (Instruments) Data Logger?}\n"
              "interface {value=/dev/ttyUSB1}{display=scopetest: /dev/ttyUSB1, Silicon Labs CP2102}\n"
              "interface {value=/dev/ttyS4}{display=scopetest: /dev/ttyS4 (serial8250)}\n"
              "interface {value=serial-line}{display=scopetest: a serial line named in its options}\n");
}

TEST(ExtcapSentences, TheLinkTypeIsTheCapturesUserZero)
{
    // The number and the name have to agree, as 147 is the link type that is called USER0.
    EXPECT_EQ(app::dlt_sentences(),
              "dlt {number=147}{name=USER0}{display=Modbus RTU frames (User 0, decoded as mbrtu)}\n");
}

TEST(ExtcapSentences, OptionsAreTheLineTypedAndTheSpeeds)
{
    // arg=1 ties these values to the speed's option, which is number 1 when the line is asked for
    // first. They keep the order of the speeds passed in, and the one equal to the default is
    // marked true.
    const std::string speed_values = "value {arg=1}{value=19200}{display=19200 bps}{default=false}\n"
                                     "value {arg=1}{value=9600}{display=9600 bps}{default=true}\n";
    const std::string serial_line = app::config_sentences("serial-line", {19200, 9600}, 9600);
    EXPECT_TRUE(serial_line.starts_with("arg {number=0}{call=--line}{display=Line}{type=string}{required=true}"))
        << serial_line;
    EXPECT_NE(serial_line.find("\narg {number=1}{call=--baud}{display=Speed}{type=selector}"), std::string::npos);
    // The values close the text: ends_with leaves no room for another sentence after them.
    EXPECT_TRUE(serial_line.ends_with("}\n" + speed_values)) << serial_line;

    // Without the line to ask for, the speed moves up to number 0. The default is now 19200, so
    // the mark follows the argument and not the place in the list.
    const std::string device = app::config_sentences("/dev/ttyUSB0", {19200, 9600}, 19200);
    EXPECT_TRUE(device.starts_with("arg {number=0}{call=--baud}")) << device;
    EXPECT_EQ(device.find("--line"), std::string::npos) << "a device's line is its own";
    EXPECT_NE(device.find("{value=19200}{display=19200 bps}{default=true}"), std::string::npos);
}

} // namespace
