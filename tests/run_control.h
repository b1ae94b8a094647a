// Starting quorimal runs that a test controls while they go on: several at
// once, released together, killed at a chosen moment, run as an unprivileged
// user or with a file size limit, in any directory. For one run that is
// simply waited for, ScratchDir::run (harness.h) is the simpler tool.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace quorimal_test {

// Exit statuses of a child that never became quorimal.
inline constexpr int kCannotDropPrivileges = 124;
inline constexpr int kCannotEnterDirectory = 125;
inline constexpr int kCannotExec = 127;

// The user and group a root test drops to, so that permission bits count.
inline constexpr uid_t kNobody = 65534;

struct Launch {
  std::string dir;                // where the run works
  std::vector<std::string> args;  // arguments after the program's name
  // When set, the child waits before it becomes quorimal until every copy
  // of the write end of this pipe is closed (see Gate), so that many runs
  // start at the same instant.
  int gate_read = -1;
  int gate_write = -1;
  bool as_nobody = false;            // when root, run as uid and gid 65534
  long long file_size_limit = -1;    // RLIMIT_FSIZE, with SIGXFSZ ignored
  std::string output = "/dev/null";  // receives standard output and error
};

// Starts quorimal as Launch says and returns its process id. The
// environment is the test's own without QUORIMAL.
inline pid_t start_quorimal(const Launch& launch) {
  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string key(*e);
    key = key.substr(0, key.find('='));
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (key != "QUORIMAL") env_strings.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_strings{QUORIMAL_BINARY};
  arg_strings.insert(arg_strings.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  bool drop = launch.as_nobody && ::geteuid() == 0;

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid > 0) return pid;

  if (launch.gate_write >= 0) ::close(launch.gate_write);
  if (launch.gate_read >= 0) {
    char c;
    while (::read(launch.gate_read, &c, 1) < 0 && errno == EINTR) {
    }
  }
  int in = ::open("/dev/null", O_RDONLY);
  int out = ::open(launch.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) ::_exit(kCannotExec);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(out, 2);
  if (in > 2) ::close(in);
  if (out > 2) ::close(out);
  if (launch.file_size_limit >= 0) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, nullptr);
    rlimit limit{static_cast<rlim_t>(launch.file_size_limit),
                 static_cast<rlim_t>(launch.file_size_limit)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
    ::_exit(kCannotDropPrivileges);
  if (::chdir(launch.dir.c_str()) != 0) ::_exit(kCannotEnterDirectory);
  ::execve(argv[0], argv.data(), envp.data());
  ::_exit(kCannotExec);
}

struct Ended {
  int status = -1;  // exit status, or -1 when a signal ended the run
  int signal = 0;
};

inline Ended wait_for(pid_t pid) {
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  Ended ended;
  if (WIFEXITED(wstatus)) ended.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) ended.signal = WTERMSIG(wstatus);
  return ended;
}

// Holds runs back until open() is called: each Launch given the gate's ends
// waits for it.
class Gate {
 public:
  Gate() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  }
  ~Gate() {
    open();
    ::close(fds_[0]);
  }
  void hold(Launch& launch) const {
    launch.gate_read = fds_[0];
    launch.gate_write = fds_[1];
  }
  void open() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace quorimal_test
