// The environment. Variable names match without regard to letter case, so
// that an operator's quorimal=confirm counts like QUORIMAL=CONFIRM.
#pragma once

#include <string_view>

namespace quorimal {

// The value of the variable `name`, or nullptr. An exact match wins over a
// case-blind one; among case-blind matches the first in the environment wins.
const char* find_environment(std::string_view name);

}  // namespace quorimal
