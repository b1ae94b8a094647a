#!/usr/bin/env bash
# End to end with Debian's default mail server: exim4-daemon-light in its
# "local delivery only" configuration, pipes in /etc/aliases enabled through
# the system_aliases router as the README describes, a request sent by a
# local user with the system's sendmail, the reply read from that user's
# mailbox, and a post to the list alias (:include: of the list file, whose
# lines end in CR LF) read from the mailboxes of two members. No mail can
# leave the machine: Exim listens on 127.0.0.1 only and, in this
# configuration, refuses every non-local domain.
#
# The gateway runs here without `from`, so its replies come from the address
# Exim hands it in RECIPIENT, and the envelope sender comes from SENDER.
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
ALIAS=quorimal-e2e-request
LIST_ALIAS=quorimal-e2e-fans
HOST=localhost.localdomain
USER_NAME=qtester
MEMBER_NAME=qmember
POSTER_NAME=qposter
WAIT_SECONDS=60

say() { echo "exim-e2e: $*"; }
die() { say "FAIL: $*"; diagnose; exit 1; }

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
for f in "$CONF_DIR/update-exim4.conf.conf" "$CONF_DIR/exim4.conf.localmacros" /etc/mailname /etc/aliases; do
  [[ -e $f ]] && cp -p "$f" "$WORK/saved.$(basename "$f")"
done
MAINLOG=/var/log/exim4/mainlog
log_start=0
[[ -f $MAINLOG ]] && log_start=$(wc -l <"$MAINLOG")

diagnose() {
  say "--- Exim main log (this run)"; tail -n "+$((log_start + 1))" "$MAINLOG" 2>/dev/null | tail -n 40 || true
  say "--- panic log"; tail -n 10 /var/log/exim4/paniclog 2>/dev/null || true
  say "--- queue"; exim4 -bp 2>/dev/null | tail -n 20 || true
  for name in "$USER_NAME" "$MEMBER_NAME" "$POSTER_NAME"; do
    say "--- mailbox /var/mail/$name"; cat "/var/mail/$name" 2>/dev/null || true
  done
  say "--- list directory"; ls -la "$WORK/lists" 2>/dev/null || true
}

restore() {
  local f=$1
  if [[ -e "$WORK/saved.$(basename "$f")" ]]; then cp -p "$WORK/saved.$(basename "$f")" "$f"; else rm -f "$f"; fi
}
cleanup() {
  /etc/init.d/exim4 stop >/dev/null 2>&1 || true
  for f in "$CONF_DIR/update-exim4.conf.conf" "$CONF_DIR/exim4.conf.localmacros" /etc/mailname /etc/aliases; do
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
update-exim4.conf
exim4 -bV >/dev/null || die "the generated Exim configuration is not valid"
[[ $(exim4 -n -bP local_interfaces) == "127.0.0.1" ]] || die "Exim would listen beyond loopback"

# --- quorimal and the gateway, installed from the build tree -----------------
cmake --install "$BUILD" --prefix "$WORK/root" >/dev/null
GATEWAY=$WORK/root/lib/quorimal/quorimal-gateway
[[ -x $GATEWAY && -x $WORK/root/bin/quorimal ]] || die "the build has no quorimal-gateway (is GMime installed?)"

mkdir "$WORK/lists"
printf 'bob@example.org\r\n' >"$WORK/lists/FANS.ML"
chown -R nobody: "$WORK/lists"
cat >"$WORK/gateway.conf" <<CONF
quorimal = $WORK/root/bin/quorimal
sendmail = /usr/sbin/sendmail
lock_wait = 30
CONF
chmod 644 "$WORK/gateway.conf"

{
  echo "$ALIAS: \"|$GATEWAY --config=$WORK/gateway.conf $WORK/lists\""
  echo "$LIST_ALIAS: :include:$WORK/lists/FANS.ML"
} >>/etc/aliases
exim4 -bt "$ALIAS@$HOST" >/dev/null 2>&1 || die "Exim does not route $ALIAS@$HOST: $(exim4 -bt "$ALIAS@$HOST" 2>&1)"

/etc/init.d/exim4 start >/dev/null 2>&1 || die "exim4 did not start"

# --- Local users send requests ---------------------------------------------------
for name in "$USER_NAME" "$MEMBER_NAME" "$POSTER_NAME"; do
  id "$name" >/dev/null 2>&1 || useradd -m "$name"
  rm -f "/var/mail/$name"
done

send_as() {
  runuser -u "$1" -- /usr/sbin/sendmail -i -- "$2"
}

queue_empty() { [[ $(exim4 -bpc) -eq 0 ]]; }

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

# First an auto-reply, which must get no answer, then the request. Its
# Reply-To: names another user: the reply must go to the envelope sender,
# which Exim passes in SENDER.
send_as "$USER_NAME" "$ALIAS@$HOST" <<MAIL
From: $USER_NAME@$HOST
To: $ALIAS@$HOST
Subject: I am away
Auto-Submitted: auto-replied

subscribe fans
MAIL
send_as "$USER_NAME" "$ALIAS@$HOST" <<MAIL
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
wait_for "^Auto-Submitted: auto-replied" "$USER_NAME"

# --- The reply and the list ------------------------------------------------------
MAILBOX=/var/mail/$USER_NAME
[[ -s $MAILBOX ]] || die "no reply in $MAILBOX"
queue_empty || die "mail still queued"
for expected in \
  "^Return-path: <>" \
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
printf 'Subject: join\n\nsubscribe fans\n' | send_as "$MEMBER_NAME" "$ALIAS@$HOST"
wait_for "^>subscribe fans" "$MEMBER_NAME"
grep -q "^$MEMBER_NAME@$HOST" "$WORK/lists/FANS.ML" || die "FANS.ML lacks $MEMBER_NAME@$HOST"
[[ $(grep -c $'\r$' "$WORK/lists/FANS.ML") -eq 3 ]] || die "FANS.ML should hold three CR LF lines"

# The post comes from a third user, who is no member: anyone may post. bob@
# example.org is not local, so Exim bounces that one copy to the poster, which
# must not keep the members' copies from arriving.
send_as "$POSTER_NAME" "$LIST_ALIAS@$HOST" <<MAIL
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
