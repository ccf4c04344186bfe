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

std::string Ending::why() const
{
    std::scoped_lock lock(m_mutex);
    return m_why;
}

} // namespace pc
