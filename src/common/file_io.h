// File helpers that both programs share. Every file either program opens in
// a list directory is opened here, and never through a symbolic link: the
// directory belongs to the mail server's user, and a link planted there must
// not make a run (perhaps a root run) read or write a file elsewhere. A
// directory, a device or a FIFO in the place of a list, a reply or a log is
// refused as a file that cannot be opened; a FIFO must not hang a run in
// open() while it holds a lock.
#pragma once

#include <cstddef>

namespace quorimal {

// open(2) with `flags` (plus close-on-exec and O_NOFOLLOW), refusing anything
// that is not a regular file, and, when opening for writing, a file with
// more than one link (a hard link to a file elsewhere). O_TRUNC empties the
// file only once it has passed these checks. A file the call creates is
// given to the owner and group of the current directory where the process
// may do so (a root run must not leave files the mail server's user cannot
// write). Returns the descriptor, or -1 with errno set: ELOOP for a link,
// EISDIR for a directory, EINVAL for other kinds, EMLINK for a hard link.
int open_regular_file(const char* path, int flags, unsigned mode = 0);

// Opens for reading a file that a directory listing of this run showed as a
// regular file, without asking again: a search over thousands of lists
// saves a call per list. Should the entry have been replaced since, nothing
// worse than an unreadable file comes of it: a link is still refused, a FIFO
// opens at once and reads as empty or fails, and a directory fails to read.
// Returns the descriptor, or -1 with errno set.
int open_listed_regular_file(const char* path);

// Writes all of [data, data+size) to fd, retrying short and interrupted
// writes. False, with errno set, on error.
bool write_all(int fd, const char* data, std::size_t size);

}  // namespace quorimal
