// File helpers that both programs share. Every file either program opens in
// a list directory is opened here, and never through a symbolic link: the
// directory belongs to the mail server's user, and a link planted there must
// not make a run (perhaps a root run) read or write a file elsewhere. A
// directory, a device or a FIFO in the place of a list, a reply or a log is
// refused as a file that cannot be opened; a FIFO must not hang a run in
// open() while it holds a lock.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

// Reads from `fd` to its end, appending to `text` at most `limit` + 1
// bytes, so that a caller tells a longer input by text.size() > limit.
// With `drain`, whatever comes after those is read and dropped (a pipe's
// writer must see its input taken); otherwise reading stops there. False,
// with errno set, when a read fails.
bool read_to_end(int fd, std::size_t limit, std::string& text, bool drain = false);

// The whole-file read of both programs: opens `path` with
// open_regular_file and reads it with read_to_end (at most `limit` + 1
// bytes) into `text`, which it empties first. False, with errno set, when
// the file cannot be opened or read.
bool read_file(const char* path, std::size_t limit, std::string& text);

// The crash-safe replace of a small file: `content` goes into the new file
// `work_name` (a stale one of that name is removed first; it is created
// exclusively with `mode`, never through a link), which is forced onto the
// disk and renamed over `path`; then its directory is forced onto the disk
// where it may be opened. At every instant `path` holds its whole old or
// its whole new content. False, with errno set, when a step fails; the work
// file is gone either way.
bool replace_file_content(const char* path, const char* work_name, std::string_view content,
                          unsigned mode);

}  // namespace quorimal
