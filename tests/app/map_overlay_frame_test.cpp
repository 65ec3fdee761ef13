// Every overlay of the map keeps the pointer for itself, in whole frames: over it the wheel does not zoom,
// no marker beneath is hovered or selected and a drag does not pan, also in the frame the card opens.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/app.hpp"
#include "app/frame_driver.hpp"
#include "core/channel.hpp"
#include "tiles/tiles.hpp"

namespace korvane::app {
namespace {

using test::FrameDriver;

// Tiles whose every load fails, so that the tile note shows once a result has been taken.
std::unique_ptr<tiles::Tiles> failing_tiles(Sender<int> loaded) {
    tiles::TilesConfig config;
    config.create_texture = [](const std::string&, const tiles::Image&) { return tiles::TextureId{1}; };
    config.release_texture = [](tiles::TextureId) {};
    config.repaint = [loaded] { loaded.send(1); };
    config.load = [](tiles::TileId, std::stop_token) { return std::optional<tiles::Image>(); };
    return std::make_unique<tiles::Tiles>(std::move(config));
}

struct OverlayCase {
    const char* name;
    ImVec2 pointer;
    bool marker_under = true;               // a vehicle is drawn at the pointer
    std::function<void(App&)> setup;        // before the first frame
    std::function<void(App&)> just_before;  // right before the frame that hovers and scrolls
    bool map_takes_pointer = false;         // the control: open map
};

void live_banner(App& app) {
    app.live_status = Status::ready();
}

void help_open(App& app) {
    app.show_help = true;
}

void select_other(App& app) {
    app.selected_vehicle = "other";
}

const OverlayCase kOverlays[] = {
    {"open map", {900.0f, 500.0f}, true, nullptr, nullptr, true},
    {"zoom button", {1246.0f, 36.0f}, true, nullptr, nullptr, false},
    {"all button", {1240.0f, 132.0f}, true, nullptr, nullptr, false},
    {"banner", {810.0f, 770.0f}, true, live_banner, nullptr, false},
    {"legend", {430.0f, 770.0f}, true, nullptr, nullptr, false},
    {"attribution", {1250.0f, 793.0f}, true, nullptr, nullptr, false},
    {"centred note", {810.0f, 400.0f}, false, live_banner, nullptr, false},
    {"help", {810.0f, 400.0f}, true, help_open, nullptr, false},
    {"vehicle card", {520.0f, 40.0f}, true, select_other, nullptr, false},
    {"vehicle card in the frame it opens", {520.0f, 40.0f}, true, nullptr, select_other, false},
};

void run_case(const OverlayCase& c, App& app, FrameDriver& gui) {
    if (c.marker_under) {
        test::place_vehicle(app, "under", c.pointer);
        test::place_vehicle(app, "other", {1100.0f, 600.0f});
    }
    if (c.setup) {
        c.setup(app);
    }
    std::optional<std::string> selected = app.selected_vehicle;
    gui.move({1100.0f, 300.0f});
    gui.frames(app, 3);
    double zoom = app.zoom;

    // Hover and wheel arrive in one frame.
    if (c.just_before) {
        c.just_before(app);
        selected = app.selected_vehicle;
    }
    gui.move(c.pointer);
    gui.wheel(4.8f);  // 240 points: one level
    gui.frames(app);
    bool hand = ImGui::GetMouseCursor() == ImGuiMouseCursor_Hand;
    if (c.map_takes_pointer) {
        EXPECT_NEAR(app.zoom, zoom + 1.0, 1e-6);
        EXPECT_EQ(hand, c.marker_under);
        app.zoom = zoom;
        test::place_vehicle(app, "under", c.pointer);
    } else {
        EXPECT_EQ(app.zoom, zoom);
        EXPECT_FALSE(hand);
    }

    zoom = app.zoom;
    geo::World centre = app.center;
    gui.click(app, c.pointer);
    if (c.map_takes_pointer) {
        EXPECT_EQ(app.selected_vehicle, std::optional<std::string>("under"));
        app.selected_vehicle.reset();
        gui.frames(app, 2);
    } else {
        EXPECT_EQ(app.selected_vehicle, selected);
    }

    // A press on the overlay and a drag from it.
    zoom = app.zoom;
    centre = app.center;
    gui.drag(app, c.pointer, 60.0f, 40.0f);
    if (c.map_takes_pointer) {
        EXPECT_NE(app.center.x, centre.x);
    } else {
        EXPECT_EQ(app.center.x, centre.x);
        EXPECT_EQ(app.center.y, centre.y);
        EXPECT_EQ(app.selected_vehicle, selected);
    }
}

TEST(AppMapOverlays, EveryOverlayKeepsWheelHoverClicksAndDrags) {
    for (const OverlayCase& c : kOverlays) {
        SCOPED_TRACE(c.name);
        FrameDriver gui;
        ASSERT_TRUE(gui.ok());
        std::unique_ptr<App> app = test::stub_app();
        gui.frames(*app);
        app->center = {0.5, 0.35};
        app->zoom = 13.0;
        run_case(c, *app, gui);
    }
}

TEST(AppMapOverlays, TileNoteKeepsThePointer) {
    FrameDriver gui;
    ASSERT_TRUE(gui.ok());
    std::unique_ptr<App> app = test::stub_app();
    auto [tx, rx] = make_channel<int>();
    app->tiles = failing_tiles(tx);
    gui.frames(*app);  // asks for the visible tiles
    ASSERT_TRUE(rx.recv_for(std::chrono::seconds(10)).has_value());
    gui.frames(*app);
    ASSERT_TRUE(app->tiles->last_failed());
    OverlayCase c{"tile note", {400.0f, 737.0f}, true, nullptr, nullptr, false};
    run_case(c, *app, gui);
}

}  // namespace
}  // namespace korvane::app
