#pragma once
// Writing all of a buffer to a descriptor that may block: the screen, the
// traffic log, the report.
#include <cstddef>

#include "pc/ending.h"

namespace pc {

// write() all of the bytes, retrying on EINTR and waiting on EAGAIN; false
// when the descriptor failed (the reader is gone), or, with errno EINTR,
// when the write was interrupted once a signal has been posted to `ending`
// (if given): a write that blocks on a reader who has stopped ends at a
// signal.
bool write_all(int fd, const char* data, std::size_t size, const Ending* ending = nullptr);

// The same for what a run writes after its ending (a report, the summary),
// on a descriptor that may block whoever holds it: it waits for room, and
// for `until`'s descriptor, and writes no more than a pipe takes at once,
// so that no write() blocks. False, with errno EINTR, where a signal came
// while it waited, or where one had come before and 100 ms pass with no
// room: a reader who has stopped holds the run no longer than a signal.
bool write_all(int fd, const char* data, std::size_t size, const EndWatch& until);

} // namespace pc
