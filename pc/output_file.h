#pragma once
// Files the user names for the program to write into (a report, the
// traffic log): the name a link that leads nowhere yet stands for, and an
// open for writing that never holds up the run's ending.
//
// A FIFO opened for writing blocks in open() until a program opens it for
// reading, and a signal then only interrupts the call: so a FIFO is opened
// without blocking, and while nobody reads it the open is tried again
// every 100 ms until a reader comes or the run ends.
#include <functional>
#include <string>

#include "pc/ending.h"
#include "pc/fd.h"

namespace pc {

// Opens `path` for writing (O_WRONLY and `flags`), blocking in no open():
// a FIFO that no program reads yet is waited for, `waiting` called once
// when the wait begins, until a reader opens it (the descriptor then
// blocks as usual) or `until` says the run is ending, which throws
// RunEnded. Throws SystemError ("open PATH: ...") for any other failure.
Fd open_for_writing(const std::string& path, int flags, const EndWatch& until,
                    const std::function<void()>& waiting = {});

// The name where a file made at `path`, where nothing is yet, would be:
// `path` itself, or where its symbolic links lead (a relative link from
// its own folder), so that a link to a file yet to be made stays a link.
// Throws SystemError (ELOOP after 40 links).
std::string name_behind_links(const std::string& path);

} // namespace pc
