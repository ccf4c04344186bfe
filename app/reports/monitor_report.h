#pragma once
// What a monitor of a bus tells at its end (bus/bus_monitor.h's counts):
// the JSON report's document (version 3 of the schema, a "monitor" member
// where a loopback's document has its lines), and a summary of one screen
// of 80 columns for a person.
#include <string>

#include <nlohmann/json.hpp>

#include "bus/bus_monitor.h"

namespace app {

struct MonitorRun {
    std::string line;
    std::string label; // empty for none
    unsigned speed = 0;
    std::string started, finished; // ISO 8601
    double seconds = 0;
};

nlohmann::json monitor_document(const bus::BusCounts& counts, const MonitorRun& run, int signal_number);
std::string monitor_summary(const bus::BusCounts& counts, const MonitorRun& run);

} // namespace app
