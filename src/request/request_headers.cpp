#include "request/request_headers.h"

#include <array>
#include <cstring>

#include "commands/run_state.h"
#include "common/contract.h"

namespace quorimal {

void take_header(std::string_view header, std::string_view line, std::string& destination) {
  if (line.substr(0, header.size()) != header) return;
  line.remove_prefix(header.size());
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  destination.assign(line.substr(0, kMaxSenderLength));
}

std::string read_request_headers(TextReader& request) {
  std::string sender;
  // Header lines are read in pieces of at most 1022 characters; a longer
  // line is taken as several lines, and only the first can be the header.
  std::array<char, 1024> line{};
  line[0] = ' ';
  while (line[0] != '\0' && !request.at_end()) {
    // The reader has dropped every CR already; only the LF is left to cut.
    request.read_line(line.data(), line.size() - 1);
    std::size_t n = std::strlen(line.data());
    if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
    if (n > 0) take_header(kSenderHeader, std::string_view(line.data(), n), sender);
  }
  return sender;
}

}  // namespace quorimal
