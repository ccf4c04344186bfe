// A process's descriptor table grows at once to what is asked, so that no
// thread later waits for it to grow.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "pc/fd.h"

namespace {

// The size of this process's descriptor table, as the kernel tells it.
std::size_t table_size()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("FDSize:", 0) == 0) return std::stoul(line.substr(7));
    return 0;
}

TEST(ReserveDescriptors, GrowsTheTableAtOnce)
{
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const std::size_t wanted = std::min<std::size_t>(3000, limit.rlim_cur);
    pc::reserve_descriptors(STDERR_FILENO, wanted);
    EXPECT_GE(table_size(), wanted);
    EXPECT_EQ(::fcntl(static_cast<int>(wanted) - 1, F_GETFD), -1) << "the copy made to grow it is closed";
}

} // namespace
