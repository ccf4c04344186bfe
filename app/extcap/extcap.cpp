#include "app/extcap/extcap.h"

#include <sys/prctl.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "app/extcap/extcap_sentences.h"
#include "app/settings/exit_status.h"
#include "app/settings/options.h"
#include "pc/error.h"

namespace app {

int answer_extcap_query(const ExtcapCall& call, std::FILE* out, const std::vector<unsigned>& speeds)
{
    std::string answer;
    switch (call.step) {
    case ExtcapStep::interfaces: {
        std::vector<SerialDevice> devices;
        try {
            devices = serial_devices();
        } catch (const pc::SystemError& e) {
            std::fprintf(stderr, "scopetest: cannot enumerate the serial devices: %s\n", e.what());
        }
        answer = interface_sentences(devices, SCOPETEST_VERSION);
        break;
    }
    case ExtcapStep::dlts: answer = dlt_sentences(); break;
    case ExtcapStep::config: answer = config_sentences(call.interface, speeds, pc::speed_bps(kDefaultDivisor)); break;
    // Wireshark takes any output for the filter's error.
    case ExtcapStep::filter_check: answer = std::string(kNoCaptureFilter) + "\n"; break;
    case ExtcapStep::capture: break;
    }
    std::fputs(answer.c_str(), out);
    if (std::fflush(out) != 0) {
        std::fprintf(stderr, "scopetest: %s\n", std::strerror(errno));
        return kUntested;
    }
    return kPassed;
}

std::vector<std::string> capture_command_line(const ExtcapCall& call)
{
    std::vector<std::string> words{"--monitor", "--quiet", "--line", call.capture_line(), "--capture", call.fifo};
    if (!call.baud.empty()) words.insert(words.end(), {"--baud", call.baud});
    return words;
}

void end_with_wireshark()
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
}

} // namespace app
