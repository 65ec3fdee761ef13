// Cost of turning a feed body into vehicle reports: Korvane's poll path side by side with protoc-generated
// code on libprotobuf used the fast way (the message on an Arena, reused from one parse to the next), on the
// largest real vehicle feed (184 entities) and on feeds of 1,000, 5,000 and 20,000 vehicles made from it; and
// the peak memory of a crafted feed of empty entities.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <google/protobuf/arena.h>

#include "figures.hpp"
#include "gtfs_realtime_subset.pb.h"
#include "gtfsrt/decode.hpp"
#include "gtfsrt/fetch.hpp"

namespace {

namespace rt = transit_realtime;
using korvane::gtfsrt::VehicleReport;

constexpr const char* kRealFeed = "gtfsrt/fr-nice-lignes-dazur-vehicle-positions-20250909T084422Z.pb";
constexpr int kSizes[] = {0, 1000, 5000, 20000};  // 0: the real feed as it is

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct Feed {
    std::string bytes;
    std::size_t entities = 0;
};

const std::string& real_bytes() {
    static const std::string bytes = [] {
        std::string b = read_all(std::string(KVN_TEST_DATA_DIR) + "/" + kRealFeed);
        rt::FeedMessage m;
        if (b.empty() || !m.ParseFromString(b)) {
            std::fprintf(stderr, "cannot read %s\n", kRealFeed);
            std::exit(1);
        }
        return b;
    }();
    return bytes;
}

// The real feed's vehicles repeated with fresh entity and vehicle ids until there are `vehicles` of them.
Feed make_feed(int vehicles) {
    rt::FeedMessage real;
    real.ParseFromString(real_bytes());
    Feed f;
    if (vehicles == 0) {
        f.bytes = real_bytes();
        f.entities = static_cast<std::size_t>(real.entity_size());
        return f;
    }
    rt::FeedMessage big;
    *big.mutable_header() = real.header();
    for (int i = 0; i < vehicles; ++i) {
        rt::FeedEntity* e = big.add_entity();
        *e = real.entity(i % real.entity_size());
        std::string suffix = "-";
        suffix.append(std::to_string(i / real.entity_size()));
        e->set_id(e->id() + suffix);
        if (e->has_vehicle() && e->vehicle().has_vehicle()) {
            e->mutable_vehicle()->mutable_vehicle()->set_id(e->vehicle().vehicle().id() + suffix);
        }
    }
    big.SerializeToString(&f.bytes);
    f.entities = static_cast<std::size_t>(vehicles);
    return f;
}

const Feed& feed(std::size_t which) {
    static const std::vector<Feed> feeds = [] {
        std::vector<Feed> out;
        for (int n : kSizes) {
            out.push_back(make_feed(n));
        }
        return out;
    }();
    return feeds[which];
}

bool usable(double lat, double lon) {
    if (!(std::fabs(lon) <= 180.0) || !(std::fabs(lat) <= 85.0)) {
        return false;
    }
    return !(std::fabs(lon) < 0.01 && std::fabs(lat) < 0.01);
}

// The same reports from the generated classes, by the same rules as Korvane's. The message is kept for the
// next parse, so its strings are copied and keep their room.
std::vector<VehicleReport> reports_from_generated(const rt::FeedMessage& feed, std::size_t feed_number) {
    std::vector<VehicleReport> reports;
    reports.reserve(static_cast<std::size_t>(feed.entity_size()));
    const std::string n = std::to_string(feed_number);
    for (int i = 0; i < feed.entity_size(); ++i) {
        const rt::FeedEntity& e = feed.entity(i);
        if (!e.has_vehicle() || (e.has_is_deleted() && e.is_deleted())) {
            continue;
        }
        const rt::VehiclePosition& v = e.vehicle();
        if (!v.has_position() || !v.position().has_latitude() || !v.position().has_longitude()) {
            continue;
        }
        const rt::Position& p = v.position();
        double lat = p.latitude();
        double lon = p.longitude();
        if (!usable(lat, lon)) {
            continue;
        }
        VehicleReport& r = reports.emplace_back();
        if (v.has_vehicle() && v.vehicle().has_id() && !v.vehicle().id().empty()) {
            r.key = n + ":v:" + v.vehicle().id();
        } else if (e.has_id() && !e.id().empty()) {
            r.key = n + ":e:" + e.id();
        } else {
            r.key = n + ":i:" + std::to_string(i);
        }
        r.lat = lat;
        r.lon = lon;
        if (p.has_bearing() && std::isfinite(p.bearing())) {
            r.bearing = p.bearing();
        }
        if (p.has_speed() && std::isfinite(p.speed()) && p.speed() >= 0.0f) {
            r.speed = p.speed() + 0.0f;
        }
        std::uint64_t t = 0;
        if (v.has_timestamp()) {
            t = v.timestamp();
        } else if (feed.header().has_timestamp()) {
            t = feed.header().timestamp();
        }
        if (t != 0) {
            r.timestamp = t;
        }
        if (v.has_trip()) {
            r.trip_id = v.trip().trip_id();
            r.route_id = v.trip().route_id();
        }
        if (v.has_vehicle()) {
            r.vehicle_id = v.vehicle().id();
            r.label = v.vehicle().label();
        }
        r.stop_id = v.stop_id();
        if (v.has_current_status()) {
            r.current_status = v.current_status();
        }
        if (v.has_occupancy_status()) {
            r.occupancy_status = v.occupancy_status();
        }
    }
    return reports;
}

// What a poll does with one body.
korvane::Result<std::vector<VehicleReport>> korvane_reports(std::string_view bytes) {
    return korvane::gtfsrt::decode_reports(bytes, 0);
}

void BM_Korvane(benchmark::State& state) {
    const Feed& f = feed(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto reports = korvane_reports(f.bytes);
        if (!reports) {
            state.SkipWithError(reports.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(reports->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.entities));
}

// libprotobuf at its fastest: one message on an Arena, parsed into again and again, so that its repeated
// fields and strings are reused instead of allocated.
void BM_Libprotobuf(benchmark::State& state) {
    const Feed& f = feed(static_cast<std::size_t>(state.range(0)));
    google::protobuf::ArenaOptions options;
    options.start_block_size = 1 << 16;
    options.max_block_size = 1 << 22;
    google::protobuf::Arena arena(options);
    auto* m = google::protobuf::Arena::CreateMessage<rt::FeedMessage>(&arena);
    for (auto _ : state) {
        if (!m->ParseFromArray(f.bytes.data(), static_cast<int>(f.bytes.size()))) {
            state.SkipWithError("libprotobuf parse failed");
            return;
        }
        auto reports = reports_from_generated(*m, 0);
        benchmark::DoNotOptimize(reports.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.entities));
}

BENCHMARK(BM_Korvane)->DenseRange(0, 3)->MinTime(0.3);
BENCHMARK(BM_Libprotobuf)->DenseRange(0, 3)->MinTime(0.3);

// Both decoders must agree before their speeds mean anything.
bool same_reports(const Feed& f) {
    auto ours = korvane_reports(f.bytes);
    rt::FeedMessage m;
    if (!ours || !m.ParseFromString(f.bytes)) {
        return false;
    }
    return !ours->empty() && *ours == reports_from_generated(m, 0);
}

// Throughput of each repetition, kept until every repetition of both decoders has run. A figure is the median
// of its repetitions, which run interleaved with the other decoder's, so that a shared machine's slow spells
// fall on both sides alike.
struct Throughput {
    std::map<std::string, std::vector<double>> mb_s;
    std::map<std::string, std::vector<double>> entities_s;

    void record(const benchmark::BenchmarkReporter::Run& r) {
        if (r.run_type != benchmark::BenchmarkReporter::Run::RT_Iteration) {
            return;
        }
        auto bytes = r.counters.find("bytes_per_second");
        auto items = r.counters.find("items_per_second");
        if (bytes != r.counters.end() && items != r.counters.end()) {
            std::string name = r.run_name.function_name;
            name.append("/");
            name.append(r.run_name.args);
            mb_s[name].push_back(bytes->second.value / 1e6);
            entities_s[name].push_back(items->second.value);
        }
    }

    static double median(std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
    }

    void print_figures() const {
        for (std::size_t i = 0; i < std::size(kSizes); ++i) {
            std::string ours = "BM_Korvane/";
            ours.append(std::to_string(i));
            std::string theirs = "BM_Libprotobuf/";
            theirs.append(std::to_string(i));
            if (!mb_s.count(ours) || !mb_s.count(theirs)) {
                continue;
            }
            std::string name = "gtfsrt_";
            name.append(std::to_string(feed(i).entities));
            const double ours_mb_s = median(mb_s.at(ours));
            const double theirs_mb_s = median(mb_s.at(theirs));
            korvane::bench::figure(name + "_korvane_mb_s", ours_mb_s, "MB/s");
            korvane::bench::figure(name + "_libprotobuf_arena_mb_s", theirs_mb_s, "MB/s");
            korvane::bench::figure(name + "_korvane_entities_s", median(entities_s.at(ours)), "entities/s");
            korvane::bench::figure(name + "_speedup", ours_mb_s / theirs_mb_s, "x");
        }
    }
};

// A 5 MiB body of empty entities (two bytes each): nothing in it is kept, so a poll of it must stay within
// 4 x what it keeps plus 64 MB. The body itself is made before the peak is reset.
void empty_entities_figures() {
    constexpr std::size_t kBodyBytes = 5u << 20;
    std::string body;
    body.reserve(kBodyBytes);
    while (body.size() + 2 <= kBodyBytes) {
        body.append("\x12\x00", 2);
    }
    korvane::bench::reset_peak_rss();
    const double before = korvane::bench::rss_bytes();
    double kept = 0.0;
    {
        auto reports = korvane::gtfsrt::poll_feeds(
            1, [&body](std::size_t) { return korvane::Result<std::string>(body); });
        if (reports) {
            kept = static_cast<double>(reports->capacity() * sizeof(VehicleReport));
        }
    }
    const double peak = korvane::bench::peak_rss_bytes() - before;
    korvane::bench::figure("gtfsrt_empty_entities_5mib_peak_mb", peak / 1e6, "MB");
    korvane::bench::figure("gtfsrt_empty_entities_5mib_limit_mb", (4.0 * kept + 64e6) / 1e6, "MB");
}

}  // namespace

int main(int argc, char** argv) {
    GOOGLE_PROTOBUF_VERIFY_VERSION;
    // Memory first, in a process that has not decoded anything yet.
    empty_entities_figures();
    for (std::size_t i = 0; i < std::size(kSizes); ++i) {
        if (!same_reports(feed(i))) {
            std::fprintf(stderr, "Korvane and libprotobuf disagree on the feed of %zu entities\n",
                         feed(i).entities);
            return 1;
        }
        std::printf("feed %zu: %zu bytes, %zu entities\n", i, feed(i).bytes.size(), feed(i).entities);
    }
    Throughput throughput;
    korvane::bench::FigureReporter reporter(
        [&throughput](const benchmark::BenchmarkReporter::Run& r) { throughput.record(r); });
    // Repetitions interleaved at random unless the command line says otherwise; later flags win.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string repetitions = "--benchmark_repetitions=7";
    args.insert(args.begin() + 1, {interleave.data(), repetitions.data()});
    int args_count = static_cast<int>(args.size());
    args.push_back(nullptr);
    korvane::bench::run_benchmarks(args_count, args.data(), reporter);
    throughput.print_figures();
    google::protobuf::ShutdownProtobufLibrary();
    return 0;
}
