/*
 * Hands an entry to the rack's slot as it is, or wraps it as a one-line document for the run's own
 * reports.
 */
#include "app/run/run_output.h"

#include "app/reports/report.h"

namespace app {

RunOutput::RunOutput(const Options& options, pc::Ending& ending, RunSlot* slot) : m_slot(slot)
{
    if (!m_slot) m_reports.emplace(options, pc::watch(ending), ending);
}

void RunOutput::checkpoint(nlohmann::json entry)
{
    if (m_slot) return m_slot->put(std::move(entry), false);
    if (m_reports) m_reports->checkpoint(burn_in_checkpoint(nlohmann::json::array({std::move(entry)})));
}

bool RunOutput::finish(nlohmann::json entry, bool burn_in, int signal)
{
    if (m_slot) {
        // Marked as last, so a later close() of the slot returns without telling the rack again.
        m_slot->put(std::move(entry), true);
        return true;
    }
    // With no report to write, nothing can fail, so this counts as written whole.
    if (!m_reports || m_reports->empty()) return true;
    nlohmann::json lines = nlohmann::json::array({std::move(entry)});
    return m_reports->write(burn_in ? burn_in_document(std::move(lines), signal) : report_document(std::move(lines)));
}

} // namespace app
