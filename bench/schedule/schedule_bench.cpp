// Cost of placing every running vehicle of a timetable at one instant, and of reading a timetable: the
// bundled archive and one scaled to about a gigabyte of stop_times, each against inflating its tables.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <malloc.h>
#include <stdlib.h>
#include <zip.h>

#include "figures.hpp"
#include "gtfs/archive.hpp"
#include "gtfs/table.hpp"
#include "libzip_inflate.hpp"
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

// The tables the timetable reads.
constexpr const char* kScheduleTables[] = {"agency.txt",   "stops.txt",          "routes.txt",
                                           "trips.txt",    "stop_times.txt",     "shapes.txt",
                                           "calendar.txt", "calendar_dates.txt", "frequencies.txt"};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Inflating every schedule table of the archive at path on one thread with libzip, holding none of them.
double inflate_ms(const std::filesystem::path& path) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (z == nullptr) {
        return 0.0;
    }
    const auto start = Clock::now();
    std::uint64_t bytes = 0;
    for (const char* name : kScheduleTables) {
        bytes += korvane::bench::libzip_inflate(z, name);
    }
    benchmark::DoNotOptimize(bytes);
    const double ms = ms_since(start);
    zip_discard(z);
    return ms;
}

// Loading the timetable of the archive at path once, as the application does: its time in ms, the
// peak memory over what was held before in bytes, its trips; a negative time when it failed.
struct Load {
    double ms = -1.0;
    double peak_bytes = 0.0;
    std::size_t trips = 0;
};

Load load_once(const std::filesystem::path& path) {
    Load out;
    korvane::bench::reset_peak_rss();
    const double rss_before = korvane::bench::rss_bytes();
    const auto start = Clock::now();
    {
        // As the application does: the rows are freed apart once the timetable is built, and the
        // timetable is handed over meanwhile. The freeing is waited for at the end of this scope, so
        // that the peak covers it and the next figures do not run beside it.
        auto tables = read_tables(path);
        if (!tables) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), tables.error().c_str());
            return out;
        }
        Timetable tt = Timetable::build(std::move(*tables));
        std::jthread release = release_apart(std::move(*tables));
        out.ms = ms_since(start);
        out.trips = tt.trip_count();
        benchmark::DoNotOptimize(&tt);
    }
    out.peak_bytes = korvane::bench::peak_rss_bytes() - rss_before;
    return out;
}

// Loading the timetable of the archive at path as the application does, against inflating its tables
// and against the size of its stop_times. Peak memory over one run, the first, on a heap with nothing
// cached from earlier loads; then runs times an inflate and a load: the best load over the best
// inflate (what the load costs with the CPUs it asks for), and the median of each load over the inflate
// just before it (what it costs on this machine as it is, other work included).
void load_figures(const std::string& prefix, const std::filesystem::path& path, double stop_times_bytes,
                  int runs) {
    malloc_trim(0);
    const Load first = load_once(path);
    if (first.ms < 0.0) {
        return;
    }
    malloc_trim(0);
    double best_load = std::numeric_limits<double>::infinity();
    double best_inflate = std::numeric_limits<double>::infinity();
    std::vector<double> ratios;
    for (int i = 0; i < runs; ++i) {
        const double inflate = inflate_ms(path);
        const Load run = load_once(path);
        malloc_trim(0);
        if (run.ms < 0.0 || inflate <= 0.0) {
            return;
        }
        best_load = std::min(best_load, run.ms);
        best_inflate = std::min(best_inflate, inflate);
        ratios.push_back(run.ms / inflate);
    }
    if (ratios.empty()) {
        return;
    }
    std::nth_element(ratios.begin(), ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2),
                     ratios.end());
    figure(prefix + "_load_ms", best_load, "ms");
    figure(prefix + "_inflate_ms", best_inflate, "ms");
    figure(prefix + "_load_over_inflate", best_load / best_inflate, "x");
    figure(prefix + "_load_over_inflate_median", ratios[ratios.size() / 2], "x");
    figure(prefix + "_peak_over_stop_times", first.peak_bytes / stop_times_bytes, "x");
    figure(prefix + "_trips", static_cast<double>(first.trips), "trips");
}

// table (trip_id first and unquoted on every row, as in trips and stop_times) followed by copies of its
// rows, copy n with "_n" after each trip id; as many copies as given, or, with min_bytes, until the
// result holds that much. copies answers how many were made.
std::string repeat_rows(const std::string& table, int& copies, double min_bytes = 0.0) {
    const std::size_t body = table.find('\n') + 1;
    std::string out = table;
    int made = 0;
    while (min_bytes > 0.0 ? static_cast<double>(out.size()) < min_bytes : made < copies) {
        ++made;
        std::string suffix(1, '_');
        suffix += std::to_string(made);
        for (std::size_t p = body; p < table.size();) {
            std::size_t eol = table.find('\n', p);
            eol = eol == std::string::npos ? table.size() : eol + 1;
            const std::size_t comma = table.find(',', p);
            if (comma < eol) {
                out.append(table, p, comma - p).append(suffix).append(table, comma, eol - comma);
            }
            p = eol;
        }
    }
    copies = made;
    return out;
}

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};

// Writes the archive at to: the schedule tables of the archive at from, trips and stop_times repeated
// under new trip ids until stop_times holds at least min_bytes. Answers the size of its stop_times, 0 on
// failure.
double write_scaled(const std::filesystem::path& from, const std::filesystem::path& to, double min_bytes) {
    auto archive = korvane::gtfs::Archive::open(from);
    if (!archive) {
        return 0.0;
    }
    std::vector<std::pair<std::string, std::string>> entries;
    for (const char* name : kScheduleTables) {
        if (auto bytes = archive->read(name)) {
            entries.emplace_back(name, std::move(*bytes));
        }
    }
    int copies = 0;
    double stop_times_bytes = 0.0;
    for (auto& [name, bytes] : entries) {
        if (name == "stop_times.txt") {
            bytes = repeat_rows(bytes, copies, min_bytes);
            stop_times_bytes = static_cast<double>(bytes.size());
        }
    }
    for (auto& [name, bytes] : entries) {
        if (name == "trips.txt") {
            bytes = repeat_rows(bytes, copies);
        }
    }
    int code = 0;
    std::unique_ptr<zip_t, ZipCloser> z(zip_open(to.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
    if (!z || stop_times_bytes == 0.0) {
        return 0.0;
    }
    for (const auto& [name, bytes] : entries) {
        // libzip reads the bytes when the archive is closed; entries outlives that.
        zip_source_t* src = zip_source_buffer(z.get(), bytes.data(), bytes.size(), 0);
        if (src == nullptr || zip_file_add(z.get(), name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(src);
            return 0.0;
        }
    }
    if (zip_close(z.get()) != 0) {
        return 0.0;
    }
    (void)z.release();
    return stop_times_bytes;
}

// A temporary folder removed with what it holds at the end of its scope.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvn-schedule-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    TempFolder(TempFolder&&) = delete;
    TempFolder& operator=(TempFolder&&) = delete;
    ~TempFolder() {
        std::error_code ec;
        if (!path_.empty()) {
            std::filesystem::remove_all(path_, ec);
        }
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path t2c =
        std::filesystem::path(KVN_DATA_DIR) / "demo" / "t2c-clermont-ferrand.zip";
    {
        auto archive = korvane::gtfs::Archive::open(t2c);
        if (auto times =
                archive ? archive->read("stop_times.txt") : korvane::Result<std::string>(korvane::Err{})) {
            load_figures("schedule_t2c", t2c, static_cast<double>(times->size()), 9);
        }
    }
    {
        // The bundled network repeated to 0.95 GB of stop_times, as the largest French networks.
        TempFolder folder;
        const std::filesystem::path scaled = folder.path() / "scaled.zip";
        const double bytes = folder.path().empty() ? 0.0 : write_scaled(t2c, scaled, 0.95e9);
        if (bytes > 0.0) {
            figure("schedule_scaled_stop_times_mb", bytes / 1e6, "MB");
            load_figures("schedule_scaled", scaled, bytes, 3);
        }
    }
    korvane::bench::FigureReporter reporter(
        std::vector<korvane::bench::TimeFigure>{{"BM_PlaceRunning", "schedule_place_2000_ms", "ms"},
                                                {"BM_PlaceRunningT2C", "schedule_place_t2c_ms", "ms"}});
    korvane::bench::run_benchmarks(argc, argv, reporter);
    return 0;
}
