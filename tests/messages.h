// The program's fixed answers, byte for byte (LF line ends; a
// reply holds them with CR LF, see crlf()).
#pragma once

namespace quorimal_test {

// Gives the tests one shared copy of the texts a run must produce, so a text that differs by a
// single byte from the program's fails the exact comparisons built on it.
inline constexpr const char* kNotRecognised =
    "I don't recognize that command.  HELP will give you more information.\n";
inline constexpr const char* kNotImplemented =
    "Sorry, the requested command not implemented in this QUORIMAL";  // no line end
inline constexpr const char* kQuitAnswer =
    "QUIT: End of quorimal request from user; all other input ignored.\n";
inline constexpr const char* kTearlineAnswer = "Signature or tearline detected, end of process.\n";
inline constexpr const char* kDisconnectAnswer = "Disconnecting you from all lists.\n";
inline constexpr const char* kIndexAnswerNoLists =
    "Checking to see which mailing lists are available...\nEnd of lists.\n";
inline constexpr const char* kQueryAnswerNoLists =
    "Checking to see which mailing lists you are in...\n"
    "You are in no lists with your present email address.\n";
// The request tests expect this on standard error, right after the banner, and no reply file
// beside it; a line end added here would break that comparison.
inline constexpr const char* kLoopGuardRefusal =
    "We are NOT Going to reply to other QUORIMAL devices!";  // no line end

// This text and the four after it are handed to the table of fatal ends as they stand, without a
// line end.
inline constexpr const char* kNoRequest = "FUNCTION.REQ not available for input.";
inline constexpr const char* kNoReply = "FUNCTION.REP not available for output.";
inline constexpr const char* kNoSender = "Apparently-From: line missing from FUNCTION.REQ file";
inline constexpr const char* kOneArgument = "Not enough parameters or invalid command line option.";
inline constexpr const char* kRtfm = "Invalid command line option (rtfm).";

}  // namespace quorimal_test
