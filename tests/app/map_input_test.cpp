// The map's answer to pointer input, frame by frame in a headless ImGui context (no window, no GPU):
// selection by click, zoom buttons, scrolling, dragging and double-clicks.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/app.hpp"
#include "app/camera.hpp"
#include "geo/world.hpp"
#include "motion/vehicle.hpp"

namespace korvane::app {
namespace {

const ImVec2 kCentre{810.0f, 400.0f};  // of the map area (340, 0)-(1280, 800)
const ImVec2 kPlus{1246.0f, 36.0f};
const ImVec2 kMinus{1246.0f, 80.0f};
const ImVec2 kAll{1240.0f, 132.0f};
const std::string kA = "a";

class AppMapInput : public testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = {1280.0f, 800.0f};
        io.IniFilename = nullptr;
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        io.Fonts->AddFontDefault();
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        app = std::make_unique<App>(Startup{});
        app->center = {0.5, 0.5};
        app->zoom = 12.0;
        app->fitted = true;
    }
    void TearDown() override {
        app.reset();
        ImGui::DestroyContext();
    }

    // A parked vehicle shown at offset (dx, dy) points from the centre of the map area.
    void add_vehicle(const std::string& key, float dx, float dy) {
        double scale = map_scale(app->zoom);
        geo::World p{app->center.x + dx / scale, app->center.y + dy / scale};
        gtfsrt::VehicleReport r;
        r.key = key;
        r.lon = p.x * 360.0 - 180.0;
        r.lat = std::atan(std::sinh(geo::kPi * (1.0 - 2.0 * p.y))) / geo::kDegToRad;
        r.route_id = "12";
        double now = wall_now();
        app->vehicles.emplace(key, motion::Vehicle(r, std::nullopt, now));
    }

    // One frame of the central area with the pointer at mouse.
    void frame(ImVec2 mouse, bool down, float wheel = 0.0f) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        io.MouseWheel = wheel;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos({340.0f, 0.0f});
        ImGui::SetNextWindowSize({940.0f, 800.0f});
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
        ImGui::Begin("map", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoScrollWithMouse);
        app->map();
        ImGui::End();
        ImGui::PopStyleVar();
        ImGui::Render();
    }

    // Press and release at p, then enough idle frames that the next click is not a double-click.
    void click(ImVec2 p) {
        frame(p, false);
        frame(p, true);
        frame(p, false);
        for (int i = 0; i < 30; ++i) {
            frame(p, false);
        }
    }

    std::unique_ptr<App> app;
};

TEST_F(AppMapInput, ClickSelectsMarkerAndEmptyMapClears) {
    add_vehicle("a", 100.0f, 50.0f);
    add_vehicle("b", -200.0f, 0.0f);
    frame(kCentre, false);
    click({910.0f, 450.0f});
    EXPECT_EQ(app->selected_vehicle, std::optional<std::string>("a"));
    click({613.0f, 402.0f});  // within the dot's radius plus four
    EXPECT_EQ(app->selected_vehicle, std::optional<std::string>("b"));
    click({700.0f, 700.0f});
    EXPECT_FALSE(app->selected_vehicle);
    EXPECT_DOUBLE_EQ(app->zoom, 12.0);
}

TEST_F(AppMapInput, ZoomButtonsZoomAboutCentreAndKeepSelection) {
    add_vehicle("a", 100.0f, 50.0f);
    app->selected_vehicle = kA;
    geo::World before = app->center;
    click(kPlus);
    EXPECT_DOUBLE_EQ(app->zoom, 13.0);
    EXPECT_EQ(app->center, before);
    EXPECT_EQ(app->selected_vehicle, std::optional<std::string>("a"));
    click(kMinus);
    click(kMinus);
    EXPECT_DOUBLE_EQ(app->zoom, 11.0);
    EXPECT_EQ(app->selected_vehicle, std::optional<std::string>("a"));
    app->zoom = 3.4;
    click(kMinus);
    EXPECT_DOUBLE_EQ(app->zoom, 3.0);
    click(kMinus);
    EXPECT_DOUBLE_EQ(app->zoom, 3.0);
}

TEST_F(AppMapInput, AllButtonFramesTheVehicles) {
    add_vehicle("a", 100.0f, 50.0f);
    geo::World a = app->vehicles.at("a").pos;
    click(kAll);
    EXPECT_DOUBLE_EQ(app->zoom, 16.0);  // one vehicle: the deepest fit
    EXPECT_NEAR(app->center.x, a.x, 1e-12);
    EXPECT_NEAR(app->center.y, a.y, 1e-12);
    EXPECT_FALSE(app->selected_vehicle);
}

TEST_F(AppMapInput, ScrollZoomsAboutThePointer) {
    ImVec2 p{910.0f, 300.0f};
    double scale = map_scale(app->zoom);
    geo::World under{app->center.x + 100.0 / scale, app->center.y - 100.0 / scale};
    frame(p, false);
    frame(p, false, 4.8f);               // 4.8 notches of 50 points: 240 points, one level
    EXPECT_NEAR(app->zoom, 13.0, 1e-6);  // the wheel delta is single precision
    double scale1 = map_scale(app->zoom);
    EXPECT_NEAR(app->center.x + 100.0 / scale1, under.x, 1e-12);
    EXPECT_NEAR(app->center.y - 100.0 / scale1, under.y, 1e-12);
    // Over a zoom button the map does not scroll.
    frame(kPlus, false);
    double zoom = app->zoom;
    frame(kPlus, false, 4.8f);
    EXPECT_EQ(app->zoom, zoom);
}

TEST_F(AppMapInput, DragPansWithoutSelecting) {
    add_vehicle("a", 0.0f, 0.0f);
    app->selected_vehicle = kA;
    geo::World before = app->center;
    double scale = map_scale(app->zoom);
    frame(kCentre, false);
    frame(kCentre, true);
    for (int i = 1; i <= 10; ++i) {
        frame({kCentre.x + 10.0f * static_cast<float>(i), kCentre.y}, true);
    }
    frame({kCentre.x + 100.0f, kCentre.y}, false);
    EXPECT_NEAR(app->center.x, before.x - 100.0 / scale, 1e-12);
    EXPECT_NEAR(app->center.y, before.y, 1e-12);
    EXPECT_EQ(app->selected_vehicle, std::optional<std::string>("a"));  // a drag is not a click
}

// A press stays a click until the pointer has gone 4 points with the button held; from then on the world
// point grabbed at the press stays under the pointer, the movement so far applied once.
struct PressCase {
    const char* name;
    ImVec2 before;             // pointer in the frame before the press
    ImVec2 press;              // pointer in the frame of the press
    std::vector<ImVec2> held;  // pointer in the frames while held
    ImVec2 release;            // pointer in the frame of the release
    bool click;
    float panned_x_pt;
};

const PressCase kPresses[] = {
    {"press arriving with a 40 x 30 movement",
     {870.0f, 420.0f},
     {910.0f, 450.0f},
     {},
     {910.0f, 450.0f},
     true,
     0.0f},
    {"jitter of 3 points while held",
     {910.0f, 450.0f},
     {910.0f, 450.0f},
     {{912.0f, 452.0f}, {913.0f, 450.0f}},
     {912.0f, 451.0f},
     true,
     0.0f},
    {"release arriving with a 3-point movement",
     {910.0f, 450.0f},
     {910.0f, 450.0f},
     {},
     {913.0f, 450.0f},
     true,
     0.0f},
    {"5 points make a drag",
     {910.0f, 450.0f},
     {910.0f, 450.0f},
     {{915.0f, 450.0f}},
     {915.0f, 450.0f},
     false,
     5.0f},
    {"first movement of 40 points applied once",
     {900.0f, 450.0f},
     {910.0f, 450.0f},
     {{950.0f, 450.0f}, {960.0f, 450.0f}},
     {960.0f, 450.0f},
     false,
     50.0f},
};

TEST_F(AppMapInput, ClickNeverMovesTheMap) {
    for (const PressCase& c : kPresses) {
        SCOPED_TRACE(c.name);
        app->center = {0.5, 0.5};
        app->selected_vehicle.reset();
        add_vehicle("a", 100.0f, 50.0f);  // drawn at (910, 450)
        geo::World before = app->center;
        double scale = map_scale(app->zoom);
        for (int i = 0; i < 30; ++i) {
            frame(c.before, false);
        }
        frame(c.press, true);
        for (ImVec2 p : c.held) {
            frame(p, true);
        }
        frame(c.release, false);
        EXPECT_EQ(app->selected_vehicle.has_value(), c.click);
        EXPECT_NEAR(app->center.x, before.x - static_cast<double>(c.panned_x_pt) / scale, 1e-12);
        EXPECT_NEAR(app->center.y, before.y, 1e-12);
    }
}

TEST_F(AppMapInput, DoubleClickZoomsInAndSelects) {
    add_vehicle("a", 100.0f, 50.0f);
    ImVec2 p{910.0f, 450.0f};
    frame(p, false);
    frame(p, true);
    frame(p, false);
    frame(p, true);
    frame(p, false);
    EXPECT_NEAR(app->zoom, 13.0, 1e-9);
    EXPECT_EQ(app->selected_vehicle, std::optional<std::string>("a"));
}

}  // namespace
}  // namespace korvane::app
