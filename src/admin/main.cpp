// quorimal-admin: the operator's command for a list directory, beside the
// gateway that serves it; see quorimal-admin(8).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/acting_user.h"
#include "admin/admin_config.h"
#include "admin/bounce_command.h"
#include "admin/held_commands.h"
#include "admin/member_commands.h"
#include "admin/site_check.h"
#include "common/ascii.h"

namespace {

using namespace quorimal::admin;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
// Kept apart from kExitFailed so that a script can tell a wrong command line from a command that
// was tried and failed.
constexpr int kExitUsage = 2;

constexpr const char* kHelp =
    "usage: quorimal-admin [--config=FILE] LISTDIR COMMAND [ARGS...]\n"
    "\n"
    "  lists                    the lists, with the number of members of each\n"
    "  members LIST             the members of LIST, one address a line\n"
    "  pending [LIST]           subscriptions waiting for their confirmation, with their age\n"
    "  bounces [LIST]           members whose mail bounced, and the probes out to them\n"
    "  held [LIST]              posts held for the owner: id, list, age, sender, subject\n"
    "  approve ID               send the held post ID to the members of its list\n"
    "  discard ID               remove the held post ID\n"
    "  add LIST ADDRESS...      subscribe the addresses, as SUBSCRIBE does\n"
    "  remove LIST ADDRESS...   unsubscribe the addresses, as UNSUBSCRIBE does\n"
    "  import LIST FILE|-       add the addresses of FILE (one a line) not yet on LIST\n"
    "  create LIST              make a new, empty list\n"
    "  check [USER]             check LISTDIR and the gateway's settings as USER (by default\n"
    "                           the owner of LISTDIR), whom the gateway runs as\n"
    "\n"
    "  --config=FILE            the gateway's config file (default " QUORIMAL_GATEWAY_CONFIG
    ")\n"
    "\n"
    "Run as root, it acts as the owner of LISTDIR. See quorimal-admin(8).\n";

// Decides who may run a command, see run(): a read is open to whoever can read the files, a change
// needs root or the directory's owner, and a check needs root or the user it checks for.
enum class Kind { kRead, kChange, kCheck };

// The argument counts leave out the directory and the command word. With names_list set, run()
// checks the first argument as a list name and puts it in upper case before the command sees it.
struct CommandSpec {
  std::string_view name;
  std::size_t min_args;
  std::size_t max_args;
  Kind kind;
  bool names_list;  // its first argument is a list
};

constexpr std::size_t kMany = std::numeric_limits<std::size_t>::max();
// This table admits a command, but the chain of ifs at the end of run() calls it. An entry added
// here needs its own branch there: without one it would end up in create_list_file(), or in a read
// of args that are not there.
constexpr CommandSpec kCommands[] = {
    {"lists", 0, 0, Kind::kRead, false},       {"members", 1, 1, Kind::kRead, true},
    {"pending", 0, 1, Kind::kRead, true},      {"add", 2, kMany, Kind::kChange, true},
    {"remove", 2, kMany, Kind::kChange, true}, {"import", 2, 2, Kind::kChange, true},
    {"create", 1, 1, Kind::kChange, true},     {"check", 0, 1, Kind::kCheck, false},
    {"bounces", 0, 1, Kind::kRead, true},      {"held", 0, 1, Kind::kRead, true},
    {"approve", 1, 1, Kind::kChange, false},   {"discard", 1, 1, Kind::kChange, false},
};

struct CommandLine {
  std::string config;
  std::string directory;
  std::string command;
  std::vector<std::string> args;
  bool help = false;
  bool version = false;
};

void complain(const std::string& line) {
  std::fprintf(stderr, "quorimal-admin: %s\n", line.c_str());
}

int usage_error(const std::string& line) {
  complain(line);
  std::fputs(
      "usage: quorimal-admin [--config=FILE] LISTDIR COMMAND [ARGS...] (--help tells more)\n",
      stderr);
  return kExitUsage;
}

// Options come before the list directory; what follows it is the command's.
std::optional<std::string> parse(int argc, char** argv, CommandLine& line) {
  // Options end at the first word that does not begin with a dash, at a lone "-", or after "--".
  // With "--config=g.conf /srv/lists held FANS" the loop stops at i = 2, and the directory, the
  // command and one argument follow.
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      // Steps past the "--" itself, so that a directory whose name begins with a dash can be given
      // after it.
      ++i;
      break;
    }
    if (arg == "--help") {
      line.help = true;
    } else if (arg == "--version") {
      line.version = true;
    } else if (arg.rfind("--config=", 0) == 0) {
      // Nine is the length of "--config=". A later --config replaces an earlier one, and an empty
      // name is refused because an empty config means that none was given.
      line.config = arg.substr(9);
      if (line.config.empty()) return "--config needs a file name";
    } else if (arg.size() > 1 && arg.front() == '-') {
      return "unknown option " + std::string(arg);
    } else {
      break;
    }
  }
  // Help and version need no directory, so this comes before the count of words. An unknown option
  // ahead of the directory is still an error beside them.
  if (line.help || line.version) return std::nullopt;
  if (argc - i < 2) return "a list directory and a command are needed";
  line.directory = argv[i++];
  line.command = argv[i++];
  for (; i < argc; ++i) line.args.emplace_back(argv[i]);
  return std::nullopt;
}

// Makes the path independent of the current directory, which run() changes later, and drops
// trailing slashes: "lists/" in /srv becomes /srv/lists. A lone "/" stays. If the current
// directory cannot be found, the relative path is returned as it is.
std::string absolute(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (!path.empty() && path.front() == '/') return path;
  std::string here(4096, '\0');
  if (::getcwd(here.data(), here.size()) == nullptr) return path;
  // getcwd ends its text with a null byte; the rest of the 4096 bytes must go before anything is
  // appended.
  here.resize(std::strlen(here.c_str()));
  // In the root directory the prefix is left out, so "lists" gives /lists and not //lists.
  return (here == "/" ? "" : here) + "/" + path;
}

// This program's path, for the mends that run it.
std::string own_path() {
  std::string path(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  // readlink adds no null byte and cuts a long path without an error. A result that fills the
  // buffer may have been cut, so it counts as unknown, like a failure.
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return "";
  path.resize(static_cast<std::size_t>(length));
  return path;
}

// The order matters here: the command line is checked first, then the directory's owner is looked
// up, the import file is opened, the rights are given up, and only then are the settings and the
// lists touched. Moving a step across become() changes whose rights it runs with.
int run(const CommandLine& line) {
  const CommandSpec* spec = nullptr;
  for (const CommandSpec& candidate : kCommands)
    if (candidate.name == line.command) spec = &candidate;
  if (spec == nullptr) return usage_error("unknown command " + line.command);
  if (line.args.size() < spec->min_args || line.args.size() > spec->max_args)
    return usage_error("wrong number of arguments for " + line.command);

  // Stays empty when an optional LIST is left out, which list_bounces() and list_held() take to
  // mean all lists.
  std::string list;
  if (spec->names_list && !line.args.empty()) {
    if (!usable_list_name(line.args[0]))
      return usage_error("\"" + line.args[0] + "\" cannot name a list");
    // List names are matched in upper case, so "fans" and "FANS" reach the same list.
    for (char c : line.args[0]) list += quorimal::upper_ascii(c);
  }

  const std::string directory = absolute(line.directory);
  struct stat st {};
  const bool there = ::stat(directory.c_str(), &st) == 0;
  if (!there || !S_ISDIR(st.st_mode)) {
    // errno is read before any other call can overwrite the value that stat left.
    const std::string reason = there ? "not a directory" : std::strerror(errno);
    // For check, a missing directory is a finding and not a complaint: it goes to standard output
    // with a command that mends it. shell_word() prepares the names for pasting into a shell.
    // Without a USER argument there is no owner to ask, so the command names nobody.
    if (spec->kind == Kind::kCheck) {
      const std::string user = line.args.empty() ? "nobody" : line.args[0];
      std::printf(
          "problem: %s is not a directory: %s\n  mend: mkdir -p %s && chown %s: %s\n"
          "1 problem in %s\n",
          directory.c_str(), reason.c_str(), shell_word(directory).c_str(),
          shell_word(user).c_str(), shell_word(directory).c_str(), directory.c_str());
      return kExitFailed;
    }
    complain(directory + ": " + reason);
    return kExitFailed;
  }

  Session session;
  session.directory = directory;
  // The directory's owner and group decide whom the commands act as, and whom a new list belongs
  // to.
  session.owner = user_by_id(st.st_uid, st.st_gid);
  session.group = st.st_gid;
  session.operator_name = operator_name();
  session.config_given = line.config;
  session.config_default = QUORIMAL_GATEWAY_CONFIG;

  // The file to import is the operator's: opened with the rights of whoever
  // started the command, before they are given up.
  std::FILE* import = nullptr;
  if (line.command == "import") {
    const std::string& source = line.args[1];
    import = source == "-" ? stdin : std::fopen(source.c_str(), "rb");
    if (import == nullptr) {
      // errno still holds what fopen left, as nothing else has failed in between.
      complain("cannot read " + source + ": " + std::strerror(errno));
      return kExitFailed;
    }
  }

  // The user whose rights the rest runs with: the directory's owner, unless check names another.
  User acting = session.owner;
  const bool user_given = spec->kind == Kind::kCheck && !line.args.empty();
  if (user_given) {
    // Looked up before become(), while the starting rights still hold. An unknown name counts as a
    // wrong command line, with exit status 2.
    auto named = user_by_name(line.args[0]);
    if (!named) return usage_error("there is no user " + line.args[0]);
    acting = *named;
  }
  if (::geteuid() == 0) {
    // Without this, root would change the lists as root, and the gateway, running as another user,
    // could be unable to use the files. Reads and checks of a directory owned by root go on as
    // root.
    if (acting.uid == 0 && spec->kind == Kind::kChange) {
      complain(directory +
               " belongs to root, and the gateway never runs as root: give the directory to the "
               "user the mail server runs the gateway as first (quorimal-admin " +
               directory + " check tells how)");
      return kExitFailed;
    }
    // The rights must be gone before the settings or the lists are opened; if become() fails, the
    // command stops and does not carry on as root.
    if (acting.uid != 0) {
      if (auto error = become(acting)) {
        complain(*error);
        return kExitFailed;
      }
    }
  } else if (::geteuid() != acting.uid) {
    // Someone who is neither root nor the owner gets past this block with a read alone, and then
    // the files' own permissions decide.
    if (spec->kind == Kind::kChange) {
      complain("only root or " + acting.name + ", the owner of " + directory +
               ", may change its lists: files made by another user could be unusable to the "
               "gateway");
      return kExitFailed;
    }
    if (spec->kind == Kind::kCheck) {
      complain("check meets " + directory + " as " + acting.name +
               ", whom the gateway runs as: run it as root or as " + acting.name);
      return kExitFailed;
    }
  }

  if (spec->kind == Kind::kCheck) {
    // When root started the command, this runs with the gateway user's rights, unless that user is
    // root, so the settings file is opened as the gateway would open it. The check needs no chdir,
    // as it is given the absolute path.
    CheckSubject subject;
    subject.directory = directory;
    subject.owner = session.owner;
    subject.gateway_user = acting;
    subject.user_given = user_given;
    subject.config = load_admin_config(line.config, QUORIMAL_GATEWAY_CONFIG, directory);
    subject.program = own_path();
    return check_site(subject, stdout) == 0 ? kExitOk : kExitFailed;
  }

  // The commands below open their files relative to the current directory, so none of them may run
  // before this.
  if (::chdir(directory.c_str()) != 0) {
    complain("cannot enter " + directory + ": " + std::strerror(errno));
    return kExitFailed;
  }
  const std::string& command = line.command;
  if (command == "lists") return list_lists(session);
  if (command == "members") return list_members(session, list);
  if (command == "pending") return list_pending(session, list);
  if (command == "bounces") return list_bounces(session, list);
  if (command == "held") return list_held(session, list);
  if (command == "approve") return approve_held(session, line.args[0]);
  if (command == "discard") return discard_held(session, line.args[0]);
  // Drops the list name. At least one argument must be there; the table asks for one or more from
  // each of the four commands that get this far.
  const std::vector<std::string> rest(line.args.begin() + 1, line.args.end());
  if (command == "add") return add_members(session, list, rest);
  if (command == "remove") return remove_members(session, list, rest);
  if (command == "import") {
    // The name used in messages about refused lines, where "-" would tell the operator little.
    const std::string source = line.args[1] == "-" ? "standard input" : line.args[1];
    const int status = import_members(session, list, import, source);
    // Standard input was not opened here, so it is left open.
    if (import != stdin) std::fclose(import);
    return status;
  }
  // Create is the one command left at this point.
  return create_list_file(session, list);
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit makes a write fail like a full disk, which leaves the
  // list as it was, instead of killing the process.
  std::signal(SIGXFSZ, SIG_IGN);
  CommandLine line;
  // A wrong command line ends here with status 2, before help or version is looked at.
  if (auto error = parse(argc, argv, line)) return usage_error(*error);
  if (line.help) {
    std::fputs(kHelp, stdout);
    // Output is buffered, so a full disk or a closed descriptor may show up no earlier than at the
    // flush.
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
  }
  if (line.version) {
    std::puts("quorimal-admin " QUORIMAL_VERSION);
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
  }
  return run(line);
}
