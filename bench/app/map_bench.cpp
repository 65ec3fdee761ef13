// Cost of building one map frame (vehicle pass, label tuples, draw lists) with 5,000 vehicles, headless:
// ImGui builds its draw lists without a GPU once its font atlas is built in memory.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include <imgui.h>

#include "app/app.hpp"
#include "app/fonts.hpp"
#include "app/map_view.hpp"
#include "figures.hpp"
#include "geo/world.hpp"
#include "gtfs/static_data.hpp"
#include "motion/vehicle.hpp"

namespace {

using korvane::app::App;
namespace gtfs = korvane::gtfs;

constexpr int kVehicles = 5000;
constexpr float kWidth = 1280.0f;
constexpr float kHeight = 800.0f;
constexpr float kMapLeft = 340.0f;
constexpr korvane::geo::World kCentre{0.5066, 0.3533};

// A timetable of 60 lines: trams with one-letter labels, buses with numbers and a few long labels.
std::shared_ptr<const gtfs::StaticData> network_data() {
    gtfs::StaticData d;
    for (int i = 0; i < 60; ++i) {
        gtfs::Route r;
        r.id = std::string("R").append(std::to_string(i));
        r.kind = i < 4 ? gtfs::RouteKind::Tram : gtfs::RouteKind::Bus;
        if (i < 4) {
            r.short_name.push_back(static_cast<char>('A' + i));
        } else {
            // Every ninth line has a letter in front of its number, as night lines often do.
            r.short_name = std::to_string(i);
            if (i % 9 == 0) {
                r.short_name.insert(r.short_name.begin(), 'N');
            }
        }
        r.long_name = std::string("Ligne ").append(r.short_name);
        r.color =
            gtfs::Rgb{static_cast<std::uint8_t>(20 + 3 * i), static_cast<std::uint8_t>(200 - 2 * i), 120};
        d.routes.emplace(r.id, r);
    }
    return std::make_shared<const gtfs::StaticData>(std::move(d));
}

// An application with 5,000 vehicles spread over the map area at the given zoom, all moving.
std::unique_ptr<App> populated_app(double zoom, double now) {
    auto app = std::make_unique<App>(korvane::app::Startup{});
    app->static_data = network_data();
    app->center = kCentre;
    app->zoom = zoom;
    app->fitted = true;
    app->network = "bench";
    double scale = 256.0 * std::exp2(zoom);
    double half_w = (kWidth - kMapLeft) / 2.0 / scale;
    double half_h = kHeight / 2.0 / scale;
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> ux(-half_w, half_w), uy(-half_h, half_h);
    for (int i = 0; i < kVehicles; ++i) {
        korvane::gtfsrt::VehicleReport r;
        r.key = std::string("0:v:").append(std::to_string(i));
        double x = kCentre.x + ux(rng), y = kCentre.y + uy(rng);
        double lon = x * 360.0 - 180.0;
        double lat = std::atan(std::sinh(korvane::geo::kPi * (1.0 - 2.0 * y))) / korvane::geo::kDegToRad;
        r.lat = lat;
        r.lon = lon;
        r.bearing = static_cast<float>(i % 360);
        r.speed = 8.0f;
        r.timestamp = static_cast<std::uint64_t>(now) - 5;
        r.route_id = std::string("R").append(std::to_string(i % 60));
        r.vehicle_id = std::to_string(i);
        app->vehicles.emplace(r.key, korvane::motion::Vehicle(r, std::nullopt, now - 5.0));
    }
    return app;
}

void init_imgui() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = {kWidth, kHeight};
    io.IniFilename = nullptr;
    // As the OpenGL 3 renderer does: draw lists may pass 65,536 vertices with 16-bit indices.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    auto files = korvane::app::find_fonts();
    if (!files || !korvane::app::build_fonts(*io.Fonts, *files, 1.0f)) {
        io.Fonts->AddFontDefault();
    }
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.MousePos = {-FLT_MAX, -FLT_MAX};
}

// One frame: the map window alone, as the frame update lays it out, then the draw data.
std::size_t frame(App& app) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({kMapLeft, 0.0f});
    ImGui::SetNextWindowSize({kWidth - kMapLeft, kHeight});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
    ImGui::Begin("map", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove);
    app.map();
    ImGui::End();
    ImGui::PopStyleVar();
    ImGui::Render();
    return static_cast<std::size_t>(ImGui::GetDrawData()->TotalVtxCount);
}

void run(benchmark::State& state, double zoom) {
    double now = korvane::app::wall_now();
    std::unique_ptr<App> app = populated_app(zoom, now);
    std::size_t vertices = 0;
    for (auto _ : state) {
        vertices = frame(*app);
        benchmark::DoNotOptimize(vertices);
    }
    state.counters["vertices"] = static_cast<double>(vertices);
    state.counters["vehicles"] = kVehicles;
}

// The vehicle pass and the ordering of the label tuples alone, without drawing.
void BM_VehiclePassBadges(benchmark::State& state) {
    double now = korvane::app::wall_now();
    std::unique_ptr<App> app = populated_app(14.0, now);
    korvane::app::ScreenRect area{kMapLeft, 0.0f, kWidth, kHeight};
    for (auto _ : state) {
        auto pass =
            korvane::app::detail::vehicle_pass(*app, now, korvane::app::View{app->center, app->zoom}, area);
        korvane::app::detail::sort_labels(pass.labels);
        benchmark::DoNotOptimize(pass.labels.data());
    }
}
BENCHMARK(BM_VehiclePassBadges)->Unit(benchmark::kMillisecond);

void BM_MapFrameDots(benchmark::State& state) {
    run(state, 11.0);
}
void BM_MapFrameBadges(benchmark::State& state) {
    run(state, 14.0);
}
BENCHMARK(BM_MapFrameDots)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapFrameBadges)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    init_imgui();
    // Times are already in the runs' unit, milliseconds.
    korvane::bench::FigureReporter reporter({
        {"BM_MapFrameDots", "map_frame_5000_dots_ms", "ms"},
        {"BM_VehiclePassBadges", "map_vehicle_pass_5000_ms", "ms"},
        {"BM_MapFrameBadges", "map_frame_5000_badges_ms", "ms"},
    });
    korvane::bench::run_benchmarks(argc, argv, reporter);
    ImGui::DestroyContext();
    return 0;
}
