// The window layout text kept in the settings (the GUI toolkit's ini text), bounded before it is used.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane::app {

// Longest layout text read from the settings, and most windows it may describe.
inline constexpr std::size_t kMaxLayoutBytes = 64 * 1024;
inline constexpr std::size_t kMaxLayoutWindows = 64;
// Largest coordinate or size, in points, a window of the layout may have.
inline constexpr int kMaxLayoutPt = 100000;

// The part of a stored layout the toolkit may be given: "[Window][NAME]" sections (NAME at most 128
// bytes of printable ASCII or UTF-8, at most kMaxLayoutWindows of them) with their "Pos=X,Y" (each
// within ±kMaxLayoutPt), "Size=W,H" (each from 0 to kMaxLayoutPt) and "Collapsed=0|1" lines, one per
// line, LF ended. Everything else is dropped: other sections, other keys, malformed lines, and the
// whole text when it is longer than kMaxLayoutBytes.
std::string sanitize_layout(std::string_view ini);

}  // namespace korvane::app
