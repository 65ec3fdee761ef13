// Error texts shortened for display in the panels and on the map.
#pragma once

#include <string>
#include <string_view>

namespace korvane::app {

inline constexpr std::size_t kShortErrChars = 90;

// text without surrounding white space; when that is longer than max_chars characters (Unicode scalar
// values, not bytes), its first max_chars characters followed by "…".
std::string short_err(std::string_view text, std::size_t max_chars = kShortErrChars);

}  // namespace korvane::app
