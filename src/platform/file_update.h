// Changing a file so that no crash, full disk or power cut can leave it torn.
// The list files and the confirmation file hold what subscribers asked for;
// every change to them goes through one of these.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/directory.h"
#include "platform/text_writer.h"

namespace quorimal {

// The directory's one work file: every replace_file writes the new content
// here first (runs take turns, so one name serves all, and a stale one from
// a run that died is removed by the next update).
inline constexpr const char* kWorkFileName = "QUORIMAL.$$$";

// Replaces the regular file `target` of `dir` with new content in one step:
// the content is written by `write_content` into the new work file (created
// exclusively, after a stale one is removed), which gets the target's
// permission bits and, where allowed, its owner, is forced onto the disk and
// renamed over the target; then the directory is forced onto the disk. At
// every instant `target` holds its complete old or its complete new content.
// `write_content` returns false when the content cannot be made (a read
// error); the target then stays as it was. Returns 0 on success, else the
// errno of the step that failed (EIO when `write_content` failed without
// one); the work file is gone either way.
int replace_file(Directory& dir, const std::string& target,
                 const std::function<bool(TextWriter&)>& write_content);

// Whether replace_file would get as far as writing `size` bytes of new
// content: the stale work file can be removed and a new one made (it is made
// and removed again here), and the file system and the process's file-size
// limit leave room for `size` bytes. An update that finds it would write
// back what the file already holds asks this in its place: where the answer
// is false, it rewrites after all, and so fails exactly where a rewrite
// fails (a read-only directory, a full disk).
bool replace_would_start(Directory& dir, std::uint64_t size);

// Appends `record` (text, LF line ends) to the file `name`, creating it when
// missing, and forces it onto the disk. A file whose last line lacks its line
// end (edited by hand) gets one first, so the record starts a line of its
// own. On failure the file is cut back to its old size, so no torn record is
// left. Returns 0 on success, else the errno of the step that failed. On
// success `size_after`, when given, receives the file's new size.
int append_record(Directory& dir, const std::string& name, std::string_view record,
                  std::uint64_t* size_after = nullptr);

// Removes the file `name`; a file that is not there counts as removed.
// Returns 0 on success, else the errno.
int remove_file(Directory& dir, const std::string& name);

}  // namespace quorimal
