#pragma once
// Descriptors 0, 1 and 2 as the program needs them. A program started with
// one of them closed would hand that number to the first descriptor it
// opens: a line's descriptor would then be written to as standard error
// (the program's own messages going out to the far end), or an eventfd
// read as keys. Each that is closed is opened on /dev/null first, as
// daemons and the C library's secure mode do.
namespace app {

// Returns false when /dev/null could not be opened for one of them.
bool open_closed_standard_descriptors();
// Whether `fd` (0, 1 or 2) was closed when the program started, and is
// /dev/null now: a report there would be lost.
bool was_closed_at_start(int fd);

} // namespace app
