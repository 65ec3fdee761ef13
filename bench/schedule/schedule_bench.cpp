// Cost of placing every running vehicle of a timetable at one instant, and of reading a timetable.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "figures.hpp"
#include "schedule/reports.hpp"
#include "schedule/tables.hpp"

namespace {

using korvane::bench::figure;
using namespace korvane::schedule;
using Clock = std::chrono::steady_clock;

// A city of lines lines, each with trips every headway_secs from 05:00 to 23:00 in both directions, each trip
// 40 stops and 60 minutes long on its own shape of 400 points: about 2,000 trips run at 08:30 with the
// defaults, as on a large French network.
std::string name(char kind, int a, char sep = 0, int b = 0) {
    std::string out(1, kind);
    out += std::to_string(a);
    if (sep != 0) {
        out.push_back(sep);
        out += std::to_string(b);
    }
    return out;
}

Tables synthetic(int lines = 92, int headway_secs = 300) {
    Tables t;
    t.timezone = "Europe/Paris";
    t.calendar = {{"ALL", {true, true, true, true, true, true, true}, 20240101, 20241231}};
    for (int l = 0; l < lines; ++l) {
        const double lon0 = 2.0 + 0.01 * l;
        std::string shape = name('S', l);
        for (int p = 0; p < 400; ++p) {
            t.shape_points.push_back({shape, 45.0 + 0.0001 * p, lon0 + 0.00002 * (p % 7), p, std::nullopt});
        }
        for (int s = 0; s < 40; ++s) {
            t.stops.push_back({name('L', l, 'S', s), 45.0 + 0.001 * s, lon0});
        }
        int n = 0;
        for (int start = 5 * 3600; start < 23 * 3600; start += headway_secs) {
            for (int dir = 0; dir < 2; ++dir) {
                std::string trip = name('T', l, '-', n++);
                t.trips.push_back({trip, name('R', l), "ALL", dir == 0 ? shape : "", 0});
                for (int s = 0; s < 40; ++s) {
                    int stop = dir == 0 ? s : 39 - s;
                    int at = start + s * 90;
                    t.stop_times.push_back({trip, name('L', l, 'S', stop), s + 1, at, at + 20, std::nullopt});
                }
            }
        }
    }
    return t;
}

void BM_PlaceRunning(benchmark::State& state) {
    static const Timetable tt = Timetable::build(synthetic());
    std::size_t running = 0;
    for (auto _ : state) {
        auto reports = reports_at(tt, {20240312, 8 * 3600 + 1800}, 1710228600);
        running = reports.size();
        benchmark::DoNotOptimize(reports.data());
    }
    state.counters["running"] = static_cast<double>(running);
}
BENCHMARK(BM_PlaceRunning)->Unit(benchmark::kMillisecond);

void BM_PlaceRunningT2C(benchmark::State& state) {
    static const Timetable tt = [] {
        auto tables = read_tables(std::filesystem::path(KVN_DATA_DIR) / "demo" / "t2c-clermont-ferrand.zip");
        return Timetable::build(tables ? *tables : Tables{});
    }();
    std::size_t running = 0;
    for (auto _ : state) {
        auto reports = reports_at(tt, {20240312, 8 * 3600 + 1800}, 1710228600);
        running = reports.size();
        benchmark::DoNotOptimize(reports.data());
    }
    state.counters["running"] = static_cast<double>(running);
}
BENCHMARK(BM_PlaceRunningT2C)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Reading the bundled archive's schedule tables and building the model.
    auto start = Clock::now();
    auto tables = read_tables(std::filesystem::path(KVN_DATA_DIR) / "demo" / "t2c-clermont-ferrand.zip");
    if (tables) {
        Timetable tt = Timetable::build(*tables);
        figure("schedule_t2c_load_ms",
               std::chrono::duration<double, std::milli>(Clock::now() - start).count(), "ms");
        figure("schedule_t2c_trips", static_cast<double>(tt.trip_count()), "trips");
    }
    korvane::bench::FigureReporter reporter(
        std::vector<korvane::bench::TimeFigure>{{"BM_PlaceRunning", "schedule_place_2000_ms", "ms"},
                                                {"BM_PlaceRunningT2C", "schedule_place_t2c_ms", "ms"}});
    korvane::bench::run_benchmarks(argc, argv, reporter);
    return 0;
}
