#pragma once
// A rack run's last document, handed to its rack in memory: a rack of
// hundreds of lines would otherwise write each as text into the run's pipe
// and read it back. The run hands it over once, before it closes its pipe
// (a burn-in's checkpoints go through the pipe, read as they come); the
// rack takes it once the pipe has ended.
#include <atomic>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

namespace app {

class RackHandOff {
public:
    void hand(nlohmann::json document)
    {
        m_document = std::move(document);
        m_handed.store(true, std::memory_order_release);
    }
    // The document, once handed and not taken yet.
    std::optional<nlohmann::json> take()
    {
        if (!m_handed.exchange(false, std::memory_order_acquire)) return std::nullopt;
        return std::move(m_document);
    }

private:
    nlohmann::json m_document;
    std::atomic<bool> m_handed{false};
};

} // namespace app
