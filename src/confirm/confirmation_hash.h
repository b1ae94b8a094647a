// The confirmation number of a pending subscription: CRC-32/JAMCRC of the
// confirmation text, that is the ordinary CRC-32 without its final
// inversion. Numbers already mailed out and stored in quorimal.con were
// made so; any change would break them.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorimal {

std::uint32_t confirmation_hash(std::string_view text);

}  // namespace quorimal
