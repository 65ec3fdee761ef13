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
        lat += 1e-9;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProjectLatLon);

class FigureReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.benchmark_name() == "BM_ProjectLatLon") {
                korvane::bench::figure("geo_project_ns", r.GetAdjustedCPUTime(), "ns");
            }
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
