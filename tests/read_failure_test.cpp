// End-to-end: a file that opens but cannot be read (a failing disk) is never
// taken as an answer. Whatever the run read of it is not all there is, so
// the run changes nothing on it and tells the gateway, on standard error, to
// keep the mail and try again; without the fault the same request is
// answered as usual.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

namespace quorimal_test {
namespace {

const std::string kSender = "joe@example.com";
const std::string kKey = "0123456789abcdefghijklmnopqrstuv";

std::string retry_line(const std::string& what) {
  return "Warning: temporary failure: " + what + ": Input/output error\n";
}

TEST(ReadFailure, IsToldAsAFailureToRetryAndChangesNothing) {
  struct Case {
    std::string name;
    std::string faulty;  // the file whose reads fail
    std::string body;
    std::string mode = "";  // QUORIMAL
    std::function<void(const ScratchDir&)> setup = nullptr;
    std::string what = "";  // named in the line; the faulty file when empty
    int status = 0;
  };
  // A pending subscription of joe to FANS, and the same in secure mode under
  // kKey (its number is checked as the program checks it only once the
  // files can be read, so any sixteen digits serve here).
  const std::string pending = "FANS joe@example.com 100 0badcafe\r\n";
  auto with_key = [](const ScratchDir& d) {
    d.write("QUORIMAL.KEY", kKey);
    ASSERT_EQ(::chmod(d.file("QUORIMAL.KEY").c_str(), 0600), 0);
  };
  const std::vector<Case> cases = {
      // The finding: a valid number was answered as not found.
      {"confirmation file, CONFIRM", "quorimal.con", "confirm 0badcafe\n", "",
       [&](const ScratchDir& d) { d.write("quorimal.con", pending); }},
      // Its last byte is read before a record is appended.
      {"confirmation file, SUBSCRIBE in confirmation mode", "quorimal.con", "subscribe fans\n",
       "CONFIRM", [&](const ScratchDir& d) { d.write("quorimal.con", pending); }},
      {"confirmation file, SUBSCRIBE in secure mode", "quorimal.con", "subscribe fans\n", "SECURE",
       [&](const ScratchDir& d) {
         with_key(d);
         d.write("quorimal.con", pending);
       }},
      {"key, CONFIRM in secure mode", "QUORIMAL.KEY", "confirm 0123456789abcdef\n", "SECURE",
       with_key},
      {"list, QUERY", "FANS.ML", "query\n", "", {}, "list FANS"},
      {"list, SUBSCRIBE", "FANS.ML", "subscribe fans\n", "", {}, "list FANS"},
      {"list, UNSUBSCRIBE", "FANS.ML", "unsubscribe fans\n", "", {}, "list FANS"},
      {"list, DISCONNECT", "FANS.ML", "disconnect\n", "", {}, "list FANS"},
      {"directory listing, INDEX", ".", "index\n", "", {}, "list directory"},
      {"greeting", "QUORIMAL.TXT", "help\n", "",
       [](const ScratchDir& d) { d.write("QUORIMAL.TXT", "Welcome.\n"); }},
      {"help text", "QUORIMAL.HLP", "help\n", "",
       [](const ScratchDir& d) { d.write("QUORIMAL.HLP", "Help.\n"); }},
      {"index text", "QUORIMAL.IDX", "index\n", "",
       [](const ScratchDir& d) { d.write("QUORIMAL.IDX", "FANS\n"); }},
      {"FAQ", "FANS.faq", "faq fans\n", "",
       [](const ScratchDir& d) { d.write("FANS.faq", "About fans.\n"); }},
      {"request", "FUNCTION.REQ", "subscribe fans\n", "", {}, "", 1},
  };
  const std::string fans = "ann@example.org\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write("FANS.ML", fans);
    dir.write("NEWS.ML", kSender + "\r\n");
    if (c.setup) c.setup(dir);
    dir.request(kSender, c.body);
    std::map<std::string, std::string> env = read_fault_environment(c.faulty);
    if (!c.mode.empty()) env["QUORIMAL"] = c.mode;
    const std::string con_before = dir.exists("quorimal.con") ? dir.read("quorimal.con") : "";

    RunResult r = dir.run({}, env);
    EXPECT_EQ(r.status, c.status);
    const std::string what = c.what.empty() ? c.faulty : c.what;
    EXPECT_NE(r.err.find(retry_line(what)), std::string::npos) << r.err;
    EXPECT_EQ(dir.read("FANS.ML"), fans);
    EXPECT_EQ(dir.exists("quorimal.con") ? dir.read("quorimal.con") : "", con_before);
    if (c.faulty == "FUNCTION.REQ") {
      EXPECT_FALSE(dir.exists("FUNCTION.REP")) << "no reply from a request that was not read";
    }

    // The disk mended, the same request is answered without the line.
    r = dir.run({}, c.mode.empty() ? std::map<std::string, std::string>{}
                                   : std::map<std::string, std::string>{{"QUORIMAL", c.mode}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find("temporary failure"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace quorimal_test
