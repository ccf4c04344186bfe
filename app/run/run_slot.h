#pragma once
// A rack's run's slot: where the run leaves its line's entry for the rack
// (a burn-in's checkpoint as it comes, the last one at the run's end) and
// where it publishes its counts for the rack's progress. The run and the
// rack share the process: an entry is handed over as it is, never written
// out and read back, and each hand-over tells the rack which slot has
// news, so that the rack looks at those alone.
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/progress/line_progress.h"
#include "pc/fd.h"

namespace app {

// The rack's side of its runs' slots: which of them have news, and one
// wake-up that every slot rings.
class SlotNews {
public:
    int fd() const { return m_wakeup.fd(); }
    // By a run: slot `slot` has news.
    void tell(std::size_t slot)
    {
        {
            std::scoped_lock lock(m_mutex);
            m_fresh.push_back(slot);
        }
        m_wakeup.signal();
    }
    // By the rack: the slots told of since it last took them, each as often
    // as it was told.
    std::vector<std::size_t> take()
    {
        m_wakeup.drain(); // before the look, so that no news is missed
        std::scoped_lock lock(m_mutex);
        return std::exchange(m_fresh, {});
    }

private:
    pc::Wakeup m_wakeup;
    std::mutex m_mutex; // guards the list
    std::vector<std::size_t> m_fresh;
};

class RunSlot {
public:
    // Slot `index` of the rack's; `wants_entries` where the rack reports or
    // shows its lines' entries (it needs only a loopback's verdict else).
    RunSlot(SlotNews& rack, std::size_t index, bool wants_entries)
        : m_rack(rack), m_index(index), m_wants_entries(wants_entries)
    {}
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
        m_rack.tell(m_index);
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
        m_rack.tell(m_index);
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

    bool wants_entries() const { return m_wants_entries; }

    // The run's counts as they come, which the rack's progress reads.
    LineProgress progress;

private:
    SlotNews& m_rack;
    const std::size_t m_index;
    const bool m_wants_entries;
    std::mutex m_mutex; // guards the entry and its flags
    nlohmann::json m_entry;
    bool m_fresh = false;
    bool m_last = false;
};

} // namespace app
