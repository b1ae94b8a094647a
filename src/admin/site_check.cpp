#include "admin/site_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/ascii.h"
#include "common/contract.h"
#include "confirm/confirmation_key.h"
#include "gateway/bounce_state.h"
#include "gateway/gateway_lock.h"
#include "gateway/gateway_log.h"
#include "gateway/post_notice.h"
#include "gateway/reply_quota.h"
#include "platform/file_update.h"
#include "platform/real_directory.h"
#include "platform/run_lock.h"
#include "platform/secret_file.h"

namespace quorimal::admin {

namespace {

// What a file of the list directory is to quorimal and the gateway.
enum class Role {
  kOther,      // nothing of theirs
  kList,       // NAME.ML: read and replaced
  kLowerList,  // fans.ml: served for SUBSCRIBE, but no list to INDEX, QUERY, DISCONNECT
  kState,      // a file they append to or replace: the logs, the records, the locks
  kText,       // an operator's text: read
  kKey,        // QUORIMAL.KEY
  kLeftover,   // what a run removes when it ends
};

bool has_suffix_ignoring_case(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() &&
         equal_ignoring_case(name.substr(name.size() - suffix.size()), suffix);
}

Role role_of(std::string_view name) {
  // Lists are the entries whose name holds ".ML", as INDEX counts them.
  if (name.find(".ML") != std::string_view::npos) return Role::kList;
  if (has_suffix_ignoring_case(name, ".ml")) return Role::kLowerList;
  for (std::string_view leftover :
       {std::string_view(kRequestFileName), std::string_view(kReplyFileName),
        std::string_view(kWorkFileName), std::string_view(kConfirmationKeyWorkFile)})
    if (equal_ignoring_case(name, leftover)) return Role::kLeftover;
  for (std::string_view state :
       {std::string_view("QUORIMAL.LOG"), std::string_view("quorimal.con"),
        std::string_view("QUORIMAL.LCK"), std::string_view("QUORIMAL.USE"),
        std::string_view(gateway::kLockFileName), std::string_view(gateway::kQuotaFileName),
        std::string_view(gateway::kPosterQuotaFileName),
        std::string_view(gateway::kBounceFileName)})
    if (equal_ignoring_case(name, state)) return Role::kState;
  if (equal_ignoring_case(name, kConfirmationKeyFile)) return Role::kKey;
  for (std::string_view text : {"QUORIMAL.TXT", "QUORIMAL.HLP", "QUORIMAL.IDX"})
    if (equal_ignoring_case(name, text)) return Role::kText;
  if (has_suffix_ignoring_case(name, ".faq")) return Role::kText;
  return Role::kOther;
}

std::string octal_mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The first directory on the way to `path` (absolute) that the process may
// not pass through, or nothing.
std::optional<std::string> closed_directory_on_way(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    if (::access(prefix.c_str(), X_OK) != 0) return prefix;
  }
  return std::nullopt;
}

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

struct Problem {
  std::string text;
  std::vector<std::string> mends;  // "mend: COMMAND" or "edit: CHANGE"
};

class SiteCheck {
 public:
  SiteCheck(const CheckSubject& subject, std::FILE* out)
      : subject_(subject),
        out_(out),
        user_(subject.gateway_user.name),
        dir_(subject.directory),
        config_file_(subject.config.path) {}

  int run() {
    check_directory_owner();
    check_config();
    check_program("quorimal", subject_.config.settings.quorimal_path,
                  "quorimal = the path of the installed quorimal (/usr/bin/quorimal)");
    check_program("sendmail", subject_.config.settings.sendmail_path,
                  "sendmail = the path of the mail server's sendmail (/usr/sbin/sendmail)");
    check_gateway_log();
    check_ban_file();
    if (enter_directory()) check_entries();
    report();
    return static_cast<int>(problems_.size());
  }

 private:
  std::string in_dir(std::string_view name) const { return dir_ + "/" + std::string(name); }
  std::string shown(std::string_view text) const { return gateway::escape_for_log(text, 200); }
  std::string mend(const std::string& command) const { return "mend: " + command; }
  std::string edit(std::string change) const {
    return "edit: " + shell_word(config_file_) + ": " + std::move(change);
  }
  std::string give_to_user(const std::string& path, const char* mode) const {
    return mend("chown " + shell_word(user_) + ": " + shell_word(path) + " && chmod " + mode + " " +
                shell_word(path));
  }
  void add(std::string text, std::vector<std::string> mends) {
    problems_.push_back({std::move(text), std::move(mends)});
  }

  void check_directory_owner() {
    const User& owner = subject_.owner;
    if (!subject_.user_given && owner.uid == 0) {
      add(dir_ +
              " belongs to root: the gateway never runs as root, and runs as the directory's "
              "owner; give the directory to the user the mail server runs the gateway as "
              "(Postfix: default_privs; Exim: SYSTEM_ALIASES_USER; both nobody in the README)",
          {mend("chown -R nobody: " + shell_word(dir_))});
    } else if (subject_.user_given && subject_.gateway_user.uid == 0) {
      add("the gateway refuses to run as root: have the mail server run it as the owner of " +
              dir_ + " (Postfix: default_privs; Exim: SYSTEM_ALIASES_USER)",
          {});
    } else if (subject_.user_given && owner.uid != subject_.gateway_user.uid) {
      add(dir_ + " belongs to " + owner.name + ", not to " + user_ +
              ", whom the gateway runs as: the files it makes there would belong to " + user_,
          {mend("chown -R " + shell_word(user_) + ": " + shell_word(dir_))});
    }
  }

  void check_config() {
    const AdminConfig& config = subject_.config;
    for (const std::string& error : config.errors) {
      if (error.rfind("cannot read config file ", 0) == 0 && config.read_errno == EACCES) {
        add(shown(error) + " (as " + user_ + ", the gateway's user)",
            {mend("chmod a+r " + shell_word(config.path))});
      } else if (error.find(": mode word ") != std::string::npos) {
        add(shown(error), {edit("mode = SECURE, or CONFIRM; EXPIRE=DAYS sets the lifetime of a "
                                "number in secure mode (1 to 3650 days)")});
      } else if (error.find(": line ") != std::string::npos) {
        add(shown(error), {edit("mend that line; quorimal-gateway(8) names every setting")});
      } else {
        add(shown(error), {edit("see quorimal-gateway(8) for the settings")});
      }
    }
  }

  // The gateway starts the program by its path as its user: a regular file
  // that user may run, on a way that user may pass.
  void check_program(const char* what, const std::string& path, const char* setting) {
    if (path.empty() || path.front() != '/') return;  // a config error already
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      if (errno == EACCES) {
        const std::string closed = closed_directory_on_way(path).value_or(parent_of(path));
        add(std::string(what) + " (" + shown(path) + ") cannot be reached by " + user_ + ": " +
                closed + " is closed to it",
            {mend("chmod a+x " + shell_word(closed))});
      } else {
        add(std::string(what) + " (" + shown(path) + ") is not there: " + std::strerror(errno),
            {edit(setting)});
      }
      return;
    }
    if (!S_ISREG(st.st_mode)) {
      add(std::string(what) + " (" + shown(path) + ") is not a program file", {edit(setting)});
    } else if (::access(path.c_str(), X_OK) != 0) {
      add(std::string(what) + " (" + shown(path) + ") cannot be run by " + user_,
          {mend("chmod a+rx " + shell_word(path))});
    }
  }

  void check_gateway_log() {
    const std::string& path = subject_.config.settings.log_path;
    if (path.empty()) {
      // Without a file the gateway logs to syslog, which a minimal host
      // does not run: its lines, and the reasons mail waits, would be lost.
      struct stat st {};
      if (::stat("/dev/log", &st) == 0 && S_ISSOCK(st.st_mode)) return;
      const std::string log = "/var/log/quorimal-gateway.log";
      add("log is not set and this host has no syslog socket (/dev/log): the gateway's lines "
          "would be lost",
          {edit("log = " + log), mend("touch " + log + " && chown " + shell_word(user_) + ": " +
                                      log + " && chmod 640 " + log)});
      return;
    }
    if (path.front() != '/') return;  // a config error already
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      const std::string parent = parent_of(path);
      if (errno == ENOENT && ::access(parent.c_str(), W_OK | X_OK) == 0) return;
      add("the gateway's log " + shown(path) + " is missing and cannot be made by " + user_,
          {mend("touch " + shell_word(path) + " && chown " + shell_word(user_) + ": " +
                shell_word(path) + " && chmod 640 " + shell_word(path))});
      return;
    }
    check_writable_file("the gateway's log", path, st, "640",
                        "rm " + shell_word(path) + " && touch " + shell_word(path) + " && chown " +
                            shell_word(user_) + ": " + shell_word(path) + " && chmod 640 " +
                            shell_word(path));
  }

  void check_ban_file() {
    const std::string& path = subject_.config.settings.ban_path;
    if (path.empty() || path.front() != '/') return;
    if (::access(path.c_str(), R_OK) == 0) return;
    add("the ban file " + shown(path) + " cannot be read by " + user_ + ": " + std::strerror(errno),
        {errno == ENOENT ? edit("ban = the path of the ban file, or no ban setting")
                         : mend("chmod a+r " + shell_word(path))});
  }

  // A file the gateway's user writes: a regular file with one link that the
  // user may read and write. A link is never followed: what it points to may
  // be anything, a secret included, so it is never copied into the
  // directory; `link_mend` puts a file of the directory's own in its place.
  void check_writable_file(const std::string& what, const std::string& path, const struct stat& st,
                           const char* mode, const std::string& link_mend) {
    if (S_ISLNK(st.st_mode)) {
      add(what + " " + shown(path) + " is a symbolic link" + pointing_to(path) +
              ", which quorimal and the gateway never follow",
          {mend(link_mend)});
    } else if (!S_ISREG(st.st_mode)) {
      add(what + " " + shown(path) + " is not a regular file",
          {mend("mv " + shell_word(path) + " /var/tmp/")});
    } else if (st.st_nlink > 1) {
      add(what + " " + shown(path) + " has " + std::to_string(st.st_nlink) +
              " hard links: quorimal and the gateway write no file that has a second one",
          {mend("cp -p " + shell_word(path) + " " + shell_word(path + ".copy") + " && mv " +
                shell_word(path + ".copy") + " " + shell_word(path))});
    } else if (::access(path.c_str(), R_OK | W_OK) != 0) {
      add(what + " " + shown(path) + " cannot be read and written by " + user_,
          {give_to_user(path, mode)});
    } else if ((dir_mode_ & S_ISVTX) != 0 && st.st_uid != subject_.gateway_user.uid) {
      add(what + " " + shown(path) + " belongs to another user, and the sticky bit of " + dir_ +
              " keeps " + user_ + " from replacing it",
          {give_to_user(path, mode)});
    }
  }

  bool enter_directory() {
    if (::chdir(dir_.c_str()) != 0) {
      const int error = errno;
      if (error == ENOENT || error == ENOTDIR) {
        add(dir_ + " is not a directory: " + std::strerror(error),
            {mend("mkdir -p " + shell_word(dir_) + " && chown " + shell_word(user_) + ": " +
                  shell_word(dir_))});
      } else if (auto closed = closed_directory_on_way(dir_)) {
        add(user_ + " cannot reach " + dir_ + ": " + *closed + " is closed to it",
            {mend("chmod a+x " + shell_word(*closed))});
      } else {
        add(user_ + " cannot enter " + dir_ + ": " + std::strerror(error),
            {mend("chown " + shell_word(user_) + ": " + shell_word(dir_) + " && chmod u+rwx " +
                  shell_word(dir_))});
      }
      return false;
    }
    // The list directory as the runs see it, from here on the current one.
    list_dir_ = std::make_unique<RealDirectory>(Console{out_, out_});
    struct stat st {};
    if (::stat(".", &st) == 0) dir_mode_ = st.st_mode;
    // Every run lists, locks and writes the directory.
    if (::access(".", R_OK | W_OK | X_OK) != 0) {
      add(user_ + " cannot read and write " + dir_ +
              ": quorimal and the gateway make, replace "
              "and list files there",
          {mend("chown " + shell_word(user_) + ": " + shell_word(dir_) + " && chmod u+rwx " +
                shell_word(dir_))});
      return false;
    }
    return true;
  }

  void check_entries() {
    // A delivery in progress has its request and reply files, and an update
    // its work file; with both locks held, none is running.
    gateway::GatewayLock delivery;
    const bool delivery_locked =
        delivery.acquire(gateway::kLockFileName, subject_.config.settings.lock_wait_seconds) ==
        gateway::GatewayLock::Result::kLocked;
    RunLock run;
    const bool runs_locked = delivery_locked && run.acquire() == 0;

    auto entries = list_dir_->entries();
    if (!entries) return;  // enter_directory() found it readable; a race
    bool leftovers_unchecked = false;
    for (const std::string& name : *entries) {
      const Role role = role_of(name);
      if (role == Role::kOther) continue;
      const std::string path = in_dir(name);
      struct stat st {};
      if (::lstat(name.c_str(), &st) != 0) continue;
      switch (role) {
        case Role::kList:
          check_writable_file("list", path, st, "u+rw", list_link_mend(name, path));
          break;
        case Role::kLowerList:
          check_lower_case_list(name, path);
          break;
        case Role::kState:
          // Made afresh when missing.
          check_writable_file("the file", path, st, "u+rw", "rm " + shell_word(path));
          break;
        case Role::kText:
          check_text_file(path, st);
          break;
        case Role::kKey:
          check_key(name, path, st);
          break;
        case Role::kLeftover:
          if (!runs_locked) {
            leftovers_unchecked = true;
            break;
          }
          add(shown(name) +
                  " is left over from a run by hand or one that was stopped; a "
                  "delivery may not be able to replace it",
              {mend("rm -f " + shell_word(path))});
          break;
        case Role::kOther:
          break;
      }
    }
    if (leftovers_unchecked) {
      std::fprintf(out_,
                   "note: a delivery or an update was running; its request, reply and work "
                   "files were not looked at\n");
    }
  }

  // Where a link points, for the message: the member addresses or the text
  // may be there.
  static std::string pointing_to(const std::string& path) {
    std::string target(4096, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length <= 0) return "";
    target.resize(static_cast<std::size_t>(length));
    return " to " + gateway::escape_for_log(target, 200);
  }

  // A list file's own place for a list that was a link: an empty list, into
  // which the addresses the link pointed to are imported. Import takes only
  // lines that are one mailbox each, so whatever else the link reached
  // stays where it is.
  std::string list_link_mend(const std::string& name, const std::string& path) const {
    const std::string list = name.substr(0, name.size() - 3);
    if (name.size() <= 3 || name.compare(name.size() - 3, 3, ".ML") != 0 ||
        list.find('.') != std::string::npos || subject_.program.empty())
      return "rm " + shell_word(path);
    const std::string admin = shell_word(subject_.program) + " " + shell_word(dir_);
    std::string command = "rm " + shell_word(path) + " && " + admin + " create " + shell_word(list);
    char* target = ::realpath(path.c_str(), nullptr);
    if (target != nullptr) {
      command += " && " + admin + " import " + shell_word(list) + " " + shell_word(target);
      std::free(target);
    }
    return command;
  }

  // fans.ml serves SUBSCRIBE and UNSUBSCRIBE, but INDEX, QUERY and
  // DISCONNECT pass it over. Where FANS.ML is there too, the requests use
  // that one, and the members of fans.ml are merged into it.
  void check_lower_case_list(const std::string& name, const std::string& path) {
    const std::string list = upper(name.substr(0, name.size() - 3));
    std::string command = "mv -n " + shell_word(path) + " " + shell_word(in_dir(list + ".ML"));
    struct stat st {};
    if (::lstat((list + ".ML").c_str(), &st) == 0 && !subject_.program.empty()) {
      command = shell_word(subject_.program) + " " + shell_word(dir_) + " import " +
                shell_word(list) + " " + shell_word(path) + " && rm " + shell_word(path);
    }
    add("INDEX, QUERY and DISCONNECT do not count " + shown(name) +
            " as a list: list files are named in capitals",
        {mend(command)});
  }

  static std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = upper_ascii(c);
    return out;
  }

  void check_text_file(const std::string& path, const struct stat& st) {
    if (S_ISLNK(st.st_mode)) {
      add(shown(path) + " is a symbolic link" + pointing_to(path) +
              ", which quorimal never follows: the replies go without it; put the text itself "
              "there, if it is to be shown to everyone who asks",
          {mend("rm " + shell_word(path))});
    } else if (::access(path.c_str(), R_OK) != 0) {
      add(shown(path) + " cannot be read by " + user_ + ": the replies go without it",
          {mend("chmod a+r " + shell_word(path))});
    }
  }

  // The secret of secure mode: a regular file of exactly 32 bytes, not all
  // zero, that only the directory's owner may read, and the gateway's user
  // can.
  void check_key(const std::string& name, const std::string& path, const struct stat& st) {
    const std::string remove =
        mend("rm " + shell_word(path) +
             "   # the next SUBSCRIBE in secure mode makes a new key; numbers given so far stop "
             "confirming");
    if (!S_ISREG(st.st_mode)) {
      add("the key " + shown(path) + " is not a regular file", {remove});
      return;
    }
    if (static_cast<std::size_t>(st.st_size) != kConfirmationKeySize) {
      add("the key " + shown(path) + " holds " + std::to_string(st.st_size) + " bytes, not " +
              std::to_string(kConfirmationKeySize),
          {remove});
      return;
    }
    if (st.st_uid != subject_.owner.uid) {
      add("the key " + shown(path) + " does not belong to " + subject_.owner.name +
              ", the directory's owner",
          {mend("chown " +
                shell_word(subject_.owner.name.rfind("uid ", 0) == 0
                               ? std::to_string(subject_.owner.uid)
                               : subject_.owner.name) +
                ": " + shell_word(path))});
    }
    if ((st.st_mode & 07777) != 0600) {
      add("the key " + shown(path) + " has mode " + octal_mode(st.st_mode) +
              ", not 0600: whoever reads it can make every confirmation number",
          {mend("chmod 600 " + shell_word(path))});
    }
    std::array<unsigned char, kConfirmationKeySize> key{};
    const int error = read_exact_file(*list_dir_, name, key);
    // A key the gateway's user cannot read has the owner or the mode told
    // above, and mending those mends it.
    if (error == EACCES) return;
    if (error != 0) {
      add("the key " + shown(path) + " cannot be read: " + std::strerror(error), {remove});
    } else if (std::all_of(key.begin(), key.end(), [](unsigned char b) { return b == 0; })) {
      add("the key " + shown(path) + " is all zero bytes: it is no secret", {remove});
    }
    key.fill(0);
  }

  void report() {
    for (const Problem& problem : problems_) {
      std::fprintf(out_, "problem: %s\n", problem.text.c_str());
      for (const std::string& line : problem.mends) std::fprintf(out_, "  %s\n", line.c_str());
    }
    if (problems_.empty()) {
      std::fprintf(out_, "no problems: %s is ready for the gateway running as %s\n", dir_.c_str(),
                   user_.c_str());
    } else {
      std::fprintf(out_, "%zu problem%s in %s for the gateway running as %s\n", problems_.size(),
                   problems_.size() == 1 ? "" : "s", dir_.c_str(), user_.c_str());
    }
  }

  const CheckSubject& subject_;
  std::FILE* out_;
  std::unique_ptr<RealDirectory> list_dir_;  // once entered
  const std::string user_;
  const std::string dir_;
  const std::string config_file_;
  mode_t dir_mode_ = 0;
  std::vector<Problem> problems_;
};

}  // namespace

std::string shell_word(std::string_view text) {
  bool plain = !text.empty();
  bool printable = true;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("/._+-@:,").find(c) != std::string_view::npos);
    printable = printable && byte >= 32 && byte < 127 && c != '\'';
  }
  if (plain) return std::string(text);
  if (printable) return "'" + std::string(text) + "'";
  std::string word = "$'";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\'' || c == '\\') {
      word += '\\';
      word += c;
    } else if (byte < 32 || byte >= 127) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      word += escape;
    } else {
      word += c;
    }
  }
  return word + "'";
}

int check_site(const CheckSubject& subject, std::FILE* out) {
  return SiteCheck(subject, out).run();
}

}  // namespace quorimal::admin
