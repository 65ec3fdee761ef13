// Texts that fit the room they are drawn in: widths come from a measuring function handed in by the
// caller (the interface's fonts on screen, a table of advances in tests), and a text too wide is cut and
// marked with "…".
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::app {

// Width in points of UTF-8 text laid out on one line, in one font at one size. Must not decrease when
// characters are added to either end (true of every font's advances).
using TextWidth = std::function<float(std::string_view text)>;

// The mark of a cut text (U+2026).
inline constexpr std::string_view kEllipsis = "\u2026";

// Which part of a text a cut keeps.
enum class TextKeep {
    Start,  // "Gare routièr…": names, headsigns, labels from the timetable
    End,    // "…814882": identifiers that differ only in their last characters
};

// text when it is at most max_width_pt wide; otherwise the longest run of whole characters from the kept
// end, blanks at the cut removed, joined to "…" so that the whole is at most max_width_pt wide ("…"
// alone when not even one character fits). Cuts fall only where a UTF-8 character starts.
std::string fit_text(std::string_view text, float max_width_pt, TextKeep keep, const TextWidth& width);

// text on one line when it is at most max_width_pt wide, else on two lines broken at a blank (U+0020
// only: a no-break space holds its neighbours together), at the blank that makes the wider line
// narrowest. A line still too wide is cut with fit_text keeping its start; without any blank the one
// line is cut.
std::vector<std::string> wrap_in_two(std::string_view text, float max_width_pt, const TextWidth& width);

}  // namespace korvane::app
