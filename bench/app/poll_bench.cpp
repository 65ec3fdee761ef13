// Cost of applying a poll of 5,000 and 20,000 vehicles moving along the real T2C shapes: on the
// user-interface thread as it was done whole there, and split between the poll's worker and the
// user-interface thread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "figures.hpp"
#include "gtfsrt/vehicle_report.hpp"
#include "t2c_network.hpp"

namespace {

namespace app = korvane::app;
namespace geo = korvane::geo;
namespace gtfsrt = korvane::gtfsrt;
namespace motion = korvane::motion;

constexpr double kStart = 1'700'000'000.0;
constexpr double kPollSecs = 10.0;

// Where each vehicle runs: its shape and where it started.
struct Fleet {
    std::vector<const std::string*> shape;
    std::vector<double> start_m;
    std::vector<double> speed_mps;
};

Fleet fleet(int vehicles) {
    const auto& net = korvane::bench::t2c_network();
    Fleet f;
    std::mt19937_64 rng(7);
    for (int i = 0; i < vehicles; ++i) {
        const std::string& id = net.shape_ids[static_cast<std::size_t>(i) % net.shape_ids.size()];
        f.shape.push_back(&id);
        f.start_m.push_back(std::uniform_real_distribution<double>(0.0, net.paths->at(id).length_m())(rng));
        f.speed_mps.push_back(std::uniform_real_distribution<double>(0.0, 12.0)(rng));
    }
    return f;
}

// Poll `round` of the fleet: every vehicle moved on along its shape (back to its start past the end), a
// few metres off it, as feeds place them.
std::vector<gtfsrt::VehicleReport> poll(const Fleet& f, int round) {
    const auto& net = korvane::bench::t2c_network();
    std::vector<gtfsrt::VehicleReport> out;
    out.reserve(f.shape.size());
    std::mt19937_64 rng(static_cast<std::uint64_t>(round));
    for (std::size_t i = 0; i < f.shape.size(); ++i) {
        const motion::Path& path = net.paths->at(*f.shape[i]);
        double along = std::fmod(f.start_m[i] + f.speed_mps[i] * kPollSecs * round, path.length_m());
        geo::World w = path.at(along).point;
        w.y += std::uniform_real_distribution<double>(-8.0, 8.0)(rng) / geo::metres_per_unit(w.y);
        const geo::LatLon ll = korvane::bench::unproject(w);
        gtfsrt::VehicleReport r;
        r.key = "0:v:" + std::to_string(i);
        r.trip_id = "trip-" + *f.shape[i];
        r.route_id = net.data->route_id(net.data->trips.at(r.trip_id));
        r.vehicle_id = std::to_string(i);
        r.lat = ll.lat;
        r.lon = ll.lon;
        r.speed = 8.0f;
        r.timestamp = static_cast<std::uint64_t>(kStart + kPollSecs * round);
        out.push_back(std::move(r));
    }
    return out;
}

std::unique_ptr<app::App> make_app() {
    const auto& net = korvane::bench::t2c_network();
    korvane::catalog::Network n;
    n.id = "t2c";
    n.title = "Réseau T2C";
    n.vehicle_feeds = {"http://127.0.0.1:9/t2c.pb"};
    app::Startup s;
    s.cached = std::vector<korvane::catalog::Network>{n};
    s.cache_fresh = true;
    auto a = std::make_unique<app::App>(std::move(s));
    a->handle(app::msg::Static{a->generation, net.data}, app::MonoClock::now(), kStart);
    a->handle(app::msg::Paths{a->generation, net.paths}, app::MonoClock::now(), kStart);
    return a;
}

double now_of(int round) {
    return kStart + kPollSecs * round + 2.0;
}

// The frames drawn between two polls place every vehicle, shortly before the next poll arrives.
void frames_before(app::App& a, int round) {
    double sum = 0.0;
    for (const auto& [key, v] : a.vehicles) {
        sum += v.position(*a.paths, now_of(round) - 0.02).point.x;
    }
    benchmark::DoNotOptimize(sum);
}

// The whole poll applied on the user-interface thread.
void BM_PollApplyDirect(benchmark::State& state) {
    const Fleet f = fleet(static_cast<int>(state.range(0)));
    auto a = make_app();
    int round = 0;
    a->apply_vehicles(poll(f, round), now_of(round));
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        auto reports = poll(f, round);
        frames_before(*a, round);
        state.ResumeTiming();
        a->apply_vehicles(std::move(reports), now_of(round));
    }
}
BENCHMARK(BM_PollApplyDirect)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The user-interface thread's part when the poll starts: the state of the tables and vehicles for the
// worker.
void BM_PollBasis(benchmark::State& state) {
    const Fleet f = fleet(static_cast<int>(state.range(0)));
    auto a = make_app();
    a->apply_vehicles(poll(f, 0), now_of(0));
    for (auto _ : state) {
        app::PollBasis basis = a->poll_basis();
        benchmark::DoNotOptimize(basis.vehicles.data());
    }
}
BENCHMARK(BM_PollBasis)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The worker's part once the feed is decoded: every report placed against the basis.
void BM_PollPrepare(benchmark::State& state) {
    const Fleet f = fleet(static_cast<int>(state.range(0)));
    auto a = make_app();
    a->apply_vehicles(poll(f, 0), now_of(0));
    const app::PollBasis basis = a->poll_basis();
    const auto reports = poll(f, 1);
    for (auto _ : state) {
        app::PreparedPoll prepared = app::prepare_poll(basis, reports);
        benchmark::DoNotOptimize(prepared.reports.data());
    }
}
BENCHMARK(BM_PollPrepare)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The user-interface thread's part when the poll arrives: the prepared poll's message handled (its texts
// collected for the fonts, its reports applied).
void BM_PollApplyPrepared(benchmark::State& state) {
    const Fleet f = fleet(static_cast<int>(state.range(0)));
    auto a = make_app();
    int round = 0;
    a->apply_vehicles(poll(f, round), now_of(round));
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        auto reports = poll(f, round);
        app::PreparedPoll prepared = app::prepare_poll(a->poll_basis(), reports);
        frames_before(*a, round);
        app::msg::Vehicles m{a->generation, std::move(reports), std::nullopt, std::move(prepared)};
        state.ResumeTiming();
        a->handle(std::move(m), app::MonoClock::now(), now_of(round));
    }
}
BENCHMARK(BM_PollApplyPrepared)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::vector<korvane::bench::TimeFigure> figures = {
        {"BM_PollApplyDirect/5000", "poll_5000_apply_direct_ms", "ms"},
        {"BM_PollApplyDirect/20000", "poll_20000_apply_direct_ms", "ms"},
        {"BM_PollBasis/5000", "poll_5000_ui_basis_ms", "ms"},
        {"BM_PollBasis/20000", "poll_20000_ui_basis_ms", "ms"},
        {"BM_PollPrepare/5000", "poll_5000_worker_prepare_ms", "ms"},
        {"BM_PollPrepare/20000", "poll_20000_worker_prepare_ms", "ms"},
        {"BM_PollApplyPrepared/5000", "poll_5000_ui_apply_ms", "ms"},
        {"BM_PollApplyPrepared/20000", "poll_20000_ui_apply_ms", "ms"},
    };
    korvane::bench::FigureReporter reporter(std::move(figures));
    korvane::bench::run_benchmarks(argc, argv, reporter);
    return 0;
}
