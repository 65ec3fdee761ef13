// Map view decisions: tiles to draw, fallbacks, marker sizes, hover picking, texts, jump detection.
#include "app/map_model.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

namespace korvane::app {
namespace {

// Feeds fixed inputs to the map's calculation functions and compares the results with numbers
// worked out by hand, so no window, App or ImGui frame is needed. Most tests loop over a local
// table of cases, and SCOPED_TRACE names the row that fails. The world is a unit square with y
// growing downwards; at zoom z it is 256 * 2^z points wide, and tile level n cuts it into 2^n
// columns and rows. HoverPick and TraceSample carry state between calls, so their tests feed
// offers and frames in order. The tests share no state with one another.
TEST(AppMapTiles, LevelIsNearestIntegerWithinRange) {
    struct Case {
        double zoom;
        int want;
    };
    // A half rounds up, so 12.49 gives 12 and 12.5 gives 13. 0.4 reaches 0 by rounding, while -2.0
    // and 25.0 get there by clamping to the range 0 to 19.
    const Case cases[] = {{3.0, 3},   {3.49, 3},  {3.5, 4},   {12.49, 12}, {12.5, 13},
                          {18.6, 19}, {19.0, 19}, {25.0, 19}, {0.4, 0},    {-2.0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zoom);
        EXPECT_EQ(tile_level(c.zoom), c.want);
    }
}

TEST(AppMapTiles, WideWindowAtZoom3RepeatsTiles) {
    View view{{0.5, 0.5}, 3.0};  // 2048 points for the world
    std::vector<VisibleTile> tiles = visible_tiles(view, 5000.0f, 800.0f);
    // Columns floor((0.5 - 2500/2048) * 8) = -6 to floor((0.5 + 2500/2048) * 8) = 13; rows 2 to 5.
    ASSERT_EQ(tiles.size(), 20u * 4u);
    // Collects the names (z, x, y) without the unwrapped column, so copies of one tile fall
    // together: 80 drawn tiles leave 32 names.
    std::set<std::tuple<int, std::uint32_t, std::uint32_t>> ids;
    // The start values lie outside the expected range of -6 to 13, so the first tile replaces
    // them.
    std::int64_t min_col = 100, max_col = -100, min_row = 100, max_row = -100;
    for (const VisibleTile& t : tiles) {
        EXPECT_EQ(t.z, 3);
        // C++ % keeps the sign of the left operand: -6 % 8 is -6, and adding 8 before the second %
        // gives column 2. A plain % would ask for a negative tile number.
        EXPECT_EQ(static_cast<std::int64_t>(t.x), ((t.col % 8) + 8) % 8);
        // Rows do not wrap, so y is the row itself; the world repeats sideways but has a top and a
        // bottom.
        EXPECT_EQ(static_cast<std::int64_t>(t.y), t.row);
        ids.insert({t.z, t.x, t.y});
        min_col = std::min(min_col, t.col);
        max_col = std::max(max_col, t.col);
        min_row = std::min(min_row, t.row);
        max_row = std::max(max_row, t.row);
    }
    EXPECT_EQ(min_col, -6);
    EXPECT_EQ(max_col, 13);
    EXPECT_EQ(min_row, 2);
    EXPECT_EQ(max_row, 5);
    EXPECT_EQ(ids.size(), 8u * 4u);  // each repeated tile has one name
}

TEST(AppMapTiles, FarthestFirstNearestLast) {
    // Zoom 10.2 uses level 10, hence n = 1024 below. The centre falls at column 532.48 and row
    // 481.28, away from any corner, so one tile is clearly nearest.
    View view{{0.52, 0.47}, 10.2};
    std::vector<VisibleTile> tiles = visible_tiles(view, 1200.0f, 800.0f);
    ASSERT_GT(tiles.size(), 4u);
    double n = 1024.0;
    // Squared distance from the middle of a tile (the + 0.5) to the view centre, in tile widths.
    // The order is the same as for the true distance, so no root is taken.
    auto d2 = [&](const VisibleTile& t) {
        double dx = static_cast<double>(t.col) + 0.5 - view.center.x * n;
        double dy = static_cast<double>(t.row) + 0.5 - view.center.y * n;
        return dx * dx + dy * dy;
    };
    // Greater or equal, because tiles at the same distance may follow one another.
    for (std::size_t i = 1; i < tiles.size(); ++i) {
        EXPECT_GE(d2(tiles[i - 1]), d2(tiles[i])) << i;
    }
    // The list must end with the tile under the view centre, here column 532 and row 481.
    const VisibleTile& last = tiles.back();
    EXPECT_EQ(last.col, static_cast<std::int64_t>(std::floor(0.52 * n)));
    EXPECT_EQ(last.row, static_cast<std::int64_t>(std::floor(0.47 * n)));
}

TEST(AppMapTiles, EqualDistancesKeepRowMajorOrder) {
    // The centre sits on a tile corner: the four nearest tiles tie and stay in row-major order.
    View view{{0.5, 0.5}, 3.0};
    std::vector<VisibleTile> tiles = visible_tiles(view, 200.0f, 200.0f);
    // 200 points are 100 to each side, or 0.39 tiles at 256 points each. 4 - 0.39 and 4 + 0.39
    // fall in tiles 3 and 4 on both axes, which makes four tiles.
    ASSERT_EQ(tiles.size(), 4u);
    // Pairs of column and row, with the column running fastest. All four middles lie half a tile
    // away on each axis, so a sort that is not stable could swap them.
    const std::pair<std::int64_t, std::int64_t> want[] = {{3, 3}, {4, 3}, {3, 4}, {4, 4}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(tiles[i].col, want[i].first);
        EXPECT_EQ(tiles[i].row, want[i].second);
    }
}

TEST(AppMapTiles, RowsClampedColumnsNot) {
    struct Case {
        View view;
        float w, h;
        std::size_t want_count;
    };
    // In the first row the columns run from floor(0.08 - 1.17) = -2 to floor(0.08 + 1.17) = 1 and
    // all stay, while the same range of rows is cut to 0 and 1. A centre at y = 1.0 gives row 8,
    // past the last row 7, and must yield an empty list rather than a clamped row 7.
    const Case cases[] = {
        {{{0.01, 0.01}, 3.0}, 600.0f, 600.0f, 4u * 2u},  // cols -2..1, rows 0..1
        {{{0.5, 1.0}, 3.0}, 100.0f, 0.0f, 0u},           // the row below the world: empty
        {{{0.5, 0.0}, 3.0}, 100.0f, 0.0f, 2u},           // cols 3..4, row 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.view.center.x << "," << c.view.center.y);
        EXPECT_EQ(visible_tiles(c.view, c.w, c.h).size(), c.want_count);
    }
}

TEST(AppMapTiles, ScreenRectOverlapsByQuarterPoint) {
    View view{{0.5, 0.5}, 3.0};
    ScreenRect area{0.0f, 0.0f, 800.0f, 600.0f};
    struct Case {
        std::int64_t col, row;
        float left, top;
    };
    // The view centre is drawn at (400, 300) and a tile is 256 points wide. Tile (3, 2) starts at
    // 400 - 256 = 144 and 300 - 512 = -212, and each side then moves out by 0.25.
    const Case cases[] = {{4, 4, 399.75f, 299.75f}, {3, 2, 143.75f, -212.25f}, {-1, 4, -880.25f, 299.75f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.col);
        // Column -1 has x = 7 but must be placed by its column, at 400 - 5 * 256 = -880. Placing
        // it by x would put the copy on the wrong side of the view.
        VisibleTile t{3, c.col, c.row, static_cast<std::uint32_t>(((c.col % 8) + 8) % 8),
                      static_cast<std::uint32_t>(c.row)};
        ScreenRect r = tile_screen_rect(t, view, area);
        EXPECT_NEAR(r.left, c.left, 1e-3);
        EXPECT_NEAR(r.top, c.top, 1e-3);
        // 256 plus a quarter point on both sides. Neighbouring tiles start 256 points apart, so
        // they overlap by half a point.
        EXPECT_NEAR(r.width(), 256.5f, 1e-3);
        EXPECT_NEAR(r.height(), 256.5f, 1e-3);
    }
}

TEST(AppMapTiles, AncestorsNearestFirstUpToSixLevels) {
    std::vector<AncestorTile> a = ancestor_candidates(8, 200, 100);
    // Six entries at most, although level 8 has eight levels above it.
    ASSERT_EQ(a.size(), 6u);
    for (std::size_t i = 0; i < a.size(); ++i) {
        int d = static_cast<int>(i) + 1;
        EXPECT_EQ(a[i].z, 8 - d);
        // Each level up halves the tile numbers, so d levels up is a shift by d: 200 >> 6 = 3 and
        // 100 >> 6 = 1.
        EXPECT_EQ(a[i].x, 200u >> d);
        EXPECT_EQ(a[i].y, 100u >> d);
    }
    // The search stops at level 2: a loaded level-1 ancestor is never tried.
    EXPECT_EQ(a.back().z, 2);
    // The part of the ancestor's image that covers the wanted tile. Six levels up one tile spans
    // 64 by 64 tiles; 200 = 3 * 64 + 8 and 100 = 1 * 64 + 36, so the part starts at 8/64 and 36/64
    // and is 1/64 wide.
    EXPECT_FLOAT_EQ(a.back().u0, 8.0f / 64.0f);
    EXPECT_FLOAT_EQ(a.back().v0, 36.0f / 64.0f);
    EXPECT_FLOAT_EQ(a.back().u1, 9.0f / 64.0f);
    EXPECT_FLOAT_EQ(a.back().v1, 37.0f / 64.0f);
    // One level up the ancestor spans two tiles each way; 200 and 100 are both even, so the tile
    // is its top left quarter.
    EXPECT_FLOAT_EQ(a.front().u0, 0.0f);
    EXPECT_FLOAT_EQ(a.front().v0, 0.0f);
    EXPECT_FLOAT_EQ(a.front().u1, 0.5f);

    std::vector<AncestorTile> low = ancestor_candidates(2, 3, 1);
    // Level 2 has only two levels above it, so the list ends at the single tile of level 0. Tile
    // (3, 1) of 4 by 4 starts there at 3/4 and 1/4.
    ASSERT_EQ(low.size(), 2u);
    EXPECT_EQ(low[1].z, 0);
    EXPECT_FLOAT_EQ(low[1].u0, 0.75f);
    EXPECT_FLOAT_EQ(low[1].v0, 0.25f);
    // Level 0 has no ancestor; the list must be empty and not reach a negative level.
    EXPECT_TRUE(ancestor_candidates(0, 0, 0).empty());
}

TEST(AppMapMarkers, OrderShapeAndModeFilter) {
    using gtfs::RouteKind;
    // The shown_by fields hold the filter's answer when only that one switch is on.
    struct Case {
        RouteKind kind;
        std::uint8_t order;
        bool square;
        bool shown_by_bus, shown_by_tram, shown_by_other;
    };
    // Metro, rail, ferry, cable and other kinds all answer to the third switch; trams and buses
    // each have their own. A square marker does not follow the same split: ferry and cable are
    // round but share the switch of metro and rail.
    const Case cases[] = {
        {RouteKind::Tram, 4, true, false, true, false},   {RouteKind::Metro, 3, true, false, false, true},
        {RouteKind::Rail, 2, true, false, false, true},   {RouteKind::Bus, 1, false, true, false, false},
        {RouteKind::Ferry, 0, false, false, false, true}, {RouteKind::Cable, 0, false, false, false, true},
        {RouteKind::Other, 0, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        EXPECT_EQ(label_order(false, c.kind), c.order);
        // A true first argument gives 9 for every kind, above the highest order of 4, so that
        // marker sorts after the others and is drawn on top.
        EXPECT_EQ(label_order(true, c.kind), 9);
        EXPECT_EQ(square_marker(c.kind), c.square);
        EXPECT_EQ(passes_mode_filter(c.kind, true, false, false), c.shown_by_bus);
        EXPECT_EQ(passes_mode_filter(c.kind, false, true, false), c.shown_by_tram);
        EXPECT_EQ(passes_mode_filter(c.kind, false, false, true), c.shown_by_other);
        EXPECT_TRUE(passes_mode_filter(c.kind, true, true, true));
    }
}

TEST(AppMapMarkers, BadgeFromZoom12AndAHalf) {
    // The limit itself belongs to the badge form; below it markers are plain dots.
    EXPECT_FALSE(badge_form(12.49));
    EXPECT_TRUE(badge_form(12.5));
    EXPECT_TRUE(badge_form(19.0));
    EXPECT_FALSE(badge_form(3.0));
}

TEST(AppMapMarkers, BadgeFontSizeByCharacters) {
    struct Case {
        std::string_view label;
        float want;
    };
    // Up to three characters keep the large size, and the count is in characters, not bytes: three
    // accented letters take six bytes in UTF-8 and still get 12.5, while four get 10.5. An empty
    // label counts as short.
    const Case cases[] = {{"", 12.5f},     {"A", 12.5f},   {"12", 12.5f},   {"C12", 12.5f},
                          {"A123", 10.5f}, {"éèà", 12.5f}, {"éèàç", 10.5f}, {"Navette", 10.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_FLOAT_EQ(badge_font_size(c.label), c.want);
    }
}

TEST(AppMapMarkers, BadgeWidthClamped) {
    struct Case {
        float text_w, want;
    };
    // The width is the text plus 10 points, held between 22 and 60: 30 gives 40, 11.9 would give
    // 21.9 and becomes 22, 50.5 would give 60.5 and becomes 60.
    const Case cases[] = {{0.0f, 22.0f},  {11.9f, 22.0f}, {12.0f, 22.0f}, {30.0f, 40.0f},
                          {50.0f, 60.0f}, {50.5f, 60.0f}, {120.0f, 60.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text_w);
        EXPECT_FLOAT_EQ(marker_badge_width(c.text_w), c.want);
    }
}

TEST(AppMapMarkers, SizesByFormAndShape) {
    struct Case {
        bool badge, square;
        float text_w;
        MarkerSize want;
    };
    // The first two rows are dots, the others badges. A text of 20 makes a badge 30 wide, so
    // half_w is 15; texts of 5 and 80 hit the limits of 22 and 60. A round badge has corners of
    // 11, its half height, which turns a wide one into a pill. The hit size follows the half
    // width, so a wide badge is easier to point at.
    const Case cases[] = {
        {false, true, 0.0f, {5.5f, 5.5f, 2.0f, 5.5f, 7.0f, 13.5f, 0.25f, 0.0f}},
        {false, false, 0.0f, {4.5f, 4.5f, 4.5f, 4.5f, 6.0f, 12.5f, 0.25f, 0.0f}},
        {true, true, 20.0f, {15.0f, 11.0f, 5.0f, 15.0f, 15.0f, 27.0f, 0.22f, 6.0f}},
        {true, false, 5.0f, {11.0f, 11.0f, 11.0f, 11.0f, 11.0f, 23.0f, 0.22f, 13.0f}},
        {true, false, 80.0f, {30.0f, 11.0f, 11.0f, 30.0f, 30.0f, 42.0f, 0.22f, 13.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.badge << c.square << " " << c.text_w);
        MarkerSize m = marker_size(c.badge, c.square, c.text_w);
        EXPECT_FLOAT_EQ(m.half_w, c.want.half_w);
        EXPECT_FLOAT_EQ(m.half_h, c.want.half_h);
        EXPECT_FLOAT_EQ(m.corner, c.want.corner);
        EXPECT_FLOAT_EQ(m.r, c.want.r);
        EXPECT_FLOAT_EQ(m.hit, c.want.hit);
        EXPECT_FLOAT_EQ(m.halo, c.want.halo);
        EXPECT_FLOAT_EQ(m.halo_alpha, c.want.halo_alpha);
        EXPECT_FLOAT_EQ(m.shadow_corner, c.want.shadow_corner);
    }
}

TEST(AppMapMarkers, HeadingArrowPointsAlongBearing) {
    struct Case {
        float half_w, bearing;
        ScreenPoint tip, left, right;
    };
    // The tip lies 8 points beyond the badge edge along the bearing, the base 9 points behind the
    // tip and its corners 6 to each side. Bearing 0 points up and 90 to the right; left and right
    // are as seen when facing along the bearing, so at 180 the left corner has the larger x.
    const Case cases[] = {
        // A 22 x 22 badge at (100, 100): R = 19, base centre 10 points out.
        {11.0f, 0.0f, {100.0f, 81.0f}, {94.0f, 90.0f}, {106.0f, 90.0f}},
        {11.0f, 90.0f, {119.0f, 100.0f}, {110.0f, 94.0f}, {110.0f, 106.0f}},
        {11.0f, 180.0f, {100.0f, 119.0f}, {106.0f, 110.0f}, {94.0f, 110.0f}},
        // A 60-point badge: up and down the arrow stays 8 points above its top edge, not 38 from the centre.
        {30.0f, 0.0f, {100.0f, 81.0f}, {94.0f, 90.0f}, {106.0f, 90.0f}},
        {30.0f, 180.0f, {100.0f, 119.0f}, {106.0f, 110.0f}, {94.0f, 110.0f}},
        {30.0f, 90.0f, {138.0f, 100.0f}, {129.0f, 94.0f}, {129.0f, 106.0f}},
        {30.0f, 270.0f, {62.0f, 100.0f}, {71.0f, 106.0f}, {71.0f, 94.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.half_w << " " << c.bearing);
        Arrow a = heading_arrow({100.0f, 100.0f}, c.half_w, 11.0f, c.bearing);
        EXPECT_NEAR(a.tip.x, c.tip.x, 1e-4);  // float trigonometry
        EXPECT_NEAR(a.tip.y, c.tip.y, 1e-4);
        EXPECT_NEAR(a.left.x, c.left.x, 1e-4);
        EXPECT_NEAR(a.left.y, c.left.y, 1e-4);
        EXPECT_NEAR(a.right.x, c.right.x, 1e-4);
        EXPECT_NEAR(a.right.y, c.right.y, 1e-4);
    }
}

TEST(AppMapMarkers, HeadingArrowTipEightPointsBeyondTheBadgeEdge) {
    // Whatever the heading, the point 8 points back from the tip lies on the badge's outline: on a side
    // (|dx| = half width) or on the top or bottom (|dy| = 11), and inside the other bound.
    for (float half_w : {11.0f, 20.0f, 30.0f}) {
        // 7.5 has an exact float value, so the sum does not drift: 48 headings, with the four axes
        // hit exactly.
        for (float bearing = 0.0f; bearing < 360.0f; bearing += 7.5f) {
            SCOPED_TRACE(testing::Message() << half_w << " " << bearing);
            Arrow a = heading_arrow({0.0f, 0.0f}, half_w, 11.0f, bearing);
            float r = std::hypot(a.tip.x, a.tip.y);
            // The badge is centred on the origin, so r is the tip's distance from the centre and
            // the factor (r - 8) / r walks 8 points back along the same ray. For half width 30 and
            // bearing 90, r = 38 and ex = 30.
            float ex = a.tip.x * (r - 8.0f) / r;
            float ey = a.tip.y * (r - 8.0f) / r;
            constexpr float kTol = 1e-3f;  // float trigonometry
            // The second condition keeps the point on the real side and not on its extension. Near
            // a corner both tests may hold, which is why either is enough.
            bool on_side = std::abs(std::abs(ex) - half_w) < kTol && std::abs(ey) <= 11.0f + kTol;
            bool on_top = std::abs(std::abs(ey) - 11.0f) < kTol && std::abs(ex) <= half_w + kTol;
            EXPECT_TRUE(on_side || on_top) << ex << "," << ey;
        }
    }
}

TEST(AppMapMarkers, InViewWithThirtyPointMargin) {
    ScreenRect area{340.0f, 0.0f, 1280.0f, 800.0f};
    struct Case {
        ScreenPoint p;
        bool want;
    };
    // The area grows by 30 points on every side and its limits count as inside: x from 310 to
    // 1310, y from -30 to 830.
    const Case cases[] = {{{310.0f, 400.0f}, true},   {{309.9f, 400.0f}, false}, {{1310.0f, 400.0f}, true},
                          {{1310.1f, 400.0f}, false}, {{600.0f, -30.0f}, true},  {{600.0f, 830.5f}, false},
                          {{600.0f, 400.0f}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p.x << "," << c.p.y);
        EXPECT_EQ(marker_in_view(c.p, area), c.want);
    }
}

TEST(AppMapMarkers, MotionFlags) {
    const double now = 1.7e9;
    struct Case {
        const char* name;
        double report_age, speed, blend_ago, blend_duration;
        bool missing;
        MotionFlags want;
    };
    // Moving needs a report younger than 90 s and a speed above the "slow" 0.3 m/s. Fading starts
    // after 180 s, not at 180, or at once when the vehicle is missing; a missing vehicle may still
    // move. An unknown age compares false with any limit, yet must count as old: not moving, and
    // faded.
    const Case cases[] = {
        {"89 s old and moving", 89.0, 0.5, 10.0, 1.0, false, {true, false, false}},
        {"90 s old stops", 90.0, 0.5, 10.0, 1.0, false, {false, false, false}},
        {"slow", 10.0, 0.3, 10.0, 1.0, false, {false, false, false}},
        {"3 min 1 s faded", 181.0, 5.0, 10.0, 1.0, false, {false, false, true}},
        {"3 min not faded", 180.0, 0.0, 10.0, 1.0, false, {false, false, false}},
        {"missing faded", 5.0, 2.0, 10.0, 1.0, true, {true, false, true}},
        {"blending", 5.0, 0.0, 0.5, 1.0, false, {false, true, false}},
        {"blend over", 5.0, 0.0, 1.0, 1.0, false, {false, false, false}},
        {"unknown age faded", NAN, 2.0, 10.0, 1.0, false, {false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ages become absolute times here. At 1.7e9 a double still holds whole and half seconds
        // exactly, so the rows at 90 s, 180 s and the end of a blend test the limit itself.
        MotionFlags f =
            motion_flags(now, now - c.report_age, c.speed, now - c.blend_ago, c.blend_duration, c.missing);
        EXPECT_EQ(f.moving, c.want.moving);
        EXPECT_EQ(f.blending, c.want.blending);
        EXPECT_EQ(f.faded, c.want.faded);
    }
}

TEST(AppMapMarkers, FramesWhileMovingComeAsOftenAsAQuarterPointStep) {
    struct Case {
        double pt_per_sec;
        double want_secs;
    };
    // The wait is 0.25 divided by the speed, capped at kMotionProbeSecs. From 15 points a second
    // it drops to 0, since 0.25 / 15 is one sixtieth of a second. Unknown and infinite speeds must
    // also give 0, or a moving marker could be left waiting.
    const Case cases[] = {
        {0.0, kMotionProbeSecs},  // nothing visible moves: the longest wait
        {2.5, kMotionProbeSecs},  // a quarter point over the longest wait
        {5.0, 0.05},              // a quarter point every 50 ms
        {10.0, 0.025},            //
        {14.9, 0.25 / 14.9},      // just under every display refresh
        {15.0, 0.0},              // a quarter point per 1/60 s: every refresh
        {1e6, 0.0},               //
        {std::nan(""), 0.0},      // unknown: as fast as allowed
        {std::numeric_limits<double>::infinity(), 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pt_per_sec);
        EXPECT_NEAR(motion_repaint_secs(c.pt_per_sec), c.want_secs, 1e-12);
    }
}

TEST(AppMapMarkers, ColourTimesFactor) {
    struct Case {
        Rgba in;
        float factor;
        Rgba want;
    };
    // Each channel is multiplied by alpha and by the factor, then rounded: 26 * 0.45 = 11.7 gives
    // 12 and 142 * 0.25 = 35.5 gives 36. The last row has factor 1 but alpha 240, so white still
    // drops to 240.
    const Case cases[] = {
        {{26, 115, 232, 255}, 1.0f, {26, 115, 232, 255}},
        {{26, 115, 232, 255}, 0.45f, {12, 52, 104, 115}},
        {{255, 255, 255, 255}, 0.45f, {115, 115, 115, 115}},
        {{142, 36, 170, 255}, 0.25f, {36, 9, 43, 64}},
        {{217, 48, 37, 255}, 0.0f, {0, 0, 0, 0}},
        {{255, 255, 255, 240}, 1.0f, {240, 240, 240, 240}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.in.r) << " x " << c.factor);
        EXPECT_EQ(premultiplied_times(c.in, c.factor), c.want);
    }
    EXPECT_EQ(unpremultiply({115, 115, 115, 115}), (Rgba{255, 255, 255, 115}));
    // Going back divides by alpha: 12 * 255 / 115 = 26.6 gives 27, where the colour started from
    // 26. The round trip loses a little, so exact equality with the original must not be expected.
    EXPECT_EQ(unpremultiply({12, 52, 104, 115}), (Rgba{27, 115, 231, 115}));
    // Alpha 0 has no colour to recover; the result is zero instead of a division by zero.
    EXPECT_EQ(unpremultiply({0, 0, 0, 0}), (Rgba{0, 0, 0, 0}));
}

TEST(AppMapHover, NearestWithinRadiusFirstWinsTies) {
    struct Offer {
        std::size_t index;
        float distance, hit;
    };
    struct Case {
        const char* name;
        std::vector<Offer> offers;
        std::optional<std::size_t> want;
    };
    // An offer counts when its distance is at most its own hit size plus 4, so 9.5 passes for 5.5
    // and 9.51 does not. Among those only a strictly smaller distance replaces the current pick; a
    // larger hit size does not help in a tie. In the last row the first offer is rejected and must
    // leave no trace, so that 15 = 11 + 4 still wins.
    const Case cases[] = {
        {"none", {}, std::nullopt},
        {"tie keeps first drawn", {{0, 3.0f, 5.5f}, {1, 3.0f, 12.0f}}, 0},
        {"strictly nearer wins", {{0, 4.0f, 5.5f}, {1, 3.9f, 5.5f}}, 1},
        {"farther loses", {{0, 2.0f, 5.5f}, {1, 3.0f, 5.5f}}, 0},
        {"edge of radius plus four", {{0, 9.5f, 5.5f}}, 0},
        {"just outside", {{0, 9.51f, 5.5f}}, std::nullopt},
        {"outside does not block", {{0, 20.0f, 5.5f}, {1, 15.0f, 11.0f}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pick for each case, because it remembers the best offer so far.
        HoverPick pick;
        for (const Offer& o : c.offers) {
            pick.offer(o.index, o.distance, o.hit);
        }
        EXPECT_EQ(pick.index(), c.want);
    }
}

TEST(AppMapTexts, AgeForms) {
    struct Case {
        std::uint64_t age;
        std::string_view want;
    };
    // Divisions round down, so 3599 s is still 59 min, and hours are the largest unit: 90000 s is
    // 25 h. The no-break space keeps number and unit on one line.
    const Case cases[] = {{0, "il y a 0\u00a0s"},    {59, "il y a 59\u00a0s"},
                          {60, "il y a 1\u00a0min"}, {3599, "il y a 59\u00a0min"},
                          {3600, "il y a 1\u00a0h"}, {90000, "il y a 25\u00a0h"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.age);
        EXPECT_EQ(age_text(c.age), c.want);
    }
}

TEST(AppMapTexts, BannerBySituation) {
    struct Case {
        const char* name;
        BannerState s;
        std::optional<std::string> want;
    };
    const std::string received12 =
        "EN DIRECT · positions reçues il y a 12\u00a0s · mise à jour toutes les 10\u00a0s";
    // An empty result means no banner. A failure count above 0 comes before everything else once
    // the feed is ready. Otherwise a running poll changes the text only when the age has reached
    // the interval: 9 of 10 s keeps the age, 10 of 10 s shows the reception text. Without a
    // running poll the age stays, even at 12 of 10 s.
    const Case cases[] = {
        {"no network", {false, true, 0, false, 3, 5}, std::nullopt},
        {"idle or loading", {true, false, 0, false, 3, 5}, std::nullopt},
        {"ready", {true, true, 0, false, 12, 10}, received12},
        {"ready, poll running, late", {true, true, 0, true, 12, 10}, "EN DIRECT · réception des positions…"},
        {"ready, poll running, on time",
         {true, true, 0, true, 9, 10},
         "EN DIRECT · positions reçues il y a 9\u00a0s · mise à jour toutes les 10\u00a0s"},
        {"ready, poll due exactly", {true, true, 0, true, 10, 10}, "EN DIRECT · réception des positions…"},
        {"one failure",
         {true, true, 1, true, 75, 5},
         "EN DIRECT · connexion instable, nouvel essai… (dernières positions il y a 1\u00a0min)"},
        {"failure before any update",
         {true, true, 2, false, 0, 5},
         "EN DIRECT · connexion instable, nouvel essai… (dernières positions il y a 0\u00a0s)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(banner_text(c.s), c.want);
    }
}

TEST(AppMapTexts, CentredNoteBySituation) {
    struct Case {
        const char* name;
        NoteState s;
        std::optional<std::string> want;
    };
    const std::string none = "Aucun véhicule n’est signalé en ce moment sur ce réseau.";
    // The note appears only when the last field says that there are no vehicles and the feed is
    // either ready or failed. With vehicles on the map a failure stays out of the centre, and
    // loading shows nothing.
    const Case cases[] = {
        {"no network", {false, LiveState::Idle, "", true}, std::nullopt},
        {"loading", {true, LiveState::Loading, "", true}, std::nullopt},
        {"idle", {true, LiveState::Idle, "", true}, std::nullopt},
        {"ready with vehicles", {true, LiveState::Ready, "", false}, std::nullopt},
        {"ready without vehicles", {true, LiveState::Ready, "", true}, none},
        {"failed without vehicles",
         {true, LiveState::Failed, "délai dépassé", true},
         "Le flux en direct ne répond pas\u00a0: délai dépassé"},
        {"failed with vehicles", {true, LiveState::Failed, "délai dépassé", false}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(note_text(c.s), c.want);
    }
}

TEST(AppMapTexts, TooltipAndAttribution) {
    EXPECT_EQ(tooltip_text("Tram", "A", std::string("Les Vergnes")), "Tram A · vers Les Vergnes");
    // Without a destination the whole part after the line name goes, separator included.
    EXPECT_EQ(tooltip_text("Bus", "12", std::nullopt), "Bus 12");
    EXPECT_EQ(attribution_text("https://transport.data.gouv.fr"),
              "© les contributeurs d’OpenStreetMap · Données\u00a0: transport.data.gouv.fr");
    // Both attribution texts show the host alone, so the path of the given address must not
    // appear.
    EXPECT_EQ(attribution_short_text("https://transport.data.gouv.fr/api"),
              "© OpenStreetMap · transport.data.gouv.fr");
    struct Case {
        std::string_view url, host;
    };
    // The scheme, login, port and path are cut off, and text without a scheme is taken as a host.
    // Colons inside the brackets of an IPv6 host belong to the host, so only the one after the
    // closing bracket starts a port.
    const Case cases[] = {{"https://transport.data.gouv.fr", "transport.data.gouv.fr"},
                          {"https://transport.data.gouv.fr/api/datasets", "transport.data.gouv.fr"},
                          {"http://127.0.0.1:8123/", "127.0.0.1"},
                          {"http://user:pw@example.org:80/x?y", "example.org"},
                          {"http://[::1]:8080/", "[::1]"},
                          {"example.org", "example.org"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(url_host(c.url), c.host);
    }
}

TEST(AppMapJumps, WindowAndThreshold) {
    const double per_m = 1.0 / geo::kEarthCircumferenceM;  // world units per metre at the equator
    struct Case {
        const char* name;
        double metres, dt;
        bool measured, jump;
    };
    // Times from 0.03 s up to but not including 0.5 s are measured, and more than 80 m/s is a
    // jump: 31.9 m in 0.4 s is 79.75 m/s and passes as normal movement.
    const Case cases[] = {
        {"too soon", 100.0, 0.029, false, false}, {"first counted", 100.0, 0.03, true, true},
        {"too late", 100.0, 0.5, false, false},   {"100 m/s", 40.0, 0.4, true, true},
        {"75 m/s", 30.0, 0.4, true, false},       {"just under 80", 31.9, 0.4, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = measure_jump({0.5, 0.5}, 0.0, {0.5 + c.metres * per_m, 0.5}, c.dt, 0.0);
        // Stops here on a mismatch, so the optional is read below only when it has the expected
        // state.
        ASSERT_EQ(s.has_value(), c.measured);
        if (s) {
            EXPECT_NEAR(s->distance_m, c.metres, 1e-6);  // metres, float round-off
            EXPECT_EQ(s->jump, c.jump);
        }
    }
    // At 60 degrees north a world unit covers half as many metres.
    auto north = measure_jump({0.5, 0.3}, 0.0, {0.5, 0.3 + 100.0 * per_m}, 0.1, 60.0);
    ASSERT_TRUE(north);
    // The latitude is an argument and is not derived from y, which at 0.3 lies near 58 degrees.
    // cos(60 degrees) = 0.5 turns 100 m at the equator into 50 m.
    EXPECT_NEAR(north->distance_m, 50.0, 1e-6);
}

TEST(AppMapJumps, TraceKeepsItsSampleAcrossFastFrames) {
    const double per_m = 1.0 / geo::kEarthCircumferenceM;  // world units per metre at the equator
    // A marker moving at 10 m/s drawn every 5 ms: each measurement spans at least 30 ms and reads
    // 10 m/s; overwriting the sample every frame would never measure anything.
    TraceSample kept{{0.5, 0.5}, 0.0};
    int measured = 0;
    double max_speed = 0.0;
    for (int i = 1; i <= 200; ++i) {
        double t = i * 0.005;
        // trace_step changes kept: it takes over the new position and time when it measures, and
        // leaves the old sample alone while it is too young.
        if (auto s = trace_step(kept, {0.5 + 10.0 * t * per_m, 0.5}, t, 0.0)) {
            ++measured;
            // The small allowance covers times built from multiples of 0.005, which are not exact
            // in binary.
            EXPECT_GE(s->dt, 0.03 - 1e-9);
            EXPECT_FALSE(s->jump);
            max_speed = std::max(max_speed, s->speed);
        }
    }
    // 200 frames cover one second. A measurement comes every 6 frames, or 7 when rounding leaves
    // the sixth just under 30 ms, which makes about 33 or 28; 25 leaves some room.
    EXPECT_GE(measured, 25);
    EXPECT_NEAR(max_speed, 10.0, 1e-3);  // m/s, float round-off

    // A 5 km leap between two fast frames is counted once the sample is old enough.
    double t0 = kept.time;
    geo::World far{kept.pos.x + 5000.0 * per_m, 0.5};
    // After 10 ms the sample is too young, and it must also stay at its old position. Had it moved
    // to far already, the next call would see no distance at all.
    EXPECT_FALSE(trace_step(kept, far, t0 + 0.01, 0.0));
    // 5000 m in 40 ms is 125,000 m/s, far above the limit. The sample now sits at far.
    auto leap = trace_step(kept, far, t0 + 0.04, 0.0);
    ASSERT_TRUE(leap);
    EXPECT_TRUE(leap->jump);

    // A clock that goes back starts the trace again without measuring.
    EXPECT_FALSE(trace_step(kept, far, t0 - 1.0, 0.0));
    // The sample must take the earlier time; keeping the later one would block measuring until the
    // clock had caught up.
    EXPECT_EQ(kept.time, t0 - 1.0);
    // A sample kept past half a second is replaced without measuring.
    EXPECT_FALSE(trace_step(kept, far, t0 + 5.0, 0.0));
    EXPECT_EQ(kept.time, t0 + 5.0);
}

TEST(AppMapJumps, LineFormat) {
    // Distance in metres, time in seconds, speed in m/s and the jump flag. The line rounds 123.4
    // to 123 and 0.104 to 0.10; its 5 m/s comes from the text passed in, not from the 1186.5 here.
    JumpSample s{123.4, 0.104, 1186.5, true};
    EXPECT_EQ(jump_line("0:bus-12", s, "ligne 12, 5 m/s"),
              "SAUT 0:bus-12: 123 m en 0.10 s — ligne 12, 5 m/s");
}

}  // namespace
}  // namespace korvane::app
