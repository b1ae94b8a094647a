#include <csignal>

#include "request/request_driver.h"

int main(int argc, char** argv) {
  // A console nobody reads must not kill a run half-way through its reply.
  std::signal(SIGPIPE, SIG_IGN);
  // A file-size limit is a write error like a full disk: the update fails
  // whole and is answered, instead of the run being killed half-way.
  std::signal(SIGXFSZ, SIG_IGN);
  return quorimal::run_request(argc, argv);
}
