// Whole frames of App::ui in the headless context with pointer and keyboard input given between them, and
// an App on a stub network whose vehicles are placed at chosen points of the map.
#pragma once

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/app.hpp"
#include "app/camera.hpp"
#include "app/headless_gui.hpp"
#include "geo/world.hpp"

namespace korvane::app::test {

// The map area of a 1280 x 800 window.
inline constexpr ScreenRect kMapArea{340.0f, 0.0f, 1280.0f, 800.0f};

class FrameDriver : public HeadlessGui {
public:
    void frames(App& app, int n = 1) {
        for (int i = 0; i < n; ++i) {
            ImGui::NewFrame();
            app.ui(handle_);
            ImGui::Render();
            ImGui::GetIO().MouseWheel = 0.0f;
        }
    }

    void move(ImVec2 p) { ImGui::GetIO().MousePos = p; }
    void button(bool down) { ImGui::GetIO().MouseDown[0] = down; }
    void wheel(float notches) { ImGui::GetIO().MouseWheel = notches; }

    // Presses at p, then releases, a frame each, then idles long enough that the next click is not a
    // double-click.
    void click(App& app, ImVec2 p) {
        move(p);
        frames(app);
        button(true);
        frames(app);
        button(false);
        frames(app, 30);
    }

    // Presses at p, moves by (dx, dy) over four frames, releases.
    void drag(App& app, ImVec2 p, float dx, float dy) {
        move(p);
        frames(app);
        button(true);
        frames(app);
        for (int i = 1; i <= 4; ++i) {
            move({p.x + dx * static_cast<float>(i) / 4.0f, p.y + dy * static_cast<float>(i) / 4.0f});
            frames(app);
        }
        button(false);
        frames(app, 30);
    }

    // A key pressed for one frame (modifiers held meanwhile), then released for another.
    void key(App& app, int code, bool ctrl = false, bool shift = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = ctrl;
        io.KeyShift = shift;
        io.KeysDown[code] = true;
        frames(app);
        io.KeysDown[code] = false;
        io.KeyCtrl = false;
        io.KeyShift = false;
        frames(app);
    }

    // Characters typed as the window delivers them, then two frames.
    void type(App& app, const char* utf8) {
        ImGui::GetIO().AddInputCharactersUTF8(utf8);
        frames(app, 2);
    }

private:
    ShellHandle handle_;
};

// An App on one stub network ("t2c", selected, its jobs doing nothing), its city picker closed, with the
// camera at the given view and fitting done.
inline std::unique_ptr<App> stub_app(geo::World center = {0.5, 0.35}, double zoom = 13.0) {
    catalog::Network n;
    n.id = "t2c";
    n.city = "Clermont-Ferrand";
    n.title = "Réseau T2C";
    n.keywords = n.title;
    n.vehicle_feeds = {"http://127.0.0.1:1/t2c.pb"};
    Startup s;
    s.cached = std::vector<catalog::Network>{n};
    s.cache_fresh = true;
    s.jobs.catalog = [](Sender<Msg>, Repaint) {};
    s.jobs.static_load = [](Sender<Msg>, std::string, std::string, std::uint64_t, Repaint) {};
    s.jobs.poll = [](Sender<Msg>, std::string, std::vector<std::string>, PollBasis, std::uint64_t, Repaint) {
    };
    auto app = std::make_unique<App>(std::move(s));
    app->show_picker = false;
    app->fitted = true;
    app->center = center;
    app->zoom = zoom;
    return app;
}

// A report placed at a world point, on a line with the given route id and vehicle id.
inline gtfsrt::VehicleReport report_at(const std::string& key, geo::World p, const std::string& route = "12",
                                       const std::string& vehicle_id = "") {
    gtfsrt::VehicleReport r;
    r.key = key;
    r.lon = p.x * 360.0 - 180.0;
    r.lat = std::atan(std::sinh(geo::kPi * (1.0 - 2.0 * p.y))) / geo::kDegToRad;
    r.route_id = route;
    r.vehicle_id = vehicle_id;
    return r;
}

// A parked vehicle drawn at screen point p for the app's current camera.
inline void place_vehicle(App& app, const std::string& key, ImVec2 p, const std::string& route = "12",
                          const std::string& vehicle_id = "") {
    geo::World w = screen_to_world({p.x, p.y}, View{app.center, app.zoom}, kMapArea);
    app.vehicles.insert_or_assign(
        key, motion::Vehicle(report_at(key, w, route, vehicle_id), std::nullopt, wall_now()));
}

}  // namespace korvane::app::test
