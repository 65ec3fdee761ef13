// Time to compute one live feed of each bundled network at a busy hour, with its vehicle count.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "figures.hpp"
#include "gtfsrt/decode.hpp"
#include "sim/archive_tables.hpp"
#include "sim/server.hpp"

namespace {

using korvane::schedule::LocalTime;
using korvane::sim::SimNetwork;

// Loads each bundled network into a simulation server set to a busy hour and times the computing
// of one feed. loaded() builds a network and its server on first request and keeps them, so the
// registered benchmarks and the loop in main share them and loading stays outside both timings.
// The benchmarks print through the library, while the named figures come from main's own 200 calls
// per network.
struct Demo {
    const char* file;
    const char* figure;
    LocalTime busy;  // a weekday at 08:30 in the network's own zone
};

constexpr Demo kDemos[] = {
    {"hart-tampa.zip", "hart", {20210112, 8 * 3600 + 30 * 60}},
    {"t2c-clermont-ferrand.zip", "t2c", {20240312, 8 * 3600 + 30 * 60}},
};

struct Loaded {
    SimNetwork network;
    std::unique_ptr<korvane::sim::Server> server;
};

Loaded& loaded(const Demo& d) {
    // A std::map keeps its entries in place as others are added, so the references handed out stay
    // valid for the whole run.
    static std::map<std::string, Loaded> all;
    auto it = all.find(d.file);
    if (it == all.end()) {
        auto n = korvane::sim::load_network(std::filesystem::path(KVN_DATA_DIR) / "demo" / d.file);
        if (!n) {
            std::fprintf(stderr, "%s\n", n.error().c_str());
            std::exit(1);
        }
        korvane::sim::ServerOptions o;
        o.networks = {*n};
        o.start = d.busy;
        // The clock handed over stands still at the same 1.7e9 that the feed_body calls pass,
        // instead of following real time.
        o.clock = [] { return 1.7e9; };
        Loaded l{*n, std::make_unique<korvane::sim::Server>(std::move(o))};
        it = all.emplace(d.file, std::move(l)).first;
    }
    return it->second;
}

void feed(benchmark::State& state, const Demo* d) {
    Loaded& l = loaded(*d);
    std::uint64_t poll = 0;
    for (auto _ : state) {
        auto body = l.server->feed_body(l.network.id, 1.7e9, poll++);
        benchmark::DoNotOptimize(body);
    }
}

BENCHMARK_CAPTURE(feed, hart, &kDemos[0])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(feed, t2c, &kDemos[1])->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const Demo& d : kDemos) {
        Loaded& l = loaded(d);
        constexpr int kRuns = 200;
        std::size_t vehicles = 0;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kRuns; ++i) {
            auto body = l.server->feed_body(l.network.id, 1.7e9, static_cast<std::uint64_t>(i));
            // Only the first body is decoded, to count its entities; the count stays 0 if there is
            // no body or it does not decode. This one decode falls inside the timed span, so its
            // cost is spread over the runs: 2 ms would add 0.01 ms to the mean.
            if (i == 0 && body) {
                auto decoded = korvane::gtfsrt::decode(*body);
                vehicles = decoded ? decoded->entity.size() : 0;
            }
        }
        double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / kRuns;
        korvane::bench::figure(std::string("sim_feed_ms_") + d.figure, ms, "ms");
        korvane::bench::figure(std::string("sim_feed_vehicles_") + d.figure, static_cast<double>(vehicles),
                               "vehicles");
        korvane::bench::figure(std::string("sim_trips_") + d.figure,
                               static_cast<double>(l.network.timetable->trip_count()), "trips");
    }
    return 0;
}
