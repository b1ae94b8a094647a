/*
 * Checks a log line from its text to its destination: first escaping and cutting, then the wording
 * built on them, then the file, syslog and fallback stream it can go to. The destination tests use
 * real files, a datagram socket and a pipe, and read back the bytes that arrived. Expected texts
 * are spelled out with their escapes, so a change of the line format must be made here too.
 */
#include "gateway/gateway_log.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/scratch_dir.h"

namespace quorimal::gateway {
namespace {

std::string content_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Header text is a stranger's: nothing of it may break a line, move a
// terminal's cursor or reach the log as an invalid byte.
TEST(LogEscape, WritesEveryByteOutsidePrintableAsciiAsAnEscape) {
  // With limit 10 a cut may fall at 7 bytes at the latest, leaving room for the mark: twenty x's
  // keep seven. In the last case "abcde" plus one escape is already 9 bytes, past 7, so the cut
  // stays at 5 and the result is 8 bytes long. The NUL case gives its length, since a plain
  // literal would end at the NUL.
  const struct {
    std::string in;
    std::size_t limit;
    std::string out;
  } cases[] = {
      {"ann@example.org", 100, "ann@example.org"},
      {"a\nFake: line\r\n", 100, "a\\x0aFake: line\\x0d\\x0a"},
      {"\x1b[31mred\x7f", 100, "\\x1b[31mred\\x7f"},
      {"caf\xc3\xa9", 100, "caf\\xc3\\xa9"},
      {std::string("nul\0end", 7), 100, "nul\\x00end"},
      {"back\\slash", 100, "back\\\\slash"},
      {std::string(20, 'x'), 10, "xxxxxxx..."},
      {std::string(10, 'x'), 10, std::string(10, 'x')},
      {"abcde\n\n\n", 10, "abcde..."},  // never half an escape
  };
  for (const auto& c : cases) {
    const std::string escaped = escape_for_log(c.in, c.limit);
    EXPECT_EQ(escaped, c.out) << c.in;
    EXPECT_LE(escaped.size(), c.limit);
  }
}

TEST(LogLine, NamesTheMailAndWhatBecameOfIt) {
  EXPECT_EQ(mail_label("ann@example.org", "lists@example.org"),
            "sender=<ann@example.org> recipient=<lists@example.org>");
  EXPECT_EQ(mail_label(std::nullopt, ""), "sender=(none) recipient=<>");
  // The closing bracket is printable, so it passes unescaped: a '>' in a label does not prove that
  // the field ends there.
  EXPECT_EQ(mail_label("a>\n", "x"), "sender=<a>\\x0a> recipient=<x>");

  Outcome answered;
  answered.replied = true;
  EXPECT_EQ(outcome_text(answered), "answered");
  EXPECT_EQ(outcome_text(fail(kExitOk, "Precedence: bulk")), "dropped: Precedence: bulk");
  EXPECT_EQ(outcome_text(fail(kExitTempFail, "list directory busy")),
            "failed with exit status 75: list directory busy");
}

class LogFile : public ::testing::Test {
 protected:
  quorimal_test::ScratchDir scratch_;
  std::string dir_ = scratch_.path();
};

TEST_F(LogFile, IsCreatedPrivateAndAppendedToOneBoundedLineAtATime) {
  const std::string path = dir_ + "/gateway.log";
  {
    std::ofstream(path) << "earlier line\n";
    ::chmod(path.c_str(), 0600);
  }
  GatewayLog log;
  ASSERT_TRUE(log.open_file(path, nullptr));
  log.write(LOG_INFO, mail_label("ann@example.org", "l@example.org"), "answered");
  // The sender is cut to 256 bytes, which makes the label 291 and, with the space, leaves 708 for
  // the event. That holds "dropped: ", 174 escaped newlines and the mark exactly, so this line
  // reaches the full limit.
  log.write(LOG_INFO, mail_label(std::string(5000, 'a'), "l@example.org"),
            "dropped: " + std::string(5000, '\n'));
  const std::string text = content_of(path);
  ASSERT_EQ(text.rfind("earlier line\n", 0), 0u) << text;
  // 13 is the length of "earlier line" with its newline; the 26 below is the 25-byte time stamp
  // and a space.
  const std::string first = text.substr(13, text.find('\n', 13) + 1 - 13);
  // "2024-05-01 13:45:00 +0200 sender=<...> ..."
  EXPECT_EQ(first.substr(26), "sender=<ann@example.org> recipient=<l@example.org> answered\n");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  const std::string last = text.substr(text.find('\n', 13) + 1);
  EXPECT_LE(last.size(), 26 + kLogLineLimit + 1);

  const std::string fresh = dir_ + "/new.log";
  GatewayLog created;
  ASSERT_TRUE(created.open_file(fresh, nullptr));
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(LogFile, IsNeverOpenedThroughALinkOrAsSomethingElse) {
  const std::string outside = dir_ + "/outside";
  std::ofstream(outside) << "secret\n";
  ASSERT_EQ(::symlink(outside.c_str(), (dir_ + "/symlink.log").c_str()), 0);
  ASSERT_EQ(::link(outside.c_str(), (dir_ + "/hardlink.log").c_str()), 0);
  // The empty name stands for the directory itself, which cannot be opened as a log file either.
  for (const char* name : {"/symlink.log", "/hardlink.log", ""}) {
    GatewayLog log;
    Error error;
    ASSERT_FALSE(log.open_file(dir_ + name, &error)) << name;
    EXPECT_NE(error.text.find("cannot open log file " + dir_ + name + ": it "), std::string::npos)
        << error.text;
  }
  EXPECT_EQ(content_of(outside), "secret\n");
}

// Without a file the lines go to the syslog daemon's socket, as the classic
// "<PRI>TIME TAG[PID]: MESSAGE" with the facility mail; where no daemon
// takes them, to standard error, so that the line is never lost.
TEST_F(LogFile, GoesToSyslogOrWhereNoDaemonListensToStandardError) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const UniqueFd stream_out(ends[0]);
  UniqueFd stream_in(ends[1]);
  const std::string socket_path = dir_ + "/log.socket";
  const UniqueFd daemon(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(daemon);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(daemon.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  GatewayLog to_syslog(stream_in.get(), socket_path);
  EXPECT_FALSE(to_syslog.write(LOG_WARNING, "sender=<a@b.example>", "dropped: x\ny"));
  char datagram[2048];
  // A local datagram is queued by the time send() returns, so not waiting is enough, and a missing
  // one fails the test instead of hanging it.
  const ssize_t n = ::recv(daemon.get(), datagram, sizeof datagram, MSG_DONTWAIT);
  ASSERT_GT(n, 0);
  const std::string got(datagram, static_cast<std::size_t>(n));
  EXPECT_EQ(got.rfind("<" + std::to_string(LOG_MAIL | LOG_WARNING) + ">", 0), 0u) << got;
  const std::string tail = " quorimal-gateway[" + std::to_string(::getpid()) +
                           "]: sender=<a@b.example> dropped: x\\x0ay";
  // Only the end is compared, as the time stamp before it varies; the min keeps a short datagram
  // from wrapping the offset.
  EXPECT_EQ(got.substr(got.size() - std::min(got.size(), tail.size())), tail) << got;

  GatewayLog nobody_listens(stream_in.get(), dir_ + "/no.socket");
  EXPECT_TRUE(nobody_listens.write(LOG_INFO, "", "settings are wrong"));
  // Closes the last write end, so that read() meets end of file rather than blocking if nothing
  // was written.
  stream_in.reset();
  char told[256];
  const ssize_t length = ::read(stream_out.get(), told, sizeof told);
  EXPECT_EQ(std::string(told, static_cast<std::size_t>(std::max<ssize_t>(length, 0))),
            "quorimal-gateway: settings are wrong\n");
}

}  // namespace
}  // namespace quorimal::gateway
