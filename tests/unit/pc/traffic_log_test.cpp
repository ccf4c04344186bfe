#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "pc/ending.h"
#include "pc/traffic_log.h"

namespace {

// A run that ends before its line is open leaves the file of the log's
// name as it was, and nothing beside it.
TEST(TrafficLog, NotKeptLeavesTheOldFile)
{
    std::string dir = ::testing::TempDir() + "log-not-kept";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    std::string path = dir + "/traffic.log";
    std::ofstream(path) << "yesterday's log\n";
    {
        pc::Ending ending;
        pc::TrafficLog log(path, 0, ending);
        log.record(pc::TrafficLog::Direction::Out, 0x61, 0, 1'000'000);
    }
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "yesterday's log\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
    std::filesystem::remove_all(dir);
}

TEST(TrafficLog, AFullDiskStopsTheLogAndSaysWhy)
{
    pc::Ending ending;
    pc::TrafficLog log("/dev/full", 0, ending);
    log.keep();
    EXPECT_TRUE(log.failed());
    EXPECT_EQ(log.error(), std::strerror(ENOSPC));
}

} // namespace
