// A rack line's label: its name made safe for a file name.
#include <gtest/gtest.h>

#include <string>

#include "app/rack/line_label.h"

namespace {

TEST(LineLabel, ANameMadeFileSafe)
{
    struct Row {
        const char* line;
        const char* label;
    };
    const Row rows[] = {
        {"/dev/ttyUSB0", "dev_ttyUSB0"},
        {"sim:wire?flip=0.001&seed=7", "sim_wire_flip_0.001_seed_7"},
        {"/dev/serial/by-id/usb-FTDI_FT232R_A6008isP-if00-port0",
         "dev_serial_by-id_usb-FTDI_FT232R_A6008isP-if00-port0"},
        {"tcp:[::1]:4001", "tcp_1_4001"},
        {"rfc2217://10.0.0.5:2001", "rfc2217_10.0.0.5_2001"},
        {"pty:../../etc/passwd", "pty_.._.._etc_passwd"}, // no separator is left to climb with
        {"..", "line"},                                   // nothing but dots: no hidden file, no parent
        {".hidden", "hidden"},
        {"a  b", "a_b"}, // a run of others is one '_'
        {"pty:adapter\xff\n", "pty_adapter"},
        {"", "line"},
    };
    for (const Row& row : rows) EXPECT_EQ(app::file_safe(row.line), row.label) << row.line;
}

TEST(LineLabel, ALogInTheRacksFolderByTheLinesLabel)
{
    app::Options options;
    options.lines = {"/dev/ttyUSB0", "sim:wire"};
    options.log_path = "night";
    EXPECT_EQ(app::line_log_path(options, 0), "night/dev_ttyUSB0.log") << "the name, without a rack file";
    options.log_path = "/var/log/rack/";
    options.rack = {{"bay1 port1", 0}, {"bay1/port2", 0}};
    EXPECT_EQ(app::line_log_path(options, 0), "/var/log/rack/bay1_port1.log") << "the rack file's label";
    EXPECT_EQ(app::line_log_path(options, 1), "/var/log/rack/bay1_port2.log");
}

} // namespace
