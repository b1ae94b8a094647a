#include "gateway/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>

#include "common/unique_fd.h"

namespace quorimal::gateway {
namespace {

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    return true;
  }
};

std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Owns posix_spawn's attribute objects for the length of one spawn.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

bool set_non_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

using Clock = std::chrono::steady_clock;

// Milliseconds until `deadline` for poll(), at least 0; -1 without one.
int poll_timeout(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return -1;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60 * 1000));
}

// Stops a child that has spent its time budget: SIGTERM first, so that it
// may end cleanly, then SIGKILL. After that the pipes are left alone: a
// grandchild may hold them open, and nothing it writes matters any more.
class Stopper {
 public:
  Stopper(pid_t pid, int time_limit_seconds) : pid_(pid) {
    if (time_limit_seconds > 0) deadline_ = Clock::now() + std::chrono::seconds(time_limit_seconds);
  }
  const std::optional<Clock::time_point>& deadline() const { return deadline_; }
  bool stopped() const { return step_ > 0; }
  bool given_up() const { return step_ > 2; }
  // Called whenever poll returns; acts when the deadline has passed.
  void check() {
    if (!deadline_ || Clock::now() < *deadline_) return;
    ++step_;
    if (step_ == 1) {
      ::kill(pid_, SIGTERM);
      deadline_ = Clock::now() + std::chrono::seconds(kStopGraceSeconds);
    } else if (step_ == 2) {
      ::kill(pid_, SIGKILL);
      deadline_ = Clock::now() + std::chrono::seconds(1);
    }
  }

 private:
  pid_t pid_;
  std::optional<Clock::time_point> deadline_;
  int step_ = 0;
};

// Feeds input and drains output at the same time. Both of the gateway's
// ends are non-blocking, so a write never waits for the child to read while
// the child waits for its output to be read. The child's end is watched as
// well (`child`, a pidfd, readable once it has ended): what it wrote is then
// drained without waiting, so a descendant that keeps its pipes open does
// not hold the gateway.
void exchange(UniqueFd& to_child, UniqueFd& from_child, const UniqueFd& child,
              const std::string& input, std::size_t limit, Stopper& stopper,
              ProcessResult& result) {
  std::size_t written = 0;
  if (input.empty()) to_child.reset();
  bool ended = false;
  char buffer[8192];
  while ((to_child || from_child) && !stopper.given_up()) {
    pollfd fds[3];
    nfds_t count = 0;
    int to_index = -1;
    int from_index = -1;
    int child_index = -1;
    if (to_child) {
      to_index = static_cast<int>(count);
      fds[count++] = {to_child.get(), POLLOUT, 0};
    }
    if (from_child) {
      from_index = static_cast<int>(count);
      fds[count++] = {from_child.get(), POLLIN, 0};
    }
    if (!ended) {
      child_index = static_cast<int>(count);
      fds[count++] = {child.get(), POLLIN, 0};
    }
    const int ready = ::poll(fds, count, ended ? 0 : poll_timeout(stopper.deadline()));
    stopper.check();
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0 && ended) break;  // all it wrote before it ended is read
    if (child_index >= 0 && fds[child_index].revents != 0) {
      ended = true;
      to_child.reset();  // nobody is left to read it
    }
    if (to_index >= 0 && to_child && fds[to_index].revents != 0) {
      const ssize_t n = ::write(to_child.get(), input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == input.size()) to_child.reset();
    }
    if (from_index >= 0 && fds[from_index].revents != 0) {
      const ssize_t n = ::read(from_child.get(), buffer, sizeof buffer);
      if (n > 0) {
        const std::size_t room = limit > result.output.size() ? limit - result.output.size() : 0;
        result.output.append(buffer, std::min(room, static_cast<std::size_t>(n)));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        from_child.reset();
      }
    }
  }
  result.input_complete = written == input.size();
}

// Waits for the child's end, still keeping to its time budget: a child
// that closed its pipes and then hangs is stopped like any other. The pidfd
// becomes readable the moment the child ends, so nothing sleeps in between.
bool wait_for_child(pid_t pid, const UniqueFd& child, Stopper& stopper, int& status) {
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, stopper.given_up() ? 0 : WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) return false;
    if (done == 0) {
      pollfd fd = {child.get(), POLLIN, 0};
      ::poll(&fd, 1, poll_timeout(stopper.deadline()));
      stopper.check();
    }
  }
}

}  // namespace

ProcessResult run_process(const ProcessSpec& spec) {
  ProcessResult result;
  if (spec.argv.empty()) {
    result.spawn_error = EINVAL;
    return result;
  }
  // A child that stops reading must not kill the gateway with SIGPIPE; the
  // failed write is noticed instead. The child gets SIGPIPE back (below).
  std::signal(SIGPIPE, SIG_IGN);

  Pipe input;
  Pipe output;
  if (!input.open() || !output.open()) {
    result.spawn_error = errno;
    return result;
  }

  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, input.read_end.get(), STDIN_FILENO);
  if (spec.capture_stdout) {
    posix_spawn_file_actions_adddup2(&setup.actions, output.write_end.get(), STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&setup.actions, output.write_end.get(), STDERR_FILENO);

  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv = c_strings(spec.argv);
  std::vector<char*> envp = c_strings(spec.env);
  pid_t pid = -1;
  const int error =
      ::posix_spawn(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), envp.data());
  if (error != 0) {
    result.spawn_error = error;
    return result;
  }
  // The child's end is watched through a pidfd. Should the kernel have
  // none to give (before Linux 5.3), the child is stopped and reaped at
  // once and the start counts as failed.
  const UniqueFd child(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!child) {
    result.spawn_error = errno;
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return result;
  }
  result.started = true;

  // Only the child keeps these ends; holding them would hide its exit.
  input.read_end.reset();
  output.write_end.reset();
  set_non_blocking(input.write_end.get());
  set_non_blocking(output.read_end.get());
  Stopper stopper(pid, spec.time_limit_seconds);
  exchange(input.write_end, output.read_end, child, spec.input, spec.output_limit, stopper, result);

  int status = 0;
  const bool waited = wait_for_child(pid, child, stopper, status);
  result.timed_out = stopper.stopped();
  if (!waited) return result;
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace quorimal::gateway
