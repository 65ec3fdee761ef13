// Peak memory of reading crafted GTFS archives (zip bombs, empty lines, rows of separators) against what
// the read keeps: the largest inflated table, plus four times the bytes kept, plus 64 MB.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <malloc.h>
#include <zip.h>

#include "figures.hpp"
#include "gtfs/load.hpp"

// Every heap allocation of this program is counted, so that the bytes a read keeps can be told apart
// from what it used on the way.
namespace {
std::atomic<std::int64_t> g_live_bytes{0};

void* counted_alloc(std::size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    g_live_bytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    return p;
}

void counted_free(void* p) noexcept {
    if (p != nullptr) {
        g_live_bytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
        std::free(p);
    }
}
}  // namespace

void* operator new(std::size_t n) {
    return counted_alloc(n);
}
void* operator new[](std::size_t n) {
    return counted_alloc(n);
}
void operator delete(void* p) noexcept {
    counted_free(p);
}
void operator delete[](void* p) noexcept {
    counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    counted_free(p);
}

namespace {

namespace fs = std::filesystem;
using korvane::bench::figure;

constexpr double kMb = 1e6;
constexpr std::uint64_t kSlackBytes = 64'000'000;

// One table of a crafted archive: a head, then `repeat` bytes all equal to `fill`, then a tail.
struct Part {
    std::string name;
    std::string head;
    char fill = '\n';
    std::uint64_t repeat = 0;
    std::string tail;
};

struct Crafted {
    std::string name;
    std::vector<Part> parts;
};

// A libzip source that produces a Part on the fly, so that gigabyte tables never sit in memory.
struct PartSource {
    const Part* part;
    std::uint64_t pos = 0;
    std::uint64_t size() const { return part->head.size() + part->repeat + part->tail.size(); }
};

zip_int64_t part_callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* src = static_cast<PartSource*>(user);
    switch (cmd) {
        case ZIP_SOURCE_OPEN:
            src->pos = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            auto* out = static_cast<char*>(data);
            zip_uint64_t n = 0;
            const std::uint64_t head = src->part->head.size(), body_end = head + src->part->repeat;
            while (n < len && src->pos < src->size()) {
                const std::uint64_t p = src->pos;
                if (p < head) {
                    out[n] = src->part->head[p];
                } else if (p < body_end) {
                    const std::uint64_t run = std::min<std::uint64_t>(len - n, body_end - p);
                    std::memset(out + n, src->part->fill, run);
                    n += run;
                    src->pos += run;
                    continue;
                } else {
                    out[n] = src->part->tail[p - body_end];
                }
                ++n;
                ++src->pos;
            }
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = src->size();
            st->mtime = 0;
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return 0;
        case ZIP_SOURCE_FREE:
            delete src;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            return -1;
    }
}

bool write_crafted(const Crafted& c, const fs::path& path) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (z == nullptr) {
        return false;
    }
    for (const Part& p : c.parts) {
        zip_source_t* src = zip_source_function(z, &part_callback, new PartSource{&p});
        if (src == nullptr || zip_file_add(z, p.name.c_str(), src, ZIP_FL_OVERWRITE) < 0) {
            zip_source_free(src);
            zip_discard(z);
            return false;
        }
    }
    return zip_close(z) == 0;
}

std::vector<Crafted> crafted_inputs() {
    const Part routes{"routes.txt", "route_id,route_short_name,route_type\nR1,A,3\n", '\n', 0, ""};
    const Part trips{"trips.txt", "trip_id,route_id,shape_id\nT1,R1,SH\n", '\n', 0, ""};
    const Part stops{"stops.txt", "stop_id,stop_name\nS1,Jaude\n", '\n', 0, ""};
    const std::string shapes_head =
        "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\nSH,45.7,3.1,1\nSH,45.8,3.2,2\n";
    const Part shapes{"shapes.txt", shapes_head, '\n', 0, ""};
    auto with = [](Part p, char fill, std::uint64_t repeat, std::string tail = "") {
        p.fill = fill;
        p.repeat = repeat;
        p.tail = std::move(tail);
        return p;
    };
    Part comma_routes = routes;
    comma_routes.head += "R2";
    return {
        {"trips_empty_lines", {routes, with(trips, '\n', 128ULL << 20, "T2,R1,SH\n"), stops, shapes}},
        {"routes_row_of_commas", {with(comma_routes, ',', 64ULL << 20, "\nR3,C,0\n"), trips, stops, shapes}},
        {"shapes_empty_lines", {routes, trips, stops, with(shapes, '\n', 128ULL << 20, "SH,45.9,3.3,3\n")}},
        {"shapes_bomb_1_5_gib", {routes, trips, stops, with(shapes, '\n', 1536ULL << 20)}},
    };
}

// What one read of a crafted archive used, measured in a child process of its own.
struct Reading {
    double peak_bytes = 0;     // growth of the peak resident size during the read
    double kept_bytes = 0;     // heap bytes held by the StaticData and the shapes afterwards
    double largest_table = 0;  // the largest table as inflated (up to the table cap)
    double archive_bytes = 0;  // size of the crafted archive on disk
};

Reading read_in_child(const fs::path& path) {
    Reading r;
    r.archive_bytes = static_cast<double>(fs::file_size(path));
    malloc_trim(0);
    korvane::bench::reset_peak_rss();
    const double base = korvane::bench::rss_bytes();
    const std::int64_t live_before = g_live_bytes.load();
    {
        auto archive = korvane::gtfs::Archive::open(path);
        if (!archive) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), archive.error().c_str());
            std::_Exit(1);
        }
        korvane::gtfs::StaticData data;
        korvane::gtfs::Shapes shapes = korvane::gtfs::read_archive(
            *archive, [&data](korvane::gtfs::StaticData d) { data = std::move(d); });
        r.peak_bytes = korvane::bench::peak_rss_bytes() - base;
        // The archive's own buffers are gone; what is left on the heap is what the read keeps.
        archive = korvane::Err{""};
        r.kept_bytes = static_cast<double>(g_live_bytes.load() - live_before);
    }
    for (const char* name : {"routes.txt", "trips.txt", "stops.txt", "shapes.txt"}) {
        auto one = korvane::gtfs::Archive::open(path);
        auto bytes = one->read(name);
        r.largest_table = std::max(r.largest_table, bytes ? static_cast<double>(bytes->size()) : 0.0);
    }
    return r;
}

// Runs read_in_child in a forked child so that each reading starts from a fresh heap.
bool measure(const fs::path& path, Reading& out) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return false;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        Reading r = read_in_child(path);
        const bool written = ::write(fds[1], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
        std::_Exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    const bool got = pid > 0 && ::read(fds[0], &out, sizeof out) == static_cast<ssize_t>(sizeof out);
    ::close(fds[0]);
    int status = 0;
    if (pid > 0) {
        ::waitpid(pid, &status, 0);
    }
    return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("korvane-hostile-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    int failures = 0;
    for (const Crafted& c : crafted_inputs()) {
        const fs::path path = dir / (c.name + ".zip");
        Reading r;
        if (!write_crafted(c, path) || !measure(path, r)) {
            std::fprintf(stderr, "%s: could not be measured\n", c.name.c_str());
            ++failures;
            continue;
        }
        fs::remove(path);
        const double bound = r.largest_table + 4.0 * r.kept_bytes + static_cast<double>(kSlackBytes);
        std::printf("%s: archive %.2f MB, largest table %.1f MB, kept %.3f MB, peak %.1f MB, bound %.1f MB\n",
                    c.name.c_str(), r.archive_bytes / kMb, r.largest_table / kMb, r.kept_bytes / kMb,
                    r.peak_bytes / kMb, bound / kMb);
        figure("gtfs_hostile_" + c.name + "_peak_mb", r.peak_bytes / kMb, "MB");
        figure("gtfs_hostile_" + c.name + "_peak_over_bound", r.peak_bytes / bound, "ratio");
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return failures == 0 ? 0 : 1;
}
