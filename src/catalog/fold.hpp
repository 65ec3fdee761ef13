// Text folding for search and sorting: full Unicode lower-casing followed by a short accent mapping.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane::catalog {

// Lower-cases every character with full Unicode lower-casing (one character may become several), then maps
// apostrophe, hyphen-minus and U+2019 to a space and the common French accented letters to their base letter
// (à á â ã ä, ç, è é ê ë, í î ï, ó ô ö, ù ú û ü, ÿ). Everything else is kept, spaces are not collapsed.
// Bytes that are not valid UTF-8 are copied unchanged. Pure; any thread.
std::string fold(std::string_view text);

// Appends fold(text) to out, with no allocation of its own beyond out's growth (except for the rare
// characters above U+07FF whose lower case is asked of ICU). Pure; any thread.
void fold_append(std::string& out, std::string_view text);

namespace detail {

// Room fold_into leaves past what it writes: enough for any one character's folded form.
inline constexpr std::size_t kFoldSlack = 64;

// Writes fold(text) into buf from byte at on and returns where it ends. buf is scratch space: it is grown,
// never shrunk, so that it always has kFoldSlack bytes past the end returned, and its bytes past that end
// are unspecified. Once buf is large enough nothing is allocated (except for the rare characters above
// U+07FF whose lower case is asked of ICU). Pure; any thread.
std::size_t fold_into(std::string& buf, std::size_t at, std::string_view text);

// Full Unicode lower-casing of each character in turn (no context rules); invalid bytes kept.
std::string lower(std::string_view text);

// Appends lower(text) to out.
void append_lower(std::string& out, std::string_view text);

// text with its first character replaced by its full Unicode upper-case form; the rest unchanged.
std::string upper_first(std::string_view text);

// upper_first done on text itself; no allocation when the first character's upper case is as long as it
// (ASCII, and most letters).
void upper_first_in_place(std::string& text);

// The view without leading and trailing Unicode white space.
std::string_view trim_space(std::string_view text);

// The view without leading Unicode white space.
std::string_view trim_space_front(std::string_view text);

}  // namespace detail

}  // namespace korvane::catalog
