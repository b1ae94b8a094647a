#include <csignal>

#include "request/request_driver.h"

int main(int argc, char** argv) {
  // A console nobody reads must not kill a run half-way through its reply.
  std::signal(SIGPIPE, SIG_IGN);
  return quorimal::run_request(argc, argv);
}
