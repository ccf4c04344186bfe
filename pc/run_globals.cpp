#include "pc/run_globals.h"

#include <cstring>

namespace pc {

namespace {

// Filled at start-up, before any thread but the first exists.
std::vector<GlobalPlace>& places()
{
    static std::vector<GlobalPlace> named;
    return named;
}

} // namespace

RunGlobal::RunGlobal(GlobalPlace place)
{
    places().push_back(place);
}

RunGlobals RunGlobals::of_this_thread()
{
    RunGlobals values;
    for (GlobalPlace place : places()) {
        std::span<std::byte> bytes = place();
        values.m_values.insert(values.m_values.end(), bytes.begin(), bytes.end());
    }
    return values;
}

void RunGlobals::put_aside()
{
    std::byte* kept = m_values.data();
    for (GlobalPlace place : places()) {
        std::span<std::byte> bytes = place();
        std::memcpy(kept, bytes.data(), bytes.size());
        kept += bytes.size();
    }
}

void RunGlobals::put_back() const
{
    const std::byte* kept = m_values.data();
    for (GlobalPlace place : places()) {
        std::span<std::byte> bytes = place();
        std::memcpy(bytes.data(), kept, bytes.size());
        kept += bytes.size();
    }
}

} // namespace pc
