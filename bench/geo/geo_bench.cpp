// Cost of projecting positions into world coordinates.
#include <benchmark/benchmark.h>

#include "figures.hpp"
#include "geo/world.hpp"

namespace {

void BM_ProjectLatLon(benchmark::State& state) {
    double lat = 45.7, lon = 3.1;
    for (auto _ : state) {
        auto w = korvane::geo::project_lat_lon(lat, lon);
        benchmark::DoNotOptimize(w);
        // A new latitude each pass keeps the projection from being computed once and reused; a
        // billion passes move it only one degree, from 45.7 to 46.7.
        lat += 1e-9;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProjectLatLon);

}  // namespace

int main(int argc, char** argv) {
    // "ns" holds because the benchmark sets no Unit, and nanoseconds are the library's default.
    korvane::bench::FigureReporter reporter({{"BM_ProjectLatLon", "geo_project_ns", "ns"}});
    korvane::bench::run_benchmarks(argc, argv, reporter);
    return 0;
}
