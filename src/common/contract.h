// What quorimal and the gateway agree on: the names of the request and reply
// files, how quorimal's error stream tells a fatal error and a failure worth
// retrying, and its exit statuses. Both programs take these from here, so
// the two sides cannot drift apart.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorimal {

// The gateway writes the mail here, in the list directory...
inline constexpr const char* kRequestFileName = "FUNCTION.REQ";
// ...and mails back what quorimal wrote here.
inline constexpr const char* kReplyFileName = "FUNCTION.REP";

// The header of FUNCTION.REQ that names the sender, the address every
// command acts for; quorimal takes the last one of the header block.
inline constexpr std::string_view kSenderHeader = "Apparently-From:";
// quorimal cuts a longer sender address to this many bytes. The gateway
// never writes a longer one, or quorimal would act for another address.
inline constexpr std::size_t kMaxSenderLength = 255;

// The line quorimal writes first to standard error on every run.
inline constexpr const char* kStartBanner = "QUORIMAL processor for FLIV compile Jan 14 1996.";

// A fatal error: "Error! <message>" on standard error, then exit status 1.
inline constexpr std::string_view kErrorPrefix = "Error! ";

// A command failed for a cause that may pass (a full disk, a quota, an I/O
// error, a file that could not be read, the run's lock that could not be
// taken): quorimal writes one line "Warning: temporary failure: <what>:
// <reason>" to standard error. The gateway then sends no reply, whatever the
// exit status, and has the mail server try again later.
inline constexpr std::string_view kTemporaryFailurePrefix = "Warning: temporary failure: ";

// quorimal's exit statuses.
inline constexpr int kExitNormal = 0;  // the reply file is complete
inline constexpr int kExitFailed = 1;  // fatal error, refused sender, or an incomplete reply

}  // namespace quorimal
