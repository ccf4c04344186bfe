#pragma once
// A rack's run's slot: where the run leaves its line's entry for the rack
// (a burn-in's checkpoint as it comes, the last one at the run's end) and
// where it publishes its counts for the rack's progress. The run and the
// rack share the process: an entry is handed over as it is, never written
// out and read back, and each hand-over rings the rack's one wake-up,
// which every slot shares.
#include <mutex>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/progress/line_progress.h"
#include "pc/fd.h"

namespace app {

class RunSlot {
public:
    explicit RunSlot(const pc::Wakeup& rack) : m_rack(rack) {}
    RunSlot(const RunSlot&) = delete;
    RunSlot& operator=(const RunSlot&) = delete;

    // By the run: its latest entry; `last` once the run has ended.
    void put(nlohmann::json entry, bool last)
    {
        {
            std::scoped_lock lock(m_mutex);
            m_entry = std::move(entry);
            m_fresh = true;
            m_last = m_last || last;
        }
        m_rack.signal();
    }

    // By the run, at its very end: no entry follows, where its last was
    // not put (a loopback cut short by a signal has none).
    void close()
    {
        {
            std::scoped_lock lock(m_mutex);
            if (m_last) return;
            m_last = true;
            m_fresh = true;
        }
        m_rack.signal();
    }

    struct Taken {
        nlohmann::json entry; // null where the run ended with no new one
        bool last = false;    // the run has ended: no entry follows
    };
    // By the rack: the entry put since it last took one, if any.
    std::optional<Taken> take()
    {
        std::scoped_lock lock(m_mutex);
        if (!m_fresh) return std::nullopt;
        m_fresh = false;
        return Taken{std::move(m_entry), m_last};
    }

    // The run's counts as they come, which the rack's progress reads.
    LineProgress progress;

private:
    const pc::Wakeup& m_rack;
    std::mutex m_mutex; // guards the entry and its flags
    nlohmann::json m_entry;
    bool m_fresh = false;
    bool m_last = false;
};

} // namespace app
