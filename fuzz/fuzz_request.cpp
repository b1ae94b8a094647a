// A whole request, as the gateway hands one over: the input after its first
// byte is FUNCTION.REQ (header block and body), answered in a directory
// that holds a few lists, the operator's text files, a FAQ and a
// confirmation file. The first byte picks the circumstances:
//   bit 0    confirmation mode on (QUORIMAL=CONFIRM in the environment)
//   bit 1    no operator files (built-in greeting, help and index)
//   bits 2-3 command line: none, SUB with list names, UNS with list names,
//            or SUB alone (refused)
// Beyond not crashing, every run must end with status 0 or 1, leave no work
// file, and neither create nor delete a list.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "request/request_driver.h"

using namespace quorimal_fuzz;

namespace {

void lay_out_directory(FuzzDirectory& dir, bool operator_files) {
  dir.put_file("FANS.ML", "alice@example.org\r\nBob@Example.COM\r\n\r\ncarol@example.net\r\n");
  dir.put_file("birders.ml", "heron@marsh.example\nkestrel@cliff.example\n");
  dir.put_file("EMPTY.ML", "");
  dir.put_file("FANS.faq", "FANS is the list for fans.\r\nBe kind.\r\n");
  // A directory named like a list: it is no list file and must stay as it is.
  dir.put_directory("ARCHIVE.ML");
  dir.put_file("quorimal.con",
               "FANS pending@example.org 820454400 2f0c6a1e\n"
               "BIRDERS owl@wood.example 820454401 00000001\n"
               "NOSUCH lost@example.org 820454402 deadbeef\n");
  if (operator_files) {
    dir.put_file("QUORIMAL.TXT", "Welcome to the lists of this site.\r\n");
    dir.put_file("QUORIMAL.HLP", "Send HELP, INDEX, SUBSCRIBE name, UNSUBSCRIBE name.\r\n");
    dir.put_file("QUORIMAL.IDX", "FANS     fans of things\r\nBIRDERS  birds\r\n");
  }
}

// A name holding ".ML" in any letter case.
bool is_list_name(std::string_view name) {
  for (std::size_t dot = name.find('.'); dot != std::string_view::npos;
       dot = name.find('.', dot + 1)) {
    if (dot + 2 < name.size() && (name[dot + 1] | 0x20) == 'm' && (name[dot + 2] | 0x20) == 'l')
      return true;
  }
  return false;
}

// The list files of the directory, by name, in byte order.
std::vector<std::string> list_entries(const FuzzDirectory& dir) {
  std::vector<std::string> lists;
  dir.for_each_name([&](std::string_view name) {
    if (is_list_name(name)) lists.emplace_back(name);
  });
  return lists;
}

// Whether the directory holds the list files `before`, and no others.
bool same_lists(const FuzzDirectory& dir, const std::vector<std::string>& before) {
  std::size_t seen = 0;
  bool same = true;
  dir.for_each_name([&](std::string_view name) {
    if (!is_list_name(name)) return;
    if (seen >= before.size() || before[seen] != name) same = false;
    ++seen;
  });
  return same && seen == before.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint8_t flags = size > 0 ? data[0] : 0;
  std::string_view request =
      size > 0 ? std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1)
               : std::string_view();

  FuzzDirectory dir;
  lay_out_directory(dir, (flags & 2) == 0);
  dir.put_file("FUNCTION.REQ", request);
  if (flags & 1)
    ::setenv("QUORIMAL", "CONFIRM", 1);
  else
    ::unsetenv("QUORIMAL");

  std::vector<const char*> argv{"quorimal"};
  switch ((flags >> 2) & 3) {
    case 1:
      argv.insert(argv.end(), {"SUB", "FANS", "birders", "NOSUCH", "ARCHIVE"});
      break;
    case 2:
      argv.insert(argv.end(), {"UNS", "FANS", "EMPTY"});
      break;
    case 3:
      argv.push_back("SUB");
      break;
    default:
      break;
  }

  // Every input starts from the same lists; they are named once, not
  // listed anew for each input.
  static const std::vector<std::string> lists_before = list_entries(dir);
  int status = quorimal::run_request(dir, static_cast<int>(argv.size()), argv.data(),
                                     quorimal::RunOptions{.pause_on_fatal = false});
  if (status != 0 && status != 1) violated("exit status " + std::to_string(status));
  if (dir.has("QUORIMAL.$$$")) violated("the work file QUORIMAL.$$$ was left behind");
  if (!same_lists(dir, lists_before)) violated("a list was created or deleted");
  return 0;
}
