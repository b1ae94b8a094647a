#!/usr/bin/env bash
# End to end with a real mail server: Debian's Postfix, local delivery only,
# an alias that pipes mail into quorimal-gateway, a request sent by a local
# user with the system's sendmail, and the reply read from that user's
# mailbox; then a second member subscribes and a post to the list alias
# (:include: of the list file, whose lines end in CR LF) reaches both members.
# No mail can leave the machine: Postfix listens on loopback only
# and every non-local destination is an error.
#
# Usage (as root): tests/gateway/postfix_e2e.sh [BUILD_DIR]
#   BUILD_DIR: a configured and built tree (default: build/default).
# Installs postfix when missing, changes /etc/postfix/main.cf and
# /etc/aliases for the run and puts both back, stops Postfix at the end.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build/default}" && pwd)
ALIAS=quorimal-e2e-request
LIST_ALIAS=quorimal-e2e-fans
HOST=localhost.localdomain
USER_NAME=qtester
MEMBER_NAME=qmember
POSTER_NAME=qposter
MAILBOX=/var/mail/$USER_NAME
WAIT_SECONDS=60

say() { echo "postfix-e2e: $*"; }
die() { say "FAIL: $*"; diagnose; exit 1; }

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

diagnose() {
  say "--- mail log"; tail -n 40 "$LOG" 2>/dev/null || true
  say "--- queue"; postqueue -p 2>/dev/null | tail -n 20 || true
  for name in "$USER_NAME" "$MEMBER_NAME" "$POSTER_NAME"; do
    say "--- mailbox /var/mail/$name"; cat "/var/mail/$name" 2>/dev/null || true
  done
  say "--- list directory"; ls -la "$WORK/lists" 2>/dev/null || true
}

cleanup() {
  postfix stop >/dev/null 2>&1 || true
  cp "$WORK/main.cf.saved" /etc/postfix/main.cf
  cp "$WORK/aliases.saved" /etc/aliases
  newaliases || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# --- Local delivery only, on loopback ----------------------------------------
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
  "maillog_file = $LOG"

# --- quorimal and the gateway, installed from the build tree -----------------
cmake --install "$BUILD" --prefix "$WORK/root" >/dev/null
GATEWAY=$WORK/root/lib/quorimal/quorimal-gateway
[[ -x $GATEWAY && -x $WORK/root/bin/quorimal ]] || die "the build has no quorimal-gateway (is GMime installed?)"

# Postfix runs commands of a root-owned alias file as default_privs (nobody):
# the list directory must be that user's.
PRIVS=$(postconf -h default_privs)
mkdir "$WORK/lists"
printf 'bob@example.org\r\n' > "$WORK/lists/FANS.ML"
chown -R "$PRIVS:" "$WORK/lists"
cat > "$WORK/gateway.conf" <<CONF
from = $ALIAS@$HOST
quorimal = $WORK/root/bin/quorimal
sendmail = /usr/sbin/sendmail
lock_wait = 30
CONF
chmod 644 "$WORK/gateway.conf"

{
  echo "$ALIAS: \"|$GATEWAY --config=$WORK/gateway.conf $WORK/lists\""
  echo "$LIST_ALIAS: :include:$WORK/lists/FANS.ML"
} >> /etc/aliases
newaliases

postfix check
postfix start >/dev/null 2>&1 || die "postfix did not start"

# --- A local user sends a request ---------------------------------------------
for name in "$USER_NAME" "$MEMBER_NAME" "$POSTER_NAME"; do
  id "$name" >/dev/null 2>&1 || useradd -m "$name"
  rm -f "/var/mail/$name"
done

send_as_user() {
  runuser -u "$USER_NAME" -- /usr/sbin/sendmail -i -- "$ALIAS@$HOST"
}

# First an auto-reply, which must get no answer, then the request. Its
# Reply-To: names another user: the reply must go to the envelope sender,
# which Postfix passes in SENDER.
send_as_user <<MAIL
From: $USER_NAME@$HOST
To: $ALIAS@$HOST
Subject: I am away
Auto-Submitted: auto-replied

subscribe fans
MAIL
send_as_user <<MAIL
From: Q Tester <$USER_NAME@$HOST>
Reply-To: $POSTER_NAME@$HOST
To: $ALIAS@$HOST
Subject: list request
Message-ID: <e2e-$$@$HOST>
MIME-Version: 1.0
Content-Type: text/plain; charset=utf-8
Content-Transfer-Encoding: quoted-printable

subscribe fans
query
--=20
Q Tester
unsubscribe fans
MAIL
say "request sent; waiting up to $WAIT_SECONDS s for the reply"

for ((i = 0; i < WAIT_SECONDS; i++)); do
  if grep -q "^Auto-Submitted: auto-replied" "$MAILBOX" 2>/dev/null && postqueue -p | grep -q "Mail queue is empty"; then
    break
  fi
  sleep 1
done

# --- The reply and the list ------------------------------------------------------
[[ -s $MAILBOX ]] || die "no reply in $MAILBOX"
postqueue -p | grep -q "Mail queue is empty" || die "mail still queued"
for expected in \
  "^Return-Path: <>" \
  "^From: $ALIAS@$HOST" \
  "^To: $USER_NAME@$HOST" \
  "^Subject: Re: list request" \
  "^In-Reply-To: <e2e-$$@$HOST>" \
  "^Auto-Submitted: auto-replied" \
  "^>subscribe fans" \
  "^>query"; do
  grep -q -- "$expected" "$MAILBOX" || die "the reply lacks $expected"
done
grep -q "^>unsubscribe fans" "$MAILBOX" && die "the signature was executed"
replies=$(grep -c "^From " "$MAILBOX")
[[ $replies -eq 1 ]] || die "$replies replies: the auto-reply was answered"
grep -q "^$USER_NAME@$HOST" "$WORK/lists/FANS.ML" || die "FANS.ML lacks $USER_NAME@$HOST"
grep -q "^bob@example.org" "$WORK/lists/FANS.ML" || die "FANS.ML lost bob@example.org"

say "PASS: reply delivered to $MAILBOX, $USER_NAME@$HOST subscribed to FANS, auto-reply not answered"

# --- A second member, then a post to the list alias -----------------------------
queue_empty() { postqueue -p | grep -q "Mail queue is empty"; }

# Waits until every mailbox named holds a mail matching the pattern and the
# queue is empty; the checks that follow say what is missing.
wait_for() {
  local pattern=$1 name found
  shift
  for ((i = 0; i < WAIT_SECONDS; i++)); do
    found=1
    for name in "$@"; do
      grep -q -- "$pattern" "/var/mail/$name" 2>/dev/null || found=0
    done
    if ((found)) && queue_empty; then return 0; fi
    sleep 1
  done
}

printf 'Subject: join\n\nsubscribe fans\n' |
  runuser -u "$MEMBER_NAME" -- /usr/sbin/sendmail -i -- "$ALIAS@$HOST"
wait_for "^>subscribe fans" "$MEMBER_NAME"
grep -q "^$MEMBER_NAME@$HOST" "$WORK/lists/FANS.ML" || die "FANS.ML lacks $MEMBER_NAME@$HOST"
[[ $(grep -c $'\r$' "$WORK/lists/FANS.ML") -eq 3 ]] || die "FANS.ML should hold three CR LF lines"

# The post comes from a third user, who is no member: anyone may post.
# bob@example.org is not local, so Postfix bounces that one copy to the
# poster, which must not keep the members' copies from arriving.
runuser -u "$POSTER_NAME" -- /usr/sbin/sendmail -i -- "$LIST_ALIAS@$HOST" <<MAIL
From: $POSTER_NAME@$HOST
To: $LIST_ALIAS@$HOST
Subject: post-$$ to all fans

Hello, fans.
MAIL
wait_for "^Subject: post-$$ to all fans" "$USER_NAME" "$MEMBER_NAME"
for name in "$USER_NAME" "$MEMBER_NAME"; do
  copies=$(grep -c "^Subject: post-$$ to all fans" "/var/mail/$name" || true)
  [[ $copies -eq 1 ]] || die "$name got $copies copies of the post"
done
say "PASS: a post to $LIST_ALIAS reached both members through :include: of the CR LF list file"
