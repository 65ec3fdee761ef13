// Cost of loading a GTFS archive (tables, shapes, paths) against the bare cost of inflating its tables.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include "core/parallel.hpp"
#include "figures.hpp"
#include "gtfs/load.hpp"
#include "libzip_inflate.hpp"
#include "motion/path.hpp"

namespace {

namespace fs = std::filesystem;
using korvane::bench::figure;
using Clock = std::chrono::steady_clock;

constexpr const char* kTables[] = {"routes.txt", "trips.txt", "stops.txt", "shapes.txt"};
// Uncompressed sizes of trips.txt and shapes.txt in the scaled feeds: a quarter, the size the goals are
// set at (100 MB and some), and twice that, to see how the figures grow with size.
// The smaller, the more runs: a machine's swings weigh more on a shorter load.
struct ScaledSize {
    const char* name;
    double table_bytes;
    int runs;
};
constexpr ScaledSize kScaledSizes[] = {
    {"scaled_quarter", 25e6, 7}, {"scaled", 100e6, 5}, {"scaled_double", 200e6, 3}};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Returns freed heap pages to the system so that resident-size readings measure what follows.
void settle_memory() {
    malloc_trim(0);
}

// Bytes of the heap in use, chunk headers included, over every arena and the chunks mapped apart.
double heap_in_use_bytes() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks) + static_cast<double>(m.hblkhd);
}

std::string quote_field(std::string_view f) {
    if (f.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(f);
    }
    std::string out = "\"";
    for (char c : f) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    out += '"';
    return out;
}

// The table rewritten copies times; copy c > 0 has "-c" appended to the fields of the named columns.
std::string repeat_table(const korvane::gtfs::Archive& archive, const char* name,
                         std::vector<std::string> renamed, int copies) {
    std::string out;
    for (int c = 0; c < copies; ++c) {
        auto table = korvane::gtfs::open_table(archive, name);
        if (!table) {
            return out;
        }
        std::vector<std::size_t> cols;
        for (const std::string& r : renamed) {
            cols.push_back(table->column(r));
        }
        if (c == 0) {
            std::vector<std::string> header(table->columns.size());
            for (const auto& [col, index] : table->columns) {
                if (index < header.size()) {
                    header[index] = col;
                }
            }
            for (std::size_t i = 0; i < header.size(); ++i) {
                if (i) {
                    out += ',';
                }
                out += quote_field(header[i]);
            }
            out += "\n";
        }
        std::string suffix = std::to_string(c);
        suffix.insert(suffix.begin(), '-');
        korvane::gtfs::CsvRow row;
        while (table->reader.next(row)) {
            for (std::size_t i = 0; i < row.size(); ++i) {
                if (i) {
                    out += ',';
                }
                std::string f(row[i]);
                if (c > 0 && std::find(cols.begin(), cols.end(), i) != cols.end()) {
                    f += suffix;
                }
                out += quote_field(f);
            }
            out += '\n';
        }
    }
    return out;
}

// Uncompressed bytes of the named entries of a ZIP file.
double uncompressed_bytes(const fs::path& path, std::initializer_list<const char*> names) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (z == nullptr) {
        return 0;
    }
    double total = 0;
    for (const char* n : names) {
        zip_stat_t st;
        zip_stat_init(&st);
        zip_int64_t i = zip_name_locate(z, n, 0);
        if (i >= 0 && zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) == 0) {
            total += static_cast<double>(st.size);
        }
    }
    zip_discard(z);
    return total;
}

// Writes a feed whose trips and shapes are those of source repeated under new ids, so that together
// they hold at least table_bytes uncompressed. Returns the number of copies.
int write_scaled(const fs::path& source, const fs::path& dest, double table_bytes) {
    auto archive = korvane::gtfs::Archive::open(source);
    if (!archive) {
        return 0;
    }
    const double per_copy = uncompressed_bytes(source, {"trips.txt", "shapes.txt"});
    const int copies = per_copy > 0 ? static_cast<int>(std::ceil(table_bytes / per_copy)) : 1;
    std::vector<std::pair<std::string, std::string>> files;
    files.emplace_back("routes.txt", archive->read("routes.txt").value_or(""));
    files.emplace_back("stops.txt", archive->read("stops.txt").value_or(""));
    files.emplace_back("trips.txt", repeat_table(*archive, "trips.txt", {"trip_id", "shape_id"}, copies));
    files.emplace_back("shapes.txt", repeat_table(*archive, "shapes.txt", {"shape_id"}, copies));
    int err = 0;
    zip_t* z = zip_open(dest.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (z == nullptr) {
        return 0;
    }
    for (const auto& [name, data] : files) {
        zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
        zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    }
    if (zip_close(z) != 0) {
        zip_discard(z);
        return 0;
    }
    return copies;
}

struct Figures {
    double inflate_ms = 1e300;
    double load_ms = 1e300;
    double paths_ms = 1e300;    // what is left to do for the paths once the load has returned
    double deliver_ms = 1e300;  // from the start of load to the hand-over of the static data
    double tables_bytes = 0;
    double peak_bytes = 0;
    double code_bytes = 0;    // pages of the program's files first read in during the peak's load
    double static_bytes = 0;  // heap the static data holds once delivered, measured as it is freed
    std::size_t routes = 0, trips = 0, stops = 0, shapes = 0, paths = 0;
    // Load and paths over inflate, one ratio per run from a load timed right after an inflate, so that
    // the two sides of a ratio meet the same load of a shared machine.
    std::vector<double> ratios;
};

// Opens the archive and inflates the four tables with libzip, each held whole until the next is read;
// returns their total size.
double inflate_only(const fs::path& path) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (z == nullptr) {
        return 0;
    }
    double total = 0;
    for (const char* t : kTables) {
        std::string bytes;
        total += static_cast<double>(korvane::bench::libzip_inflate(z, t, &bytes));
    }
    zip_discard(z);
    return total;
}

// One whole load as the program does it: archive from the cache folder, tables, and the paths
// measured as the shapes are read. The static data is kept alive until the paths are in, as the
// application keeps it.
void load_once(const fs::path& cache_root, Figures& f, bool timed) {
    std::optional<korvane::gtfs::StaticData> kept;
    double deliver_ms = 0;
    korvane::motion::PathBuilder builder;
    std::atomic<std::size_t> shapes{0};
    auto t0 = Clock::now();
    auto read = korvane::gtfs::load(
        "bench", "http://127.0.0.1:9/unused",
        [&kept, &deliver_ms, t0](korvane::gtfs::StaticData d) {
            deliver_ms = ms_since(t0);
            kept = std::move(d);
        },
        [&builder, &shapes](std::string id, std::vector<korvane::geo::LatLon> points) {
            shapes.fetch_add(1, std::memory_order_relaxed);
            builder.add(std::move(id), std::move(points));
        },
        cache_root);
    double load_ms = ms_since(t0);
    if (!read || !kept) {
        std::fprintf(stderr, "load failed: %s\n", read ? "no static data" : read.error().c_str());
        return;
    }
    f.shapes = shapes.load();
    auto t1 = Clock::now();
    korvane::motion::Paths paths = builder.take();
    double paths_ms = ms_since(t1);
    if (timed) {
        f.load_ms = std::min(f.load_ms, load_ms);
        f.paths_ms = std::min(f.paths_ms, paths_ms);
        f.deliver_ms = std::min(f.deliver_ms, deliver_ms);
    }
    f.routes = kept->routes.size();
    f.trips = kept->trips.size();
    f.stops = kept->stop_names.size();
    f.paths = paths.size();
    if (!timed) {
        f.peak_bytes = korvane::bench::peak_rss_bytes();
        const double with_data = heap_in_use_bytes();
        kept.reset();
        f.static_bytes = with_data - heap_in_use_bytes();
    }
}

Figures measure(const fs::path& archive, const fs::path& work, int reps) {
    Figures f;
    const fs::path root = work / "cache";
    fs::create_directories(root / "gtfs");
    fs::copy_file(archive, root / "gtfs" / "bench.zip", fs::copy_options::overwrite_existing);
    fs::last_write_time(root / "gtfs" / "bench.zip", fs::file_time_type::clock::now());

    // Memory first, on a heap with nothing cached from earlier runs, once a first load has started the
    // threads and read in the code that any load in a process needs, whatever the archive's size. Which
    // pooled thread takes which piece changes from one load to the next, and with it which threads' arenas
    // grow, a step of pages that weighs on a small feed: the load of median peak out of three.
    Figures warm;
    load_once(root, warm, false);
    settle_memory();
    std::vector<Figures> memory(3);
    for (Figures& m : memory) {
        const double base = korvane::bench::rss_bytes();
        const double file_base = korvane::bench::file_rss_bytes();
        korvane::bench::reset_peak_rss();
        load_once(root, m, false);
        m.peak_bytes -= base;
        m.code_bytes = korvane::bench::file_rss_bytes() - file_base;
        settle_memory();
    }
    std::sort(memory.begin(), memory.end(),
              [](const Figures& a, const Figures& b) { return a.peak_bytes < b.peak_bytes; });
    f = memory[memory.size() / 2];

    for (int i = 0; i < reps; ++i) {
        auto t0 = Clock::now();
        f.tables_bytes = inflate_only(archive);
        const double inflate_ms = ms_since(t0);
        f.inflate_ms = std::min(f.inflate_ms, inflate_ms);
        Figures run;
        load_once(root, run, true);
        f.load_ms = std::min(f.load_ms, run.load_ms);
        f.paths_ms = std::min(f.paths_ms, run.paths_ms);
        f.deliver_ms = std::min(f.deliver_ms, run.deliver_ms);
        f.ratios.push_back((run.load_ms + run.paths_ms) / inflate_ms);
        settle_memory();
    }
    return f;
}

// The best load and paths time over the best inflate time: what the load costs when it has the CPUs
// it asks for.
double ratio_of(const Figures& f) {
    return (f.load_ms + f.paths_ms) / f.inflate_ms;
}

// The median over the runs of the load and paths time over the inflate time just before: what it
// costs on this machine as it is, other work included.
double median_ratio_of(const Figures& f) {
    std::vector<double> r = f.ratios;
    if (r.empty()) {
        return 0;
    }
    std::nth_element(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(r.size() / 2), r.end());
    return r[r.size() / 2];
}

void report(const std::string& name, const fs::path& archive, const Figures& f) {
    std::printf("%s: %s, %.1f MB archive; %zu routes, %zu trips, %zu stops, %zu shapes, %zu paths\n",
                name.c_str(), archive.filename().c_str(), static_cast<double>(fs::file_size(archive)) / 1e6,
                f.routes, f.trips, f.stops, f.shapes, f.paths);
    figure("gtfs_" + name + "_archive_mb", static_cast<double>(fs::file_size(archive)) / 1e6, "MB");
    figure("gtfs_" + name + "_tables_mb", f.tables_bytes / 1e6, "MB");
    figure("gtfs_" + name + "_inflate_ms", f.inflate_ms, "ms");
    figure("gtfs_" + name + "_deliver_ms", f.deliver_ms, "ms");
    figure("gtfs_" + name + "_load_ms", f.load_ms, "ms");
    figure("gtfs_" + name + "_paths_after_load_ms", f.paths_ms, "ms");
    figure("gtfs_" + name + "_load_and_paths_over_inflate", ratio_of(f), "x");
    figure("gtfs_" + name + "_load_and_paths_over_inflate_median", median_ratio_of(f), "x");
    figure("gtfs_" + name + "_peak_mb", f.peak_bytes / 1e6, "MB");
    figure("gtfs_" + name + "_peak_over_tables", f.peak_bytes / f.tables_bytes, "x");
    // The same without the program's own code and libraries read in from their files (clean pages,
    // shared, which the first load in a process brings in whatever the archive's size).
    figure("gtfs_" + name + "_peak_without_code_over_tables", (f.peak_bytes - f.code_bytes) / f.tables_bytes,
           "x");
    if (f.trips > 0) {
        figure("gtfs_" + name + "_static_bytes_per_trip", f.static_bytes / static_cast<double>(f.trips), "B");
    }
}

// A figure name from an archive's file name: its letters and digits, other runs as one '_'.
std::string feed_name(const fs::path& archive) {
    std::string out;
    for (char c : archive.stem().string()) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alnum) {
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        } else if (!out.empty() && out.back() != '_') {
            out += '_';
        }
    }
    return out;
}

// Runs measure_and_report in a process of its own and returns what it returned (0 when it failed), so
// that a feed's figures do not depend on the feeds measured before it, as a user's process loads the one
// network picked. In one process, what the threads reading a larger feed left in their arenas, handed
// back to the system between runs, makes a small feed's allocations fault pages in again.
double in_own_process(const std::function<double()>& measure_and_report) {
    void* shared = ::mmap(nullptr, sizeof(double), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        return measure_and_report();
    }
    auto* result = static_cast<double*>(shared);
    *result = 0;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        *result = measure_and_report();
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(0);
    }
    double out = 0;
    if (pid < 0) {
        out = measure_and_report();
    } else {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        out = *result;
    }
    ::munmap(shared, sizeof(double));
    return out;
}

// The archives given on the command line, else those of the program's demo networks and test data,
// each file name once.
std::vector<fs::path> bundled_archives(int argc, char** argv) {
    std::vector<fs::path> out;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]).ends_with(".zip")) {
            out.emplace_back(argv[i]);
        }
    }
    if (!out.empty()) {
        return out;
    }
    for (const fs::path& dir : {fs::path(KVN_DATA_DIR) / "demo", fs::path(KVN_TEST_DATA_DIR) / "gtfs",
                                fs::path(KVN_TEST_DATA_DIR) / "sim"}) {
        std::error_code ec;
        std::vector<fs::path> here;
        for (const auto& e : fs::directory_iterator(dir, ec)) {
            if (e.path().extension() == ".zip") {
                here.push_back(e.path());
            }
        }
        std::sort(here.begin(), here.end());
        for (const fs::path& p : here) {
            const bool seen = std::any_of(out.begin(), out.end(),
                                          [&p](const fs::path& q) { return q.filename() == p.filename(); });
            if (!seen) {
                out.push_back(p);
            }
        }
    }
    return out;
}

// The largest archive with shapes among the program's demo networks and test data, or among the paths
// given on the command line ("--no-scaled" first skips the scaled feed).
std::optional<fs::path> largest_archive(int argc, char** argv) {
    std::vector<fs::path> candidates;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]).ends_with(".zip")) {
            candidates.emplace_back(argv[i]);
        }
    }
    if (candidates.empty()) {
        for (const fs::path& dir : {fs::path(KVN_DATA_DIR) / "demo", fs::path(KVN_TEST_DATA_DIR) / "gtfs"}) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(dir, ec)) {
                if (e.path().extension() == ".zip") {
                    candidates.push_back(e.path());
                }
            }
        }
    }
    std::optional<fs::path> best;
    for (const fs::path& p : candidates) {
        auto archive = korvane::gtfs::Archive::open(p);
        if (!archive || !archive->find("shapes.txt")) {
            continue;
        }
        if (!best || fs::file_size(p) > fs::file_size(*best)) {
            best = p;
        }
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    auto real = largest_archive(argc, argv);
    if (!real) {
        std::fprintf(stderr, "no GTFS archive with shapes found\n");
        return 1;
    }
    std::error_code ec;
    const fs::path work = fs::temp_directory_path() / ("korvane-bench-gtfs-" + std::to_string(::getpid()));
    fs::create_directories(work, ec);
    std::printf("usable CPUs: %u\n", korvane::core::usable_cpus());

    // Small feeds load in milliseconds, where a shared machine's swings weigh most: more runs, the best
    // of each kept.
    in_own_process([&] {
        report("real", *real, measure(*real, work / "real", 25));
        return 0.0;
    });
    for (const fs::path& archive : bundled_archives(argc, argv)) {
        in_own_process([&] {
            report(feed_name(archive), archive, measure(archive, work / feed_name(archive), 25));
            return 0.0;
        });
    }

    if (argc > 1 && std::string_view(argv[1]) == "--no-scaled") {
        fs::remove_all(work, ec);
        return 0;
    }
    std::vector<double> ratios;
    for (const ScaledSize& size : kScaledSizes) {
        const fs::path scaled = work / (std::string(size.name) + ".zip");
        const int copies = write_scaled(*real, scaled, size.table_bytes);
        settle_memory();
        if (copies > 0) {
            std::printf("%s: trips and shapes repeated %d times\n", size.name, copies);
            ratios.push_back(in_own_process([&] {
                const Figures f = measure(scaled, work / size.name, size.runs);
                report(size.name, scaled, f);
                return ratio_of(f);
            }));
        }
        fs::remove(scaled, ec);
    }
    if (ratios.size() == std::size(kScaledSizes) && ratios.front() > 0 && ratios.back() > 0) {
        // How the cost over inflating grows from a quarter of the size to twice it (eight times the bytes).
        figure("gtfs_scaled_ratio_growth_quarter_to_double", ratios.back() / ratios.front(), "x");
    }
    fs::remove_all(work, ec);
    return 0;
}
