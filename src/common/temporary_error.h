// Which failed system calls are worth trying again. Both programs decide
// with this one set: quorimal, to tell the gateway that a command failed
// for a passing cause, and the gateway, to have the mail server keep a mail
// (exit status 75) rather than bounce it. A cause the operator can mend or
// that passes by itself never turns a subscriber's request into a bounce.
#pragma once

namespace quorimal {

// True for an errno that says "later may work": a full disk or quota
// (ENOSPC, EDQUOT), a file-size limit (EFBIG), a device error (EIO), and
// the exhausted or busy resources of the moment (EINTR, EAGAIN, ENOMEM,
// EMFILE, ENFILE, EBUSY, ETXTBSY).
bool is_temporary_error(int error_number);

}  // namespace quorimal
