// What a read of a descriptor-backed line tells besides its bytes, on a real
// pseudo-terminal: a read that gave fewer bytes than it asked for found the
// line empty (drained); one that gave all it asked for may have left more
// behind, so it is not; a line with nothing waiting is drained, and still
// there. The serial link stops reading at the first drained read and dates
// what comes next from there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pc/clock.h"
#include "pc/fd.h"
#include "pc/line/pty.h"
#include "pc/line/tty.h"

namespace {

// A line on a pseudo-terminal, and the other side, where the test writes.
struct LineAndFarEnd {
    std::unique_ptr<pc::line::Line> line;
    pc::Fd far_end;
};

struct KindRow {
    const char* name;
    std::function<LineAndFarEnd()> open;
    friend void PrintTo(const KindRow& row, std::ostream* out) { *out << row.name; }
};

// A tty line on a pseudo-terminal's slave, the far end at its master.
LineAndFarEnd tty_on_a_slave()
{
    int master = -1, slave = -1;
    char name[128];
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    pc::Fd test_side(slave); // closed once the line holds its own
    return {std::make_unique<pc::line::TtyLine>(name), pc::Fd(master)};
}

// The program's own pseudo-terminal (its master), the far end at its slave.
LineAndFarEnd own_pseudo_terminal()
{
    auto line = std::make_unique<pc::line::PtyLine>("");
    pc::Fd far_end(::open(line->slave_path().c_str(), O_RDWR | O_NOCTTY));
    if (!far_end.valid()) throw std::runtime_error("open " + line->slave_path());
    return {std::move(line), std::move(far_end)};
}

class Drained : public ::testing::TestWithParam<KindRow> {
protected:
    Drained() : m_opened(GetParam().open()) {}

    pc::line::Line& line() { return *m_opened.line; }

    // The far end writes, and the test waits until the kernel holds all of
    // it for the line (a pseudo-terminal hands bytes over in the background).
    void far_end_writes(const std::string& bytes)
    {
        ASSERT_EQ(::write(m_opened.far_end.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        const int descriptor = line().waits().descriptor;
        int waiting = 0;
        for (int tries = 0; tries < 10'000 && waiting < static_cast<int>(bytes.size()); ++tries) {
            ASSERT_EQ(::ioctl(descriptor, FIONREAD, &waiting), 0);
            if (waiting < static_cast<int>(bytes.size())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(waiting, static_cast<int>(bytes.size())) << "hang guard";
    }

    struct Read {
        std::string bytes;
        bool drained;
    };
    Read receive(std::size_t most)
    {
        std::vector<pc::TimedByte> into;
        const pc::line::Reading reading = line().receive(m_now, most, into);
        Read read{"", reading.drained};
        for (const pc::TimedByte& b : into) {
            EXPECT_EQ(b.at, m_now) << "a byte read is dated by the read";
            read.bytes += static_cast<char>(b.byte);
        }
        m_now += pc::kMillisecond;
        return read;
    }

private:
    LineAndFarEnd m_opened;
    pc::Nanoseconds m_now = pc::kSecond;
};

TEST_P(Drained, OnlyByAReadThatGaveFewerBytesThanItAskedFor)
{
    far_end_writes("0123456789");
    struct Step {
        std::size_t most;
        std::string bytes;
        bool drained;
    };
    const Step steps[] = {
        {4, "0123", false},                  // more waits behind
        {4, "4567", false}, {4, "89", true}, // fewer than asked: the line is empty
        {4, "", true},                       // nothing there
        {0, "", true},                       // asked for nothing
    };
    for (const Step& step : steps) {
        const Read read = receive(step.most);
        EXPECT_EQ(read.bytes, step.bytes);
        EXPECT_EQ(read.drained, step.drained) << "asked " << step.most << ", got \"" << read.bytes << "\"";
    }
    EXPECT_FALSE(line().gone()) << "an empty line is still there";
    EXPECT_GE(line().waits().descriptor, 0) << "and still watched";

    far_end_writes("abcd");
    const Read all = receive(4);
    EXPECT_EQ(all.bytes, "abcd");
    EXPECT_FALSE(all.drained) << "all it asked for: whether more waits, only the next read can tell";
    EXPECT_TRUE(receive(4).drained);
}

INSTANTIATE_TEST_SUITE_P(FdLine, Drained,
                         ::testing::Values(KindRow{"tty_on_a_pseudo_terminal", tty_on_a_slave},
                                           KindRow{"own_pseudo_terminal", own_pseudo_terminal}),
                         [](const ::testing::TestParamInfo<KindRow>& row) { return std::string(row.param.name); });

} // namespace
