// Following a vehicle through whole frames: the camera keeps its drawn position at the centre of the map in
// every frame across polls, zooms about it, and lets go on every action that means the user looks elsewhere.
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "app/app.hpp"
#include "app/camera.hpp"
#include "app/frame_driver.hpp"

namespace korvane::app {
namespace {

using test::FrameDriver;

constexpr ScreenPoint kMapCentre{810.0f, 400.0f};
const std::string kV = "v";  // assigned through a named string: g++ 12 warns wrongly on a literal
const geo::World kStart{0.50851, 0.36341};  // Clermont-Ferrand

// A world point dx_m metres east of p near latitude 45.8.
geo::World east_of(geo::World p, double dx_m) {
    return {p.x + dx_m / (geo::kEarthCircumferenceM * std::cos(45.8 * geo::kDegToRad)), p.y};
}

gtfsrt::VehicleReport moving_report(geo::World p, double t) {
    gtfsrt::VehicleReport r = test::report_at("v", p, "12", "T2C:812");
    r.timestamp = static_cast<std::uint64_t>(t);
    r.speed = 9.0f;
    r.bearing = 90.0f;
    return r;
}

TEST(AppFollowFrame, KeepsTheDrawnPositionCentredOverTwoPolls) {
    FrameDriver gui;
    ASSERT_TRUE(gui.ok());
    std::unique_ptr<App> app = test::stub_app(kStart, 15.0);
    gui.move({1100.0f, 700.0f});
    gui.frames(*app);
    // Reports 20, 10 and 1 seconds old: distinct timestamps, so that each poll moves the vehicle on.
    double t0 = std::floor(wall_now());
    app->apply_vehicles({moving_report(kStart, t0 - 20.0)}, wall_now());
    app->selected_vehicle = kV;
    gui.frames(*app);
    gui.type(*app, "f");
    ASSERT_TRUE(app->following());

    // The drawn vehicle at the centre in every frame, and the map under it moving smoothly: no jump when a
    // poll moves the vehicle's target 150 m on.
    std::optional<ScreenPoint> last_start;
    auto check_frames = [&](int n) {
        for (int i = 0; i < n; ++i) {
            gui.frames(*app);
            ASSERT_TRUE(app->following());
            const motion::Vehicle& v = app->vehicles.at("v");
            View view{app->center, app->zoom};
            ScreenPoint drawn =
                world_to_screen(v.position(*app->paths, app->map_now).point, view, test::kMapArea);
            EXPECT_NEAR(drawn.x, kMapCentre.x, 2.0f);
            EXPECT_NEAR(drawn.y, kMapCentre.y, 2.0f);
            ScreenPoint start = world_to_screen(kStart, view, test::kMapArea);
            if (last_start) {
                EXPECT_NEAR(start.x, last_start->x, 2.0f);
                EXPECT_NEAR(start.y, last_start->y, 2.0f);
            }
            last_start = start;
        }
    };
    check_frames(10);
    for (auto [metres, age] : {std::pair{150.0, 10.0}, std::pair{300.0, 1.0}}) {
        SCOPED_TRACE(metres);
        app->apply_vehicles({moving_report(east_of(kStart, metres), t0 - age)}, wall_now());
        check_frames(20);
    }

    // A zoom while following is about the vehicle, which stays at the centre.
    double zoom = app->zoom;
    gui.move({1000.0f, 600.0f});
    gui.wheel(4.8f);
    check_frames(1);
    EXPECT_NEAR(app->zoom, zoom + 1.0, 1e-6);
}

TEST(AppFollowFrame, TheCardsButtonStartsAndStopsFollowing) {
    FrameDriver gui;
    ASSERT_TRUE(gui.ok());
    std::unique_ptr<App> app = test::stub_app(kStart, 15.0);
    gui.move({1100.0f, 700.0f});
    gui.frames(*app);
    test::place_vehicle(*app, "v", {900.0f, 500.0f}, "12", "T2C:1");
    app->selected_vehicle = kV;
    gui.frames(*app, 2);
    ASSERT_TRUE(app->card_rect);
    // "Suivre" is the card's last row: 32 points high above the card's 14-point margin.
    ImVec2 button{app->card_rect->left + 160.0f, app->card_rect->bottom - 30.0f};
    gui.click(*app, button);
    ASSERT_TRUE(app->following());
    geo::World p = app->vehicles.at("v").pos;
    EXPECT_NEAR(app->center.x, p.x, 1e-9);
    EXPECT_NEAR(app->center.y, p.y, 1e-9);
    gui.click(*app, button);
    EXPECT_FALSE(app->following());
    EXPECT_EQ(app->selected_vehicle, kV);
}

void drag_map(FrameDriver& gui, App& app) {
    gui.drag(app, {1000.0f, 600.0f}, 60.0f, 40.0f);
}

void leave_table(FrameDriver&, App& app) {
    double now = wall_now();
    app.apply_vehicles({}, now);
    app.apply_vehicles({}, now + 61.0);
}

struct StopCase {
    const char* name;
    std::function<void(FrameDriver&, App&)> act;
};

const StopCase kStops[] = {
    {"a drag", drag_map},
    {"an arrow key", [](FrameDriver& gui, App& app) { gui.key(app, GLFW_KEY_RIGHT); }},
    {"the Tout button",
     [](FrameDriver& gui, App& app) {
         gui.click(app, {1240.0f, 132.0f});
     }},
    {"the 0 key", [](FrameDriver& gui, App& app) { gui.type(app, "0"); }},
    {"another vehicle by Tab", [](FrameDriver& gui, App& app) { gui.key(app, GLFW_KEY_TAB); }},
    {"the card closed by Escape", [](FrameDriver& gui, App& app) { gui.key(app, GLFW_KEY_ESCAPE); }},
    {"a click on empty map",
     [](FrameDriver& gui, App& app) {
         gui.click(app, {1200.0f, 650.0f});
     }},
    {"a change of network",
     [](FrameDriver& gui, App& app) {
         app.select_network("other", MonoClock::now());
         gui.frames(app);
     }},
    {"the vehicle leaving the table", leave_table},
};

TEST(AppFollowFrame, StopsWhenTheUserLooksElsewhere) {
    for (const StopCase& c : kStops) {
        SCOPED_TRACE(c.name);
        FrameDriver gui;
        ASSERT_TRUE(gui.ok());
        std::unique_ptr<App> app = test::stub_app(kStart, 15.0);
        gui.move({1100.0f, 700.0f});
        gui.frames(*app);
        test::place_vehicle(*app, "v", {700.0f, 300.0f}, "12", "T2C:1");
        test::place_vehicle(*app, "w", {900.0f, 500.0f}, "12", "T2C:2");
        app->selected_vehicle = kV;
        gui.frames(*app);
        gui.type(*app, "f");
        ASSERT_TRUE(app->following());
        c.act(gui, *app);
        EXPECT_FALSE(app->following());
        EXPECT_FALSE(app->followed);
        // Back on the same vehicle, following does not resume by itself.
        app->selected_vehicle = kV;
        gui.frames(*app);
        EXPECT_FALSE(app->following());
    }
}

}  // namespace
}  // namespace korvane::app
