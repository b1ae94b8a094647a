// File helpers that both programs share. Every file either program opens in
// a list directory is opened here: a directory, a device or a FIFO in the
// place of a list, a reply or a log is refused as a file that cannot be
// opened, and a FIFO must not hang a run in open() while it holds a lock.
#pragma once

#include <cstddef>

namespace quorimal {

// open(2) with `flags` (plus close-on-exec), refusing anything that is not a
// regular file. Returns the descriptor, or -1 with errno set (EISDIR for a
// directory, EINVAL for other kinds).
int open_regular_file(const char* path, int flags, unsigned mode = 0);

// Writes all of [data, data+size) to fd, retrying short and interrupted
// writes. False, with errno set, on error.
bool write_all(int fd, const char* data, std::size_t size);

}  // namespace quorimal
