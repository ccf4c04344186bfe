#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A burst ends on the wire's quiet, not the machine's: bytes that were on
// the wire back to back are one line however late the machine takes them
// (the RX terminal takes a stream a group at a time). The owner may group
// otherwise: here a frame a line, at a gap given.
TEST(TrafficLog, ABurstEndsOnTheWiresQuietAsItsGroupingSays)
{
    constexpr pc::Nanoseconds c = 1'000'000;
    const pc::TrafficLog::Grouping frames = {[](pc::Nanoseconds ct) { return 4 * ct; }, 256, "a line per frame"};
    struct Row {
        const char* name;
        const pc::TrafficLog::Grouping& grouping;
        std::vector<std::string> lines;
    };
    for (const Row& row : {Row{"bursts", pc::TrafficLog::kBursts, {"< 01 02", "< 03", "< 04"}},
                           Row{"frames", frames, {"< 01 02 03", "< 04"}}}) {
        SCOPED_TRACE(row.name);
        std::string path = ::testing::TempDir() + "quiet.log";
        {
            pc::Ending ending;
            pc::TrafficLog log(path, 0, ending, {}, row.grouping);
            log.keep();
            log.record(pc::TrafficLog::Direction::In, 0x01, 10 * c, c);
            log.idle(30 * c, 11 * c); // late, with the next byte still on the wire
            log.record(pc::TrafficLog::Direction::In, 0x02, 11 * c, c);
            log.record(pc::TrafficLog::Direction::In, 0x03, 14 * c, c); // after a quiet of two characters
            log.record(pc::TrafficLog::Direction::In, 0x04, 20 * c, c);
        }
        std::ifstream in(path);
        std::string header, line;
        std::getline(in, header);
        EXPECT_NE(header.find(row.grouping.per_line), std::string::npos) << "the heading says how: " << header;
        std::vector<std::string> rows;
        while (std::getline(in, line)) {
            if (!line.starts_with("#")) rows.push_back(line.substr(line.find(' ') + 1));
        }
        EXPECT_EQ(rows, row.lines);
        std::remove(path.c_str());
    }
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

std::string text_of(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A fresh folder of the test's own.
std::filesystem::path fresh_folder(const std::string& name)
{
    std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    return dir;
}

// A name where nothing is yet, or a link to where nothing is yet: a run
// whose line cannot be opened makes nothing there.
TEST(TrafficLog, NotKeptMakesNothing)
{
    namespace fs = std::filesystem;
    const fs::path dir = fresh_folder("log-not-made");
    fs::create_symlink("later.log", dir / "link.log");
    for (const char* name : {"new.log", "link.log"}) {
        {
            pc::Ending ending;
            pc::TrafficLog log((dir / name).string(), 0, ending);
        }
        EXPECT_FALSE(fs::exists(dir / "new.log")) << name;
        EXPECT_FALSE(fs::exists(dir / "later.log")) << name;
        EXPECT_TRUE(fs::is_symlink(dir / "link.log")) << name;
    }
    fs::remove_all(dir);
}

// The log is written into the file its name names: through a symbolic
// link (which stays one), into the inode its hard links share, where a
// reader that has it open (tail -f) reads the new run from the start.
TEST(TrafficLog, WrittenThroughItsNameIntoTheFileThatIsThere)
{
    namespace fs = std::filesystem;
    const fs::path dir = fresh_folder("log-through");
    std::ofstream(dir / "traffic.log") << "yesterday's log, longer than today's header and its one line\n";
    fs::create_hard_link(dir / "traffic.log", dir / "hard.log");
    fs::create_symlink("traffic.log", dir / "link.log");
    fs::create_symlink("made.log", dir / "to-be-made.log");
    auto inode_of = [](const fs::path& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const ino_t inode = inode_of(dir / "traffic.log");
    std::ifstream reader(dir / "traffic.log");
    std::string yesterday;
    std::getline(reader, yesterday);
    for (const char* name : {"link.log", "to-be-made.log"}) {
        pc::Ending ending;
        pc::TrafficLog log((dir / name).string(), 0, ending);
        log.keep();
        log.record(pc::TrafficLog::Direction::Out, 0x41, 1'000'000, 100'000);
    }
    EXPECT_TRUE(fs::is_symlink(dir / "link.log"));
    EXPECT_TRUE(fs::is_symlink(dir / "to-be-made.log"));
    EXPECT_EQ(fs::hard_link_count(dir / "traffic.log"), 2u);
    EXPECT_EQ(inode_of(dir / "traffic.log"), inode) << "the same file, not a new one";
    const std::string today = text_of((dir / "hard.log").string());
    EXPECT_EQ(today.rfind("# scopetest traffic log: ", 0), 0u) << today;
    EXPECT_NE(today.find("\n0.001000 > 41\n"), std::string::npos) << today;
    EXPECT_EQ(today.find("yesterday"), std::string::npos) << "emptied first";
    EXPECT_EQ(text_of((dir / "made.log").string()), today);
    reader.clear();
    reader.seekg(0);
    std::string first;
    std::getline(reader, first);
    EXPECT_EQ(first.rfind("# scopetest traffic log: ", 0), 0u) << "the reader's file is the log";
    fs::remove_all(dir);
}

// A FIFO is opened without blocking: with a reader, the log goes to it;
// without one, the wait for a reader ends with the run.
TEST(TrafficLog, AFifoWaitsForItsReaderUntilTheRunEnds)
{
    namespace fs = std::filesystem;
    const fs::path dir = fresh_folder("log-fifo");
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    {
        pc::Ending ending;
        ending.post_signal(15);
        bool told = false;
        EXPECT_THROW(pc::TrafficLog(fifo, 0, ending, [&told] { told = true; }), pc::RunEnded);
        EXPECT_TRUE(told) << "the wait is told";
    }
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    {
        pc::Ending ending;
        bool told = false;
        pc::TrafficLog log(fifo, 0, ending, [&told] { told = true; });
        EXPECT_FALSE(told);
        log.keep();
    }
    char text[64] = {};
    EXPECT_GT(::read(reader, text, sizeof text - 1), 0);
    EXPECT_EQ(std::string(text).rfind("# scopetest traffic log: ", 0), 0u);
    ::close(reader);
    fs::remove_all(dir);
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

// The heading says what the log is of; a change of the line's settings is
// a comment with its time, and settings that change nothing, or a format
// without a speed (divisor 0), are none.
TEST(TrafficLog, TheHeadingAndEachChangeOfSpeed)
{
    std::string path = ::testing::TempDir() + "speeds.log";
    const pc::LineFormat at_9600{9600};
    {
        pc::Ending ending;
        pc::TrafficLog log(path, 0, ending);
        log.keep("started 2026-12-25T07:40:00.123+00:00, line sim:wire, 9600 bps 8N1, scopetest 0.1.0", at_9600);
        log.settings(1'000'000, at_9600);                                       // as it started: nothing to say
        log.settings(2'000'000, pc::LineFormat{57600});                         // the baud screen
        log.settings(3'000'000, pc::LineFormat{0});                             // the divisor half written
        log.settings(4'000'000, pc::LineFormat{57600, 7, pc::Parity::Even, 4}); // LCR
        log.settings(5'000'000, pc::LineFormat{1200, 5, pc::Parity::None, 3});
    }
    std::ifstream in(path);
    std::vector<std::string> rows;
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].rfind("# scopetest traffic log: ", 0), 0u) << rows[0];
    EXPECT_EQ(rows[1], "# started 2026-12-25T07:40:00.123+00:00, line sim:wire, 9600 bps 8N1, scopetest 0.1.0");
    EXPECT_EQ(rows[2], "# 0.002000 speed 57600 bps 8N1 (was 9600 bps 8N1)");
    EXPECT_EQ(rows[3], "# 0.004000 speed 57600 bps 7E2 (was 57600 bps 8N1)");
    EXPECT_EQ(rows[4], "# 0.005000 speed 1200 bps 5N1.5 (was 57600 bps 7E2)");
    std::remove(path.c_str());
}

} // namespace
