// Cost of turning a feed body into vehicle reports: Korvane's decoder side by side with protoc-generated
// code on libprotobuf, on the largest real vehicle feed and on a feed of about 5,000 vehicles made from it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "figures.hpp"
#include "gtfs_realtime_subset.pb.h"
#include "gtfsrt/decode.hpp"
#include "gtfsrt/fetch.hpp"

namespace {

namespace rt = transit_realtime;
using korvane::gtfsrt::VehicleReport;

constexpr const char* kRealFeed = "gtfsrt/fr-nice-lignes-dazur-vehicle-positions-20250909T084422Z.pb";
constexpr int kSyntheticVehicles = 5000;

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

const Feed& real_feed() {
    static const Feed feed = [] {
        Feed f;
        f.bytes = read_all(std::string(KVN_TEST_DATA_DIR) + "/" + kRealFeed);
        rt::FeedMessage m;
        if (f.bytes.empty() || !m.ParseFromString(f.bytes)) {
            std::fprintf(stderr, "cannot read %s\n", kRealFeed);
            std::exit(1);
        }
        f.entities = static_cast<std::size_t>(m.entity_size());
        return f;
    }();
    return feed;
}

// The real feed's vehicles repeated with fresh entity and vehicle ids until there are kSyntheticVehicles.
const Feed& large_feed() {
    static const Feed feed = [] {
        rt::FeedMessage real;
        real.ParseFromString(real_feed().bytes);
        rt::FeedMessage big;
        *big.mutable_header() = real.header();
        for (int i = 0; i < kSyntheticVehicles; ++i) {
            rt::FeedEntity* e = big.add_entity();
            *e = real.entity(i % real.entity_size());
            std::string suffix = "-";
            suffix.append(std::to_string(i / real.entity_size()));
            e->set_id(e->id() + suffix);
            if (e->has_vehicle() && e->vehicle().has_vehicle()) {
                e->mutable_vehicle()->mutable_vehicle()->set_id(e->vehicle().vehicle().id() + suffix);
            }
        }
        Feed f;
        big.SerializeToString(&f.bytes);
        f.entities = kSyntheticVehicles;
        return f;
    }();
    return feed;
}

bool usable(double lat, double lon) {
    if (!(std::fabs(lon) <= 180.0) || !(std::fabs(lat) <= 85.0)) {
        return false;
    }
    return !(std::fabs(lon) < 0.01 && std::fabs(lat) < 0.01);
}

// The same reports from the generated classes, by the same rules as Korvane's reports_from_feed; strings
// are moved out of the message as Korvane moves them out of its own.
std::vector<VehicleReport> reports_from_generated(rt::FeedMessage& feed, std::size_t feed_number) {
    std::vector<VehicleReport> reports;
    reports.reserve(static_cast<std::size_t>(feed.entity_size()));
    const std::string n = std::to_string(feed_number);
    for (int i = 0; i < feed.entity_size(); ++i) {
        rt::FeedEntity& e = *feed.mutable_entity(i);
        if (!e.has_vehicle() || (e.has_is_deleted() && e.is_deleted())) {
            continue;
        }
        rt::VehiclePosition& v = *e.mutable_vehicle();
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
            r.trip_id = std::move(*v.mutable_trip()->mutable_trip_id());
            r.route_id = std::move(*v.mutable_trip()->mutable_route_id());
        }
        if (v.has_vehicle()) {
            r.vehicle_id = std::move(*v.mutable_vehicle()->mutable_id());
            r.label = std::move(*v.mutable_vehicle()->mutable_label());
        }
        r.stop_id = std::move(*v.mutable_stop_id());
        if (v.has_current_status()) {
            r.current_status = v.current_status();
        }
        if (v.has_occupancy_status()) {
            r.occupancy_status = v.occupancy_status();
        }
    }
    return reports;
}

void run_korvane(benchmark::State& state, const Feed& feed) {
    for (auto _ : state) {
        auto decoded = korvane::gtfsrt::decode(feed.bytes);
        if (!decoded) {
            state.SkipWithError(decoded.error().c_str());
            return;
        }
        auto reports = korvane::gtfsrt::reports_from_feed(std::move(*decoded), 0);
        benchmark::DoNotOptimize(reports.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * feed.bytes.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * feed.entities));
}

void run_libprotobuf(benchmark::State& state, const Feed& feed) {
    for (auto _ : state) {
        rt::FeedMessage m;
        if (!m.ParseFromArray(feed.bytes.data(), static_cast<int>(feed.bytes.size()))) {
            state.SkipWithError("libprotobuf parse failed");
            return;
        }
        auto reports = reports_from_generated(m, 0);
        benchmark::DoNotOptimize(reports.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * feed.bytes.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * feed.entities));
}

void BM_RealFeedKorvane(benchmark::State& s) {
    run_korvane(s, real_feed());
}
void BM_RealFeedLibprotobuf(benchmark::State& s) {
    run_libprotobuf(s, real_feed());
}
void BM_LargeFeedKorvane(benchmark::State& s) {
    run_korvane(s, large_feed());
}
void BM_LargeFeedLibprotobuf(benchmark::State& s) {
    run_libprotobuf(s, large_feed());
}
BENCHMARK(BM_RealFeedKorvane);
BENCHMARK(BM_RealFeedLibprotobuf);
BENCHMARK(BM_LargeFeedKorvane);
BENCHMARK(BM_LargeFeedLibprotobuf);

// Both decoders must agree before their speeds mean anything.
bool same_reports(const Feed& feed) {
    auto ours = korvane::gtfsrt::decode(feed.bytes);
    rt::FeedMessage m;
    if (!ours || !m.ParseFromString(feed.bytes)) {
        return false;
    }
    auto a = korvane::gtfsrt::reports_from_feed(*ours, 0);
    auto b = reports_from_generated(m, 0);
    return !a.empty() && a == b;
}

// Throughput of each run, kept until both decoders of a feed have run.
struct Throughput {
    std::map<std::string, double> mb_s;
    std::map<std::string, double> entities_s;

    void record(const benchmark::BenchmarkReporter::Run& r) {
        auto bytes = r.counters.find("bytes_per_second");
        auto items = r.counters.find("items_per_second");
        if (bytes != r.counters.end() && items != r.counters.end()) {
            mb_s[r.benchmark_name()] = bytes->second.value / 1e6;
            entities_s[r.benchmark_name()] = items->second.value;
        }
    }

    void print_figures() const {
        for (const char* feed : {"RealFeed", "LargeFeed"}) {
            std::string ours = std::string("BM_") + feed + "Korvane";
            std::string theirs = std::string("BM_") + feed + "Libprotobuf";
            std::string name = std::string(feed) == "RealFeed" ? "gtfsrt_real" : "gtfsrt_5000";
            if (!mb_s.count(ours) || !mb_s.count(theirs)) {
                continue;
            }
            korvane::bench::figure(name + "_korvane_mb_s", mb_s.at(ours), "MB/s");
            korvane::bench::figure(name + "_libprotobuf_mb_s", mb_s.at(theirs), "MB/s");
            korvane::bench::figure(name + "_korvane_entities_s", entities_s.at(ours), "entities/s");
            korvane::bench::figure(name + "_libprotobuf_entities_s", entities_s.at(theirs), "entities/s");
            korvane::bench::figure(name + "_speedup", mb_s.at(ours) / mb_s.at(theirs), "x");
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    GOOGLE_PROTOBUF_VERIFY_VERSION;
    if (!same_reports(real_feed()) || !same_reports(large_feed())) {
        std::fprintf(stderr, "Korvane and libprotobuf disagree on the benchmark feeds\n");
        return 1;
    }
    std::printf("real feed: %zu bytes, %zu entities; large feed: %zu bytes, %zu entities\n",
                real_feed().bytes.size(), real_feed().entities, large_feed().bytes.size(),
                large_feed().entities);
    Throughput throughput;
    korvane::bench::FigureReporter reporter(
        [&throughput](const benchmark::BenchmarkReporter::Run& r) { throughput.record(r); });
    korvane::bench::run_benchmarks(argc, argv, reporter);
    throughput.print_figures();
    google::protobuf::ShutdownProtobufLibrary();
    return 0;
}
