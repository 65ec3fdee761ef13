// Keyboard shortcuts: the bindings as plain values, the Tab order, and every shortcut driven through whole
// frames of App::ui with the keys and characters the window delivers.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/app.hpp"
#include "app/camera.hpp"
#include "app/frame_driver.hpp"
#include "app/shortcuts.hpp"

namespace korvane::app {
namespace {

using test::FrameDriver;

// Characters and key codes reach shortcuts() as separate fields of one KeyFrame. The results are
// compared as whole vectors, so their order counts and an extra shortcut fails the case.
TEST(AppShortcuts, PrintableKeysByCharacterOnlyOutsideTextFields) {
    struct Case {
        const char* name;
        KeyFrame keys;
        std::vector<Shortcut> want;
    };
    KeyFrame typed;
    typed.chars = U"?/+=-0fFa";
    // Starts from all the typed characters and adds keys, so the expected result shows what an
    // active field lets through: F1 and Escape, but no character, Tab or arrow.
    KeyFrame in_field = typed;
    in_field.text_active = true;
    in_field.f1 = true;
    in_field.escape = true;
    in_field.tab = true;
    in_field.left = true;
    KeyFrame ctrl;
    ctrl.ctrl = true;
    ctrl.key_f = true;
    ctrl.key_l = true;
    ctrl.text_active = true;
    KeyFrame coded;
    // With several keys down in one frame the result follows a fixed order, arrows first, then
    // Home, then Tab.
    coded.left = coded.right = coded.up = coded.down = coded.home = coded.tab = true;
    KeyFrame shift_tab;
    shift_tab.tab = shift_tab.shift = true;
    KeyFrame f_alone;  // the F key without Ctrl is read from its character, not its code
    f_alone.key_f = true;
    const Case cases[] = {
        {"characters",
         typed,
         {Shortcut::Help, Shortcut::FindCity, Shortcut::ZoomIn, Shortcut::ZoomIn, Shortcut::ZoomOut,
          Shortcut::FrameAll, Shortcut::Follow, Shortcut::Follow}},
        {"inside a field", in_field, {Shortcut::Help, Shortcut::Escape}},
        {"ctrl shortcuts inside a field", ctrl, {Shortcut::FindCity, Shortcut::FindLine}},
        {"key codes",
         coded,
         {Shortcut::PanLeft, Shortcut::PanRight, Shortcut::PanUp, Shortcut::PanDown, Shortcut::FrameAll,
          Shortcut::NextVehicle}},
        {"shift tab", shift_tab, {Shortcut::PreviousVehicle}},
        {"f key code alone", f_alone, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shortcuts(c.keys), c.want);
    }
    // The second argument receives the positions within chars that became shortcuts. The "a" at
    // index 8 is left out, so it can be told apart as ordinary input.
    std::vector<std::size_t> consumed;
    (void)shortcuts(typed, &consumed);
    EXPECT_EQ(consumed, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7}));  // not the "a"
}

TEST(AppShortcuts, TabWalksLinesThenNumbersAndWraps) {
    auto style = [](std::string id, std::string label, RouteKind kind) {
        LineStyle s;
        s.id = std::move(id);
        s.label = std::move(label);
        s.kind = kind;
        return s;
    };
    LineStyle tram_a = style("A", "A", RouteKind::Tram);
    LineStyle bus_3 = style("L3", "3", RouteKind::Bus);
    LineStyle bus_12 = style("L12", "12", RouteKind::Bus);
    // Each entry holds a key, its line style and the vehicle number. The input is shuffled, and
    // sorting by key would put "b12-x" first, so neither input order nor key order can pass.
    std::vector<std::string> order = tab_order({{"b12-x", bus_12, "7"},
                                                {"b3-9", bus_3, "9"},
                                                {"ta-10", tram_a, "10"},
                                                {"b3-none", bus_3, ""},
                                                {"ta-2", tram_a, "2"},
                                                {"b3-10", bus_3, "10"}});
    EXPECT_EQ(order, (std::vector<std::string>{"ta-2", "ta-10", "b3-9", "b3-10", "b3-none", "b12-x"}));
    // Without a selection, a forward step starts at the first vehicle and a backward step at the
    // last.
    EXPECT_EQ(tab_step(order, std::nullopt, 1), "ta-2");
    EXPECT_EQ(tab_step(order, std::nullopt, -1), "b12-x");
    EXPECT_EQ(tab_step(order, "b12-x", 1), "ta-2");
    EXPECT_EQ(tab_step(order, "ta-2", -1), "b12-x");
    EXPECT_EQ(tab_step(order, "b3-9", 1), "b3-10");
    // A selected key that has left the list counts as no selection, so the walk restarts at the
    // first entry; an empty list yields no key.
    EXPECT_EQ(tab_step(order, "gone", 1), "ta-2");
    EXPECT_EQ(tab_step({}, "ta-2", 1), std::nullopt);
}

// Three parked vehicles: v1 and v2 of line A (numbers 3 and 12), v3 of line B (number 7).
void three_vehicles(App& app) {
    // Line A before B and number 3 before 12 give the Tab order v1, v2, v3 that the key cases rely
    // on.
    test::place_vehicle(app, "v1", {700.0f, 300.0f}, "A", "T2C:3");
    test::place_vehicle(app, "v2", {900.0f, 500.0f}, "A", "T2C:12");
    test::place_vehicle(app, "v3", {1000.0f, 200.0f}, "B", "T2C:7");
}

// An active id alone is not enough, since a pressed button has one too. The text state is found
// only when it belongs to that id, which singles out a field being edited.
bool text_field_active() {
    ImGuiID id = ImGui::GetActiveID();
    return id != 0 && ImGui::GetInputTextState(id) != nullptr;
}

// A copy of the view taken before the keys are pressed, so a case can compare it with the app's
// view afterwards.
struct Camera {
    geo::World center;
    double zoom = 0.0;
};

// One scenario of the table. A null setup means that the case starts from the common state; run
// may press several keys, each building on the state left by the one before.
struct KeyCase {
    const char* name;
    std::function<void(App&)> setup;
    std::function<void(FrameDriver&, App&, const Camera&)> run;  // presses keys and checks
};

void expect_at(const App& app, const std::string& key) {
    // A failed ASSERT leaves only this helper, which skips the lookup below; the calling case goes
    // on with its next key.
    ASSERT_EQ(app.selected_vehicle, key);
    geo::World p = app.vehicles.at(key).pos;
    EXPECT_NEAR(app.center.x, p.x, 1e-9);
    EXPECT_NEAR(app.center.y, p.y, 1e-9);
    // The cases start at zoom 13, so reaching 15 shows that selecting by Tab also zooms in.
    EXPECT_GE(app.zoom, 15.0);
}

// An arrow key moves the view by a fifth of the map's width. Dividing by the scale, in points per
// world unit, turns that distance into world units: a map 1000 points wide would move by 200 /
// scale.
double pan_fifth_x(const Camera& cam) {
    return (test::kMapArea.width() / 5.0) / map_scale(cam.zoom);
}

// Uses the height, so vertical steps differ from horizontal ones on a map that is not square.
double pan_fifth_y(const Camera& cam) {
    return (test::kMapArea.height() / 5.0) / map_scale(cam.zoom);
}

const KeyCase kKeyCases[] = {
    {"F1 opens the help and closes it", nullptr,
     [](FrameDriver& gui, App& app, const Camera&) {
         gui.key(app, GLFW_KEY_F1);
         EXPECT_TRUE(app.show_help);
         // The same key toggles: the second press must close what the first one opened.
         gui.key(app, GLFW_KEY_F1);
         EXPECT_FALSE(app.show_help);
     }},
    {"? opens the help", nullptr,
     [](FrameDriver& gui, App& app, const Camera&) {
         gui.type(app, "?");
         EXPECT_TRUE(app.show_help);
     }},
    {"/ opens the picker with its field focused", nullptr,
     [](FrameDriver& gui, App& app, const Camera&) {
         gui.type(app, "/");
         EXPECT_TRUE(app.show_picker);
         // Typing right after the shortcut shows that the field has the keyboard without a click.
         // The expected "Tam" also shows that the "/" itself did not slip into the field.
         gui.type(app, "Tam");
         EXPECT_EQ(app.search, "Tam");
     }},
    {"Ctrl+F inside the line search moves to the picker's field", nullptr,
     [](FrameDriver& gui, App& app, const Camera&) {
         gui.key(app, GLFW_KEY_L, true);
         gui.type(app, "x");
         ASSERT_EQ(app.line_search, "x");
         // Ctrl shortcuts work while another field is being edited. The line search must keep its
         // "x" and gain nothing from the letters typed next.
         gui.key(app, GLFW_KEY_F, true);
         EXPECT_TRUE(app.show_picker);
         gui.type(app, "Tam");
         EXPECT_EQ(app.search, "Tam");
         EXPECT_EQ(app.line_search, "x");
     }},
    {"Ctrl+L closes the picker and focuses the line search", [](App& app) { app.show_picker = true; },
     [](FrameDriver& gui, App& app, const Camera&) {
         // The picker's field needs these frames to take the keyboard; without them Ctrl+L would
         // not be tested against an active field.
         gui.frames(app, 2);
         ASSERT_TRUE(text_field_active());  // the picker's own field
         gui.key(app, GLFW_KEY_L, true);
         EXPECT_FALSE(app.show_picker);
         gui.type(app, "B");
         EXPECT_EQ(app.line_search, "B");
         EXPECT_EQ(app.search, "");
     }},
    {"Enter in the line search selects the first line shown", nullptr,
     [](FrameDriver& gui, App& app, const Camera&) {
         gui.key(app, GLFW_KEY_L, true);
         // The lower-case "b" has to find line "B", so the search ignores case.
         gui.type(app, "b");
         gui.key(app, GLFW_KEY_ENTER);
         EXPECT_EQ(app.selected_line, "B");
     }},
    {"Escape closes the help, the card, the picker, then shows every line",
     [](App& app) {
         // All four layers are set at once, so each Escape must remove exactly one of them. The
         // checks after a press also confirm that the next layer is still there.
         app.show_help = true;
         app.selected_vehicle = "v1";
         app.show_picker = true;
         app.selected_line = "A";
     },
     [](FrameDriver& gui, App& app, const Camera&) {
         gui.key(app, GLFW_KEY_ESCAPE);
         EXPECT_FALSE(app.show_help);
         EXPECT_EQ(app.selected_vehicle, "v1");
         gui.key(app, GLFW_KEY_ESCAPE);
         EXPECT_FALSE(app.selected_vehicle);
         EXPECT_TRUE(app.show_picker);
         gui.key(app, GLFW_KEY_ESCAPE);
         EXPECT_FALSE(app.show_picker);
         EXPECT_EQ(app.selected_line, "A");
         gui.key(app, GLFW_KEY_ESCAPE);
         EXPECT_FALSE(app.selected_line);
     }},
    {"after Escape the picker's field does not take the focus back",
     [](App& app) {
         app.show_picker = true;
         app.show_help = true;
     },
     [](FrameDriver& gui, App& app, const Camera& cam) {
         gui.frames(app, 2);
         ASSERT_TRUE(text_field_active());
         // This one Escape both closes the help and takes the keyboard from the field, while the
         // picker stays open.
         gui.key(app, GLFW_KEY_ESCAPE);
         EXPECT_FALSE(app.show_help);
         EXPECT_TRUE(app.show_picker);
         // Several more frames give the open picker the chance to claim the focus again, which
         // would swallow the "+" typed below.
         gui.frames(app, 5);
         EXPECT_FALSE(text_field_active());
         gui.type(app, "+");
         EXPECT_EQ(app.zoom, cam.zoom + 1.0);
         EXPECT_EQ(app.search, "");
     }},
    {"left arrow", nullptr,
     [](FrameDriver& gui, App& app, const Camera& cam) {
         gui.key(app, GLFW_KEY_LEFT);
         // The step goes through a division, so a small tolerance is allowed; the other axis is
         // not touched and must be exactly equal.
         EXPECT_NEAR(app.center.x, cam.center.x - pan_fifth_x(cam), 1e-12);
         EXPECT_EQ(app.center.y, cam.center.y);
     }},
    {"right arrow", nullptr,
     [](FrameDriver& gui, App& app, const Camera& cam) {
         gui.key(app, GLFW_KEY_RIGHT);
         EXPECT_NEAR(app.center.x, cam.center.x + pan_fifth_x(cam), 1e-12);
     }},
    {"up arrow", nullptr,
     [](FrameDriver& gui, App& app, const Camera& cam) {
         gui.key(app, GLFW_KEY_UP);
         // World y grows southwards, so moving up subtracts.
         EXPECT_NEAR(app.center.y, cam.center.y - pan_fifth_y(cam), 1e-12);
         EXPECT_EQ(app.center.x, cam.center.x);
     }},
    {"down arrow", nullptr,
     [](FrameDriver& gui, App& app, const Camera& cam) {
         gui.key(app, GLFW_KEY_DOWN);
         EXPECT_NEAR(app.center.y, cam.center.y + pan_fifth_y(cam), 1e-12);
     }},
    {"+ = and - zoom about the centre", nullptr,
     [](FrameDriver& gui, App& app, const Camera& cam) {
         gui.type(app, "+");
         EXPECT_EQ(app.zoom, cam.zoom + 1.0);
         // "=" zooms in like "+". From 13 the sequence runs 14, 15 and back to 14, whole steps
         // that compare exactly.
         gui.type(app, "=");
         EXPECT_EQ(app.zoom, cam.zoom + 2.0);
         gui.type(app, "-");
         EXPECT_EQ(app.zoom, cam.zoom + 1.0);
         EXPECT_EQ(app.center.x, cam.center.x);
         EXPECT_EQ(app.center.y, cam.center.y);
     }},
    {"0 frames every vehicle", nullptr,
     [](FrameDriver& gui, App& app, const Camera&) {
         gui.type(app, "0");
         std::vector<geo::World> pos;
         for (const auto& [key, v] : app.vehicles) {
             pos.push_back(v.pos);
         }
         // The expected view comes from the same fitting function, given all vehicle positions and
         // the map's size. Its result is used unchecked, which holds because three vehicles were
         // placed.
         View want = *fit_view(pos, test::kMapArea.width(), test::kMapArea.height());
         EXPECT_DOUBLE_EQ(app.zoom, want.zoom);
         EXPECT_DOUBLE_EQ(app.center.x, want.center.x);
     }},
    {"Home frames every vehicle", nullptr,
     [](FrameDriver& gui, App& app, const Camera& cam) {
         gui.key(app, GLFW_KEY_HOME);
         // Only a change of zoom is checked here; the exact view is covered by the "0" case.
         EXPECT_NE(app.zoom, cam.zoom);
     }},
    {"Tab and Shift+Tab walk the shown vehicles, centred", [](App& app) { app.show_picker = true; },
     [](FrameDriver& gui, App& app, const Camera&) {
         // The side panel keeps the toolkit's focus after its field let go: Tab still walks the vehicles and
         // gives no field the keyboard.
         gui.frames(app, 2);
         // Escape has to come first: while the field is active, Tab belongs to it and would select
         // no vehicle.
         gui.key(app, GLFW_KEY_ESCAPE);
         gui.key(app, GLFW_KEY_TAB);
         EXPECT_FALSE(text_field_active());
         expect_at(app, "v1");
         gui.key(app, GLFW_KEY_TAB);
         expect_at(app, "v2");
         gui.key(app, GLFW_KEY_TAB);
         expect_at(app, "v3");
         gui.key(app, GLFW_KEY_TAB);
         expect_at(app, "v1");
         // The last two arguments are Ctrl and Shift. Going back from v1, the first in the order,
         // wraps round to v3.
         gui.key(app, GLFW_KEY_TAB, false, true);
         expect_at(app, "v3");
     }},
    {"Tab keeps to the selected line", [](App& app) { app.selected_line = "A"; },
     [](FrameDriver& gui, App& app, const Camera&) {
         // Two presses reach v2 and a third returns to v1, so v3 of line B is never visited while
         // line A is selected.
         gui.key(app, GLFW_KEY_TAB);
         gui.key(app, GLFW_KEY_TAB);
         expect_at(app, "v2");
         gui.key(app, GLFW_KEY_TAB);
         expect_at(app, "v1");
     }},
    {"f follows the selected vehicle, f again stops", [](App& app) { app.selected_vehicle = "v2"; },
     [](FrameDriver& gui, App& app, const Camera&) {
         // The first "f" centres the map on v2 and keeps following it; the second ends the
         // following.
         gui.type(app, "f");
         EXPECT_TRUE(app.following());
         geo::World p = app.vehicles.at("v2").pos;
         EXPECT_NEAR(app.center.x, p.x, 1e-9);
         gui.type(app, "f");
         EXPECT_FALSE(app.following());
     }},
    {"printable keys and Tab go to an active text field", nullptr,
     [](FrameDriver& gui, App& app, const Camera& cam) {
         gui.key(app, GLFW_KEY_L, true);
         // Each of these characters is a shortcut outside a field. Here they must all arrive as
         // text, and the zoom, help, picker and selection must stay as they were.
         gui.type(app, "+0f/?");
         gui.key(app, GLFW_KEY_TAB);
         EXPECT_EQ(app.line_search, "+0f/?");
         EXPECT_EQ(app.zoom, cam.zoom);
         EXPECT_FALSE(app.show_help);
         EXPECT_FALSE(app.show_picker);
         EXPECT_FALSE(app.selected_vehicle);
     }},
};

TEST(AppShortcutsFrame, EveryShortcutThroughWholeFrames) {
    for (const KeyCase& c : kKeyCases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own driver and app, so no focus, selection or camera carries over
        // from the one before.
        FrameDriver gui;
        ASSERT_TRUE(gui.ok());
        std::unique_ptr<App> app = test::stub_app();
        gui.move({1100.0f, 700.0f});
        gui.frames(*app);
        // The camera is set after the first frames, so whatever they did to the view is
        // overwritten and every case begins at zoom 13.
        app->center = {0.5, 0.35};
        app->zoom = 13.0;
        three_vehicles(*app);
        // Calling an empty std::function would throw, hence the test for cases without a setup.
        if (c.setup) {
            c.setup(*app);
        }
        gui.frames(*app);
        // The snapshot is taken after the setup and a further frame, so the case measures only
        // what its own keys change.
        c.run(gui, *app, Camera{app->center, app->zoom});
    }
}

}  // namespace
}  // namespace korvane::app
