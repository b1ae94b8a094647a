#!/usr/bin/env bash
# End to end with Debian's default mail server: exim4-daemon-light in its
# "local delivery only" configuration, pipes in /etc/aliases enabled through
# the system_aliases router and the command addresses (local_part_suffix =
# +*) through a router of their own, as the README describes; requests sent
# by local users with the system's sendmail and the replies read from their
# mailboxes: a request, a post to the list alias (:include: of the list
# file, whose lines end in CR LF) read from the mailboxes of two members,
# and a confirmed subscription through the command addresses. No mail can
# leave the machine: Exim listens on 127.0.0.1 only and, in this
# configuration, refuses every non-local domain.
#
# The gateway runs here without `from`, so its replies come from the address
# Exim hands it in RECIPIENT (without any command in it), and the envelope
# sender comes from SENDER.
#
# Usage (as root): tests/gateway/exim_e2e.sh [BUILD_DIR]
#   BUILD_DIR: a configured and built tree (default: build/default).
# Installs exim4-daemon-light when missing (which removes Postfix: the two
# packages replace each other), changes Exim's Debian configuration,
# /etc/mailname and /etc/aliases for the run and puts them back, and stops
# the Exim daemon at the end.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build/default}" && pwd)
E2E_NAME=exim-e2e
# shellcheck source=tests/gateway/mail_server_e2e.sh
source "$ROOT/tests/gateway/mail_server_e2e.sh"

[[ $EUID -eq 0 ]] || { say "must run as root"; exit 2; }

# --- Exim, installed without questions ------------------------------------------
if [[ $(dpkg-query -W -f='${Status}' exim4-daemon-light 2>/dev/null) != "install ok installed" ]]; then
  say "installing exim4-daemon-light (replaces any other mail server, Postfix included)"
  debconf-set-selections <<SEL
exim4-config exim4/dc_eximconfig_configtype select local delivery only; not on a network
exim4-config exim4/dc_local_interfaces string 127.0.0.1
exim4-config exim4/mailname string $HOST
exim4-config exim4/dc_other_hostnames string $HOST
exim4-config exim4/use_split_config boolean false
exim4-config exim4/dc_localdelivery select mbox format in /var/mail/
SEL
  export DEBIAN_FRONTEND=noninteractive
  postfix stop >/dev/null 2>&1 || true
  apt-get install -y -q exim4-daemon-light >/dev/null 2>&1 ||
    { apt-get update -q >/dev/null && apt-get install -y -q exim4-daemon-light >/dev/null; }
fi
for tool in exim4 update-exim4.conf /usr/sbin/sendmail; do
  command -v "$tool" >/dev/null || { say "$tool not found after installing exim4-daemon-light"; exit 1; }
done

WORK=$(mktemp -d /tmp/quorimal-exim-e2e.XXXXXX)
chmod 755 "$WORK"
CONF_DIR=/etc/exim4
SAVED=("$CONF_DIR/update-exim4.conf.conf" "$CONF_DIR/exim4.conf.localmacros"
  "$CONF_DIR/exim4.conf.template" /etc/mailname /etc/aliases)
for f in "${SAVED[@]}"; do
  [[ -e $f ]] && cp -p "$f" "$WORK/saved.$(basename "$f")"
done
MAINLOG=/var/log/exim4/mainlog
log_start=0
[[ -f $MAINLOG ]] && log_start=$(wc -l <"$MAINLOG")

queue_empty() { [[ $(exim4 -bpc) -eq 0 ]]; }
diagnose_server() {
  say "--- Exim main log (this run)"; tail -n "+$((log_start + 1))" "$MAINLOG" 2>/dev/null | tail -n 40 || true
  say "--- panic log"; tail -n 10 /var/log/exim4/paniclog 2>/dev/null || true
  say "--- queue"; exim4 -bp 2>/dev/null | tail -n 20 || true
}

restore() {
  local f=$1
  if [[ -e "$WORK/saved.$(basename "$f")" ]]; then cp -p "$WORK/saved.$(basename "$f")" "$f"; else rm -f "$f"; fi
}
cleanup() {
  /etc/init.d/exim4 stop >/dev/null 2>&1 || true
  for f in "${SAVED[@]}"; do
    restore "$f"
  done
  update-exim4.conf >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# --- Local delivery only, on loopback ------------------------------------------
/etc/init.d/exim4 stop >/dev/null 2>&1 || true
echo "$HOST" >/etc/mailname
cat >"$CONF_DIR/update-exim4.conf.conf" <<CONF
dc_eximconfig_configtype='local'
dc_other_hostnames='$HOST'
dc_local_interfaces='127.0.0.1'
dc_readhost=''
dc_relay_domains=''
dc_minimaldns='false'
dc_relay_nets=''
dc_smarthost=''
CFILEMODE='644'
dc_use_split_config='false'
dc_hide_mailname=''
dc_mailname_in_oh='true'
dc_localdelivery='mail_spool'
CONF

# Pipes in /etc/aliases, run as nobody: the lines step 3 of the README's
# Exim section adds.
cat >>"$CONF_DIR/exim4.conf.localmacros" <<'MACROS'
SYSTEM_ALIASES_PIPE_TRANSPORT = address_pipe
SYSTEM_ALIASES_USER = nobody
MACROS
# The command addresses of the request alias: the router the README's
# "Commands by address" adds before system_aliases.
export QUORIMAL_ROUTER="quorimal_request:
  driver = redirect
  domains = +local_domains
  local_parts = $ALIAS
  local_part_suffix = +*
  data = \${lookup{\$local_part}lsearch{/etc/aliases}}
  user = nobody
  pipe_transport = address_pipe
"
awk '/^system_aliases:/ { print ENVIRON["QUORIMAL_ROUTER"] } { print }' \
  "$WORK/saved.exim4.conf.template" >"$CONF_DIR/exim4.conf.template"
update-exim4.conf
exim4 -bV >/dev/null || die "the generated Exim configuration is not valid"
[[ $(exim4 -n -bP local_interfaces) == "127.0.0.1" ]] || die "Exim would listen beyond loopback"

# --- quorimal and the gateway, installed from the build tree -----------------
install_gateway nobody
alias_lines >>/etc/aliases
exim4 -bt "$ALIAS@$HOST" >/dev/null 2>&1 || die "Exim does not route $ALIAS@$HOST: $(exim4 -bt "$ALIAS@$HOST" 2>&1)"
exim4 -bt "$ALIAS+confirm-0660bd64@$HOST" 2>&1 | grep -q 'transport = address_pipe' ||
  die "Exim does not route $ALIAS+confirm-0660bd64@$HOST to the pipe: $(exim4 -bt "$ALIAS+confirm-0660bd64@$HOST" 2>&1)"

/etc/init.d/exim4 start >/dev/null 2>&1 || die "exim4 did not start"

make_users
check_request "$ALIAS@$HOST"
check_post
check_posting
check_address_commands "$ALIAS@$HOST"
