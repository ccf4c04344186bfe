#pragma once
// Each frame test's answer lined up with its frame (app/results/answer_alignment.h),
// in the order the tests ran: the tail of a frame that its answer did not
// take (the silence limit cut it short, or late bytes filled the answer)
// may come late, first in the next frames' answers, and is known there for
// what it is. Bytes come in the order they were sent, so the tails kept are
// those not come yet: a late byte taken ends those before it, and a byte of
// a frame's own ends them all. Bytes read as the frame's own that are the
// same as late bytes still to come (a late frame of the same pattern) may
// be those: then they end nothing, and the whole frame is kept.
//
// A far end that stalls may hold back more than a frame, and one whose
// buffer fills in the stall keeps the oldest bytes, loses those sent while
// it is full, and takes the newest once it drains. So the tails kept are
// the oldest 8 KiB and the newest 8 KiB, those in between forgotten.
#include <cstdint>
#include <string>
#include <vector>

#include "app/results/answer_alignment.h"
#include "selftest/report_hook.h"

namespace app {

class AlignedFrames {
public:
    app::AnswerAlignment next(const scopetest::FrameRecord& record);

private:
    static constexpr std::size_t kKeptOldest = 8192, kKeptNewest = 8192;
    std::vector<std::uint8_t> m_pending; // bytes of the frames before that no answer took yet, oldest first
};

// One character per step, for a report: '=' the same, 'x' differing, '-'
// missing, '+' extra.
std::string alignment_text(const app::AnswerAlignment& alignment);

} // namespace app
