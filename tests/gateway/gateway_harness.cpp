#include "gateway_harness.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "support/launcher.h"

namespace gateway_test {
namespace {

bool running_as_root() { return ::geteuid() == 0; }

// Hands everything under `root` to the test user, so that the gateway and
// the fake programs it runs may use the files the test wrote there.
void give_to_test_user(const std::string& root) {
  ::lchown(root.c_str(), kTestUid, kTestUid);
  std::error_code error;
  // The error_code forms do not throw: a directory that cannot be read ends the walk quietly,
  // leaving the remaining entries with their old owner.
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    ::lchown(it->path().c_str(), kTestUid, kTestUid);
  }
}

}  // namespace

const std::string& gateway_binary() {
  // The static makes program_for_nobody run once per test process, on first use; later calls
  // return the same path.
  static const std::string binary = quorimal_test::program_for_nobody(GATEWAY_BINARY);
  return binary;
}

const std::string& quorimal_binary() {
#ifdef QUORIMAL_BINARY
  static const std::string binary = quorimal_test::program_for_nobody(QUORIMAL_BINARY);
#else
  // The empty path is the signal use_real_quorimal() tests for.
  static const std::string binary;
#endif
  return binary;
}

// A missing or unopenable file gives nullopt, while an empty one gives an empty string, so tests
// can tell "never written" from "written with nothing".
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string& path, const std::string& content, unsigned mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // A failed assertion returns from this function only, before the chmod; the caller carries on
    // with the test marked as failed.
    ASSERT_TRUE(out.good()) << path;
  }
  ::chmod(path.c_str(), mode);
}

// The newline added after extra_headers is the blank line that ends the header block, so each
// extra header must bring its own line end.
std::string request_mail(const std::string& body, const std::string& extra_headers) {
  return "From: Ann Example <ann@example.org>\n"
         "To: lists-request@example.org\n"
         "Subject: my lists\n"
         "Message-ID: <req-1@example.org>\n" +
         extra_headers + "\n" + body;
}

void GatewayTest::SetUp() {
  scratch_ = std::make_unique<quorimal_test::ScratchDir>();
  root_ = scratch_->path();
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  list_dir_ = root_ + "/lists";
  ASSERT_EQ(::mkdir(list_dir_.c_str(), 0755), 0);
  // Needs root_ to be set already, as the script is written there with absolute paths in it.
  set_sendmail_status(0);
  settings_ = {{"from", "lists-request@example.org"},
               {"sendmail", root_ + "/sendmail"},
               {"quorimal", root_ + "/no-quorimal-chosen"},
               {"lock_wait", "0"},
               {"log", root_ + "/gateway.log"}};
}

void GatewayTest::TearDown() { scratch_.reset(); }

void GatewayTest::set_sendmail_status(int status) {
  // Calls are appended but arguments and input are overwritten, so after two runs the count is 2
  // while the other files hold the second call only. The paths stand in single quotes in the
  // script, so root_ must not contain one.
  write_file(root_ + "/sendmail",
             "#!/bin/sh\n"
             "echo call >> '" +
                 root_ +
                 "/sendmail.calls'\n"
                 "printf '%s\\n' \"$@\" > '" +
                 root_ +
                 "/sendmail.argv'\n"
                 "cat > '" +
                 root_ +
                 "/sendmail.stdin'\n"
                 "exit " +
                 std::to_string(status) + "\n",
             0755);
}

void GatewayTest::use_fake_quorimal(const std::string& script_body) {
  write_file(root_ + "/fake-quorimal", "#!/bin/sh\n" + script_body + "\n", 0755);
  // Changes the existing entry in place, so the config keeps a single quorimal line however often
  // a test switches programs.
  for (auto& [key, value] : settings_) {
    if (key == "quorimal") value = root_ + "/fake-quorimal";
  }
}

bool GatewayTest::use_real_quorimal() {
  if (quorimal_binary().empty()) return false;
  for (auto& [key, value] : settings_) {
    if (key == "quorimal") value = quorimal_binary();
  }
  return true;
}

int GatewayTest::sendmail_calls() const {
  const auto calls = read_file(root_ + "/sendmail.calls");
  if (!calls) return 0;
  int count = 0;
  // The script adds one line per call, so newlines equal calls. The total spans every run of a
  // test unless the test removes the file.
  for (const char c : *calls) count += c == '\n';
  return count;
}

std::vector<std::string> GatewayTest::sendmail_argv() const {
  std::vector<std::string> argv;
  std::istringstream in(read_file(root_ + "/sendmail.argv").value_or(""));
  // One argument per line: an argument that itself contains a newline would come back as two
  // entries.
  for (std::string line; std::getline(in, line);) argv.push_back(line);
  return argv;
}

std::string GatewayTest::log_text() const { return read_file(root_ + "/gateway.log").value_or(""); }

std::string GatewayTest::sent_mail() const {
  return read_file(root_ + "/sendmail.stdin").value_or("");
}

GatewayRun GatewayTest::run(const std::string& message, std::optional<std::string> sender,
                            const std::vector<std::string>& extra_args) {
  std::string config;
  for (const auto& [key, value] : settings_) {
    config += key;
    config += " = ";
    config += value;
    config += '\n';
  }
  write_file(root_ + "/gateway.conf", config);
  write_file(root_ + "/message", message);

  std::vector<std::string> args = {"--config=" + root_ + "/gateway.conf"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  args.push_back(list_dir_);
  std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"},
                                            {"RECIPIENT", "lists-request@example.org"}};
  // With nullopt the variable is left out altogether, which differs from passing an empty string.
  if (sender) env["SENDER"] = *sender;
  // An extra entry replaces a default one of the same name.
  for (const std::string& entry : extra_env_) {
    const std::size_t equals = entry.find('=');
    // Splits at the first equals sign, so "A=b=c" sets A to "b=c"; an entry without one sets that
    // name to an empty value.
    env[entry.substr(0, equals)] = equals == std::string::npos ? "" : entry.substr(equals + 1);
  }

  // The gateway's standard output stays empty; both streams go to one file.
  const std::string errors_path = root_ + "/gateway.stderr";
  const bool drop = running_as_root() && !keep_privileges_;
  // Must follow the writes above: files newly made by root belong to root until handed over, so
  // this is repeated for each run.
  if (drop) give_to_test_user(root_);
  quorimal_test::Launch launch{.program = gateway_binary(),
                               .dir = root_,
                               .args = args,
                               .env = env,
                               .clean_environment = true,
                               .as_nobody = drop,
                               .output = errors_path,
                               .input = root_ + "/message"};
  launch.file_size_limit = file_size_limit_;
  const quorimal_test::Ended ended = quorimal_test::wait_for(quorimal_test::start_program(launch));
  GatewayRun result;
  // Folds both endings into one number as a shell does: death by SIGKILL (9) reads as 137.
  result.status = ended.signal != 0 ? 128 + ended.signal : ended.status;
  result.errors = read_file(errors_path).value_or("");
  return result;
}

}  // namespace gateway_test
