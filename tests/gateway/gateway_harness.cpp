#include "gateway_harness.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace gateway_test {
namespace {

bool running_as_root() { return ::geteuid() == 0; }

// Copies of the programs in a directory every user may enter, made once per
// test process and removed when it ends.
class ReachableBinaries {
 public:
  static ReachableBinaries& instance() {
    static ReachableBinaries binaries;
    return binaries;
  }
  std::string gateway;
  std::string quorimal;

 private:
  ReachableBinaries() {
    gateway = GATEWAY_BINARY;
#ifdef QUORIMAL_BINARY
    quorimal = QUORIMAL_BINARY;
#endif
    if (!running_as_root()) return;
    char pattern[] = "/tmp/quorimal-gateway-bin.XXXXXX";
    if (::mkdtemp(pattern) == nullptr || ::chmod(pattern, 0755) != 0) return;
    dir_ = pattern;
    gateway = copy(gateway, "quorimal-gateway");
    if (!quorimal.empty()) quorimal = copy(quorimal, "quorimal");
  }
  ~ReachableBinaries() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  std::string copy(const std::string& from, const char* name) {
    const std::string to = dir_ + "/" + name;
    std::error_code error;
    std::filesystem::copy_file(from, to, error);
    ::chmod(to.c_str(), 0755);
    return to;
  }
  std::string dir_;
};

// Hands everything under `root` to the test user, so that the gateway and
// the fake programs it runs may use the files the test wrote there.
void give_to_test_user(const std::string& root) {
  ::lchown(root.c_str(), kTestUid, kTestUid);
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    ::lchown(it->path().c_str(), kTestUid, kTestUid);
  }
}

}  // namespace

const std::string& gateway_binary() { return ReachableBinaries::instance().gateway; }
const std::string& quorimal_binary() { return ReachableBinaries::instance().quorimal; }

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
    ASSERT_TRUE(out.good()) << path;
  }
  ::chmod(path.c_str(), mode);
}

std::string request_mail(const std::string& body, const std::string& extra_headers) {
  return "From: Ann Example <ann@example.org>\n"
         "To: lists-request@example.org\n"
         "Subject: my lists\n"
         "Message-ID: <req-1@example.org>\n" +
         extra_headers + "\n" + body;
}

void GatewayTest::SetUp() {
  char pattern[] = "/tmp/quorimal-gateway-test.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  root_ = pattern;
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  list_dir_ = root_ + "/lists";
  ASSERT_EQ(::mkdir(list_dir_.c_str(), 0755), 0);
  set_sendmail_status(0);
  settings_ = {{"from", "lists-request@example.org"},
               {"sendmail", root_ + "/sendmail"},
               {"quorimal", root_ + "/no-quorimal-chosen"},
               {"lock_wait", "0"}};
}

void GatewayTest::TearDown() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

void GatewayTest::set_sendmail_status(int status) {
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
  for (const char c : *calls) count += c == '\n';
  return count;
}

std::vector<std::string> GatewayTest::sendmail_argv() const {
  std::vector<std::string> argv;
  std::istringstream in(read_file(root_ + "/sendmail.argv").value_or(""));
  for (std::string line; std::getline(in, line);) argv.push_back(line);
  return argv;
}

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

  std::vector<std::string> args = {gateway_binary(), "--config=" + root_ + "/gateway.conf"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  args.push_back(list_dir_);
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "RECIPIENT=lists-request@example.org"};
  if (sender) env.push_back("SENDER=" + *sender);
  // An extra entry replaces a default one of the same name.
  for (const std::string& entry : extra_env_) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    env.push_back(entry);
  }

  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string errors_path = root_ + "/gateway.stderr";
  const bool drop = running_as_root() && !keep_privileges_;
  if (drop) give_to_test_user(root_);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open((root_ + "/message").c_str(), O_RDONLY);
    const int err = ::open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int out = ::open("/dev/null", O_WRONLY);
    if (in < 0 || err < 0 || out < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(kTestUid) != 0 ||
                 ::setuid(kTestUid) != 0 || ::geteuid() != kTestUid)) {
      ::_exit(125);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  GatewayRun result;
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
    ADD_FAILURE() << "could not run " << gateway_binary();
    return result;
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.errors = read_file(errors_path).value_or("");
  return result;
}

}  // namespace gateway_test
