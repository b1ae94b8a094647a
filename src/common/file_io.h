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
// that is not a regular file, and a file with more than one link (a hard
// link to a file elsewhere), for reading as for writing: a link planted in
// the directory must not make a root run copy another file into a reply.
// O_TRUNC empties the file only once it has passed these checks. A file the
// call creates (and only such a file: an existing one keeps its owner) is
// given to the owner and group of the current directory where the process
// may do so (a root run must not leave files the mail server's user cannot
// write). Returns the descriptor, or -1 with errno set: ELOOP for a link,
// EISDIR for a directory, EINVAL for other kinds, EMLINK for a hard link.
int open_regular_file(const char* path, int flags, unsigned mode = 0);

// Writes all of [data, data+size) to fd, retrying short and interrupted
// writes. False, with errno set, on error.
bool write_all(int fd, const char* data, std::size_t size);

}  // namespace quorimal
