// Per-frame cost of what the side panel computes: the lines in service from the vehicles' styles, the
// lines list filter, and the city picker's results over a large catalog.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/panels_model.hpp"
#include "catalog/fold.hpp"
#include "figures.hpp"

namespace {

using korvane::app::LineEntry;
using korvane::app::LineStyle;

// 1500 vehicles over 120 lines, in a scattered order as a hash table gives them.
std::vector<LineStyle> vehicle_styles() {
    std::vector<LineStyle> out;
    for (int i = 0; i < 1500; ++i) {
        // 37 and 120 share no factor, so any 120 consecutive vehicles visit every line once, in
        // the order 0, 37, 74, 111, 28 and so on. Over 1,500 vehicles a line gets 12 or 13.
        int line = (i * 37) % 120;
        LineStyle s;
        s.id = "NET:LINE:" + std::to_string(line);
        char label[16];
        std::snprintf(label, sizeof label, line % 10 == 0 ? "T%d" : "%d", line % 10 == 0 ? line / 10 : line);
        s.label = label;
        s.long_name = "Gare routière - Quartier " + std::to_string(line);
        s.kind = line % 10 == 0 ? korvane::gtfs::RouteKind::Tram : korvane::gtfs::RouteKind::Bus;
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<korvane::catalog::Network> catalog() {
    std::vector<korvane::catalog::Network> out;
    for (int i = 0; i < 400; ++i) {
        korvane::catalog::Network n;
        n.id = "net-" + std::to_string(i);
        n.title = "Réseau urbain n°" + std::to_string(i);
        // Initials cycle through the alphabet, so network 27 is in Bville-Saint-Étienne 27 and
        // each letter has 15 or 16 cities.
        n.city.assign(1, static_cast<char>('A' + i % 26));
        n.city.append("ville-Saint-Étienne ").append(std::to_string(i));
        // Folded from the title and the city, so both must be set first.
        n.keywords = korvane::catalog::fold(n.title + " " + n.city);
        out.push_back(std::move(n));
    }
    return out;
}

// The styles are made once outside the loop, which leaves only the grouping into lines to be
// timed.
void BM_CollectLines(benchmark::State& state) {
    std::vector<LineStyle> styles = vehicle_styles();
    for (auto _ : state) {
        std::vector<LineEntry> lines = korvane::app::collect_lines(styles);
        benchmark::DoNotOptimize(lines.data());
    }
}
BENCHMARK(BM_CollectLines)->Unit(benchmark::kMicrosecond);

void BM_FilterLines(benchmark::State& state) {
    std::vector<LineEntry> lines = korvane::app::collect_lines(vehicle_styles());
    // The text is in lower case, while the long names it is meant for write Quartier with a
    // capital.
    korvane::app::LineFilter filter{true, true, true, "quartier 1"};
    for (auto _ : state) {
        std::size_t shown = 0;
        for (const LineEntry& e : lines) {
            shown += korvane::app::line_shown(e, filter) ? 1 : 0;
        }
        // Using the count keeps the compiler from dropping the filter loop as dead code.
        benchmark::DoNotOptimize(shown);
    }
}
BENCHMARK(BM_FilterLines)->Unit(benchmark::kMicrosecond);

void BM_PickerEntries(benchmark::State& state) {
    std::vector<korvane::catalog::Network> networks = catalog();
    // Argument 0 is the empty search and 1 a query with capitals and an accent. Its text occurs in
    // the cities numbered 3, 30 to 39 and 300 to 399, which is 111 of the 400.
    std::string search = state.range(0) == 0 ? std::string() : std::string("Saint-Étienne 3");
    for (auto _ : state) {
        auto entries = korvane::app::picker_entries(networks, search);
        benchmark::DoNotOptimize(entries.data());
    }
}
BENCHMARK(BM_PickerEntries)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Pairs each benchmark with its figure and unit. Arguments are part of the name, hence the /0
    // and /1, and the us label relies on the kMicrosecond set at each registration.
    korvane::bench::FigureReporter reporter({
        {"BM_CollectLines", "panels_collect_lines_1500_vehicles_us", "us"},
        {"BM_FilterLines", "panels_filter_120_lines_us", "us"},
        {"BM_PickerEntries/0", "panels_picker_400_networks_headings_us", "us"},
        {"BM_PickerEntries/1", "panels_picker_400_networks_query_us", "us"},
    });
    korvane::bench::run_benchmarks(argc, argv, reporter);
    return 0;
}
