// Filtering the stored window layout down to window positions and sizes with sane values.
#include "app/layout_text.hpp"

#include <charconv>
#include <optional>
#include <utility>

#include "core/text.hpp"

namespace korvane::app {
namespace {

// Rebuilds a layout text from only the lines it recognises, dropping the rest. sanitize_layout
// walks the text line by line: a window header that passes good_name opens a section, and the
// position, size and collapsed lines after it are copied unchanged once parse_pair accepts their
// numbers. Nothing is repaired or clamped, so a line is either kept whole or left out.
constexpr std::size_t kMaxWindowNameBytes = 128;

std::optional<int> parse_int(std::string_view s, int lo, int hi) {
    int v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be one number: "12x" stops before the end and is refused, as are an
    // empty text and a value too large for int.
    if (s.empty() || ec != std::errc() || ptr != s.data() + s.size() || v < lo || v > hi) {
        return std::nullopt;
    }
    return v;
}

// "A,B" with both within [lo, hi].
std::optional<std::pair<int, int>> parse_pair(std::string_view s, int lo, int hi) {
    auto comma = s.find(',');
    if (comma == std::string_view::npos) {
        return std::nullopt;
    }
    auto a = parse_int(s.substr(0, comma), lo, hi);
    // The second part runs to the end of the text, so "1,2,3" fails here on "2,3".
    auto b = parse_int(s.substr(comma + 1), lo, hi);
    if (!a || !b) {
        return std::nullopt;
    }
    return std::pair{*a, *b};
}

bool good_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxWindowNameBytes || !core::valid_utf8(name)) {
        return false;
    }
    for (char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F || c == ']') {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string sanitize_layout(std::string_view ini) {
    std::string out;
    // An oversized text is dropped entirely, not cut short.
    if (ini.size() > kMaxLayoutBytes) {
        return out;
    }
    std::size_t windows = 0;
    bool in_window = false;
    while (!ini.empty()) {
        const std::size_t end = ini.find('\n');
        std::string_view line = ini.substr(0, end);
        ini.remove_prefix(end == std::string_view::npos ? ini.size() : end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.starts_with('[')) {
            // Every header closes the section before it, so the lines under a refused header are
            // skipped too.
            in_window = false;
            constexpr std::string_view kPrefix = "[Window][";
            if (line.starts_with(kPrefix) && line.ends_with(']') && windows < kMaxLayoutWindows) {
                // For "[Window][side]", 14 - 9 - 1 leaves the 4 characters of "side". The length
                // cannot wrap: the prefix ends in '[', so a line also ending in ']' has at least
                // 10 characters.
                std::string_view name = line.substr(kPrefix.size(), line.size() - kPrefix.size() - 1);
                if (good_name(name)) {
                    in_window = true;
                    ++windows;
                    out.append(line);
                    out.push_back('\n');
                }
            }
            continue;
        }
        if (!in_window) {
            continue;
        }
        // Positions may be negative, sizes may not.
        const bool keep =
            (line.starts_with("Pos=") && parse_pair(line.substr(4), -kMaxLayoutPt, kMaxLayoutPt)) ||
            (line.starts_with("Size=") && parse_pair(line.substr(5), 0, kMaxLayoutPt)) ||
            line == "Collapsed=0" || line == "Collapsed=1";
        if (keep) {
            out.append(line);
            out.push_back('\n');
        }
    }
    return out;
}

}  // namespace korvane::app
