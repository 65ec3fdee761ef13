// Speed and memory of reading a full-size dataset listing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <simdjson.h>
#include <nlohmann/json.hpp>

#include "catalog/listing.hpp"
#include "figures.hpp"

namespace {

constexpr double kMb = 1e6;

std::string read_fixture() {
    std::ifstream in(std::string(KVN_TEST_DATA_DIR) + "/catalog/listing.json", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A listing of about target bytes made of the fixture's datasets repeated with new ids; live_tenths copies
// in ten keep their live feeds (one in ten is the real listing's share; most datasets have none).
std::string make_listing(std::size_t target, std::size_t live_tenths) {
    auto base = nlohmann::json::parse(read_fixture(), nullptr, false);
    if (!base.is_array() || base.empty()) {
        std::fprintf(stderr, "fixture listing missing\n");
        std::exit(1);
    }
    std::string out;
    out.reserve(target + 65536);
    out.push_back('[');
    std::size_t count = 0;
    while (out.size() < target) {
        nlohmann::json d = base[count % base.size()];
        bool live = (count / base.size()) % 10 < live_tenths;
        char id[32];
        std::snprintf(id, sizeof id, "%024zx", count);
        d["id"] = id;
        d["datagouv_id"] = id;
        if (d.contains("resources") && d["resources"].is_array()) {
            auto& res = d["resources"];
            for (auto& r : res) {
                if (r.contains("url") && r["url"].is_string()) {
                    r["url"] = r["url"].get<std::string>() + "?v=" + std::to_string(count);
                }
            }
            if (!live) {
                res.erase(std::remove_if(res.begin(), res.end(),
                                         [](const nlohmann::json& r) {
                                             return r.value("format", "") == "gtfs-rt" ||
                                                    r.value("format", "") == "GTFS-RT" ||
                                                    r.value("format", "") == "Gtfs-Rt";
                                         }),
                          res.end());
            }
        }
        if (count > 0) {
            out.push_back(',');
        }
        out += d.dump();
        ++count;
    }
    out.push_back(']');
    out.shrink_to_fit();
    return out;
}

struct Sized {
    const char* suffix;  // of the figure names
    std::size_t bytes;
    std::size_t live_tenths;
};
// The figure of a 100 MB listing where seven datasets in ten have live feeds ends in "_70live".
constexpr Sized kSizes[] = {{"_30mb", 30'000'000, 1}, {"", 100'000'000, 1}, {"_70live", 100'000'000, 7}};

std::string& listing(std::size_t which) {
    static std::string listings[std::size(kSizes)];
    if (listings[which].empty()) {
        listings[which] = make_listing(kSizes[which].bytes, kSizes[which].live_tenths);
    }
    return listings[which];
}

// A copy of body with the spare room at its end that a body grown chunk by chunk by the HTTP client has.
std::string as_downloaded(const std::string& body) {
    std::string copy;
    copy.reserve(body.size() + body.size() / 8);
    copy.assign(body);
    return copy;
}

// The body is handed over as a download would be (moved in), to one reader kept from one listing to the
// next; making each copy is not timed. Live networks only (parse), or both lists as the app reads them
// (parse_listing).
template <bool kBothLists>
void parse_benchmark(benchmark::State& state) {
    const std::string& body = listing(static_cast<std::size_t>(state.range(0)));
    std::size_t networks = 0;
    korvane::catalog::ListingParser parser;
    korvane::Result<korvane::catalog::Listing> got = korvane::catalog::Listing{};
    for (auto _ : state) {
        state.PauseTiming();
        // The previous result is let go untimed: the catalog is kept, not thrown away, by its users.
        got = korvane::catalog::Listing{};
        std::string copy = as_downloaded(body);
        state.ResumeTiming();
        if constexpr (kBothLists) {
            got = parser.parse_listing(std::move(copy));
        } else {
            auto live = parser.parse(std::move(copy));
            got = live ? korvane::Result<korvane::catalog::Listing>(
                             korvane::catalog::Listing{std::move(*live), {}})
                       : korvane::Result<korvane::catalog::Listing>(live.err());
        }
        if (!got) {
            state.SkipWithError(got.error().c_str());
            return;
        }
        networks = got->live.size() + got->timetables.size();
        benchmark::DoNotOptimize(got);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
    state.counters["networks"] = static_cast<double>(networks);
    state.counters["body_mb"] = static_cast<double>(body.size()) / kMb;
}

void BM_ParseListing(benchmark::State& state) {
    parse_benchmark<false>(state);
}
BENCHMARK(BM_ParseListing)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

void BM_ParseBothLists(benchmark::State& state) {
    parse_benchmark<true>(state);
}
BENCHMARK(BM_ParseBothLists)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The whole-document reader alone, with a fresh parser: what reading the listing cost before the walk
// read it in place.
void BM_ReaderOnly(benchmark::State& state) {
    const std::string& body = listing(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        std::string copy = body;
        copy.reserve(copy.size() + simdjson::SIMDJSON_PADDING);
        state.ResumeTiming();
        simdjson::dom::parser parser;
        simdjson::dom::element root;
        auto err =
            parser.parse(simdjson::padded_string_view(copy.data(), copy.size(), copy.capacity())).get(root);
        if (err != simdjson::SUCCESS) {
            state.SkipWithError(simdjson::error_message(err));
            return;
        }
        benchmark::DoNotOptimize(root);
    }
    state.counters["body_mb"] = static_cast<double>(body.size()) / kMb;
}
BENCHMARK(BM_ReaderOnly)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void catalog_figures(const benchmark::BenchmarkReporter::Run& r) {
    if (r.run_type != benchmark::BenchmarkReporter::Run::RT_Iteration) {
        return;
    }
    // Wall time: a listing of more than one chunk is read by several threads.
    double secs = r.GetAdjustedRealTime() / 1e3;  // reported in milliseconds
    auto it = r.counters.find("body_mb");
    if (it == r.counters.end() || secs <= 0) {
        return;
    }
    double mb_s = it->second.value / secs;
    if (r.run_name.function_name == "BM_ReaderOnly") {
        korvane::bench::figure("catalog_reader_only_mb_s", mb_s, "MB/s");
        return;
    }
    const char* name =
        r.run_name.function_name == "BM_ParseBothLists" ? "catalog_parse_listing_mb_s" : "catalog_parse_mb_s";
    std::size_t which = 0;
    if (std::sscanf(r.run_name.args.c_str(), "%zu", &which) == 1 && which < std::size(kSizes)) {
        korvane::bench::figure(std::string(name) + kSizes[which].suffix, mb_s, "MB/s");
    }
}

// Peak resident memory while parsing, as a multiple of the body: the body handed to parse (or to
// parse_listing, for both lists) plus everything it adds, at its highest point.
double peak_ratio(std::size_t which, bool both_lists) {
    const std::string& body = listing(which);
    double before = korvane::bench::rss_bytes();
    std::string copy = as_downloaded(body);
    korvane::bench::reset_peak_rss();
    if (both_lists) {
        auto got = korvane::catalog::parse_listing(std::move(copy));
        benchmark::DoNotOptimize(got);
    } else {
        auto got = korvane::catalog::parse(std::move(copy));
        benchmark::DoNotOptimize(got);
    }
    double peak = korvane::bench::peak_rss_bytes();
    return (peak - before) / static_cast<double>(body.size());
}

// peak_ratio in a child process, which starts from this one's memory as it is (the listing made, nothing
// parsed yet), so that what earlier readings freed does not hide what this one needs. 0 when it fails.
double peak_ratio_apart(std::size_t which, bool both_lists) {
    (void)listing(which);  // made here, not in the child
    int fds[2];
    if (pipe(fds) != 0) {
        return 0;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const double ratio = peak_ratio(which, both_lists);
        const ssize_t written = write(fds[1], &ratio, sizeof ratio);
        _exit(written == static_cast<ssize_t>(sizeof ratio) ? 0 : 1);
    }
    close(fds[1]);
    double ratio = 0;
    if (child < 0 || read(fds[0], &ratio, sizeof ratio) != static_cast<ssize_t>(sizeof ratio)) {
        ratio = 0;
    }
    close(fds[0]);
    if (child > 0) {
        waitpid(child, nullptr, 0);
    }
    return ratio;
}

}  // namespace

int main(int argc, char** argv) {
    // Memory first, in a process that has not parsed anything yet.
    const double both_lists_ratio = peak_ratio_apart(2, true);
    double ratios[std::size(kSizes)];
    for (std::size_t i = 0; i < std::size(kSizes); ++i) {
        ratios[i] = peak_ratio(i, false);
    }
    korvane::bench::FigureReporter reporter(catalog_figures);
    korvane::bench::run_benchmarks(argc, argv, reporter);
    for (std::size_t i = 0; i < std::size(kSizes); ++i) {
        korvane::bench::figure(std::string("catalog_peak_rss_ratio") + kSizes[i].suffix, ratios[i], "x");
    }
    korvane::bench::figure(std::string("catalog_peak_rss_ratio_listing") + kSizes[2].suffix, both_lists_ratio,
                           "x");
    return 0;
}
