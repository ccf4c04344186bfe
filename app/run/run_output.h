#pragma once
// Where a run's results go: the reports its options name (a run of its
// own), or its rack's slot (a rack's run, whose rack writes the reports of
// all its lines). A run gives its line's entry: a burn-in's checkpoints as
// it goes, and the last one at its end.
#include <optional>

#include <nlohmann/json.hpp>

#include "app/reports/report_target.h"
#include "app/run/run_slot.h"
#include "app/settings/options.h"
#include "pc/ending.h"

namespace app {

class RunOutput {
public:
    // Opens the reports at once, so that a bad path is found before the
    // line is touched: throws pc::SystemError, and pc::RunEnded when the run
    // ends while a FIFO waits for its reader. A rack's run (`slot`) has none
    // of its own.
    RunOutput(const Options& options, pc::Ending& ending, RunSlot* slot);

    // A report goes to standard output: the screen and the summary go to
    // standard error then.
    bool on_standard_output() const { return m_reports && m_reports->on_standard_output(); }
    // Whether a burn-in's checkpoints are taken.
    bool takes_checkpoints() const { return m_slot || (m_reports && m_reports->take_checkpoints()); }
    // Whether the line's entry goes anywhere: to a report, or to a rack
    // that reports or shows it. Where not, a loopback's verdict is enough.
    bool wants_entry() const { return m_slot ? m_slot->wants_entries() : m_reports && !m_reports->empty(); }
    // A burn-in's entry so far.
    void checkpoint(nlohmann::json entry);
    // The run's last entry; `signal` that ended a burn-in, 0 for none.
    // Whether the reports were written whole (a rack's run's: always).
    bool finish(nlohmann::json entry, bool burn_in, int signal);

    // A document of another kind than a line's entry (a monitor's), to
    // each report; whether all were written whole.
    bool write(const nlohmann::json& document) { return !m_reports || m_reports->write(document); }

    // The summary of a burn-in of its own, for a person: on standard output,
    // or beside a report there on standard error. A rack's run shows none.
    bool shows_summary() const { return !m_slot; }
    int summary_descriptor() const { return on_standard_output() ? 2 : 1; }

private:
    RunSlot* m_slot;
    std::optional<Reports> m_reports;
};

} // namespace app
