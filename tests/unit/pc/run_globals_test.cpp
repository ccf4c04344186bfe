// The program's globals, one set a run: every thread-local of the program
// and of the stand-in PC is named, so that runs sharing a thread each keep
// their own, or is the thread's and not a run's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pc/run_globals.h"

namespace {

// The thread's own, not a run's: set once for the thread that serves runs.
const std::vector<std::string> kThreadsOwn = {
    "t_waiter", // how the thread waits (a rack's pool puts its own in place)
};

// The thread-locals an archive defines, by their names without namespaces.
std::vector<std::string> thread_locals_of(const std::string& archive)
{
    std::vector<std::string> names;
    std::unique_ptr<FILE, int (*)(FILE*)> listing(::popen(("readelf -sW -C " + archive).c_str(), "r"), ::pclose);
    if (!listing) return names;
    char row[1024];
    while (std::fgets(row, sizeof row, listing.get())) {
        std::istringstream fields(row);
        std::string number, value, size, type, bind, visibility, section, name;
        if (!(fields >> number >> value >> size >> type >> bind >> visibility >> section)) continue;
        std::getline(fields >> std::ws, name);
        if (type != "TLS" || section == "UND") continue;
        name = name.substr(name.rfind(':') + 1);
        if (!name.starts_with("__")) names.push_back(name); // the compiler's own, as a TLS guard
    }
    return names;
}

TEST(RunGlobals, EveryThreadLocalOfTheProgramAndThePcIsNamed)
{
    const std::vector<std::string_view> named = pc::RunGlobal::names();
    for (const char* archive : {SCOPETEST_PROGRAM_ARCHIVE, SCOPETEST_PC_ARCHIVE}) {
        const std::vector<std::string> found = thread_locals_of(archive);
        EXPECT_FALSE(found.empty()) << "readelf read " << archive;
        for (const std::string& name : found) {
            const bool known = std::ranges::find(named, name) != named.end() ||
                               std::ranges::find(kThreadsOwn, name) != kThreadsOwn.end();
            EXPECT_TRUE(known) << name << " in " << archive
                               << " is thread-local but not named as a run's global (pc/run_globals.h)";
        }
    }
}

} // namespace
