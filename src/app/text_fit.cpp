// Cutting and wrapping texts to the width they are given.
#include "app/text_fit.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>

namespace korvane::app {

namespace {

// In UTF-8 the bytes after the first of a character have the form 10xxxxxx. For é, C3 A9, the
// first byte masks to C0 and starts a character, the second masks to 80 and does not.
bool starts_char(char c) {
    return (static_cast<unsigned char>(c) & 0xC0u) != 0x80u;
}

// Byte offsets where a character starts, and the end of the text last.
std::vector<std::size_t> char_starts(std::string_view text) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (starts_char(text[i])) {
            out.push_back(i);
        }
    }
    // Guarantees at least two offsets, even for an empty text or one that begins with a
    // continuation byte, so that size() - 1 in the callers cannot wrap around. "né" gives 0, 1, 3.
    if (out.empty() || out.front() != 0) {
        out.insert(out.begin(), 0);
    }
    out.push_back(text.size());
    return out;
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// The text keeping n characters from the kept end, with the mark.
std::string cut(std::string_view text, const std::vector<std::size_t>& starts, std::size_t n, TextKeep keep) {
    // n must not exceed this count. With "abcd" and n = 2, keeping the start gives "ab" and the
    // mark, keeping the end gives the mark and "cd". Blanks next to the mark are trimmed.
    std::size_t chars = starts.size() - 1;
    std::string out;
    if (keep == TextKeep::Start) {
        out.append(trim_blanks(text.substr(0, starts[n])));
        out.append(kEllipsis);
    } else {
        out.append(kEllipsis);
        out.append(trim_blanks(text.substr(starts[chars - n])));
    }
    return out;
}

}  // namespace

std::string fit_text(std::string_view text, float max_width_pt, TextKeep keep, const TextWidth& width) {
    if (width(text) <= max_width_pt) {
        return std::string(text);
    }
    std::vector<std::size_t> starts = char_starts(text);
    std::size_t chars = starts.size() - 1;
    // Widths grow with the characters kept: the longest cut that fits is found by halving.
    std::size_t lo = 0;
    // The whole text is known to be too wide, so at least one character goes.
    std::size_t hi = chars > 0 ? chars - 1 : 0;
    while (lo < hi) {
        // Rounded up, so that lo = mid always advances; rounded down, lo = 0 and hi = 1 would loop
        // for ever.
        std::size_t mid = lo + (hi - lo + 1) / 2;
        if (width(cut(text, starts, mid, keep)) <= max_width_pt) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    // When no cut fits, lo is 0 and the mark alone is returned, even if it is wider than the
    // limit.
    return cut(text, starts, lo, keep);
}

std::vector<std::string> wrap_in_two(std::string_view text, float max_width_pt, const TextWidth& width) {
    if (width(text) <= max_width_pt) {
        return {std::string(text)};
    }
    std::optional<std::size_t> best;
    float best_w = 0.0f;
    for (std::size_t i = text.find(' '); i != std::string_view::npos; i = text.find(' ', i + 1)) {
        std::string_view a = trim_blanks(text.substr(0, i));
        std::string_view b = trim_blanks(text.substr(i + 1));
        if (a.empty() || b.empty()) {
            continue;
        }
        float w = std::max(width(a), width(b));
        // Keeps the split whose wider line is narrowest; on a tie the earlier one stays. With one
        // unit per character, "Gare du Nord" scores 7 at both spaces and becomes "Gare" and "du
        // Nord".
        if (!best || w < best_w) {
            best = i;
            best_w = w;
        }
    }
    if (!best) {
        return {fit_text(text, max_width_pt, TextKeep::Start, width)};
    }
    // Even the best split may leave a line too wide, so each half is cut on its own.
    return {fit_text(trim_blanks(text.substr(0, *best)), max_width_pt, TextKeep::Start, width),
            fit_text(trim_blanks(text.substr(*best + 1)), max_width_pt, TextKeep::Start, width)};
}

}  // namespace korvane::app
