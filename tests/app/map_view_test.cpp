// The map's use of the application state: framing, start zoom, the vehicle pass and marker hovering.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/app.hpp"
#include "app/map_paint.hpp"
#include "app/map_view.hpp"
#include "geo/world.hpp"
#include "gtfs/static_data.hpp"
#include "motion/vehicle.hpp"

namespace korvane::app {
namespace {

// Runs the map code against an App filled with vehicles placed by hand, then checks marker
// painting by reading ImGui's vertex buffers. The AppMapView fixture builds the App and its lines;
// a test adds vehicles, sets camera and filters, and calls either a camera method or pass().
// Report and blend times are set relative to kNow, which is handed to the code as the current
// time, so ages do not depend on the real clock. The AppMapDraw tests need no App: those that
// paint open an ImGuiFrame first and keep it alive while they use its draw list.
constexpr double kNow = 1.7e9;
// The map starts 340 points from the left, so it is 940 by 800 and the camera centre is drawn at
// (810, 400). Code that used the whole window in place of the area would give other numbers.
constexpr ScreenRect kArea{340.0f, 0.0f, 1280.0f, 800.0f};

// The routes cover each filter switch: two trams, a bus, and a metro and a ferry for the third
// one. Ids differ from labels for most of them, so a mix-up between the two shows.
std::shared_ptr<const gtfs::StaticData> lines() {
    gtfs::StaticData d;
    auto add = [&d](std::string id, std::string label, gtfs::RouteKind kind) {
        gtfs::Route r;
        // Copied, not moved, because id is still needed as the table key below.
        r.id = id;
        r.short_name = std::move(label);
        r.kind = kind;
        r.color = gtfs::Rgb{10, 20, 30};
        d.routes.emplace(std::move(id), std::move(r));
    };
    add("TA", "A", gtfs::RouteKind::Tram);
    add("TB", "B", gtfs::RouteKind::Tram);
    add("B12", "12", gtfs::RouteKind::Bus);
    add("M1", "M1", gtfs::RouteKind::Metro);
    add("F1", "F", gtfs::RouteKind::Ferry);
    return std::make_shared<const gtfs::StaticData>(std::move(d));
}

class AppMapView : public testing::Test {
protected:
    // GoogleTest calls this before each test. A test may call it again to get an empty App, since
    // assigning app drops the old one with its vehicles, camera and selection.
    void SetUp() override {
        app = std::make_unique<App>(Startup{});
        app->static_data = lines();
    }

    // Adds a vehicle of route route_id at world point p, reported age_secs ago, moving at speed m/s.
    motion::Vehicle& add(const std::string& key, const std::string& route_id, geo::World p,
                         double age_secs = 5.0, double speed = 0.0) {
        gtfsrt::VehicleReport r;
        r.key = key;
        r.lon = p.x * 360.0 - 180.0;
        // Inverse Web Mercator, because reports carry degrees: y = 0.5 gives latitude 0, and
        // smaller y lies further north. The vehicle's world position is computed back from these,
        // so it matches p only up to rounding.
        r.lat = std::atan(std::sinh(geo::kPi * (1.0 - 2.0 * p.y))) / geo::kDegToRad;
        r.route_id = route_id;
        // Reports carry whole seconds, so the fraction is cut off here; report_time below keeps
        // the exact age.
        r.timestamp = static_cast<std::uint64_t>(kNow - age_secs);
        // No shape is given, so the vehicle is not tied to a path.
        auto [it, inserted] = app->vehicles.emplace(key, motion::Vehicle(r, std::nullopt, kNow - age_secs));
        // Set after construction so that age, speed and blend are exactly what the test asked for,
        // whatever the constructor worked out from the report.
        it->second.report_time = kNow - age_secs;
        it->second.speed = speed;
        it->second.blend_start = motion::kNoBlend;
        return it->second;
    }

    // Reads the App as it is at the moment of the call, so a test can change a filter or a vehicle
    // and call it again.
    detail::VehiclePass pass() {
        return detail::vehicle_pass(*app, kNow, View{app->center, app->zoom}, kArea);
    }

    std::unique_ptr<App> app;
};

TEST_F(AppMapView, FitUsesEveryReportedPositionWhateverTheFilters) {
    add("a", "B12", {0.50, 0.35});
    add("b", "TA", {0.52, 0.36});
    // Buses are hidden and the chosen line matches neither vehicle, so neither would be drawn; the
    // fit must still use both.
    app->show_bus = false;
    app->selected_line = "TB";
    app->fit_to_vehicles(kArea);
    EXPECT_NEAR(app->center.x, 0.51, 1e-9);  // reported positions go through lat/lon and back
    EXPECT_NEAR(app->center.y, 0.355, 1e-9);
    // 40 points stay free on each side. The width allows log2(860 / 5.12), about 7.39, and the
    // height log2(720 / 2.56), about 8.14; the smaller one wins, so that both axes fit.
    double want =
        std::min(std::log2((940.0 - 80.0) / (0.02 * 256.0)), std::log2((800.0 - 80.0) / (0.01 * 256.0)));
    EXPECT_NEAR(app->zoom, want, 1e-6);
}

TEST_F(AppMapView, FitWithoutVehiclesKeepsCamera) {
    // With no positions there is no box to fit, and the camera must stay at its start values.
    app->fit_to_vehicles(kArea);
    EXPECT_EQ(app->center, kInitialCenter);
    EXPECT_EQ(app->zoom, kInitialZoom);
}

TEST_F(AppMapView, StartZoomSelectsNearestTram) {
    struct Case {
        const char* value;
        double want_zoom;
        std::optional<std::string> want_selected;
    };
    // Numbers are clamped to the range 3 to 19. Text that is no number, an unset value and "nan",
    // which many number parsers accept, must leave zoom, centre and selection alone.
    const Case cases[] = {{"25", 19.0, "t2"},         {"2", 3.0, "t2"},
                          {"14.5", 14.5, "t2"},       {"abc", 9.0, std::nullopt},
                          {"nan", 9.0, std::nullopt}, {nullptr, 9.0, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        // Starts each case from a new App; otherwise the selection of the case before would still
        // be there.
        SetUp();
        add("bus", "B12", {0.5001, 0.5});  // nearest, but a bus
        add("t1", "TA", {0.51, 0.5});
        // About 0.0007 from the centre, against 0.01 for the other two trams. The bus is nearer
        // still, at 0.0001, and must be passed over.
        add("t2", "TB", {0.4995, 0.5005});
        add("t3", "TA", {0.49, 0.5});
        app->center = {0.5, 0.5};
        app->zoom = 9.0;
        app->apply_start_zoom(c.value);
        EXPECT_DOUBLE_EQ(app->zoom, c.want_zoom);
        EXPECT_EQ(app->selected_vehicle, c.want_selected);
        if (c.want_selected) {
            // Compared with the stored position rather than the literal above, which went through
            // degrees and back and may differ in the last digits.
            EXPECT_EQ(app->center, app->vehicles.at(*c.want_selected).pos);
        } else {
            EXPECT_EQ(app->center, (geo::World{0.5, 0.5}));
        }
    }
}

TEST_F(AppMapView, StartZoomWithoutTramKeepsCentre) {
    add("bus", "B12", {0.51, 0.5});
    app->center = {0.5, 0.5};
    app->apply_start_zoom("13");
    // The zoom applies even when there is no tram to select.
    EXPECT_DOUBLE_EQ(app->zoom, 13.0);
    EXPECT_FALSE(app->selected_vehicle);
    EXPECT_EQ(app->center, (geo::World{0.5, 0.5}));
}

TEST_F(AppMapView, CentreOnVehicleRaisesZoomTo15) {
    add("t1", "TA", {0.51, 0.5});
    app->selected_vehicle = "t1";
    struct Case {
        double zoom, want;
    };
    // 15 is a lower limit, not a target: 10 rises to 15, while 17.5 is closer already and stays.
    for (const Case& c : {Case{10.0, 15.0}, Case{17.5, 17.5}}) {
        app->zoom = c.zoom;
        app->center_on_selected(kNow);
        EXPECT_DOUBLE_EQ(app->zoom, c.want);
        EXPECT_NEAR(app->center.x, 0.51, 1e-9);
    }
}

TEST_F(AppMapView, PassFiltersByModeAndLine) {
    app->center = {0.5, 0.5};
    app->zoom = 12.0;
    // All four stand on the same spot in the middle of the view, so only the filters decide who
    // gets a label.
    add("bus", "B12", {0.5, 0.5});
    add("tram", "TA", {0.5, 0.5});
    add("metro", "M1", {0.5, 0.5});
    add("ferry", "F1", {0.5, 0.5});
    struct Case {
        const char* name;
        bool bus, tram, other;
        std::optional<std::string> line;
        std::vector<std::string> want;  // sorted keys
    };
    // The line is matched by route id, "TA", not by its label "A". Mode and line must both pass:
    // with trams hidden, line TA shows nothing, and an id that no vehicle has hides everything.
    const Case cases[] = {
        {"all", true, true, true, std::nullopt, {"bus", "ferry", "metro", "tram"}},
        {"no bus", false, true, true, std::nullopt, {"ferry", "metro", "tram"}},
        {"no tram", true, false, true, std::nullopt, {"bus", "ferry", "metro"}},
        {"no other", true, true, false, std::nullopt, {"bus", "tram"}},
        {"line TA", true, true, true, "TA", {"tram"}},
        {"line TA, trams hidden", true, false, true, "TA", {}},
        {"unknown line", true, true, true, "nope", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app->show_bus = c.bus;
        app->show_tram = c.tram;
        app->show_other = c.other;
        app->selected_line = c.line;
        std::vector<std::string> keys;
        // The range names a member of the temporary directly, which keeps the whole pass alive
        // until the loop ends.
        for (const detail::LabelTuple& l : pass().labels) {
            keys.emplace_back(l.key);
        }
        // Labels come in the table's iteration order, which the test does not rely on.
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, c.want);
    }
}

TEST_F(AppMapView, PassFadesOldAndMissingAndSkipsFarOffScreen) {
    app->center = {0.5, 0.5};
    app->zoom = 12.0;  // 1,048,576 points per world unit: the area spans about 0.0009 x 0.00076
    add("fresh", "B12", {0.5, 0.5}, 10.0);
    add("old", "B12", {0.5, 0.5}, 181.0);
    motion::Vehicle& gone = add("missing", "B12", {0.5, 0.5}, 10.0);
    // Missing for one second is enough to fade the marker, although its last report is only 10 s
    // old.
    gone.missing_since = kNow - 1.0;
    // 0.01 world units are 10,486 points at this zoom, far beyond the 30-point margin.
    add("far", "B12", {0.51, 0.5}, 10.0, 5.0);  // off screen but moving
    detail::VehiclePass p = pass();
    std::map<std::string, bool> faded;
    for (const detail::LabelTuple& l : p.labels) {
        faded[std::string(l.key)] = l.faded;
    }
    // Comparing the whole map also shows that "far" got no label. "old" fades because 181 s is
    // past the limit of 180.
    EXPECT_EQ(faded, (std::map<std::string, bool>{{"fresh", false}, {"missing", true}, {"old", true}}));
    EXPECT_TRUE(p.animating);  // the off-screen vehicle keeps frames coming
}

TEST_F(AppMapView, PassNotAnimatingWhenNothingMoves) {
    app->center = {0.5, 0.5};
    app->zoom = 12.0;
    // Two reasons not to animate: 0.2 m/s is too slow to count as moving, and at 95 s the next
    // report is past the 90 s limit despite its 6 m/s.
    add("parked", "B12", {0.5, 0.5}, 10.0, 0.2);
    add("stale", "B12", {0.5, 0.5}, 95.0, 6.0);
    add("moving but hidden", "TA", {0.5, 0.5}, 10.0, 6.0);
    app->show_tram = false;
    // The hidden tram is moving, but a filtered vehicle must not keep frames coming; unlike an
    // off-screen one, it counts only once its filter is on.
    EXPECT_FALSE(pass().animating);
    app->show_tram = true;
    EXPECT_TRUE(pass().animating);
}

TEST_F(AppMapView, PassMeasuresHowFastMarkersMoveOnScreen) {
    app->center = {0.5, 0.5};
    app->zoom = 12.0;  // 1,048,576 points per world unit
    constexpr double kPtPerUnit = 1048576.0;
    // Half way through a 2 s blend from 10.5 points to the left: smoothstep goes from 0.5 to 0.57475 over
    // the next 0.1 s.
    const auto blending = [this](const std::string& key, geo::World at, double from_dx) {
        motion::Vehicle& v = add(key, "B12", at);
        // The blend starts from a free point from_dx to the left of the vehicle's own position,
        // and from_dx is in world units.
        v.from = motion::Free{v.pos.x - from_dx, v.pos.y};
        v.blend_start = kNow - 1.0;
        v.blend_duration = 2.0;
    };
    add("parked", "B12", {0.5, 0.5}, 10.0, 0.0);
    EXPECT_EQ(pass().fastest_pt_per_sec, 0.0);

    blending("slow", {0.5, 0.5}, 1e-5);
    // 1e-5 units are 10.49 points; 0.07475 of that in 0.1 s is about 7.8 points a second. The wait
    // is then 0.25 / 7.8, about 0.032 s, which the last check of this group relies on.
    const double slow = 1e-5 * kPtPerUnit * 0.07475 / 0.1;
    detail::VehiclePass p = pass();
    EXPECT_TRUE(p.animating);
    EXPECT_NEAR(p.fastest_pt_per_sec, slow, slow * 1e-3);
    EXPECT_GT(motion_repaint_secs(p.fastest_pt_per_sec), 0.03);

    // Fast, but off screen or filtered out: not measured.
    blending("far", {0.51, 0.5}, 1e-3);
    blending("tram", {0.5, 0.5}, 2e-4);
    // The helper puts every vehicle on the bus line, so this one is turned into a tram afterwards.
    // It moves at about 157 points a second and would raise the result at once if the filter were
    // ignored.
    app->vehicles.at("tram").report.route_id = "TA";
    app->show_tram = false;
    EXPECT_NEAR(pass().fastest_pt_per_sec, slow, slow * 1e-3);

    // On screen and fast: every display refresh.
    app->show_tram = true;
    p = pass();
    // The tram's speed now decides, well past the limit from which no wait is left.
    EXPECT_GE(p.fastest_pt_per_sec, kMotionFullRatePtPerSec);
    EXPECT_EQ(motion_repaint_secs(p.fastest_pt_per_sec), 0.0);
}

// Out of a blend, a vehicle on its path is measured from its speed, which is what it goes along a
// straight path.
TEST_F(AppMapView, PassMeasuresAVehicleAlongItsPathFromItsSpeed) {
    app->center = {0.5, 0.5};
    app->zoom = 17.0;
    motion::Paths table;
    // A straight path of 0.02 degrees, about 2.2 km, with the vehicle reported at its middle. 10
    // m/s for 5 s is 50 m, so it stays well away from the end.
    table.emplace("east", motion::Path({{0.0, -0.01}, {0.0, 0.01}}));
    app->paths = std::make_shared<const motion::Paths>(std::move(table));
    gtfsrt::VehicleReport r;
    r.key = "bus";
    r.route_id = "B12";
    r.lat = 0.0;
    r.lon = 0.0;
    r.timestamp = static_cast<std::uint64_t>(kNow - 5.0);
    // Taken from the table the App holds, since the local one was moved from. The shape below
    // points to this path, so the App's table must stay in place.
    const motion::Path& path = app->paths->at("east");
    motion::Vehicle& v =
        app->vehicles.emplace("bus", motion::Vehicle(r, motion::ShapeRef{"east", &path}, kNow - 5.0))
            .first->second;
    // Makes sure the vehicle did join the path; a free vehicle would test something else.
    ASSERT_TRUE(v.shape_id.has_value());
    v.report_time = kNow - 5.0;
    v.speed = 10.0;
    v.blend_start = motion::kNoBlend;

    const View view{app->center, app->zoom};
    const ScreenPoint a = world_to_screen(v.position(*app->paths, kNow).point, view, kArea);
    const ScreenPoint b = world_to_screen(v.position(*app->paths, kNow + 0.1).point, view, kArea);
    // The expected speed is measured from outside, as the distance on screen between now and 0.1 s
    // later.
    const double moved = std::hypot(b.x - a.x, b.y - a.y) / 0.1;
    ASSERT_GT(moved, 5.0);  // 10 m/s at zoom 17 on the equator: about 8.4 points a second
    detail::VehiclePass p = pass();
    ASSERT_EQ(p.labels.size(), 1u);
    // The pass may differ from the measured speed by a thousandth either way, which leaves room
    // for float screen coordinates.
    EXPECT_GE(p.fastest_pt_per_sec, moved * 0.999);
    EXPECT_LE(p.fastest_pt_per_sec, moved * 1.001);

    v.speed = 0.0;  // parked on its path: nothing moves
    EXPECT_EQ(pass().fastest_pt_per_sec, 0.0);
}

TEST_F(AppMapView, LabelsSortedByOrderStable) {
    app->center = {0.5, 0.5};
    app->zoom = 12.0;
    // Keys and routes pair up by index. The selected vehicle is a bus, so without the selection it
    // would sort with b1 and b2.
    const char* keys[] = {"b1", "t1", "f1", "m1", "b2", "t2", "sel"};
    const char* routes[] = {"B12", "TA", "F1", "M1", "B12", "TB", "B12"};
    for (int i = 0; i < 7; ++i) {
        add(keys[i], routes[i], {0.5, 0.5}, 10.0);
    }
    motion::Vehicle& sel = app->vehicles.at("sel");
    sel.report_time = kNow - 400.0;  // a faded bus stays on top when selected
    app->selected_vehicle = "sel";
    detail::VehiclePass p = pass();
    // Saved before sorting, because sort_labels reorders the labels in place.
    std::vector<std::string> pass_order;
    for (const detail::LabelTuple& l : p.labels) {
        pass_order.emplace_back(l.key);
    }
    detail::sort_labels(p.labels);
    std::vector<std::uint8_t> orders;
    for (const detail::LabelTuple& l : p.labels) {
        orders.push_back(l.order);
    }
    // Ferry 0, two buses 1, metro 3, two trams 4 and the selected vehicle 9.
    EXPECT_EQ(orders, (std::vector<std::uint8_t>{0, 1, 1, 3, 4, 4, 9}));
    EXPECT_EQ(p.labels.back().key, "sel");
    EXPECT_TRUE(p.labels.back().faded);
    // Equal orders keep the pass order (the table's iteration order).
    auto pos = [&](std::string_view k) { return std::find(pass_order.begin(), pass_order.end(), k); };
    auto b_first = pos("b1") < pos("b2") ? "b1" : "b2";
    // Index 0 is the ferry, so index 1 must be whichever bus the pass met first.
    EXPECT_EQ(p.labels[1].key, b_first);
}

// A headless ImGui frame: draw lists are built without a window or a GPU.
class ImGuiFrame {
public:
    // The order matters to ImGui: the context comes first, and the display size and a built font
    // atlas must be in place before NewFrame. The window then supplies the draw list.
    ImGuiFrame() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = {1280.0f, 800.0f};
        // Without a file name ImGui neither reads nor writes window settings, so runs do not
        // affect one another.
        io.IniFilename = nullptr;
        io.Fonts->AddFontDefault();
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        // Called for its side effect of building the font atlas; the pixels are not used.
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        ImGui::NewFrame();
        ImGui::Begin("test");
    }
    // Copying and moving are ruled out because the destructor closes the window and the context,
    // which must happen once.
    ImGuiFrame(const ImGuiFrame&) = delete;
    ImGuiFrame& operator=(const ImGuiFrame&) = delete;
    ImGuiFrame(ImGuiFrame&&) = delete;
    ImGuiFrame& operator=(ImGuiFrame&&) = delete;
    ~ImGuiFrame() {
        // Closes in reverse order. EndFrame is enough because nothing is sent to a renderer.
        ImGui::End();
        ImGui::EndFrame();
        ImGui::DestroyContext();
    }
    ImDrawList& draw_list() { return *ImGui::GetWindowDrawList(); }
};

detail::LabelTuple tuple(std::string_view key, ScreenPoint p, const LineStyle& style, std::uint8_t order) {
    detail::LabelTuple l;
    l.key = key;
    l.position = p;
    // Only the address is kept, so the style must outlive the label; the caller holds it in a
    // local variable.
    l.style = &style;
    l.order = order;
    return l;
}

LineStyle style_of_kind(gtfs::RouteKind kind) {
    LineStyle s;
    s.kind = kind;
    s.label = "12";
    return s;
}

TEST(AppMapDraw, HoverTieKeepsFirstDrawn) {
    ImGuiFrame frame;
    struct Case {
        const char* name;
        double zoom;
        ScreenPoint pointer;
        std::optional<std::size_t> want;
    };
    // A bus at (500, 400) and a tram at (510, 400), drawn in that order.
    const Case cases[] = {
        {"midway: first drawn", 10.0, {505.0f, 400.0f}, 0},
        {"nearer the tram", 10.0, {508.0f, 400.0f}, 1},
        {"dot: beyond bus radius plus four", 10.0, {489.9f, 400.0f}, std::nullopt},
        {"dot: at bus radius plus four", 10.0, {490.0f, 400.0f}, 0},
        {"badge: within half width plus four", 14.0, {485.5f, 400.0f}, 0},
        {"badge: beyond", 14.0, {484.0f, 400.0f}, std::nullopt},
    };
    // As dots, the bus has a hit size of 6 and the tram 7. The bus is therefore picked up to 10
    // points away: 490 is in and 489.9 is out. At zoom 14 both are badges at least 22 wide, which
    // gives 11 + 4 = 15 points: 485.5 is 14.5 away and in, 484 is 16 away and out.
    const LineStyle bus = style_of_kind(gtfs::RouteKind::Bus);
    const LineStyle tram = style_of_kind(gtfs::RouteKind::Tram);
    std::vector<detail::LabelTuple> labels = {tuple("bus", {500.0f, 400.0f}, bus, 1),
                                              tuple("tram", {510.0f, 400.0f}, tram, 4)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detail::draw_markers(frame.draw_list(), labels, c.zoom, std::nullopt, c.pointer), c.want);
    }
    // Without a pointer position there is nothing to hover, however near the markers are.
    EXPECT_EQ(detail::draw_markers(frame.draw_list(), labels, 10.0, std::nullopt, std::nullopt),
              std::nullopt);
}

TEST(AppMapDraw, BadgeTextKeepsEveryGlyph) {
    ImGuiFrame frame;
    ImFont* font = ImGui::GetFont();
    struct Case {
        std::string_view label;
        int glyphs;
    };
    const Case cases[] = {{"1", 1}, {"10", 2}, {"A12", 3}, {"Navette", 7}, {"", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (bool faded : {false, true}) {
            // A new painter for each label and fading, so that the first paint below builds the
            // body and the second reuses it.
            detail::MarkerPainter painter(true, detail::BadgeFonts{font, font});
            ImDrawList& dl = frame.draw_list();
            // The draw list keeps growing over the cases, so each one counts from here.
            int first = dl.VtxBuffer.Size;
            // A text colour nothing else uses tells the glyph vertices apart.
            const Rgba text{1, 2, 3, 255};
            // Fading changes the vertex colour, so the colour to look for needs the same factor of
            // 0.45.
            ImU32 text_col = detail::faded_colour(text, faded ? 0.45f : 1.0f);
            detail::MarkerPaint m{{10, 20, 30, 255}, text, false, c.label};
            // Twice: the second marker is a copy of the first one's body, moved.
            painter.paint(dl, m, {400.0f, 300.0f}, std::nullopt, faded, false);
            int one = dl.VtxBuffer.Size - first;
            painter.paint(dl, m, {600.0f, 300.0f}, std::nullopt, faded, false);
            // The copy must add as many vertices as the first marker did, or part of it was lost.
            EXPECT_EQ(dl.VtxBuffer.Size - first, 2 * one);
            int glyph_vertices = 0;
            for (int i = first; i < dl.VtxBuffer.Size; ++i) {
                const ImDrawVert& v = dl.VtxBuffer[i];
                if (v.col == text_col) {
                    ++glyph_vertices;
                    EXPECT_GT(v.pos.x, 300.0f);  // around one of the two positions
                    // A badge is 11 points high on either side of its centre, so text within 12
                    // points has moved with its marker.
                    EXPECT_LT(std::abs(v.pos.y - 300.0f), 12.0f);
                }
            }
            // ImGui draws a glyph as a quad of 4 vertices, and there are two markers: "A12" gives
            // 2 * 4 * 3 = 24, the empty label 0.
            EXPECT_EQ(glyph_vertices, 2 * 4 * c.glyphs);
        }
    }
}

TEST(AppMapDraw, OffsetConvexMovesEveryEdge) {
    struct Case {
        std::vector<ImVec2> in;
        float d;
        std::vector<ImVec2> want;
    };
    // Positive distances push the edges outwards and negative ones inwards. Corners land where the
    // moved edges meet: the corner (0, 0) goes to (-1, -1), further than 1 point. The corners run
    // clockwise on screen, which is what makes outwards come out right.
    const Case cases[] = {
        {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 1.0f, {{-1, -1}, {11, -1}, {11, 11}, {-1, 11}}},
        {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, -2.0f, {{2, 2}, {8, 2}, {8, 8}, {2, 8}}},
        // The heading arrow pointing up: tip, right corner, left corner.
        {{{100, 81}, {106, 90}, {94, 90}}, 0.0f, {{100, 81}, {106, 90}, {94, 90}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.d);
        // Sized beforehand, because the function fills the places it is given.
        std::vector<ImVec2> out(c.in.size());
        detail::offset_convex(c.in, c.d, out);
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_NEAR(out[i].x, c.want[i].x, 1e-4);  // float arithmetic
            EXPECT_NEAR(out[i].y, c.want[i].y, 1e-4);
        }
    }
    // Each edge of the outset arrow lies 0.75 points outside the original edge, on the outer side.
    const std::vector<ImVec2> tri = {{100, 81}, {106, 90}, {94, 90}};
    std::vector<ImVec2> out(3);
    detail::offset_convex(tri, 0.75f, out);
    for (std::size_t i = 0; i < 3; ++i) {
        ImVec2 a = tri[i], b = tri[(i + 1) % 3];
        float dx = b.x - a.x, dy = b.y - a.y, len = std::sqrt(dx * dx + dy * dy);
        // Unit normal to the outside for corners running clockwise on screen. The edge from the
        // tip to the right corner is (6, 9), and its normal (9, -6) / 10.8 points right and up.
        // The distance below is the corner's shift projected on that normal.
        ImVec2 n{dy / len, -dx / len};
        float dist = (out[i].x - a.x) * n.x + (out[i].y - a.y) * n.y;
        EXPECT_NEAR(dist, 0.75f, 1e-4);
    }
    // A pointed corner moves further than its edges: 0.75 / 0.555 is about 1.35 points, where
    // 0.555 is the sine of half the angle at the tip.
    EXPECT_LT(out[0].y, 81.0f);  // the tip moves further up
}

TEST(AppMapDraw, OpaqueArrowIsTheTwoFilledTriangles) {
    ImGuiFrame frame;
    ImDrawList& dl = frame.draw_list();
    // Smooth edges add vertices of their own, so the comparison means something only with this
    // flag on.
    ASSERT_TRUE(dl.Flags & ImDrawListFlags_AntiAliasedFill);
    const ImU32 fill = IM_COL32(200, 30, 40, 255);
    const ImU32 outline = IM_COL32(255, 255, 255, 255);
    for (float bearing : {0.0f, 37.5f, 90.0f, 181.0f, 271.25f, 359.9f}) {
        // The second position lies outside the display and between whole points, so a painter that
        // clipped or rounded would be noticed.
        for (ScreenPoint pos : {ScreenPoint{400.0f, 300.0f}, ScreenPoint{-15.5f, 812.25f}}) {
            SCOPED_TRACE(bearing);
            const Arrow a = heading_arrow(pos, 21.0f, 11.0f, bearing);
            // Tip, right, left runs clockwise on screen, as offset_convex needs to tell outside
            // from inside.
            const ImVec2 tri[] = {detail::to_imvec(a.tip), detail::to_imvec(a.right),
                                  detail::to_imvec(a.left)};
            ImVec2 outer[3];
            ImVec2 inner[3];
            detail::offset_convex(tri, 0.75f, outer);
            detail::offset_convex(tri, -0.75f, inner);
            const int v0 = dl.VtxBuffer.Size;
            const int i0 = dl.IdxBuffer.Size;
            // The reference: the larger triangle first and the smaller one over it, which leaves a
            // 1.5-point band of outline colour along the original edge.
            dl.AddConvexPolyFilled(outer, 3, outline);
            dl.AddConvexPolyFilled(inner, 3, fill);
            const int v1 = dl.VtxBuffer.Size;
            const int i1 = dl.IdxBuffer.Size;
            detail::paint_opaque_arrow(dl, a, fill, outline);
            // A different count stops the test here, before the loops read past the end of the
            // buffers.
            ASSERT_EQ(dl.VtxBuffer.Size - v1, v1 - v0);
            ASSERT_EQ(dl.IdxBuffer.Size - i1, i1 - i0);
            for (int k = 0; k < v1 - v0; ++k) {
                const ImDrawVert& want = dl.VtxBuffer[v0 + k];
                const ImDrawVert& got = dl.VtxBuffer[v1 + k];
                // Positions may differ slightly because the two ways calculate in a different
                // order; colours and texture coordinates must match exactly.
                EXPECT_NEAR(got.pos.x, want.pos.x, 2e-3f) << k;
                EXPECT_NEAR(got.pos.y, want.pos.y, 2e-3f) << k;
                EXPECT_EQ(got.col, want.col) << k;
                EXPECT_EQ(got.uv.x, want.uv.x);
                EXPECT_EQ(got.uv.y, want.uv.y);
            }
            for (int k = 0; k < i1 - i0; ++k) {
                // ImGui indices count from the start of the shared vertex buffer, so the second
                // arrow's are higher by the number of vertices in the first.
                EXPECT_EQ(dl.IdxBuffer[i1 + k] - (v1 - v0), dl.IdxBuffer[i0 + k]) << k;
            }
        }
    }
}

}  // namespace
}  // namespace korvane::app
