#pragma once
// Writing all of a buffer to a descriptor that may block: the screen, the
// traffic log, the report.
#include <cstddef>

#include "pc/ending.h"

namespace pc {

// write() all of the bytes, retrying on EINTR and waiting on EAGAIN; false
// when the descriptor failed (the reader is gone), or when a signal
// interrupted the write after `ending` (if given) was posted: a write that
// blocks on a reader who has stopped is given up once the run is ending.
bool write_all(int fd, const char* data, std::size_t size, const Ending* ending = nullptr);

} // namespace pc
