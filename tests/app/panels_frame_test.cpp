// The panels driven through whole frames without a window: keyboard and pointer input given to an
// ImGui context with the interface fonts, App::ui run, nothing rendered.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/app.hpp"
#include "app/fonts.hpp"
#include "app/headless_gui.hpp"

namespace korvane::app {
namespace {

using test::kEnterKey;

// Runs the application's interface frame by frame with made-up keyboard and pointer input, then
// checks the state the app ends in. The helpers write into ImGui's shared IO structure, and the
// next frame reads it, so input has to be set before the frames that should see it. A test first
// runs a few frames to let the layout settle, then acts, then compares fields of App. The network
// jobs are replaced by empty functions, so state changes come from the input and from what the
// tests set.
class Gui : public test::HeadlessGui {
public:
    void frames(App& app, int n = 1) {
        for (int i = 0; i < n; ++i) {
            ImGui::NewFrame();
            app.ui(handle_);
            ImGui::Render();
        }
    }

    // The characters go to whichever field has the keyboard. The tests never click the search box,
    // so they rely on the picker having focused it during the frames run beforehand.
    void type(App& app, const char* text) {
        ImGui::GetIO().AddInputCharactersUTF8(text);
        frames(app, 2);
    }

    // The key is held for one frame and released for another, because ImGui detects a press as a
    // change from up to down. Left down, a second call would not count as a new press.
    void press_enter(App& app) {
        ImGui::GetIO().KeysDown[kEnterKey] = true;
        frames(app);
        ImGui::GetIO().KeysDown[kEnterKey] = false;
        frames(app);
    }

    // Presses the primary button at (x, y), moves by (dx, dy) over a few frames and releases.
    void drag(App& app, float x, float y, float dx, float dy) {
        ImGuiIO& io = ImGui::GetIO();
        // The pointer rests at the start point before the button goes down, so that ImGui already
        // knows what lies under it when the press arrives.
        io.MousePos = ImVec2(x, y);
        frames(app, 2);
        io.MouseDown[0] = true;
        frames(app);
        // Four equal steps, so a dx of 120 passes through 30, 60, 90 and 120.
        for (int i = 1; i <= 4; ++i) {
            io.MousePos =
                ImVec2(x + dx * static_cast<float>(i) / 4.0f, y + dy * static_cast<float>(i) / 4.0f);
            frames(app);
        }
        io.MouseDown[0] = false;
        frames(app, 2);
    }

private:
    ShellHandle handle_;
};

catalog::Network network(std::string id, std::string city, std::string title) {
    catalog::Network n;
    n.id = std::move(id);
    n.city = std::move(city);
    n.title = std::move(title);
    n.keywords = n.title;
    // Built from n.id, since the parameter id has been moved from by now.
    n.vehicle_feeds = {"http://127.0.0.1:1/" + n.id + ".pb"};
    return n;
}

Startup startup() {
    Startup s;
    s.cached = std::vector<catalog::Network>{network("t2c", "Clermont-Ferrand", "Réseau T2C"),
                                             network("hart", "Tampa", "HART")};
    s.cache_fresh = true;
    s.jobs.catalog = [](Sender<Msg>, Repaint) {};
    s.jobs.static_load = [](Sender<Msg>, std::string, std::string, std::uint64_t, Repaint) {};
    s.jobs.poll = [](Sender<Msg>, std::string, std::vector<std::string>, PollBasis, std::uint64_t, Repaint) {
    };
    return s;
}

TEST(AppPanelsFrame, TypingACityAndEnterChoosesTheFirstListedNetwork) {
    Gui gui;
    ASSERT_TRUE(gui.ok());
    App app(startup());
    gui.frames(app, 3);
    ASSERT_TRUE(app.show_picker);
    std::optional<std::string> before = app.network;
    gui.type(app, "TÀMPA");  // folded like the catalog's text: matches Tampa
    EXPECT_EQ(app.search, "TÀMPA");
    gui.press_enter(app);
    EXPECT_EQ(app.network, "hart");
    EXPECT_NE(app.network, before);
    EXPECT_FALSE(app.show_picker);
    EXPECT_TRUE(app.search.empty());
}

// An unchanged generation is checked as well as an unchanged network, which would also reveal the
// same network being chosen again.
TEST(AppPanelsFrame, EnterWithNoMatchChoosesNothing) {
    Gui gui;
    ASSERT_TRUE(gui.ok());
    App app(startup());
    gui.frames(app, 3);
    std::optional<std::string> before = app.network;
    std::uint64_t generation = app.generation;
    gui.type(app, "Paris");
    gui.press_enter(app);
    EXPECT_EQ(app.network, before);
    EXPECT_EQ(app.generation, generation);
    EXPECT_TRUE(app.show_picker);
    EXPECT_EQ(app.search, "Paris");
}

TEST(AppPanelsFrame, DraggingOnTheCardLeavesTheMapWhereItIs) {
    Gui gui;
    ASSERT_TRUE(gui.ok());
    App app(startup());
    app.show_picker = false;
    std::vector<gtfsrt::VehicleReport> reports(2);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        reports[i].key = "0:v:" + std::to_string(i);
        reports[i].lat = 45.77 + 0.01 * static_cast<double>(i);
        reports[i].lon = 3.08;
        reports[i].route_id = "T2C:A";
        reports[i].vehicle_id = "T2C:81" + std::to_string(i);
    }
    app.apply_vehicles(reports, 0.0);
    gui.frames(app, 3);
    app.selected_vehicle = "0:v:0";
    gui.frames(app, 3);
    ASSERT_TRUE(app.card_rect.has_value());
    ScreenRect card = *app.card_rect;
    EXPECT_FLOAT_EQ(card.width(), 320.0f);
    EXPECT_GT(card.height(), 100.0f);
    EXPECT_FLOAT_EQ(card.left, kSidePanelWidthPt + 16.0f);
    EXPECT_FLOAT_EQ(card.top, 16.0f);

    geo::World centre = app.center;
    // Below the title row, clear of both controls.
    gui.drag(app, card.left + 150.0f, card.top + 60.0f, 120.0f, 80.0f);
    EXPECT_EQ(app.center.x, centre.x);
    EXPECT_EQ(app.center.y, centre.y);
    EXPECT_EQ(app.selected_vehicle, "0:v:0");

    // The same drag on open map moves it.
    gui.drag(app, 900.0f, 600.0f, 120.0f, 80.0f);
    // This also proves that drag() works: without it, the unmoved centre above could just mean
    // that the gesture never registered.
    EXPECT_NE(app.center.x, centre.x);
}

}  // namespace
}  // namespace korvane::app
