// A line that comes back: what the wrapper does when the line it holds
// goes, while it is gone, and when its way back finds it again; and the
// way back of a tty path, on a folder the test changes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pc/error.h"
#include "pc/fd.h"
#include "pc/line/returning_line.h"
#include "pc/line/tty_way_back.h"

namespace {

using pc::Nanoseconds;
using pc::line::LineNotice;
using Kind = pc::line::LineNotice::Kind;
using pc::line::TtyWayBack;

// A line that records what it was given and goes when the test says.
class RecordedLine final : public pc::line::Line {
public:
    pc::line::Arrival arrival() const override { return pc::line::Arrival::AtLineRate; }
    std::size_t send(std::span<const pc::TimedByte> bytes) override
    {
        for (const pc::TimedByte& b : bytes) sent.push_back(b.byte);
        return bytes.size();
    }
    pc::line::Reading receive(Nanoseconds now, std::size_t, std::vector<pc::TimedByte>& into) override
    {
        for (std::uint8_t b : incoming) into.push_back({b, now});
        incoming.clear();
        return {protocol, true};
    }
    pc::line::LineWaits waits() const override { return {.descriptor = 7, .reads = false, .writable = true}; }
    void run(Nanoseconds now) override { runs.push_back(now); }
    void apply(const pc::line::LineSettings& settings) override { applied.push_back(settings); }
    bool gone() const override { return has_gone; }
    std::vector<LineNotice> take_notices() override { return std::move(notices); }
    std::optional<pc::line::LineErrors> count_errors() override { return errors; }
    std::string absent_far_end() const override { return absent; }
    std::optional<pc::LineFormat> far_end_format() const override { return far_end; }

    bool has_gone = false;
    std::optional<pc::line::LineErrors> errors;
    std::string absent;
    std::optional<pc::LineFormat> far_end;
    std::size_t protocol = 0;
    std::vector<LineNotice> notices;
    std::vector<std::uint8_t> sent, incoming;
    std::vector<pc::line::LineSettings> applied;
    std::vector<Nanoseconds> runs;
};

// A way back that finds the line when the test puts one there.
class ScriptedWayBack final : public pc::line::WayBack {
public:
    void begin(Nanoseconds now) override { began_at = now; }
    std::unique_ptr<pc::line::Line> look(Nanoseconds) override
    {
        ++looks;
        return std::move(found);
    }
    int descriptor() const override { return 9; }
    Nanoseconds next_due() const override { return 12345; }
    std::vector<std::string> take_news() override { return std::move(news); }

    std::unique_ptr<pc::line::Line> found;
    std::vector<std::string> news;
    Nanoseconds began_at = -1;
    int looks = 0;
};

class Returning : public ::testing::Test {
protected:
    Returning()
    {
        auto first = std::make_unique<RecordedLine>();
        line = first.get();
        auto way = std::make_unique<ScriptedWayBack>();
        way_back = way.get();
        returning.emplace(std::move(first), std::move(way), "/dev/ttyUSB0");
    }
    void send(std::uint8_t byte, Nanoseconds at)
    {
        pc::TimedByte b{byte, at};
        EXPECT_EQ(returning->send(std::span(&b, 1)), 1u);
    }

    RecordedLine* line;
    ScriptedWayBack* way_back;
    std::optional<pc::line::ReturningLine> returning;
};

TEST_F(Returning, AGoneLineIsToldLookedForAndComesBackWithTheLastSettings)
{
    const pc::line::LineSettings settings{{14400, 8, pc::Parity::None, 2}, true, true};
    returning->apply(settings);
    EXPECT_EQ(line->applied, std::vector<pc::line::LineSettings>{settings});
    EXPECT_EQ(returning->arrival(), pc::line::Arrival::AtLineRate);
    pc::line::LineWaits waits = returning->waits();
    EXPECT_EQ(waits.descriptor, 7);
    EXPECT_FALSE(waits.reads);
    EXPECT_TRUE(waits.writable);
    returning->run(50);
    EXPECT_EQ(line->runs, std::vector<Nanoseconds>{50});
    send(0x41, 100);
    EXPECT_EQ(line->sent, std::vector<std::uint8_t>{0x41});
    std::vector<pc::TimedByte> got;
    line->protocol = 3;
    EXPECT_EQ(returning->receive(150, 16, got).protocol, 3u) << "what a read brought besides data";
    line->absent = "nobody there";
    EXPECT_EQ(returning->absent_far_end(), "nobody there");
    line->far_end = pc::LineFormat{19200};
    EXPECT_EQ(returning->far_end_format(), pc::LineFormat{19200});

    line->has_gone = true;
    returning->receive(200, 16, got);
    EXPECT_FALSE(returning->present());
    EXPECT_EQ(way_back->began_at, 200);
    EXPECT_EQ(returning->take_notices(),
              (std::vector<LineNotice>{{Kind::Lost, "/dev/ttyUSB0 is gone; waiting for it to come back"}}));
    waits = returning->waits();
    EXPECT_EQ(waits.descriptor, 9) << "the way back's to wait on";
    EXPECT_EQ(waits.due, 12345);
    EXPECT_EQ(returning->arrival(), pc::line::Arrival::AtLineRate) << "the kind it had";
    EXPECT_EQ(returning->absent_far_end(), "") << "gone: the loss tells, not the far end";

    send(0x42, 300); // dropped, as on a cable pulled out
    returning->receive(300, 16, got);
    EXPECT_TRUE(got.empty());
    returning->run(400);
    EXPECT_FALSE(returning->present()) << "not there yet";

    auto again = std::make_unique<RecordedLine>();
    RecordedLine* second = again.get();
    way_back->found = std::move(again);
    way_back->news = {"/dev/ttyUSB0 is there but busy (another program holds it); trying again"};
    returning->run(500);
    ASSERT_TRUE(returning->present());
    EXPECT_EQ(returning->take_notices(),
              (std::vector<LineNotice>{
                  {Kind::Away, "/dev/ttyUSB0 is there but busy (another program holds it); trying again"},
                  {Kind::Back, "/dev/ttyUSB0 is back"}}));
    EXPECT_EQ(second->applied, std::vector<pc::line::LineSettings>{settings}) << "the last settings again";
    second->notices = {{Kind::Refused, "the device kept 9600 bps (asked 14400 bps)"}};
    EXPECT_EQ(returning->take_notices(),
              (std::vector<LineNotice>{{Kind::Refused, "/dev/ttyUSB0: the device kept 9600 bps (asked 14400 bps)"}}))
        << "the line's own notices, named";
    EXPECT_EQ(returning->waits().descriptor, 7);
    send(0x43, 600);
    second->incoming = {0x44};
    returning->receive(700, 16, got);
    EXPECT_EQ(second->sent, std::vector<std::uint8_t>{0x43});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].byte, 0x44);
}

TEST_F(Returning, ALineFoundGoneWhenItComesBackIsLookedForAgain)
{
    line->has_gone = true;
    returning->run(100);
    auto again = std::make_unique<RecordedLine>();
    again->has_gone = true;
    way_back->found = std::move(again);
    returning->run(200);
    EXPECT_FALSE(returning->present());
    EXPECT_EQ(way_back->began_at, 200);
    std::vector<LineNotice> notices = returning->take_notices();
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[1].kind, Kind::Back);
    EXPECT_EQ(notices[2].kind, Kind::Lost);
}

TEST_F(Returning, ErrorsAreCountedOverEveryTimeTheLineWasThere)
{
    EXPECT_EQ(returning->count_errors(), std::nullopt) << "a line that keeps none";
    line->errors = pc::line::LineErrors{.framing = 4, .breaks = 1}; // its last count, as it went
    line->has_gone = true;
    returning->run(100);
    EXPECT_EQ(returning->count_errors(), (pc::line::LineErrors{.framing = 4, .breaks = 1})) << "while it is gone";
    auto again = std::make_unique<RecordedLine>();
    again->errors = pc::line::LineErrors{.framing = 2, .overrun = 5};
    way_back->found = std::move(again);
    returning->run(200);
    ASSERT_TRUE(returning->present());
    EXPECT_EQ(returning->count_errors(), (pc::line::LineErrors{.framing = 6, .overrun = 5, .breaks = 1}));
}

// The way back of a tty path, on a scratch folder: the opener succeeds
// once the file is there. Real inotify, no clock.
class TtyWayBackTest : public ::testing::Test {
protected:
    // A folder of each test's own: ctest runs the tests side by side, and
    // two suites (two builds) may run at once.
    TtyWayBackTest()
        : folder(::testing::TempDir() + "way-back-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name())
    {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    ~TtyWayBackTest() override { std::filesystem::remove_all(folder); }

    pc::line::TtyWayBack::Opener opener(const std::string& path)
    {
        return [this, path]() -> std::unique_ptr<pc::line::Line> {
            ++opens;
            if (!std::filesystem::exists(path)) throw pc::SystemError("open", path, ENOENT);
            return std::make_unique<RecordedLine>();
        };
    }

    std::string folder;
    int opens = 0;
};

TEST_F(TtyWayBackTest, OpensWhenThePathAppearsAndOnlyThen)
{
    const std::string path = folder + "/ttyUSB0";
    std::ofstream(path).put('x');
    pc::line::TtyWayBack way(path, opener(path));
    std::filesystem::remove(path);
    way.begin(0);
    EXPECT_GE(way.descriptor(), 0);
    EXPECT_EQ(way.look(1), nullptr);
    std::ofstream(folder + "/ttyUSB1").put('x'); // another device: not ours
    EXPECT_EQ(way.look(2), nullptr);
    EXPECT_EQ(opens, 0) << "nothing on the way changed, so nothing was opened";
    std::ofstream(path).put('x');
    EXPECT_NE(way.look(2 + TtyWayBack::kFirstRest), nullptr);
    EXPECT_EQ(opens, 1);
}

TEST_F(TtyWayBackTest, AFolderThatIsNotThereYetIsWaitedForAbove)
{
    const std::string path = folder + "/serial/by-id/usb-FTDI-port0";
    pc::line::TtyWayBack way(path, opener(path));
    way.begin(0);
    EXPECT_EQ(way.look(1), nullptr);
    std::filesystem::create_directories(folder + "/serial/by-id");
    EXPECT_EQ(way.look(2), nullptr) << "the folders came, the device not yet";
    std::ofstream(path).put('x');
    EXPECT_NE(way.look(2 + TtyWayBack::kFirstRest), nullptr);
}

TEST_F(TtyWayBackTest, ALinkIsFollowedToTheDeviceItNamed)
{
    const std::string link = folder + "/by-id";
    std::filesystem::create_directories(folder + "/dev");
    const std::string node = folder + "/dev/ttyUSB0";
    std::ofstream(node).put('x');
    std::filesystem::create_symlink(node, link);
    pc::line::TtyWayBack way(link, opener(link));
    std::filesystem::remove(node);
    way.begin(0);
    EXPECT_EQ(way.look(1), nullptr);
    std::ofstream(node).put('x'); // the device's node comes back under the same link
    EXPECT_NE(way.look(2), nullptr);
}

// A device back before the watches were set sends no event; one that
// opens and goes at once must not be opened over and over, but a name that
// names another node by then is tried at once.
TEST_F(TtyWayBackTest, APathThatIsThereIsTriedAtOnceUnlessItJustWent)
{
    const std::string path = folder + "/ttyACM0";
    std::ofstream(path).put('x');
    pc::line::TtyWayBack way(path, opener(path));
    way.begin(0);
    EXPECT_NE(way.look(1), nullptr);
    EXPECT_EQ(opens, 1);
    way.begin(1 + pc::line::TtyWayBack::kSettle - 1); // gone again at once
    EXPECT_EQ(way.look(2), nullptr);
    EXPECT_EQ(opens, 1) << "waits for a change on the way";
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_NE(way.look(3), nullptr);
    way.begin(3 + pc::line::TtyWayBack::kSettle); // it stayed a while: tried at once again
    EXPECT_NE(way.look(4 + pc::line::TtyWayBack::kSettle), nullptr);
    EXPECT_EQ(opens, 3);
    const std::string other = folder + "/ttyACM1";
    std::ofstream(other).put('x');
    std::filesystem::rename(other, path); // another node under the name, before it goes
    way.begin(5 + pc::line::TtyWayBack::kSettle);
    EXPECT_NE(way.look(5 + pc::line::TtyWayBack::kSettle), nullptr);
    EXPECT_EQ(opens, 4);
}

// A pseudo-terminal of the test's own: the master and the slave's path.
struct Pty {
    pc::Fd master{::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)};
    std::string path()
    {
        char name[64];
        EXPECT_EQ(::grantpt(master.get()), 0);
        EXPECT_EQ(::unlockpt(master.get()), 0);
        EXPECT_EQ(::ptsname_r(master.get(), name, sizeof name), 0);
        return name;
    }
};

// A socat killed with SIGKILL leaves its link to /dev/pts/N behind; the
// kernel hands N to the next program that asks. Behind the same link that
// is another program's pseudo-terminal, never the line; a link made again
// is.
TEST_F(TtyWayBackTest, AReusedPtyNumberBehindTheSameLinkIsNotTheLine)
{
    const std::string link = folder + "/socat-link";
    auto first = std::make_unique<Pty>();
    const std::string number = first->path();
    std::filesystem::create_symlink(number, link);
    TtyWayBack way(link, opener(link));
    first.reset(); // its far end is gone, and with it the number
    std::vector<std::unique_ptr<Pty>> others;
    while (others.size() < 64) {
        others.push_back(std::make_unique<Pty>());
        if (others.back()->path() == number) break;
    }
    if (others.back()->path() != number) GTEST_SKIP() << "another program took " << number;
    way.begin(0);
    EXPECT_EQ(way.look(1), nullptr);
    EXPECT_EQ(opens, 0) << "another program's pseudo-terminal is not opened";
    std::vector<std::string> news = way.take_news();
    ASSERT_EQ(news.size(), 1u);
    EXPECT_EQ(news[0], number + " is now another program's pseudo-terminal; waiting for " + link + " to be made again");
    std::filesystem::remove(link); // socat started again makes its link again
    std::filesystem::create_symlink(number, link);
    EXPECT_NE(way.look(1 + TtyWayBack::kFirstRest), nullptr);
    EXPECT_EQ(opens, 1);
}

// A device that is there but held by another program (a probe of a new
// adapter) is tried again after a pause that doubles, and the operator is
// told once.
TEST_F(TtyWayBackTest, ABusyDeviceIsTriedAgainOnAGrowingPause)
{
    const std::string path = folder + "/ttyUSB0";
    std::ofstream(path).put('x');
    int busy_for = 3;
    TtyWayBack way(path, [&]() -> std::unique_ptr<pc::line::Line> {
        ++opens;
        if (busy_for-- > 0) throw pc::SystemError(path + ": busy (locked by another program)", EBUSY);
        return std::make_unique<RecordedLine>();
    });
    way.begin(0);
    Nanoseconds now = 0;
    std::vector<Nanoseconds> pauses;
    std::unique_ptr<pc::line::Line> line;
    while (!(line = way.look(now)) && pauses.size() < 10) {
        pauses.push_back(way.next_due() - now);
        now = way.next_due();
    }
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(pauses, (std::vector<Nanoseconds>{TtyWayBack::kFirstBusyPause, 2 * TtyWayBack::kFirstBusyPause,
                                                4 * TtyWayBack::kFirstBusyPause}));
    EXPECT_EQ(way.take_news(),
              std::vector<std::string>{path + " is there but busy (another program holds it); trying again"});
}

// A folder where other programs make and remove files all the time (the
// temporary folder) is read at most once a rest, each rest twice the last
// while events keep coming, up to the longest; a quiet rest makes the next
// one short again, so the device's own name, made just after some other
// change, is looked at a short rest later; a quiet folder is read at once.
TEST_F(TtyWayBackTest, ABusyFolderIsReadOnceARestThatGrowsWhileItIsBusy)
{
    const std::string path = folder + "/link";
    TtyWayBack way(path, opener(path));
    way.begin(0);
    Nanoseconds now = 10;
    std::vector<Nanoseconds> rests;
    for (int i = 0; i < 7; ++i) {
        std::ofstream(folder + "/unrelated-" + std::to_string(i)).put('x');
        EXPECT_EQ(way.look(now), nullptr);
        ASSERT_EQ(way.descriptor(), -1) << "not watched while it rests";
        rests.push_back(way.next_due() - now);
        now = way.next_due();
        std::ofstream(folder + "/during-" + std::to_string(i)).put('x');
        EXPECT_EQ(way.look(now), nullptr);
        ASSERT_GE(way.descriptor(), 0) << "watched again once the rest's events are read";
    }
    const Nanoseconds first = TtyWayBack::kFirstRest, longest = TtyWayBack::kLongestRest;
    EXPECT_EQ(rests, (std::vector<Nanoseconds>{first, 2 * first, 4 * first, 8 * first, 16 * first, longest, longest}));

    std::ofstream(folder + "/unrelated").put('x');
    EXPECT_EQ(way.look(now), nullptr);
    now = way.next_due();
    EXPECT_EQ(way.look(now), nullptr) << "a rest that gathered nothing";
    std::ofstream(folder + "/unrelated-again").put('x');
    EXPECT_EQ(way.look(now + 1), nullptr);
    EXPECT_EQ(way.next_due(), now + 1 + first) << "short again";
    std::ofstream(path).put('x'); // the device, just after
    EXPECT_EQ(way.look(now + 2), nullptr) << "read with the rest's other events";
    EXPECT_NE(way.look(now + 1 + first), nullptr);

    std::filesystem::remove(path);
    way.begin(now + longest);
    EXPECT_EQ(way.look(now + 2 * longest), nullptr);
    EXPECT_GE(way.descriptor(), 0);
    std::ofstream(path).put('x'); // a quiet folder: its only event is the device's
    EXPECT_NE(way.look(now + 2 * longest + 1), nullptr);
}

// A name swapped while it was being opened: what was opened may not be
// what the name now names, so it is looked at again at once.
TEST_F(TtyWayBackTest, ANameSwappedDuringTheOpenIsLookedAtAgain)
{
    const std::string path = folder + "/link";
    std::ofstream(folder + "/a").put('x');
    std::ofstream(folder + "/b").put('x');
    std::filesystem::create_symlink("a", path);
    bool swap = true;
    TtyWayBack way(path, [&]() -> std::unique_ptr<pc::line::Line> {
        ++opens;
        if (std::exchange(swap, false)) {
            std::filesystem::remove(path);
            std::filesystem::create_symlink("b", path);
        }
        return std::make_unique<RecordedLine>();
    });
    way.begin(0);
    EXPECT_EQ(way.look(0), nullptr);
    EXPECT_EQ(way.next_due(), 0);
    EXPECT_NE(way.look(0), nullptr);
    EXPECT_EQ(opens, 2);
}

} // namespace
