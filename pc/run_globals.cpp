#include "pc/run_globals.h"

namespace pc {

namespace {

// Filled at start-up, before any thread but the first exists.
std::vector<GlobalPlace>& places()
{
    static std::vector<GlobalPlace> named;
    return named;
}

std::size_t total_size()
{
    std::size_t size = 0;
    for (const GlobalPlace& place : places()) size += place.size;
    return size;
}

} // namespace

void RunGlobal::add(GlobalPlace place)
{
    places().push_back(place);
}

std::vector<std::string_view> RunGlobal::names()
{
    std::vector<std::string_view> named;
    for (const GlobalPlace& place : places()) named.push_back(place.name);
    return named;
}

RunGlobals RunGlobals::of_this_thread()
{
    RunGlobals values;
    values.m_values.resize(total_size());
    values.put_aside();
    return values;
}

void RunGlobals::put_aside()
{
    std::byte* kept = m_values.data();
    for (const GlobalPlace& place : places()) {
        place.save(kept);
        kept += place.size;
    }
}

void RunGlobals::put_back() const
{
    const std::byte* kept = m_values.data();
    for (const GlobalPlace& place : places()) {
        place.restore(kept);
        kept += place.size;
    }
}

} // namespace pc
