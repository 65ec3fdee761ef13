// Bounds on what one catalog entry may hold, applied alike to the listing and to the cache file.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvane::catalog {

// The largest texts and lists kept for one network. Longer texts are cut at a character boundary, a
// longer URL drops its resource or feed, feeds past the count are ignored.
struct Limits {
    std::size_t id_bytes = 128;
    std::size_t text_chars = 200;  // title, area and city
    std::size_t keywords_chars = 2000;
    std::size_t url_bytes = 2048;
    std::size_t feeds = 32;
};

// The longest prefix of text (UTF-8) of at most max_chars characters.
std::string_view cut_chars(std::string_view text, std::size_t max_chars);

// The longest prefix of text (UTF-8) of at most max_bytes bytes that ends at a character boundary.
std::string_view cut_bytes(std::string_view text, std::size_t max_bytes);

// Whether a URL is short enough to be kept.
inline bool url_fits(std::string_view url, const Limits& limits) {
    return url.size() <= limits.url_bytes;
}

}  // namespace korvane::catalog
