#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace quorimal_test {

namespace {

void remove_tree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    ::chmod(path.c_str(), 0700);
    if (DIR* d = ::opendir(path.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") remove_tree(path + "/" + name);
      }
      ::closedir(d);
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

}  // namespace

ScratchDir::ScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorimal-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() { remove_tree(path_); }

void ScratchDir::write(const std::string& name, const std::string& content) const {
  std::ofstream f(file(name), std::ios::binary | std::ios::trunc);
  f << content;
  if (!f) throw std::runtime_error("cannot write " + name);
}

std::string ScratchDir::read(const std::string& name) const {
  std::ifstream f(file(name), std::ios::binary);
  if (!f) return "<missing>";
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool ScratchDir::exists(const std::string& name) const {
  struct stat st {};
  return ::lstat(file(name).c_str(), &st) == 0;
}

void ScratchDir::remove(const std::string& name) const { remove_tree(file(name)); }

void ScratchDir::make_dir(const std::string& name) const { ::mkdir(file(name).c_str(), 0755); }

void ScratchDir::make_fifo(const std::string& name) const {
  if (::mkfifo(file(name).c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
}

std::vector<std::string> ScratchDir::entries() const {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(path_.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void ScratchDir::request(const std::string& sender, const std::string& body) const {
  write("FUNCTION.REQ", "From: someone\nApparently-From: " + sender + "\nSubject: x\n\n" + body);
}

RunResult ScratchDir::run(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env,
                          const RunLimits& limits) const {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string key = entry.substr(0, entry.find('='));
    std::string upper = key;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "QUORIMAL" || env.count(key)) continue;
    env_strings.push_back(entry);
  }
  for (const auto& [key, value] : env) env_strings.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> arg_strings{QUORIMAL_BINARY};
  arg_strings.insert(arg_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // Close-on-exec, so that runs started by other threads at the same time do
  // not hold these pipes open; dup2 onto 1 and 2 clears the flag there.
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, path_.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  // A file size limit and an ignored SIGXFSZ pass from this process to the
  // child; both are put back right after the start.
  rlimit old_limit{};
  struct sigaction old_action {};
  bool limited = limits.file_size_limit >= 0;
  if (limited) {
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old_action);
    rlimit limit = old_limit;
    limit.rlim_cur = static_cast<rlim_t>(limits.file_size_limit);
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  auto started = std::chrono::steady_clock::now();
  pid_t pid;
  int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  if (limited) {
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::sigaction(SIGXFSZ, &old_action, nullptr);
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) throw std::runtime_error("cannot start quorimal");

  RunResult result;
  auto deadline = started + std::chrono::seconds(limits.timeout_seconds);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    int wait_ms = result.timed_out ? -1 : static_cast<int>(std::max<long long>(left.count(), 0));
    int ready = ::poll(fds, 2, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      // Past its time: the pipes close once the child is gone.
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      } else {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  for (pollfd& p : fds)
    if (p.fd >= 0) ::close(p.fd);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  return result;
}

std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string long_greeting(const std::string& sender) {
  return crlf(
      "Thank you for using FLIV's quorimal processor. Your commands are being quoted\n"
      "below, followed by the processor's responses.  For this process, we are using\n"
      "your email address of \"" +
      sender + "\".\n\n");
}

std::string short_greeting(const std::string& sender) {
  return crlf("\nFor this process, we are using\nyour email address of \"" + sender + "\".\n\n");
}

std::string quote_line(const std::string& line) { return "\r\n>" + line + "\r\n"; }

std::string banner() { return "QUORIMAL processor for FLIV compile Jan 14 1996.\n"; }

std::string fatal_stderr(const std::string& message) {
  return banner() + "Error! " + message +
         "\n"
         "QUORIMAL is meant to be run as a function request under FLIV.\n"
         "Please see the QUORIMAL documentation for proper usage.\n\n\n"
         "(Pausing 2 seconds)\n";
}

namespace {

// The log's lines, each with its CR LF, or the whole text when it does not
// end in a line end.
std::vector<std::string> raw_log_lines(const ScratchDir& dir) {
  std::vector<std::string> lines;
  if (!dir.exists("QUORIMAL.LOG")) return lines;
  std::string text = dir.read("QUORIMAL.LOG");
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    std::size_t end = lf == std::string::npos ? text.size() : lf + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// Whether `line` begins with "MM-DD-YY  HH:MM:SS  " of plausible values.
bool stamp_shape_ok(const std::string& line) {
  const std::string shape = "dd-dd-dd  dd:dd:dd  ";
  if (line.size() < shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    bool digit = line[i] >= '0' && line[i] <= '9';
    if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
  }
  auto field = [&line](std::size_t at) { return (line[at] - '0') * 10 + (line[at + 1] - '0'); };
  return field(0) >= 1 && field(0) <= 12 && field(3) >= 1 && field(3) <= 31 && field(10) <= 23 &&
         field(13) <= 59 && field(16) <= 60;
}

}  // namespace

std::vector<std::string> log_entries(const ScratchDir& dir) {
  std::vector<std::string> entries;
  for (const std::string& line : raw_log_lines(dir)) {
    bool crlf_end = line.size() >= 22 && line.compare(line.size() - 2, 2, "\r\n") == 0 &&
                    line.find('\r') == line.size() - 2;
    if (!crlf_end || !stamp_shape_ok(line)) {
      entries.push_back("BAD LINE: " + line);
      continue;
    }
    entries.push_back(line.substr(20, line.size() - 22));
  }
  return entries;
}

std::vector<std::string> log_stamps(const ScratchDir& dir) {
  std::vector<std::string> stamps;
  for (const std::string& line : raw_log_lines(dir)) stamps.push_back(line.substr(0, 18));
  return stamps;
}

std::string builtin_help() {
  return crlf(
      "Simple help instructions for the FLIV quorimal processor..\n"
      "----------------------------------------------------------\n"
      "HELp (or ?)           This help information\n"
      "CONFIRM number        Submits confirmation number\n"
      "INDex                 Shows the list of available lists\n"
      "FAQ listname          Shows the FAQ (info) file for listname\n"
      "SUBscribe listname    Subscribes to listname\n"
      "UNSubscribe listname  Unsubscribes to listname\n"
      "QUEry                 Query the various lists to see which you are on\n"
      "\n"
      "DISconnect            Disconnects from ALL lists on this server\n"
      "\n"
      "Commands may be abbreviated down to 3 characters.\n"
      "\n");
}

void expect_fatal_ends(const std::vector<FatalCase>& cases) {
  struct Outcome {
    std::unique_ptr<ScratchDir> dir;
    RunResult result;
  };
  auto outcomes = concurrently(cases, [](const FatalCase& c) {
    Outcome o{std::make_unique<ScratchDir>(), {}};
    c.setup(*o.dir);
    o.result = o.dir->run(c.args, c.env);
    return o;
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const FatalCase& c = cases[i];
    const Outcome& o = outcomes[i];
    SCOPED_TRACE("case: " + c.name);
    EXPECT_EQ(o.result.status, 1);
    EXPECT_EQ(o.result.signal, 0);
    EXPECT_FALSE(o.result.timed_out);
    EXPECT_GE(o.result.seconds, 1.95) << "the fatal path pauses for 2 seconds";
    EXPECT_EQ(o.result.err,
              banner() + c.warnings + fatal_stderr(c.message).substr(banner().size()));
    EXPECT_EQ(o.result.out, c.out);
    EXPECT_EQ(o.dir->entries(), c.entries);
    struct stat st {};
    if (::lstat(o.dir->file(c.reply_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      EXPECT_EQ(o.dir->read(c.reply_name), c.reply);
    }
  }
}

}  // namespace quorimal_test
