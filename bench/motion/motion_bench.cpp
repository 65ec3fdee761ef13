// Cost of the motion model for a large network: one frame of positions and one batch of reports for
// 5,000 vehicles on the real shapes of the T2C feed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "figures.hpp"
#include "motion/path.hpp"
#include "motion/vehicle.hpp"
#include "support/shapes_csv.hpp"

namespace {

using korvane::geo::LatLon;
using korvane::geo::World;
using namespace korvane::motion;

// Builds one scene of 5,000 vehicles on long shapes, then times three jobs on it: placing every
// vehicle at an instant, applying a batch of reports further along the paths, and applying one
// further back. scene() does the set-up on its first call and the benchmarks share the result. The
// two batch benchmarks work on copies of its vehicles, so the scene stays as built whichever
// benchmark runs first. Results pass through motion_figures, which turns each run's time into
// named figures.
constexpr int kVehicles = 5000;
constexpr double kStart = 1'700'000'000.0;

// Inverse Web Mercator, from world coordinates of 0 to 1 with y growing southwards to degrees. The
// centre (0.5, 0.5) gives latitude atan(sinh(0)) = 0 and longitude 0.5 * 360 - 180 = 0; y = 0
// gives about 85.05 degrees north.
LatLon unproject(World w) {
    return {std::atan(std::sinh(korvane::geo::kPi * (1.0 - 2.0 * w.y))) * 180.0 / korvane::geo::kPi,
            w.x * 360.0 - 180.0};
}

// Index i means the same vehicle in shape_ids, alongs and vehicles, so the three must be filled in
// step and keep the same length.
struct Scene {
    Paths paths;
    std::vector<std::string> shape_ids;  // one per vehicle
    std::vector<double> alongs;          // true distance along, per vehicle
    std::vector<Vehicle> vehicles;
    double now = kStart;
};

// Places vehicle i at along on its own shape, adds noise in world units and converts back to
// degrees. The key and trip id depend on i alone, so successive reports for one vehicle carry the
// same identity.
korvane::gtfsrt::VehicleReport report_for(const Scene& s, int i, double along, double ts,
                                          std::mt19937_64& rng) {
    const Path& p = s.paths.at(s.shape_ids[static_cast<std::size_t>(i)]);
    std::uniform_real_distribution<double> noise(-8e-8, 8e-8);  // world units: a few metres
    World w = p.at(along).point;
    w.x += noise(rng);
    w.y += noise(rng);
    korvane::gtfsrt::VehicleReport r;
    r.key = "0:v:" + std::to_string(i);
    r.trip_id = "trip-" + std::to_string(i);
    const LatLon ll = unproject(w);
    r.lat = ll.lat;
    r.lon = ll.lon;
    // The cast drops fractions of a second; callers pass whole seconds, so nothing is lost.
    r.timestamp = static_cast<std::uint64_t>(ts);
    r.speed = 8.0f;
    return r;
}

Scene& scene() {
    static Scene s = [] {
        Scene out;
        auto t0 = std::chrono::steady_clock::now();
        out.paths = build_paths(
            korvane::test::read_shapes_csv(std::string(KVN_TEST_DATA_DIR) + "/motion/t2c_shapes.txt"));
        auto t1 = std::chrono::steady_clock::now();
        // The interval covers reading the CSV as well as building the paths from it.
        korvane::bench::figure("motion_build_paths_ms",
                               std::chrono::duration<double, std::milli>(t1 - t0).count(), "ms");
        std::vector<std::string> ids;
        for (const auto& [id, p] : out.paths) {
            // Starts are drawn from 0 to len - 1500, so the 2,000 m minimum leaves a range of at
            // least 500 m. A 2,100 m shape gives starts up to 600 m; the later moves of 120 m and
            // 100 m reach 820 m at most, well short of the end.
            if (p.length_m() > 2000.0) {
                ids.push_back(id);
            }
        }
        // Together with the fixed seed, sorting makes the choice of shapes independent of the
        // order in which Paths iterates.
        std::sort(ids.begin(), ids.end());
        std::mt19937_64 rng(42);
        for (int i = 0; i < kVehicles; ++i) {
            // Shapes are dealt out in turn, so with 40 of them vehicles 0, 40 and 80 share one. At
            // least one shape must have passed the length test, as the remainder needs a non-zero
            // size.
            const std::string& id = ids[static_cast<std::size_t>(i) % ids.size()];
            out.shape_ids.push_back(id);
            const double len = out.paths.at(id).length_m();
            out.alongs.push_back(std::uniform_real_distribution<double>(0.0, len - 1500.0)(rng));
        }
        // Everyone reported 10 s ago; half of them get a second report now, so that they blend.
        for (int i = 0; i < kVehicles; ++i) {
            const auto& id = out.shape_ids[static_cast<std::size_t>(i)];
            const ShapeRef shape{id, &out.paths.at(id)};
            out.vehicles.emplace_back(
                report_for(out, i, out.alongs[static_cast<std::size_t>(i)], kStart - 10.0, rng), shape,
                kStart - 10.0);
        }
        for (int i = 0; i < kVehicles; i += 2) {
            auto& a = out.alongs[static_cast<std::size_t>(i)];
            // a is a reference, so the stored distance moves too and the later batches start from
            // the new place. 120 m in the 10 s between the reports is 12 m/s.
            a += 120.0;
            const auto& id = out.shape_ids[static_cast<std::size_t>(i)];
            const ShapeRef shape{id, &out.paths.at(id)};
            out.vehicles[static_cast<std::size_t>(i)].update(report_for(out, i, a, kStart, rng), shape,
                                                             out.paths, kStart);
        }
        out.now = kStart + 0.5;
        return out;
    }();
    return s;
}

void BM_Frame(benchmark::State& state) {
    Scene& s = scene();
    int blending = 0;
    int attached = 0;
    for (const Vehicle& v : s.vehicles) {
        // Counted once before the timed loop, at the scene's own instant, to show in the output
        // what mix of vehicles the timing stands for.
        blending += v.blend_finished(s.now) ? 0 : 1;
        attached += v.attached() ? 1 : 0;
    }
    double t = s.now;
    for (auto _ : state) {
        double sum = 0.0;
        for (const Vehicle& v : s.vehicles) {
            const Pose p = v.position(s.paths, t);
            sum += p.point.x;
        }
        // Using the sum keeps the compiler from dropping the position calls, whose results nothing
        // else reads.
        benchmark::DoNotOptimize(sum);
        t += 1e-6;  // stay within the blends
    }
    state.counters["blending"] = blending;
    state.counters["attached"] = attached;
    state.SetItemsProcessed(state.iterations() * kVehicles);
}
BENCHMARK(BM_Frame)->Unit(benchmark::kMicrosecond);

void BM_Batch(benchmark::State& state) {
    Scene& s = scene();
    std::mt19937_64 rng(7);
    // Each batch moves every vehicle 100 m on, 12 s later.
    std::vector<korvane::gtfsrt::VehicleReport> batch;
    for (int i = 0; i < kVehicles; ++i) {
        // Odd vehicles last reported at kStart - 10, so for them this report comes 22 s after the
        // previous one.
        batch.push_back(report_for(s, i, s.alongs[static_cast<std::size_t>(i)] + 100.0, kStart + 12.0, rng));
    }
    const double now = kStart + 12.0;
    for (auto _ : state) {
        state.PauseTiming();
        // update changes the vehicle and the reports are moved from, so each iteration needs fresh
        // copies. They are made with the clock paused.
        std::vector<Vehicle> vehicles = s.vehicles;
        std::vector<korvane::gtfsrt::VehicleReport> reports = batch;
        state.ResumeTiming();
        int changed = 0;
        for (std::size_t i = 0; i < vehicles.size(); ++i) {
            // As the application does: the trip's path is looked up for every report.
            auto it = s.paths.find(s.shape_ids[i]);
            // Stays empty when the shape is not found, and update is then called without one.
            std::optional<ShapeRef> shape;
            if (it != s.paths.end()) {
                shape = ShapeRef{it->first, &it->second};
            }
            changed += vehicles[i].update(std::move(reports[i]), shape, s.paths, now) ? 1 : 0;
        }
        benchmark::DoNotOptimize(changed);
        state.PauseTiming();
        // Clearing while paused keeps the destruction of 5,000 vehicles and reports out of the
        // timing; only the emptied buffers are left to free afterwards.
        vehicles.clear();
        reports.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kVehicles);
}
BENCHMARK(BM_Batch)->Unit(benchmark::kMillisecond);

// A batch of reports 200 m behind, outside the projection window: every vehicle needs a whole-path search.
void BM_BatchWholePath(benchmark::State& state) {
    Scene& s = scene();
    std::mt19937_64 rng(9);
    std::vector<korvane::gtfsrt::VehicleReport> batch;
    for (int i = 0; i < kVehicles; ++i) {
        // A vehicle at 150 m would land at -50 m, so it is held at the start of its path instead.
        batch.push_back(report_for(s, i, std::max(0.0, s.alongs[static_cast<std::size_t>(i)] - 200.0),
                                   kStart + 12.0, rng));
    }
    const double now = kStart + 12.0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Vehicle> vehicles = s.vehicles;
        std::vector<korvane::gtfsrt::VehicleReport> reports = batch;
        state.ResumeTiming();
        for (std::size_t i = 0; i < vehicles.size(); ++i) {
            const auto& id = s.shape_ids[i];
            vehicles[i].update(std::move(reports[i]), ShapeRef{id, &s.paths.at(id)}, s.paths, now);
        }
        // Makes the compiler treat the updated vehicles as read, since the results of update are
        // not used here.
        benchmark::ClobberMemory();
        state.PauseTiming();
        vehicles.clear();
        reports.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kVehicles);
}
BENCHMARK(BM_BatchWholePath)->Unit(benchmark::kMillisecond);

// The adjusted time is per iteration in the run's own unit, so dividing by the unit's multiplier
// gives seconds. A frame of 450 us becomes 0.00045 s, reported as 450 us and, over 5,000 vehicles,
// 90 ns per position. Names are compared whole, so a run whose name carries a suffix yields no
// figure.
void motion_figures(const benchmark::BenchmarkReporter::Run& r) {
    const double secs = r.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
    if (r.benchmark_name() == "BM_Frame") {
        korvane::bench::figure("motion_frame_5000_us", secs * 1e6, "us");
        korvane::bench::figure("motion_position_ns", secs * 1e9 / kVehicles, "ns");
    } else if (r.benchmark_name() == "BM_Batch") {
        korvane::bench::figure("motion_batch_5000_ms", secs * 1e3, "ms");
    } else if (r.benchmark_name() == "BM_BatchWholePath") {
        korvane::bench::figure("motion_batch_5000_whole_path_ms", secs * 1e3, "ms");
    }
}

}  // namespace

int main(int argc, char** argv) {
    korvane::bench::FigureReporter reporter(motion_figures);
    korvane::bench::run_benchmarks(argc, argv, reporter);
    return 0;
}
