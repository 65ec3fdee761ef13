// Benchmark of the application state: CPU time of one poll of 5,000 vehicles applied to the table.
#include <time.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/app.hpp"
#include "figures.hpp"

namespace {

using namespace korvane;

// prefix followed by n (appended: g++ 12 warns falsely about operator+ on a literal and a string).
std::string tagged(const char* prefix, const std::string& n) {
    std::string out(prefix);
    out.append(n);
    return out;
}

// With 100 shapes, 5,000 vehicles make 50 per shape, so v / kShapes in poll() runs from 0 to 49.
constexpr int kVehicles = 5000;
constexpr int kShapes = 100;

// Reads the process CPU clock, which adds up the time of all threads and leaves out time spent
// waiting. Only the difference between two readings is of use.
double cpu_secs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A network of kShapes straight lines across a city, one trip per shape, and an App holding them.
std::unique_ptr<app::App> make_app() {
    app::Startup s;
    catalog::Network n;
    n.id = "bench";
    n.title = "Réseau Bench";
    n.vehicle_feeds = {"http://127.0.0.1:9/feed.pb"};
    s.cached = std::vector<catalog::Network>{n};
    s.cache_fresh = true;
    auto a = std::make_unique<app::App>(std::move(s));
    gtfs::StaticData data;
    std::unordered_map<std::string, std::vector<geo::LatLon>> shapes;
    for (int i = 0; i < kShapes; ++i) {
        // Route, trip and shape share one number, as in R7, T7 and S7, and poll() relies on this
        // to name a trip and place its vehicle on the matching line.
        std::string id = std::to_string(i);
        data.routes[tagged("R", id)] = gtfs::Route{tagged("R", id),       id,           tagged("Ligne ", id),
                                                   gtfs::Rgb{10, 20, 30}, std::nullopt, gtfs::RouteKind::Bus};
        data.add_trip(tagged("T", id), tagged("R", id), "Terminus", tagged("S", id));
        std::vector<geo::LatLon> pts;
        // 201 points run east from longitude -0.65 to -0.53 at a constant latitude, and each shape
        // lies 0.0005 degrees north of the one before.
        for (int k = 0; k <= 200; ++k) {
            pts.push_back({44.80 + 0.0005 * i, -0.65 + 0.0006 * k});
        }
        shapes[tagged("S", id)] = std::move(pts);
    }
    a->handle(app::msg::Static{a->generation, std::make_shared<const gtfs::StaticData>(std::move(data))},
              app::MonoClock::now(), 1.0);
    a->handle(
        app::msg::Paths{a->generation, std::make_shared<const motion::Paths>(motion::build_paths(shapes))},
        app::MonoClock::now(), 1.0);
    return a;
}

// Builds the reports of one round. Keys stay the same between rounds, while positions advance
// three shape points and timestamps 10 s. In round 2, vehicle 250 is on shape 50 at point 2 + 6 =
// 8, so at 44.825, -0.6452 with timestamp 1700000020. The modulo sends a vehicle past point 199
// back to the western end, first in round 51.
std::vector<gtfsrt::VehicleReport> poll(int round) {
    std::vector<gtfsrt::VehicleReport> out;
    out.reserve(kVehicles);
    for (int v = 0; v < kVehicles; ++v) {
        gtfsrt::VehicleReport r;
        int shape = v % kShapes;
        r.key = tagged("0:v:", std::to_string(v));
        r.trip_id = tagged("T", std::to_string(shape));
        r.route_id = tagged("R", std::to_string(shape));
        r.lat = 44.80 + 0.0005 * shape;
        r.lon = -0.65 + 0.0006 * ((v / kShapes + round * 3) % 200);
        r.timestamp = 1700000000u + static_cast<std::uint64_t>(round) * 10u;
        r.speed = 8.0f;
        out.push_back(std::move(r));
    }
    return out;
}

void BM_ApplyVehicles(benchmark::State& state) {
    auto a = make_app();
    int round = 0;
    // Round 0 is applied untimed, so the timed rounds meet vehicles whose keys have been reported
    // before.
    a->apply_vehicles(poll(round++), 1700000000.0);
    for (auto _ : state) {
        // Building 5,000 reports with their strings is kept off the clock.
        state.PauseTiming();
        auto batch = poll(round);
        state.ResumeTiming();
        // The time passed in equals the timestamp poll() gives the same round; the two formulas
        // must change together.
        a->apply_vehicles(std::move(batch), 1700000000.0 + 10.0 * round);
        ++round;
    }
    state.SetItemsProcessed(state.iterations() * kVehicles);
}
BENCHMARK(BM_ApplyVehicles)->Unit(benchmark::kMillisecond);

void figures() {
    auto a = make_app();
    a->apply_vehicles(poll(0), 1700000000.0);
    constexpr int kRounds = 20;
    std::vector<std::vector<gtfsrt::VehicleReport>> batches;
    // All batches are built before the clock is read, so that the CPU time covers the apply calls
    // alone. Batch r - 1 holds round r.
    for (int r = 1; r <= kRounds; ++r) {
        batches.push_back(poll(r));
    }
    double start = cpu_secs();
    for (int r = 1; r <= kRounds; ++r) {
        a->apply_vehicles(std::move(batches[static_cast<std::size_t>(r - 1)]), 1700000000.0 + 10.0 * r);
    }
    double per_poll = (cpu_secs() - start) / kRounds;
    // Counts the vehicles that ended up with a shape, to be read beside the time.
    std::size_t attached = 0;
    for (const auto& [key, v] : a->vehicles) {
        attached += v.shape_id ? 1 : 0;
    }
    korvane::bench::figure("app_apply_vehicles_5000_cpu_ms", per_poll * 1000.0, "ms");
    korvane::bench::figure("app_apply_vehicles_attached", static_cast<double>(attached), "vehicles");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    figures();
    return 0;
}
