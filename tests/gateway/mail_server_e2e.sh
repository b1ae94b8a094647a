# shellcheck shell=bash
# What tests/gateway/postfix_e2e.sh and exim_e2e.sh share: the local users,
# the mail they send through the system's sendmail, and what the replies,
# the mailboxes and the list must show afterwards, whichever server
# delivers. Sourced, not run. The script that sources it sets ROOT, BUILD,
# WORK and E2E_NAME (the prefix of its messages) first, and defines
#   queue_empty      true when the server's queue is empty
#   diagnose_server  prints the server's log and queue for a failure

ALIAS=quorimal-e2e-request
LIST_ALIAS=quorimal-e2e-fans
# The list's own address in post mode, and the envelope sender of its posts,
# which the bounce mode reads (the list_address and bounce_address forms
# install_gateway sets).
POST_ALIAS=quorimal-e2e-post-fans
POST_BOUNCES=quorimal-e2e-post-fans-bounces
HOST=localhost.localdomain
USER_NAME=qtester
MEMBER_NAME=qmember
POSTER_NAME=qposter
CONFIRM_NAME=qconfirm
OWNER_NAME=qowner
WAIT_SECONDS=60

say() { echo "$E2E_NAME: $*"; }
die() { say "FAIL: $*"; diagnose; exit 1; }

diagnose() {
  diagnose_server
  for name in "$USER_NAME" "$MEMBER_NAME" "$POSTER_NAME" "$CONFIRM_NAME" "$OWNER_NAME"; do
    say "--- mailbox /var/mail/$name"; cat "/var/mail/$name" 2>/dev/null || true
  done
  say "--- list directory"; ls -la "$WORK/lists" 2>/dev/null || true
  say "--- gateway log"; cat "$WORK/gateway.log" 2>/dev/null || true
}

# Installs quorimal and the gateway from the build tree into $WORK/root, and
# makes the list directory, owned by $1 (the user the server runs pipes
# as), with FANS holding one member, the gateway's log file, owned by that
# user as the README's steps make it, and the gateway's settings, the lines
# given after $1 included; then checks the site as the README's steps do.
install_gateway() {
  local owner=$1
  shift
  cmake --install "$BUILD" --prefix "$WORK/root" >/dev/null
  GATEWAY=$WORK/root/lib/quorimal/quorimal-gateway
  ADMIN=$WORK/root/lib/quorimal/quorimal-admin
  [[ -x $GATEWAY && -x $ADMIN && -x $WORK/root/bin/quorimal ]] ||
    die "the build has no quorimal-gateway or quorimal-admin (is GMime installed?)"
  mkdir "$WORK/lists"
  printf 'bob@example.org\r\n' >"$WORK/lists/FANS.ML"
  chown -R "$owner:" "$WORK/lists"
  install -m 640 /dev/null "$WORK/gateway.log"
  chown "$owner:" "$WORK/gateway.log"
  printf '%s\n' "quorimal = $WORK/root/bin/quorimal" "sendmail = /usr/sbin/sendmail" \
    "lock_wait = 30" "log = $WORK/gateway.log" "owner = $OWNER_NAME@$HOST" \
    "list_address = quorimal-e2e-post-{list}@$HOST" \
    "bounce_address = quorimal-e2e-post-{list}-bounces@$HOST" "$@" >"$WORK/gateway.conf"
  chmod 644 "$WORK/gateway.conf"
  local report
  report=$("$ADMIN" "--config=$WORK/gateway.conf" "$WORK/lists" check "$owner" 2>&1) ||
    die "quorimal-admin check found problems: $report"
  say "PASS: quorimal-admin check: $report"
}

# The alias of the request address, the alias of the list's members, the
# list's address in post mode (which needs the request address: given here,
# as the Exim run sets no from) and its bounce address in bounce mode.
alias_lines() {
  echo "$ALIAS: \"|$GATEWAY --config=$WORK/gateway.conf $WORK/lists\""
  echo "$LIST_ALIAS: :include:$WORK/lists/FANS.ML"
  echo "$POST_ALIAS: \"|$GATEWAY --config=$WORK/gateway.conf --from=$ALIAS@$HOST --post=FANS $WORK/lists\""
  echo "$POST_BOUNCES: \"|$GATEWAY --config=$WORK/gateway.conf --bounces=FANS $WORK/lists\""
}

make_users() {
  for name in "$USER_NAME" "$MEMBER_NAME" "$POSTER_NAME" "$CONFIRM_NAME" "$OWNER_NAME"; do
    id "$name" >/dev/null 2>&1 || useradd -m "$name"
    rm -f "/var/mail/$name"
  done
}

# send_as USER ADDRESS: the mail on standard input, sent by USER.
send_as() {
  runuser -u "$1" -- /usr/sbin/sendmail -i -- "$2"
}

# Waits until every mailbox named holds a mail matching the pattern and the
# queue is empty; the checks that follow say what is missing.
wait_for() {
  local pattern=$1 name found i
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

# Waits until the mailbox of $1 holds $2 mails and the queue is empty.
wait_for_mails() {
  local i
  for ((i = 0; i < WAIT_SECONDS; i++)); do
    if [[ $(grep -c "^From " "/var/mail/$1" 2>/dev/null) -ge $2 ]] && queue_empty; then return 0; fi
    sleep 1
  done
}

# An auto-reply, which must get no answer, then a request with a signature.
# Its Reply-To: names another user: the reply must go to the envelope
# sender, which the server passes in SENDER. $1: the address replies come
# from.
check_request() {
  local from=$1 mailbox=/var/mail/$USER_NAME expected replies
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

  [[ -s $mailbox ]] || die "no reply in $mailbox"
  queue_empty || die "mail still queued"
  grep -qi "^Return-Path: <>" "$mailbox" || die "the reply lacks the null envelope sender"
  for expected in \
    "^From: $from" \
    "^To: $USER_NAME@$HOST" \
    "^Subject: Re: list request" \
    "^In-Reply-To: <e2e-$$@$HOST>" \
    "^Auto-Submitted: auto-replied" \
    "^>subscribe fans" \
    "^>query"; do
    grep -q -- "$expected" "$mailbox" || die "the reply lacks $expected"
  done
  grep -q "^>unsubscribe fans" "$mailbox" && die "the signature was executed"
  replies=$(grep -c "^From " "$mailbox")
  [[ $replies -eq 1 ]] || die "$replies replies: the auto-reply was answered"
  grep -q "^$USER_NAME@$HOST" "$WORK/lists/FANS.ML" || die "FANS.ML lacks $USER_NAME@$HOST"
  grep -q "^bob@example.org" "$WORK/lists/FANS.ML" || die "FANS.ML lost bob@example.org"
  wait_for "^$USER_NAME@$HOST subscribed to FANS" "$OWNER_NAME"
  grep -q "^$USER_NAME@$HOST subscribed to FANS" "/var/mail/$OWNER_NAME" ||
    die "the owner got no notice of the subscription"
  grep -q "answered" "$WORK/gateway.log" || die "the gateway's log has no line for the request"
  say "PASS: reply delivered to $mailbox, $USER_NAME@$HOST subscribed to FANS, auto-reply not answered, the owner told"
}

# A second member, then a post to the list alias from a third user, who is
# no member: anyone may post. bob@example.org is not local, so the server
# bounces that one copy to the poster, which must not keep the members'
# copies from arriving.
check_post() {
  local name copies
  printf 'Subject: join\n\nsubscribe fans\n' | send_as "$MEMBER_NAME" "$ALIAS@$HOST"
  wait_for "^>subscribe fans" "$MEMBER_NAME"
  grep -q "^$MEMBER_NAME@$HOST" "$WORK/lists/FANS.ML" || die "FANS.ML lacks $MEMBER_NAME@$HOST"
  [[ $(grep -c $'\r$' "$WORK/lists/FANS.ML") -eq 3 ]] || die "FANS.ML should hold three CR LF lines"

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
}

# Posts through the gateway (members only, the default): a member's post
# reaches both local members once, with the list's fields and the bounce
# address as its envelope sender, and the copy for bob@example.org, which
# the server cannot deliver, comes back to that address, where the bounce
# mode marks bob (day 1: nobody is removed); a stranger's post reaches
# nobody but is held for the owner, and the stranger gets a notice; the
# owner's mail with the line "approve TOKEN" of the hold notice to the
# request address sends it to both members once. Runs after check_post,
# which subscribed the second member.
check_posting() {
  local name copies field token
  send_as "$MEMBER_NAME" "$POST_ALIAS@$HOST" <<MAIL
From: Q Member <$MEMBER_NAME@$HOST>
To: $POST_ALIAS@$HOST
Subject: member-post-$$
Message-ID: <member-post-$$@$HOST>

Hello from a member.
MAIL
  wait_for "^Subject: member-post-$$" "$USER_NAME" "$MEMBER_NAME"
  for name in "$USER_NAME" "$MEMBER_NAME"; do
    copies=$(grep -c "^Subject: member-post-$$" "/var/mail/$name" || true)
    [[ $copies -eq 1 ]] || die "$name got $copies copies of the member's post"
    for field in "^Return-Path: <$POST_BOUNCES@$HOST>" "^List-Id: FANS <fans\." \
      "^List-Post: <mailto:$POST_ALIAS@$HOST>" "^Precedence: list" "^X-Loop: $POST_ALIAS@$HOST"; do
      grep -qi -- "$field" "/var/mail/$name" || die "the post in /var/mail/$name lacks $field"
    done
  done
  local waited=0
  until grep -q "bounce: failed: bob@example.org; marked: bob@example.org (day 1 of" \
    "$WORK/gateway.log"; do
    ((waited++ < WAIT_SECONDS)) || die "the copy for bob@example.org did not bounce to $POST_BOUNCES"
    sleep 1
  done
  grep -q "^bob@example.org" "$WORK/lists/FANS.ML" || die "a first bounce removed bob@example.org"

  send_as "$POSTER_NAME" "$POST_ALIAS@$HOST" <<MAIL
From: Q Poster <$POSTER_NAME@$HOST>
To: $POST_ALIAS@$HOST
Subject: stranger-post-$$
Message-ID: <stranger-post-$$@$HOST>

Buy now.
MAIL
  wait_for "^Subject: Re: stranger-post-$$" "$POSTER_NAME"
  wait_for "^Subject: Held for FANS: stranger-post-$$" "$OWNER_NAME"
  grep -q "^Subject: Re: stranger-post-$$" "/var/mail/$POSTER_NAME" 2>/dev/null ||
    die "the stranger got no notice"
  for name in "$USER_NAME" "$MEMBER_NAME"; do
    grep -q "^Subject: stranger-post-$$" "/var/mail/$name" && die "the stranger's post reached $name"
  done
  grep -q "held for the owner: $POSTER_NAME@$HOST is not a member of FANS" "$WORK/gateway.log" ||
    die "the gateway's log does not say the stranger's post was held"
  token=$(grep -o "^  approve [0-9a-f]\{32\}$" "/var/mail/$OWNER_NAME" | tail -n 1 | cut -c11-)
  [[ -n $token ]] || die "the hold notice to $OWNER_NAME carries no token"

  send_as "$OWNER_NAME" "$ALIAS@$HOST" <<MAIL
From: Q Owner <$OWNER_NAME@$HOST>
To: $ALIAS@$HOST
Subject: fine

approve $token
MAIL
  wait_for "^Subject: stranger-post-$$" "$USER_NAME" "$MEMBER_NAME"
  for name in "$USER_NAME" "$MEMBER_NAME"; do
    copies=$(grep -c "^Subject: stranger-post-$$" "/var/mail/$name" || true)
    [[ $copies -eq 1 ]] || die "$name got $copies copies of the approved post"
  done
  say "PASS: a member's post through $POST_ALIAS reached both members once with the list's fields, its bounce to $POST_BOUNCES marked bob; a stranger's was held for the owner, whose approve TOKEN sent it to both members once"
}

# Commands by address, in the secure mode: mail to +subscribe-fans gets a
# confirmation mail whose Reply-To: is its +confirm- address; replying there
# with prose and the mail quoted as Outlook does confirms; mail to
# +unsubscribe-FANS unsubscribes, whatever its text. The gateway reads its
# settings for every mail, so they change here between mails. $1: the
# address replies come from.
check_address_commands() {
  local from=$1 mailbox=/var/mail/$CONFIRM_NAME reply_to
  printf '%s\n' "mode = SECURE" "address_commands = yes" >>"$WORK/gateway.conf"

  send_as "$CONFIRM_NAME" "$ALIAS+subscribe-fans@$HOST" <<MAIL
From: $CONFIRM_NAME@$HOST
To: $ALIAS+subscribe-fans@$HOST
Subject: Join

Hello,
please add me.
MAIL
  wait_for_mails "$CONFIRM_NAME" 1
  grep -q "^From: $from" "$mailbox" || die "the confirmation mail is not from $from"
  reply_to=$(sed -n "s/^Reply-To: \($ALIAS+confirm-[0-9a-f]*@$HOST\)$/\1/p" "$mailbox" | head -n 1)
  [[ -n $reply_to ]] || die "the confirmation mail has no Reply-To: $ALIAS+confirm-NUMBER@$HOST"
  grep -q "^$CONFIRM_NAME@" "$WORK/lists/FANS.ML" && die "subscribed before confirming"

  send_as "$CONFIRM_NAME" "$reply_to" <<MAIL
From: $CONFIRM_NAME@$HOST
To: $reply_to
Subject: RE: Join

Thanks, that was me.

From: $from
Sent: Monday, December 16, 2024 10:00 AM
To: $CONFIRM_NAME@$HOST
Subject: Re: Join

>subscribe fans
unsubscribe fans
MAIL
  wait_for_mails "$CONFIRM_NAME" 2
  grep -q "^$CONFIRM_NAME@$HOST" "$WORK/lists/FANS.ML" ||
    die "replying to $reply_to did not subscribe $CONFIRM_NAME@$HOST"

  printf 'Subject: bye\n\nsubscribe fans\n' | send_as "$CONFIRM_NAME" "$ALIAS+unsubscribe-FANS@$HOST"
  wait_for_mails "$CONFIRM_NAME" 3
  grep -q "^$CONFIRM_NAME@" "$WORK/lists/FANS.ML" &&
    die "mail to $ALIAS+unsubscribe-FANS@$HOST did not unsubscribe"
  grep -q "^$USER_NAME@$HOST" "$WORK/lists/FANS.ML" || die "FANS.ML lost $USER_NAME@$HOST"
  say "PASS: subscribed through $ALIAS+subscribe-fans, confirmed by replying to $reply_to, left through $ALIAS+unsubscribe-FANS"
}
