// The read schedule as a table: each row a line's history (what its reads
// and waits found, when bytes last left the wire), the wire and the time
// of a decision, and all that the schedule says then. The expected times
// are written out in milliseconds and characters, not from the schedule's
// constants, so that a change of any tuned number fails a row.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "pc/read_schedule.h"

namespace {

using pc::kNever;
using pc::Nanoseconds;
using pc::line::Arrival;

constexpr Nanoseconds kMs = pc::kMillisecond;
constexpr Nanoseconds kT = 10 * pc::kSecond; // the line was opened at 0
// Character times of 8N1 at 115200 and 9600 bps.
constexpr Nanoseconds kFast = 86'805;
constexpr Nanoseconds kSlow = 1'041'666;

struct Fact {
    enum Kind { Read, Wait, Delivered } kind;
    Nanoseconds at;
    std::size_t count = 0;
    bool drained = true; // a read: it found the line empty
    bool watched = false, input = false;
};

Fact read(Nanoseconds at, std::size_t count, bool drained = true)
{
    return {.kind = Fact::Read, .at = at, .count = count, .drained = drained};
}
// A wait that watched the descriptor and saw nothing.
Fact quiet(Nanoseconds at)
{
    return {.kind = Fact::Wait, .at = at, .watched = true};
}
// A wait that watched it and found it readable.
Fact woken(Nanoseconds at)
{
    return {.kind = Fact::Wait, .at = at, .watched = true, .input = true};
}
// A wait that did not watch it (a stream's).
Fact unwatched(Nanoseconds at)
{
    return {.kind = Fact::Wait, .at = at};
}
Fact delivered(Nanoseconds at)
{
    return {.kind = Fact::Delivered, .at = at};
}

// Bytes on the receive wire, back to back from `first`.
struct Wire {
    std::size_t count = 0;
    Nanoseconds first = 0;
};

struct Decision {
    bool watch;
    bool read;
    Nanoseconds next_read;              // for a wait that would sleep
    Nanoseconds next_read_on_interrupt; // for the RX terminal's wait
    Nanoseconds arrivals;               // when the RX terminal's wait takes the wire's bytes
    std::optional<Nanoseconds> empty_at;
};

struct Row {
    const char* name;
    Nanoseconds c;
    std::vector<Fact> facts;
    Nanoseconds now;
    Wire wire;
    Decision expect;
    Arrival kind = Arrival::AtOnce;
    bool reads = true;
    Nanoseconds next_arrival = kNever;
};

// The schedule of a line of that kind, opened at 0, once it has been told the facts.
pc::ReadSchedule after(Arrival kind, const std::vector<Fact>& facts, Nanoseconds c)
{
    pc::ReadSchedule schedule(kind, 0);
    for (const Fact& f : facts) {
        if (f.kind == Fact::Read) schedule.read(f.at, f.count, f.drained, c);
        else if (f.kind == Fact::Wait) schedule.waited(f.at, f.watched, f.input);
        else schedule.delivered(f.at);
    }
    return schedule;
}

pc::ReceiveWire wire_of(const Wire& bytes, Nanoseconds c)
{
    pc::ReceiveWire wire;
    for (std::size_t i = 0; i < bytes.count; ++i) wire.carry(0, bytes.first, c);
    return wire;
}

class Schedule : public ::testing::TestWithParam<Row> {};

TEST_P(Schedule, Decides)
{
    const Row& row = GetParam();
    const pc::ReadSchedule schedule = after(row.kind, row.facts, row.c);
    const pc::ReceiveWire wire = wire_of(row.wire, row.c);
    pc::ReadSchedule::Moment m{row.now, wire, row.c, row.reads, row.next_arrival};
    EXPECT_EQ(schedule.watch(m, pc::ArrivalWakes::none), row.expect.watch) << "watch";
    EXPECT_EQ(schedule.watch(m, pc::ArrivalWakes::grouped), row.expect.watch) << "watch, interrupt wait";
    EXPECT_EQ(schedule.read_now(m), row.expect.read) << "read now";
    EXPECT_EQ(schedule.next_read(m, pc::ArrivalWakes::none), row.expect.next_read) << "next read";
    EXPECT_EQ(schedule.next_read(m, pc::ArrivalWakes::grouped), row.expect.next_read_on_interrupt)
        << "next read, interrupt wait";
    EXPECT_EQ(schedule.arrivals_due(m, pc::ArrivalWakes::grouped), row.expect.arrivals) << "arrivals due";
    EXPECT_EQ(schedule.arrivals_due(m, pc::ArrivalWakes::none), kNever) << "a wait that wakes for none";
    EXPECT_EQ(schedule.found_empty_at(), row.expect.empty_at) << "found empty";
}

// Each row: its name, the character time, what the reads and waits found,
// the time of the decision and the wire then (bytes back to back from a
// time); and what the schedule says: watch for input, read now, the next
// read for a wait that sleeps and for the RX terminal's, when the RX
// terminal's wait takes the wire's bytes, and when the line was last found
// empty. Then, where not a descriptor that reads: the line's kind, whether
// it reads, a simulated line's next arrival.
const std::vector<Row> kRows = {
    // A quiet line: watched, read when the wait finds input.
    {"a_line_just_opened_is_watched_and_read", kFast, {}, kT, {}, {true, true, kNever, kNever, kNever, 0}},
    {"a_wait_that_saw_nothing_is_not_read", kFast, {quiet(kT)}, kT, {}, {true, false, kNever, kNever, kNever, kT}},
    {"a_wait_that_found_input_is_read",
     kFast,
     {quiet(kT - kMs), woken(kT)},
     kT,
     {},
     {true, true, kNever, kNever, kNever, kT - kMs}},
    {"a_lone_byte_is_watched_for_again_and_taken_at_once",
     kFast,
     {woken(kT), read(kT, 1)},
     kT,
     {1, kT},
     {true, false, kNever, kNever, kT, kT}},

    // A stream's worth in a read begins a stream; its group lasts 14 ms, or
    // 16 characters where they are longer.
    {"fifteen_bytes_are_no_stream",
     kFast,
     {woken(kT), read(kT, 15)},
     kT,
     {15, kT},
     {true, false, kNever, kNever, kT, kT}},
    {"sixteen_bytes_begin_a_stream_of_14_ms_groups",
     kFast,
     {woken(kT), read(kT, 16)},
     kT,
     {16, kT},
     {false, false, kT + 14 * kMs, kT + 14 * kMs, kT, kT}},
    {"a_read_that_leaves_more_behind_begins_a_stream",
     kFast,
     {woken(kT), read(kT, 1, false)},
     kT,
     {1, kT},
     {false, false, kT + 14 * kMs, kT + 14 * kMs, kT, std::nullopt}},
    {"at_9600_bps_a_group_lasts_16_characters",
     kSlow,
     {woken(kT), read(kT, 16), delivered(kT)},
     kT,
     {10, kT + kSlow},
     {false, false, kT + 16 * kSlow, kT + 16 * kSlow, kT + 16 * kSlow, kT}},

    // At a group's end, what the group brought decides whether the stream flows.
    {"a_group_of_16_keeps_it_flowing",
     kFast,
     {read(kT, 16), read(kT + kMs, 10), read(kT + 14 * kMs, 6)},
     kT + 14 * kMs,
     {},
     {false, false, kT + 28 * kMs, kT + 28 * kMs, kNever, kT + 14 * kMs}},
    {"a_group_of_15_ends_it",
     kFast,
     {read(kT, 16), read(kT + kMs, 10), read(kT + 14 * kMs, 5)},
     kT + 14 * kMs,
     {},
     {true, false, kNever, kNever, kNever, kT + 14 * kMs}},
    {"a_read_within_the_group_decides_nothing",
     kFast,
     {read(kT, 16), read(kT + 13 * kMs, 1)},
     kT + 13 * kMs,
     {},
     {false, false, kT + 14 * kMs, kT + 14 * kMs, kNever, kT + 13 * kMs}},

    // A stream is read at every pass, once a character can have come and
    // while the wire has room for 16.
    {"a_stream_is_read_a_character_after_its_last_read",
     kFast,
     {read(kT, 16)},
     kT + kFast,
     {},
     {false, true, kT + 14 * kMs, kT + 14 * kMs, kNever, kT}},
    {"a_stream_is_not_read_sooner",
     kFast,
     {read(kT, 16)},
     kT + kFast - 1,
     {},
     {false, false, kT + 14 * kMs, kT + 14 * kMs, kNever, kT}},
    {"a_wait_that_did_not_watch_finds_nothing",
     kFast,
     {read(kT, 16, false), unwatched(kT + 5 * kMs)},
     kT + 5 * kMs,
     {},
     {false, true, kT + 14 * kMs, kT + 14 * kMs, kNever, std::nullopt}},
    {"a_stream_is_read_with_room_for_16",
     kFast,
     {read(kT, 16)},
     kT + kFast,
     {4080, kT + kFast},
     {false, true, kT + 14 * kMs, kT + 14 * kMs, kT + kFast, kT}},
    {"a_stream_is_not_read_with_room_for_15",
     kFast,
     {read(kT, 16)},
     kT + kFast,
     {4081, kT + kFast},
     {false, false, kT + 14 * kMs, kT + 14 * kMs, kT + kFast, kT}},
    {"a_quiet_line_is_watched_with_room_for_16",
     kFast,
     {quiet(kT)},
     kT,
     {4080, kT},
     {true, false, kNever, kNever, kT, kT}},
    // Without it, not watched, and read again once 16 have left the wire.
    {"a_quiet_line_is_not_watched_with_room_for_15",
     kFast,
     {quiet(kT)},
     kT,
     {4081, kT},
     {false, false, kT, kT, kT, kT}},
    {"a_full_wire_is_read_when_16_have_left_it",
     kFast,
     {quiet(kT)},
     kT,
     {4096, kT + kMs},
     {false, false, kT + kMs + 15 * kFast, kT + kMs + 15 * kFast, kT + kMs, kT}},
    // For the RX terminal's wait, not before it takes them.
    {"a_full_wire_is_read_when_the_interrupt_wait_has_taken_a_group",
     kFast,
     {read(kT, 16, false), delivered(kT + kMs)},
     kT + kMs,
     {4096, kT + kMs + kFast},
     {false, false, kT + 14 * kMs, kT + 15 * kMs, kT + 15 * kMs, std::nullopt}},

    // The RX terminal's wait takes the wire's bytes a group after it last
    // took some, or, once the line is quiet, when the last is due.
    {"a_streams_bytes_are_taken_a_group_after_the_last",
     kFast,
     {read(kT, 16, false), delivered(kT)},
     kT,
     {100, kT + kFast},
     {false, false, kT + 14 * kMs, kT + 14 * kMs, kT + 14 * kMs, std::nullopt}},
    // Or at the pass of a group's read that brought bytes already due: a
    // stream read a group at a time is shown as it is read.
    {"a_groups_bytes_are_taken_at_its_reads_pass",
     kFast,
     {read(kT, 16), delivered(kT + kMs), read(kT + 14 * kMs, 150)},
     kT + 14 * kMs,
     {150, kT + kMs + kFast},
     {false, false, kT + 28 * kMs, kT + 28 * kMs, kT + 14 * kMs, kT + 14 * kMs}},
    {"a_groups_bytes_not_yet_due_wait_for_the_next_group",
     kFast,
     {read(kT, 16), delivered(kT + kMs), read(kT + 14 * kMs, 150)},
     kT + 14 * kMs,
     {150, kT + 14 * kMs + kFast},
     {false, false, kT + 28 * kMs, kT + 28 * kMs, kT + 15 * kMs, kT + 14 * kMs}},
    {"bytes_read_between_groups_wait_for_the_group",
     kFast,
     {read(kT, 16), delivered(kT + kMs), read(kT + 5 * kMs, 30)},
     kT + 5 * kMs,
     {30, kT + 2 * kMs},
     {false, false, kT + 14 * kMs, kT + 14 * kMs, kT + 15 * kMs, kT + 5 * kMs}},
    {"a_quiet_lines_bytes_are_taken_when_the_last_is_due",
     kFast,
     {read(kT, 5), delivered(kT)},
     kT,
     {4, kT + kFast},
     {true, false, kNever, kNever, kT + 4 * kFast, kT}},

    // A line that will not read is neither watched nor read.
    {"a_line_that_will_not_read",
     kFast,
     {woken(kT)},
     kT,
     {},
     {false, false, kNever, kNever, kNever, 0},
     Arrival::AtOnce,
     false},
    {"a_stream_that_will_not_read",
     kFast,
     {read(kT, 16)},
     kT + kFast,
     {},
     {false, false, kNever, kNever, kNever, kT},
     Arrival::AtOnce,
     false},

    // A simulated line is read while the wire has room, and its bytes are
    // taken at their times.
    {"a_simulated_line_is_read_while_the_wire_has_room",
     kFast,
     {},
     kT,
     {3, kT + kFast},
     {false, true, kNever, kT + 5 * kMs, kT + kFast, 0},
     Arrival::Timed,
     false,
     kT + 5 * kMs},
    {"a_simulated_line_is_not_read_into_a_full_wire",
     kFast,
     {},
     kT,
     {4096, kT},
     {false, false, kNever, kNever, kT, 0},
     Arrival::Timed,
     false,
     kT + 5 * kMs},
};

INSTANTIATE_TEST_SUITE_P(ReadSchedule, Schedule, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) { return row.param.name; });

// A tap's wait: what it watches, when it next reads by time, and when it
// takes the wire's bytes, for the same histories.
struct TapRow {
    const char* name;
    Nanoseconds c;
    std::vector<Fact> facts;
    Nanoseconds now;
    Wire wire;
    bool watch;
    Nanoseconds next_read;
    Nanoseconds arrivals;
    Arrival kind = Arrival::AtOnce;
};

class TapSchedule : public ::testing::TestWithParam<TapRow> {};

TEST_P(TapSchedule, Decides)
{
    const TapRow& row = GetParam();
    const pc::ReadSchedule schedule = after(row.kind, row.facts, row.c);
    const pc::ReceiveWire wire = wire_of(row.wire, row.c);
    pc::ReadSchedule::Moment m{row.now, wire, row.c, true, kNever};
    EXPECT_EQ(schedule.watch(m, pc::ArrivalWakes::paired), row.watch) << "watch";
    EXPECT_EQ(schedule.next_read(m, pc::ArrivalWakes::paired), row.next_read) << "next read";
    EXPECT_EQ(schedule.arrivals_due(m, pc::ArrivalWakes::paired), row.arrivals) << "arrivals due";
}

const std::vector<TapRow> kTapRows = {
    {"a_quiet_line_is_watched", kFast, {quiet(kT)}, kT, {}, true, kNever, kNever},
    // The wire's bytes two at a time, or the last at its own time.
    {"a_lone_byte_is_taken_at_its_time",
     kFast,
     {woken(kT), read(kT, 1)},
     kT,
     {1, kT + kFast},
     true,
     kNever,
     kT + kFast},
    {"an_answers_bytes_are_taken_at_the_seconds_time",
     kFast,
     {woken(kT), read(kT, 8)},
     kT,
     {8, kT + kFast},
     true,
     kNever,
     kT + 2 * kFast},
    // A stream is watched while the wire has room: a serial device's next
    // piece wakes the wait, not the group's end.
    {"a_serial_devices_stream_is_watched",
     kFast,
     {woken(kT), read(kT, 62)},
     kT + kFast,
     {},
     true,
     kNever,
     kNever,
     Arrival::AtLineRate},
    {"a_flood_into_a_full_wire_is_read_when_16_have_left_it",
     kFast,
     {read(kT, 4096, false)},
     kT,
     {4096, kT + kFast},
     false,
     kT + 16 * kFast,
     kT + 2 * kFast},
};

INSTANTIATE_TEST_SUITE_P(ReadSchedule, TapSchedule, ::testing::ValuesIn(kTapRows),
                         [](const ::testing::TestParamInfo<TapRow>& row) { return row.param.name; });

} // namespace
