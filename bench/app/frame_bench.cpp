// Cost of one whole frame as the user has it (side panel with the lines list, map, overlays), headless on
// one core: 5,000 and 20,000 vehicles on the real shapes of the T2C feed, in the lines and colours of the
// bundled T2C timetable, every vehicle on screen as dots and at zoom 14 with at least 2,000 badges on
// screen. Also counts the heap allocations of a frame, which must not grow with the vehicles.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <imgui.h>

#include "app/app.hpp"
#include "app/fonts.hpp"
#include "app/map_view.hpp"
#include "figures.hpp"
#include "geo/world.hpp"
#include "gtfs/static_data.hpp"
#include "motion/path.hpp"
#include "motion/vehicle.hpp"
#include "t2c_network.hpp"

namespace {

std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

// Every allocation of the process is counted; the frames are measured between two readings.
void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n != 0 ? n : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
// The replaced operator new takes its memory from malloc, so free is the matching release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

namespace app = korvane::app;
namespace gtfs = korvane::gtfs;
namespace geo = korvane::geo;
namespace motion = korvane::motion;

constexpr float kWidth = 1280.0f;
constexpr float kHeight = 800.0f;
constexpr app::ScreenRect kMapArea{app::kSidePanelWidthPt, 0.0f, kWidth, kHeight};
constexpr double kBadgeZoom = 14.0;
constexpr int kPlacedInView = 2500;
// Place de Jaude, the heart of the network.
const geo::World kJaude = geo::project_lat_lon(45.7772, 3.0870);

using korvane::bench::unproject;

app::Startup startup() {
    korvane::catalog::Network n;
    n.id = "t2c";
    n.title = "Réseau T2C";
    n.city = "Clermont-Ferrand";
    n.vehicle_feeds = {"http://127.0.0.1:9/t2c.pb"};
    app::Startup s;
    s.cached = std::vector<korvane::catalog::Network>{n};
    s.cache_fresh = true;
    s.jobs.catalog = [](korvane::Sender<app::Msg>, app::Repaint) {};
    s.jobs.static_load = [](korvane::Sender<app::Msg>, std::string, std::string, std::uint64_t,
                            app::Repaint) {};
    s.jobs.poll = [](korvane::Sender<app::Msg>, std::string, std::vector<std::string>, app::PollBasis,
                     std::uint64_t, app::Repaint) {};
    return s;
}

// vehicles moving along the shapes, reported 5 s ago, spread evenly over the network; with badges, the
// first 2,500 are placed where the zoom-14 view around Jaude shows them (on the shapes still), so that at
// least 2,000 badges are on screen, as at rush hour in a large city's centre.
std::unique_ptr<app::App> scene(int vehicles, bool badges) {
    const korvane::bench::T2cNetwork& net = korvane::bench::t2c_network();
    auto a = std::make_unique<app::App>(startup());
    a->show_picker = false;
    a->static_data = net.data;
    a->paths = net.paths;
    a->paths_ready = true;
    a->live_status = app::Status::ready();
    a->last_update = app::MonoClock::now();
    double now = app::wall_now();
    double scale = app::map_scale(kBadgeZoom);
    double half_w = kMapArea.width() * 0.5 / scale;
    double half_h = kMapArea.height() * 0.5 / scale;
    std::mt19937_64 rng(42);
    for (int i = 0; i < vehicles; ++i) {
        const std::string& id = net.shape_ids[static_cast<std::size_t>(i) % net.shape_ids.size()];
        const motion::Path& path = net.paths->at(id);
        std::uniform_real_distribution<double> along(0.0, path.length_m());
        double d = along(rng);
        for (int tries = 0; badges && i < kPlacedInView && tries < 200; ++tries) {
            geo::World w = path.at(d).point;
            if (std::abs(w.x - kJaude.x) < half_w && std::abs(w.y - kJaude.y) < half_h) {
                break;
            }
            d = along(rng);
        }
        geo::LatLon ll = unproject(path.at(d).point);
        korvane::gtfsrt::VehicleReport r;
        r.key = "0:v:" + std::to_string(i);
        r.trip_id = "trip-" + id;
        r.route_id = net.data->route_id(net.data->trips.at(r.trip_id));
        r.vehicle_id = std::to_string(i);
        r.lat = ll.lat;
        r.lon = ll.lon;
        r.speed = 8.0f;
        r.timestamp = static_cast<std::uint64_t>(now) - 5;
        std::string key = r.key;
        a->vehicles.emplace(std::move(key),
                            motion::Vehicle(std::move(r), motion::ShapeRef{id, &path}, now - 5.0));
    }
    a->fitted = true;
    if (badges) {
        a->center = kJaude;
        a->zoom = kBadgeZoom;
    } else {
        a->fit_to_vehicles(kMapArea);
        a->zoom = std::min(a->zoom, 12.0);
    }
    // The selected vehicle's card and route are part of what the user sees.
    a->selected_vehicle = "0:v:0";
    return a;
}

void init_imgui() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = {kWidth, kHeight};
    io.IniFilename = nullptr;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    auto files = app::find_fonts();
    if (!files || !app::build_fonts(*io.Fonts, *files, 1.0f)) {
        io.Fonts->AddFontDefault();
    }
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.MousePos = {-FLT_MAX, -FLT_MAX};
}

std::size_t frame(app::App& a, const app::ShellHandle& handle) {
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    a.ui(handle);
    ImGui::Render();
    return static_cast<std::size_t>(ImGui::GetDrawData()->TotalVtxCount);
}

struct Case {
    const char* name;
    int vehicles;
    bool badges;
};
constexpr Case kCases[] = {
    {"BM_WholeFrame/5000/dots", 5000, false},
    {"BM_WholeFrame/5000/zoom14", 5000, true},
    {"BM_WholeFrame/20000/dots", 20000, false},
    {"BM_WholeFrame/20000/zoom14", 20000, true},
};

void run(benchmark::State& state, const Case& c) {
    // Built once per case: the library runs a benchmark more than once to settle its iterations.
    static std::unordered_map<const Case*, std::unique_ptr<app::App>> scenes;
    std::unique_ptr<app::App>& a = scenes[&c];
    bool first = !a;
    if (first) {
        a = scene(c.vehicles, c.badges);
    }
    app::ShellHandle handle;
    for (int i = 0; i < 3; ++i) {
        frame(*a, handle);
    }
    auto pass = app::detail::vehicle_pass(*a, app::wall_now(), app::View{a->center, a->zoom}, kMapArea);
    std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
    frame(*a, handle);
    std::uint64_t allocations = g_allocations.load(std::memory_order_relaxed) - before;
    std::size_t vertices = 0;
    for (auto _ : state) {
        vertices = frame(*a, handle);
        benchmark::DoNotOptimize(vertices);
        handle.take();
    }
    state.counters["on_screen"] = static_cast<double>(pass.labels.size());
    state.counters["allocs"] = static_cast<double>(allocations);
    state.counters["vertices"] = static_cast<double>(vertices);
    if (first) {
        std::string tag = std::to_string(c.vehicles) + (c.badges ? "_zoom14" : "_dots");
        korvane::bench::figure("frame_" + tag + "_on_screen", static_cast<double>(pass.labels.size()),
                               "markers");
        korvane::bench::figure("frame_" + tag + "_allocs_per_vehicle",
                               static_cast<double>(allocations) / static_cast<double>(c.vehicles), "allocs");
    }
}

}  // namespace

int main(int argc, char** argv) {
    // One core, as the goals are set for.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
    sched_setaffinity(0, sizeof one, &one);
    init_imgui();
    std::vector<korvane::bench::TimeFigure> figures;
    for (const Case& c : kCases) {
        benchmark::RegisterBenchmark(c.name, [&c](benchmark::State& s) {
            run(s, c);
        })->Unit(benchmark::kMillisecond);
        std::string tag = std::to_string(c.vehicles) + (c.badges ? "_zoom14" : "_dots");
        figures.push_back({c.name, "frame_" + tag + "_ms", "ms"});
    }
    korvane::bench::FigureReporter reporter(std::move(figures));
    korvane::bench::run_benchmarks(argc, argv, reporter);
    ImGui::DestroyContext();
    return 0;
}
