#include <malloc.h>

#include <csignal>

#include "platform/real_directory.h"
#include "request/request_driver.h"

int main(int argc, char** argv) {
  // A console nobody reads must not kill a run half-way through its reply.
  std::signal(SIGPIPE, SIG_IGN);
  // A file-size limit is a write error like a full disk: the update fails
  // whole and is answered, instead of the run being killed half-way.
  std::signal(SIGXFSZ, SIG_IGN);
  // A run lives for one mail and holds a few large buffers (a list's read
  // buffer is 256 KiB): keeping them on the heap spares mapping and unmapping
  // each, and what is freed stays for the next one until the run exits.
  mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
  // The current directory is the list directory; the banner, the commands
  // read and every warning go to standard output and standard error.
  quorimal::RealDirectory dir(quorimal::Console{stdout, stderr});
  return quorimal::run_request(dir, argc, argv);
}
