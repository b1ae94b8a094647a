#include "platform/directory.h"

#include "platform/file_name.h"

namespace quorimal {

std::optional<std::vector<std::string>> list_directory(int* read_error) {
  // The run's picture of the directory, which case-blind lookups share, so
  // that a walk over the lists reads the directory once for the whole run.
  return directory_entries(read_error);
}

}  // namespace quorimal
