#include "pc/ending.h"

namespace pc {

Ending::Ending() = default;

bool Ending::post(int status, std::string why)
{
    {
        std::scoped_lock lock(m_mutex);
        if (m_posted.load(std::memory_order_relaxed)) return false;
        m_status = status;
        m_why = std::move(why);
        m_posted.store(true, std::memory_order_release);
    }
    return true;
}

bool Ending::post_signal(int signal_number)
{
    // Posted before the signal is kept: a wait that ends because a signal
    // came (watch below) then finds the status already there.
    const bool first = post(128 + signal_number, "signal " + std::to_string(signal_number));
    int none = 0;
    m_signal.compare_exchange_strong(none, signal_number, std::memory_order_acq_rel);
    return first;
}

int Ending::status() const
{
    std::scoped_lock lock(m_mutex);
    return m_status;
}

std::string Ending::why() const
{
    std::scoped_lock lock(m_mutex);
    return m_why;
}

EndWatch watch(const Ending& ending)
{
    // No descriptor: the signal watcher that posts the ending interrupts the wait.
    return {-1, [&ending] { return ending.signal_number() != 0; }};
}

} // namespace pc
