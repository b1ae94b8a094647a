// Opening the program's files. Only regular files hold text: a directory, a
// device or a FIFO in the place of a list, a reply or a log is refused as a
// file that cannot be opened, and a FIFO must not hang the run in open()
// while it holds the directory's lock.
#pragma once

namespace quorimal {

// open(2) with `flags` (plus close-on-exec), refusing anything that is not a
// regular file. Returns the descriptor, or -1 with errno set (EISDIR for a
// directory, EINVAL for other kinds).
int open_regular_file(const char* path, int flags, unsigned mode = 0);

}  // namespace quorimal
