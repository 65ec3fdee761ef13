// Camera rules: projection to the screen, zoom about a point, pan, normalisation, framing, start zoom.
#include "app/camera.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::app {
namespace {

// Centre at (400, 300). At zoom 0 the world is 256 points wide and each level doubles that, which
// gives the expected values below.
constexpr ScreenRect kArea{0.0f, 0.0f, 800.0f, 600.0f};

TEST(AppCamera, WorldToScreenWrapsOnlyX) {
    struct Case {
        geo::World center;
        double zoom;
        geo::World p;
        float want_x, want_y;
    };
    // At zoom 0, x 0.75 is 0.25 right of the centre: 400 + 0.25 · 256 = 464, and 528 at zoom 1.
    // From 0.05 to 0.95 the difference 0.9 wraps to -0.1, so x is 400 - 25.6 = 374.4. In y, 0.7
    // stays 0.7: 300 + 179.2 = 479.2.
    const Case cases[] = {
        {{0.5, 0.5}, 0.0, {0.5, 0.5}, 400.0f, 300.0f},
        {{0.5, 0.5}, 0.0, {0.75, 0.25}, 464.0f, 236.0f},
        {{0.5, 0.5}, 1.0, {0.75, 0.25}, 528.0f, 172.0f},
        // Across the antimeridian, both ways: the copy nearest to the centre is drawn.
        {{0.05, 0.5}, 0.0, {0.95, 0.5}, 374.4f, 300.0f},
        {{0.95, 0.5}, 0.0, {0.05, 0.5}, 425.6f, 300.0f},
        // Exactly half a world away is not wrapped.
        {{0.25, 0.5}, 0.0, {0.75, 0.5}, 528.0f, 300.0f},
        {{0.75, 0.5}, 0.0, {0.25, 0.5}, 272.0f, 300.0f},
        // y never wraps, even outside [0, 1].
        {{0.5, 0.5}, 0.0, {0.5, 1.2}, 400.0f, 479.2f},
        {{0.5, 0.9}, 0.0, {0.5, 0.05}, 400.0f, 82.4f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.center.x << "," << c.center.y << " z" << c.zoom << " p " << c.p.x << "," << c.p.y);
        ScreenPoint s = world_to_screen(c.p, View{c.center, c.zoom}, kArea);
        EXPECT_NEAR(s.x, c.want_x, 1e-3);  // single-precision result
        EXPECT_NEAR(s.y, c.want_y, 1e-3);
    }
}

TEST(AppCamera, WorldToScreenUsesAreaCentre) {
    // The rectangle holds two corners, not a corner and a size: its centre is (340 + 1280) / 2 =
    // 810 and (20 + 800) / 2 = 410. The view centre lands there at any zoom.
    ScreenRect area{340.0f, 20.0f, 1280.0f, 800.0f};
    ScreenPoint s = world_to_screen({0.5, 0.5}, View{{0.5, 0.5}, 10.0}, area);
    EXPECT_FLOAT_EQ(s.x, 810.0f);
    EXPECT_FLOAT_EQ(s.y, 410.0f);
}

// The world point under a screen offset from the area centre.
geo::World under(const View& v, double off_x, double off_y) {
    // Computed from the scale alone, so the check does not rest on zoom_about() itself.
    double s = map_scale(v.zoom);
    return {v.center.x + off_x / s, v.center.y + off_y / s};
}

TEST(AppCamera, ZoomAboutPointKeepsPointAndStopsAtLimits) {
    struct Case {
        double zoom, dz, want_zoom;
        bool moves;
    };
    // Zoom stays within 3 to 19. A step that is cut short still moves the centre for the part that
    // counts: 18.5 + 1 ends at 19.
    const Case cases[] = {
        {10.0, 1.0, 11.0, true},   {10.0, -0.5, 9.5, true}, {18.5, 1.0, 19.0, true}, {19.0, 1.0, 19.0, false},
        {19.0, 0.25, 19.0, false}, {3.0, -1.0, 3.0, false}, {3.4, -1.0, 3.0, true},  {3.0, 1.0, 4.0, true},
    };
    const double off_x = 150.0, off_y = -90.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "zoom " << c.zoom << " dz " << c.dz);
        View before{{0.52, 0.36}, c.zoom};
        View after = zoom_about(before, off_x, off_y, c.dz);
        EXPECT_DOUBLE_EQ(after.zoom, c.want_zoom);
        geo::World p0 = under(before, off_x, off_y);
        geo::World p1 = under(after, off_x, off_y);
        EXPECT_NEAR(p1.x, p0.x, 1e-12);  // a few ulps of world units
        EXPECT_NEAR(p1.y, p0.y, 1e-12);
        // At a limit the centre must stay exactly equal, not just close, or repeated scrolling
        // there would make the map drift.
        if (!c.moves) {
            EXPECT_EQ(after.center, before.center);
        } else {
            EXPECT_NE(after.center, before.center);
        }
    }
}

TEST(AppCamera, ZoomAboutCentreDoesNotMove) {
    View v{{0.3, 0.6}, 7.0};
    View after = zoom_about(v, 0.0, 0.0, 1.0);
    EXPECT_EQ(after.center, v.center);
    EXPECT_DOUBLE_EQ(after.zoom, 8.0);
}

TEST(AppCamera, InputZoomDelta) {
    struct Case {
        double scroll, factor;
        bool dbl;
        double want;
    };
    // 240 points of scroll make one level, a pinch adds log2 of its factor, and a double click
    // adds one. They add up: 240, a factor of 2 and a double click give 3.
    const Case cases[] = {
        {240.0, 1.0, false, 1.0}, {-240.0, 1.0, false, -1.0}, {120.0, 1.0, false, 0.5},
        {0.0, 2.0, false, 1.0},   {0.0, 0.5, false, -1.0},    {0.0, 1.0, true, 1.0},
        {240.0, 2.0, true, 3.0},  {0.0, 1.0, false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scroll << " " << c.factor << " " << c.dbl);
        EXPECT_DOUBLE_EQ(input_zoom_delta(c.scroll, c.factor, c.dbl), c.want);
    }
}

TEST(AppCamera, ScrollOf240AtZoom19ChangesNothing) {
    View v{{0.5, 0.4}, 19.0};
    View after = zoom_about(v, 33.0, 44.0, input_zoom_delta(240.0, 1.0, false));
    EXPECT_EQ(after.center, v.center);
    EXPECT_DOUBLE_EQ(after.zoom, 19.0);
}

TEST(AppCamera, PanFollowsPointer) {
    View v{{0.5, 0.5}, 1.0};  // 512 points per world unit
    // The map follows the pointer, so the centre moves the other way: 51.2 / 512 = 0.1 to the
    // left, 25.6 / 512 = 0.05 down.
    View after = pan(v, 51.2, -25.6);
    EXPECT_NEAR(after.center.x, 0.4, 1e-15);
    EXPECT_NEAR(after.center.y, 0.55, 1e-15);
    EXPECT_DOUBLE_EQ(after.zoom, 1.0);
}

TEST(AppCamera, NormaliseWrapsXAndClampsY) {
    struct Case {
        geo::World in, want;
    };
    // x ends in [0, 1), so 1.0 becomes 0.0. With -1e-18, adding 1 rounds to exactly 1.0 in double
    // precision, which must also come out as 0.0.
    const Case cases[] = {
        {{-0.1, 0.5}, {0.9, 0.5}},    {{0.5, 1.3}, {0.5, 1.0}},    {{0.5, -0.2}, {0.5, 0.0}},
        {{1.0, 0.5}, {0.0, 0.5}},     {{2.25, 0.5}, {0.25, 0.5}},  {{-1.75, 0.0}, {0.25, 0.0}},
        {{0.999, 1.0}, {0.999, 1.0}}, {{-1e-18, 0.5}, {0.0, 0.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in.x << "," << c.in.y);
        View out = normalise(View{c.in, 8.0});
        EXPECT_NEAR(out.center.x, c.want.x, 1e-12);
        EXPECT_DOUBLE_EQ(out.center.y, c.want.y);
        EXPECT_GE(out.center.x, 0.0);
        EXPECT_LT(out.center.x, 1.0);
    }
}

TEST(AppCamera, DragPastAntimeridianAndPole) {
    View v{{0.05, 0.9}, 0.0};
    View after = normalise(pan(v, 0.15 * 256.0, -0.4 * 256.0));  // centre to x -0.1, y 1.3
    EXPECT_NEAR(after.center.x, 0.9, 1e-12);
    EXPECT_DOUBLE_EQ(after.center.y, 1.0);
}

// Positions with uneven spacing, so that trimming a different count moves the centre; given shuffled.
std::vector<geo::World> spread(int n, unsigned seed) {
    std::vector<geo::World> out;
    for (int i = 0; i < n; ++i) {
        double t = static_cast<double>(i);
        // Both coordinates grow with i, so after sorting the position of rank i is known even
        // though the list is shuffled.
        out.push_back({0.5 + 2e-6 * t * t, 0.35 + 1e-4 * t + 3e-6 * t * t});
    }
    std::mt19937 rng(seed);
    std::shuffle(out.begin(), out.end(), rng);
    return out;
}

TEST(AppCamera, FitTrimsTwoPercentEachSide) {
    struct Case {
        int n;
        std::size_t k;
    };
    // k is 2 % of n rounded down: 49 gives 0.98 and so 0, 50 gives 1, 160 gives 3.2 and so 3.
    const Case cases[] = {{2, 0}, {49, 0}, {50, 1}, {99, 1}, {100, 2}, {160, 3}};
    const float width = 1000.0f, height = 700.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        std::vector<geo::World> pos = spread(c.n, static_cast<unsigned>(c.n));
        std::optional<View> v = fit_view(pos, width, height);
        ASSERT_TRUE(v);
        // Repeats the formula of spread(); the two must be changed together.
        auto coord = [&](int i, bool is_x) {
            double t = static_cast<double>(i);
            return is_x ? 0.5 + 2e-6 * t * t : 0.35 + 1e-4 * t + 3e-6 * t * t;
        };
        // For n = 160 the ranks kept run from 3 to 156.
        int lo = static_cast<int>(c.k), hi = c.n - 1 - static_cast<int>(c.k);
        EXPECT_NEAR(v->center.x, (coord(lo, true) + coord(hi, true)) / 2.0, 1e-15);
        EXPECT_NEAR(v->center.y, (coord(lo, false) + coord(hi, false)) / 2.0, 1e-15);
        // 80 points per axis are left free as margin. The smaller of the two levels is used so
        // that both extents fit.
        double lx = std::log2((width - 80.0) / ((coord(hi, true) - coord(lo, true)) * 256.0));
        double ly = std::log2((height - 80.0) / ((coord(hi, false) - coord(lo, false)) * 256.0));
        EXPECT_NEAR(v->zoom, std::clamp(std::min(lx, ly), 3.0, 16.0), 1e-9);
    }
}

TEST(AppCamera, FitSingleVehicleGivesZoom16OnIt) {
    const geo::World only[] = {{0.51, 0.36}};
    std::optional<View> v = fit_view(only, 900.0f, 700.0f);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->center, only[0]);
    // One point has no extent, so any level would fit; the cap of 16 decides.
    EXPECT_DOUBLE_EQ(v->zoom, 16.0);
}

TEST(AppCamera, FitNothingWithoutVehicles) {
    EXPECT_FALSE(fit_view({}, 900.0f, 700.0f));
}

TEST(AppCamera, FitLowAreaUsesAtLeast100Points) {
    // The y span is such that 100 available points give exactly level 10; x has no extent.
    double span = 100.0 / (256.0 * 1024.0);
    const geo::World pos[] = {{0.5, 0.4}, {0.5, 0.4 + span}};
    std::optional<View> v = fit_view(pos, 1000.0f, 60.0f);
    ASSERT_TRUE(v);
    EXPECT_NEAR(v->zoom, 10.0, 1e-9);
}

TEST(AppCamera, FitZoomWithinLimits) {
    const geo::World world_wide[] = {{0.0, 0.0}, {1.0, 1.0}};
    // Fitting the whole world would need a level below 2, so the lower limit of 3 applies.
    EXPECT_DOUBLE_EQ(fit_view(world_wide, 900.0f, 700.0f)->zoom, 3.0);
}

TEST(AppCamera, StartZoomParsing) {
    struct Case {
        const char* value;
        std::optional<double> want;
    };
    // The whole text must be a number, with at most one leading plus sign and no spaces or
    // hexadecimal. Values are then brought into 3 to 19, infinities and overflow such as 1e400
    // included. NaN has no place in that range and counts as unset.
    const Case cases[] = {
        {nullptr, std::nullopt},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"25", 19.0},
        {"2", 3.0},
        {"12.5", 12.5},
        {"+14", 14.0},
        {"1e1", 10.0},
        {"inf", 19.0},
        {"-inf", 3.0},
        {"infinity", 19.0},
        {"nan", std::nullopt},
        {"NaN", std::nullopt},
        {" 12", std::nullopt},
        {"12 ", std::nullopt},
        {"12abc", std::nullopt},
        {"++1", std::nullopt},
        {"+-1", std::nullopt},
        {"+", std::nullopt},
        {"1e400", 19.0},
        {"-1e400", 3.0},
        {"1e-400", 3.0},
        {"0x10", std::nullopt},
        {"-5", 3.0},
    };
    for (const Case& c : cases) {
        // The first case is a null pointer, which must not reach the trace as a string.
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(parse_start_zoom(c.value), c.want);
    }
}

TEST(AppCamera, NearestIndexKeepsFirstOnTies) {
    const geo::World pts[] = {{0.6, 0.5}, {0.4, 0.5}, {0.5, 0.45}, {0.5, 0.55}};
    EXPECT_EQ(nearest_index(pts, {0.5, 0.5}), std::optional<std::size_t>(2));
    // These coordinates are exact in binary, so both distances are truly 0.25 and the lower index
    // has to win.
    const geo::World tie[] = {{0.75, 0.5}, {0.25, 0.5}};
    EXPECT_EQ(nearest_index(tie, {0.5, 0.5}), std::optional<std::size_t>(0));
    EXPECT_EQ(nearest_index({}, {0.5, 0.5}), std::nullopt);
}

}  // namespace
}  // namespace korvane::app
