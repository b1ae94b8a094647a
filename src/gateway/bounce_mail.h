// The mails the bounce mode writes: the probe to a member whose address
// keeps failing, and the words of the notice to the list's owner when the
// probe's bounce has removed the member (sent as every owner notice is,
// owner_notice.h). Both are marked as automatic (Auto-Submitted:
// auto-generated) and carry the gateway's X-Loop header, so no gateway
// answers them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorimal::gateway {

// A complete message with LF line ends, as sendmail takes it.
std::string compose_notice(const std::string& from, const std::string& to,
                           const std::string& subject, std::string_view body);

// The probe's Subject and text. `request_address`, when not empty, is where
// the member may send commands (the gateway's `from`).
std::string probe_subject(std::string_view list);
std::string probe_text(std::string_view list, std::string_view address, std::size_t days,
                       std::string_view request_address);

// The owner's notice of a member removed: its subject and text.
std::string removal_subject(std::string_view list, std::string_view address);
std::string removal_text(std::string_view list, std::string_view address, std::int64_t probe_time,
                         std::string_view list_directory);

}  // namespace quorimal::gateway
