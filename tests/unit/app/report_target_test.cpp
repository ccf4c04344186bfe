// A rack run's reports: its checkpoints go through its pipe as text, read
// as they come, and its last document is handed to the rack in memory,
// not written into the pipe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "app/reports/report_target.h"
#include "app/settings/exit_status.h"
#include "app/settings/rack_hand_off.h"
#include "pc/ending.h"
#include "pc/fd.h"

namespace {

// What the pipe holds now.
std::string pipe_text(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

TEST(RackReports, CheckpointsGoThroughThePipeAndTheLastDocumentIsHandedOver)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_NONBLOCK), 0);
    pc::Fd read_end(ends[0]), write_end(ends[1]);
    app::RackHandOff hand_off;
    app::Options options;
    options.reports = {app::ReportRequest{app::ReportFormat::json, "", write_end.get(), &hand_off}};
    pc::Ending ending;
    app::Reports reports(options, pc::watch(ending), ending);
    ASSERT_TRUE(reports.take_checkpoints());

    const nlohmann::json checkpoint = {{"running", true}, {"lines", {{{"line", "sim:wire"}}}}};
    reports.checkpoint(checkpoint);
    EXPECT_EQ(pipe_text(read_end.get()), checkpoint.dump() + "\n");
    EXPECT_FALSE(hand_off.take()) << "a checkpoint is not the last document";

    const nlohmann::json last = {{"lines", {{{"line", "sim:wire"}, {"verdict", "PASS"}}}}};
    EXPECT_EQ(reports.write(last, app::kPassed), app::kPassed);
    EXPECT_EQ(pipe_text(read_end.get()), "") << "the last document is not written into the pipe";
    std::optional<nlohmann::json> taken = hand_off.take();
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, last);
    EXPECT_FALSE(hand_off.take()) << "taken once";
}

} // namespace
