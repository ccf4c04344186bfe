#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pc/ending.h"
#include "pc/traffic_log.h"

namespace {

TEST(TrafficLog, OneLinePerBurstEachDirectionItsOwn)
{
    std::string path = ::testing::TempDir() + "traffic.log";
    {
        pc::Ending ending;
        pc::TrafficLog log(path, 0, ending);
        log.keep();
        constexpr pc::Nanoseconds c = 1'000'000;
        for (int i = 0; i < 3; ++i) {
            log.record(pc::TrafficLog::Direction::Out, static_cast<std::uint8_t>(0x61 + i), i * c, c);
            log.record(pc::TrafficLog::Direction::In, static_cast<std::uint8_t>(0x61 + i), i * c + c / 2, c);
        }
        log.idle(10 * c, 10 * c);
        log.record(pc::TrafficLog::Direction::Out, 0xFF, 50 * c, c); // after a gap: a burst of its own
        log.idle(60 * c, 60 * c);
        for (int i = 0; i < 40; ++i) log.record(pc::TrafficLog::Direction::In, 0x00, 60 * c + i * c, c);
    }
    std::ifstream in(path);
    std::string header, line;
    std::getline(in, header);
    EXPECT_EQ(header.rfind("# ", 0), 0u);
    std::vector<std::string> rows;
    while (std::getline(in, line)) rows.push_back(line.substr(line.find(' ') + 1));
    std::vector<std::string> expected = {"> 61 62 63", "< 61 62 63", "> FF",
                                         "< " +
                                             [] {
                                                 std::string s = "00";
                                                 for (int i = 1; i < 32; ++i) s += " 00";
                                                 return s;
                                             }(),
                                         "< 00 00 00 00 00 00 00 00"};
    EXPECT_EQ(rows, expected) << "bursts of up to 32 bytes";
    std::remove(path.c_str());
}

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

TEST(TrafficLog, ANoticeIsACommentWithItsTimeAfterTheBurstBeforeIt)
{
    std::string path = ::testing::TempDir() + "notice.log";
    {
        pc::Ending ending;
        pc::TrafficLog log(path, 0, ending);
        log.keep();
        log.record(pc::TrafficLog::Direction::Out, 0x41, 1'000'000, 100'000);
        log.note(1'500'000'000, "/dev/ttyUSB0 is gone");
    }
    std::ifstream in(path);
    std::string header, burst, notice;
    std::getline(in, header);
    std::getline(in, burst);
    std::getline(in, notice);
    EXPECT_EQ(burst, "0.001000 > 41");
    EXPECT_EQ(notice, "# 1.500000 /dev/ttyUSB0 is gone");
    std::remove(path.c_str());
}

// A short burst of one direction inside a long one of the other, and a
// notice among them: the lines stand in the order of their times, each
// written once nothing earlier can come.
TEST(TrafficLog, LinesStandInTheOrderOfTheirTimes)
{
    std::string path = ::testing::TempDir() + "ordered.log";
    constexpr pc::Nanoseconds c = 1'000'000;
    {
        pc::Ending ending;
        pc::TrafficLog log(path, 0, ending);
        log.keep();
        for (int i = 0; i < 20; ++i) log.record(pc::TrafficLog::Direction::In, 0x30, i * c, c);
        log.record(pc::TrafficLog::Direction::Out, 0x41, 5 * c, c); // typed while the answer came
        log.idle(9 * c, 9 * c);
        log.note(9 * c, "a notice");
        log.idle(30 * c, 30 * c);
    }
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    std::vector<std::string> rows;
    while (std::getline(in, line)) rows.push_back(line);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].substr(0, 10), "0.000000 <");
    EXPECT_EQ(rows[1], "0.005000 > 41");
    EXPECT_EQ(rows[2], "# 0.009000 a notice");
    std::remove(path.c_str());
}

} // namespace
