/*
 * Starts programs as child processes with a chosen environment, user, file-size limit and start
 * gate, and collects how they ended. Both ways of starting go through fork_program: start_program
 * sends the output to a file and leaves the caller to hand the pid to wait_for, while run_program
 * drains two pipes until they close and then reaps the child itself. Runs as the unprivileged user
 * take their binary from one process-wide store of copies. Once the fork has succeeded, a child
 * that cannot open its files, change user, enter its directory or exec reports it by a special
 * exit status, not an exception.
 */
#include "support/launcher.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "support/scratch_dir.h"

extern char** environ;

namespace quorimal_test {

namespace {

std::string built_quorimal() {
#ifdef QUORIMAL_BINARY
  return QUORIMAL_BINARY;
#else
  throw std::runtime_error("this test binary was built without QUORIMAL_BINARY");
#endif
}

// Copies of programs that uid 65534 can run, made once per test process in
// a scratch directory of mode 0755: the build tree may lie where that user
// cannot go (a clone in root's home directory).
class NobodyCopies {
 public:
  // Runs at normal exit of the test process, as the one object is a function-local static. Forked
  // children leave through execve or _exit, so they do not delete directories the parent still
  // uses.
  ~NobodyCopies() {
    for (const std::string& dir : dirs_) remove_tree(dir);
  }
  // The lock is held through the copying, so two threads asking for the same program share one
  // copy.
  std::string copy_of(const std::string& program) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto known = copies_.find(program);
    if (known != copies_.end()) return known->second;
    for (const std::string& base : {temporary_base(), std::string("/tmp")}) {
      std::string dir = base + "/quorimal-nobody-XXXXXX";
      if (::mkdtemp(dir.data()) == nullptr) continue;
      // Recorded before the copy is tried, so a directory whose copy fails is removed at exit too.
      dirs_.push_back(dir);
      std::string copy = dir + "/" + std::filesystem::path(program).filename().string();
      std::error_code error;
      std::filesystem::copy_file(program, copy, error);
      // mkdtemp makes the directory with mode 0700, which would keep the other user out.
      if (error || ::chmod(dir.c_str(), 0755) != 0 || ::chmod(copy.c_str(), 0755) != 0) continue;
      // Mode 0755 is not enough when a parent directory bars the way; the next base is tried then.
      if (!nobody_can_enter(dir)) continue;
      copies_[program] = copy;
      return copy;
    }
    return program;  // the run then fails with kCannotExec, which tests report
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> copies_;
  std::vector<std::string> dirs_;
};

NobodyCopies& nobody_copies() {
  static NobodyCopies copies;
  return copies;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The order matters: after setuid the process no longer has the right to change its groups.
bool drop_to_nobody() {
  return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

// Forks a child that becomes the program. `out` and `err` are the child's
// standard output and error (descriptors of the parent, or -1 to open
// launch.output for both).
pid_t fork_program(const Launch& launch, int out, int err) {
  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls.
  std::vector<std::string> env_strings;
  for (char** e = environ; !launch.clean_environment && *e != nullptr; ++e) {
    std::string entry = *e;
    std::string key = entry.substr(0, entry.find('='));
    // QUORIMAL is dropped in any letter case, so an inherited "Quorimal=x" goes too. Names in
    // launch.env are matched exactly and replace the inherited value.
    if (upper(key) == "QUORIMAL" || launch.env.count(key) != 0) continue;
    env_strings.push_back(entry);
  }
  for (const auto& [key, value] : launch.env) env_strings.push_back(key + "=" + value);
  // Holds pointers into env_strings, which must not grow from here on, since a reallocation would
  // leave them dangling.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  const bool drop = launch.as_nobody && ::geteuid() == 0;
  std::string program = launch.program.empty() ? built_quorimal() : launch.program;
  if (drop) program = nobody_copies().copy_of(program);
  std::vector<std::string> arg_strings{program};
  arg_strings.insert(arg_strings.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid > 0) return pid;

  // The child's own copy of the write end must go first, or the read below would never see end of
  // file.
  if (launch.gate_write >= 0) ::close(launch.gate_write);
  if (launch.gate_read >= 0) {
    char c;
    while (::read(launch.gate_read, &c, 1) < 0 && errno == EINTR) {
    }
  }
  // Opened before the change of user and directory, so relative paths start from the parent's
  // directory and the parent's rights apply.
  int in = ::open(launch.input.c_str(), O_RDONLY);
  // Both streams share one open file and its offset, so neither overwrites the other.
  if (out < 0) out = err = ::open(launch.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) ::_exit(kCannotExec);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  if (launch.file_size_limit >= 0) {
    // An ignored signal stays ignored across execve, so a write beyond the limit fails with EFBIG
    // instead of killing the program.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, nullptr);
    rlimit limit{static_cast<rlim_t>(launch.file_size_limit),
                 static_cast<rlim_t>(launch.file_size_limit)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Dropped before chdir, so the directory is entered with the lesser user's rights.
  if (drop && !drop_to_nobody()) ::_exit(kCannotDropPrivileges);
  if (::chdir(launch.dir.c_str()) != 0) ::_exit(kCannotEnterDirectory);
  ::execve(argv[0], argv.data(), envp.data());
  ::_exit(kCannotExec);
}

}  // namespace

std::map<std::string, std::string> read_fault_environment(const std::string& names,
                                                          bool as_nobody) {
#ifdef QUORIMAL_READ_FAULT
  std::string library = QUORIMAL_READ_FAULT;
  if (as_nobody) library = program_for_nobody(library);
  // A sanitized program wants its runtime loaded first; the preloaded
  // library does not use it.
  return {{"LD_PRELOAD", library},
          {"READ_FAULT_FILES", names},
          {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
#else
  (void)names;
  (void)as_nobody;
  throw std::runtime_error("this test binary was built without QUORIMAL_READ_FAULT");
#endif
}

std::string program_for_nobody(const std::string& program) {
  return ::geteuid() == 0 ? nobody_copies().copy_of(program) : program;
}

bool nobody_can_enter(const std::string& dir) {
  // Root passes permission checks that would stop the other user, so for root a child really
  // changes user and tries to enter.
  if (::geteuid() != 0) return ::access(dir.c_str(), X_OK) == 0;
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) ::_exit(drop_to_nobody() && ::chdir(dir.c_str()) == 0 ? 0 : 1);
  return wait_for(pid).status == 0;
}

pid_t start_program(const Launch& launch) { return fork_program(launch, -1, -1); }

// Sets either the status or the signal; the other keeps its default.
Ended wait_for(pid_t pid) {
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  Ended ended;
  if (WIFEXITED(wstatus)) ended.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) ended.signal = WTERMSIG(wstatus);
  return ended;
}

RunResult run_program(const Launch& launch, int timeout_seconds) {
  // Close-on-exec, so that runs started by other threads at the same time do
  // not hold these pipes open; dup2 onto 1 and 2 clears the flag there.
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  auto started = std::chrono::steady_clock::now();
  pid_t pid = fork_program(launch, out_pipe[1], err_pipe[1]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  RunResult result;
  auto deadline = started + std::chrono::seconds(timeout_seconds);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  // Both pipes are drained together, since a child blocked on one full pipe would never close the
  // other. The loop ends when both reach end of file.
  while (open_count > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Clamped because a negative timeout makes poll wait without end: 250 ms past the deadline
    // gives 0, not -250. After the kill, that endless wait is wanted.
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
      // A hang-up can arrive with bytes still unread, so it leads to a read, and only a result of
      // 0 or less closes the pipe.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the other pipe can go on alone.
        fds[i].fd = -1;
        --open_count;
      } else {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  for (pollfd& p : fds)
    if (p.fd >= 0) ::close(p.fd);
  Ended ended = wait_for(pid);
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  result.status = ended.status;
  result.signal = ended.signal;
  return result;
}

Gate::Gate() {
  if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

// Opens the gate first, so children still held are released.
Gate::~Gate() {
  open();
  ::close(fds_[0]);
}

// Only lends the descriptors: the gate still owns them and must outlive the start of the program.
void Gate::hold(Launch& launch) const {
  launch.gate_read = fds_[0];
  launch.gate_write = fds_[1];
}

// Closing the write end releases the waiting children by end of file; no byte is sent. Setting -1
// makes a second call harmless.
void Gate::open() {
  if (fds_[1] >= 0) ::close(fds_[1]);
  fds_[1] = -1;
}

}  // namespace quorimal_test
