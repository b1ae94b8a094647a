#!/usr/bin/env bash
# End to end with a real mail server: Debian's Postfix, local delivery only,
# an alias that pipes mail into quorimal-gateway, requests sent by local
# users with the system's sendmail, and the replies read from their
# mailboxes: a request, a post to the list alias (:include: of the list
# file, whose lines end in CR LF) that reaches two members, and a confirmed
# subscription through the command addresses (recipient_delimiter = +).
# No mail can leave the machine: Postfix listens on loopback only and every
# non-local destination is an error.
#
# Usage (as root): tests/gateway/postfix_e2e.sh [BUILD_DIR]
#   BUILD_DIR: a configured and built tree (default: build/default).
# Installs postfix when missing, changes /etc/postfix/main.cf and
# /etc/aliases for the run and puts both back, stops Postfix at the end.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build/default}" && pwd)
E2E_NAME=postfix-e2e
# shellcheck source=tests/gateway/mail_server_e2e.sh
source "$ROOT/tests/gateway/mail_server_e2e.sh"

[[ $EUID -eq 0 ]] || { say "must run as root"; exit 2; }

# --- Postfix, installed without questions -----------------------------------
if ! command -v postfix >/dev/null 2>&1 || [[ ! -x /usr/sbin/sendmail ]]; then
  say "installing postfix"
  echo "postfix postfix/main_mailer_type select Local only" | debconf-set-selections
  echo "postfix postfix/mailname string $HOST" | debconf-set-selections
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -q postfix >/dev/null 2>&1 || { apt-get update -q >/dev/null && apt-get install -y -q postfix >/dev/null; }
fi

WORK=$(mktemp -d /tmp/quorimal-postfix-e2e.XXXXXX)
chmod 755 "$WORK"
cp /etc/postfix/main.cf "$WORK/main.cf.saved"
cp /etc/aliases "$WORK/aliases.saved"
LOG=/var/log/quorimal-postfix-e2e.log  # Postfix writes logs only below /var
: > "$LOG"

queue_empty() { postqueue -p | grep -q "Mail queue is empty"; }
diagnose_server() {
  say "--- mail log"; tail -n 40 "$LOG" 2>/dev/null || true
  say "--- queue"; postqueue -p 2>/dev/null | tail -n 20 || true
}

cleanup() {
  postfix stop >/dev/null 2>&1 || true
  cp "$WORK/main.cf.saved" /etc/postfix/main.cf
  cp "$WORK/aliases.saved" /etc/aliases
  newaliases || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# --- Local delivery only, on loopback; + starts a command address -----------
postfix stop >/dev/null 2>&1 || true
postconf -e \
  "myhostname = $HOST" \
  "mydomain = localdomain" \
  "myorigin = \$myhostname" \
  "mydestination = \$myhostname, localhost" \
  "inet_interfaces = loopback-only" \
  "inet_protocols = ipv4" \
  "mynetworks = 127.0.0.0/8" \
  "relayhost =" \
  "default_transport = error:this test delivers locally only" \
  "relay_transport = error:this test delivers locally only" \
  "alias_maps = hash:/etc/aliases" \
  "alias_database = hash:/etc/aliases" \
  "mailbox_command =" \
  "home_mailbox =" \
  "recipient_delimiter = +" \
  "maillog_file = $LOG"

# --- quorimal and the gateway, installed from the build tree -----------------
# Postfix runs commands of a root-owned alias file as default_privs (nobody):
# the list directory must be that user's.
install_gateway "$(postconf -h default_privs)" "from = $ALIAS@$HOST"
alias_lines >> /etc/aliases
newaliases

postfix check
postfix start >/dev/null 2>&1 || die "postfix did not start"

make_users
check_request "$ALIAS@$HOST"
check_post
check_posting
check_address_commands "$ALIAS@$HOST"
