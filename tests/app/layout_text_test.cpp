// The stored window layout: what reaches the toolkit from a settings file that may have been tampered with.
#include "app/layout_text.hpp"

#include <string>

#include <gtest/gtest.h>

namespace korvane::app {
namespace {

// Runs stored layout texts through sanitize_layout and compares what comes back exactly. A table
// covers which sections, keys and values survive, and a second test covers the limits on text size
// and window count.
struct LayoutCase {
    std::string_view name;
    std::string ini;
    std::string want;
};

// A bad line is dropped alone: of the seven values in the malformed row, the last Size=10,20 still
// reaches the output. A rejected window name takes the keys below it along, so that row expects
// nothing.
const LayoutCase kLayoutCases[] = {
    {"as the toolkit writes it", "[Window][side]\nPos=0,0\nSize=340,800\nCollapsed=0\n\n",
     "[Window][side]\nPos=0,0\nSize=340,800\nCollapsed=0\n"},
    {"crlf line ends", "[Window][map]\r\nPos=340,0\r\nSize=940,800\r\n",
     "[Window][map]\nPos=340,0\nSize=940,800\n"},
    {"other sections and keys dropped",
     "[Table][0x1234,4]\nColumn 0 Width=99999999\n[Docking][Data]\n[Window][side]\nDockId=0x1\nPos=1,2\n",
     "[Window][side]\nPos=1,2\n"},
    {"values out of range or malformed",
     "[Window][side]\nPos=1e30,0\nSize=-5,10\nSize=100001,10\nPos=nan,nan\nSize=10\nCollapsed=2\nSize=10,"
     "20\n",
     "[Window][side]\nSize=10,20\n"},
    {"bad window names",
     "[Window][]\nPos=1,1\n[Window][a\x01"
     "b]\nPos=2,2\n[Window][\xFF]\nPos=3,3\n",
     ""},
    {"keys outside any window", "Pos=1,1\n[Window][side]\nPos=2,2\n", "[Window][side]\nPos=2,2\n"},
};

TEST(AppLayoutText, KeepsOnlyWindowPlacement) {
    for (const LayoutCase& c : kLayoutCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitize_layout(c.ini), c.want);
    }
}

TEST(AppLayoutText, BoundsTheTextAndTheWindowCount) {
    std::string many;
    for (std::size_t i = 0; i < kMaxLayoutWindows + 10; ++i) {
        many += "[Window][w" + std::to_string(i) + "]\nPos=0,0\n";
    }
    const std::string kept = sanitize_layout(many);
    // Windows are numbered from 0, so the last one kept is kMaxLayoutWindows - 1. Searching with
    // the closing bracket keeps "w1" from matching "w10".
    EXPECT_NE(kept.find("[Window][w" + std::to_string(kMaxLayoutWindows - 1) + "]"), std::string::npos);
    EXPECT_EQ(kept.find("[Window][w" + std::to_string(kMaxLayoutWindows) + "]"), std::string::npos);
    std::string huge = "[Window][side]\nPos=0,0\n";
    // One byte over the limit empties the result instead of truncating it; exactly at the limit
    // the text is accepted.
    huge.resize(kMaxLayoutBytes + 1, '\n');
    EXPECT_EQ(sanitize_layout(huge), "");
    huge.resize(kMaxLayoutBytes);
    EXPECT_EQ(sanitize_layout(huge), "[Window][side]\nPos=0,0\n");
}

}  // namespace
}  // namespace korvane::app
