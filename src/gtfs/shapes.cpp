// Reading shapes.txt in one pass: points are appended per shape, then each shape is sorted once.
#include "gtfs/shapes.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <numeric>
#include <optional>
#include <thread>
#include <utility>

#include "core/text.hpp"
#include "gtfs/table.hpp"

namespace korvane::gtfs {
namespace {

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Plain decimals ("-82.458519") of at most 15 digits: the digits form an exact integer and the power
// of ten is exact, so one division gives the correctly rounded value. Empty for anything else.
std::optional<double> simple_decimal(std::string_view s) {
    const char* p = s.data();
    const char* end = p + s.size();
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        ++p;
    }
    std::uint64_t m = 0;
    int digits = 0, fraction = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        m = m * 10 + static_cast<std::uint64_t>(*p++ - '0');
        ++digits;
    }
    if (p < end && *p == '.') {
        ++p;
        while (p < end && *p >= '0' && *p <= '9') {
            m = m * 10 + static_cast<std::uint64_t>(*p++ - '0');
            ++digits;
            ++fraction;
        }
    }
    if (p != end || digits == 0 || digits > 15) {
        return std::nullopt;
    }
    double v = static_cast<double>(m) / kPow10[fraction];
    return negative ? -v : v;
}

std::optional<double> parse_double(std::string_view s) {
    s = core::trim(s);
    if (auto v = simple_decimal(s)) {
        return v;
    }
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
            return std::nullopt;
        }
    }
    double v = 0.0;
    const char* end = s.data() + s.size();
    auto [ptr, ec] = std::from_chars(s.data(), end, v);
    if (s.empty() || ptr != end || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
        return std::nullopt;
    }
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves v unset when out of range: tell underflow (towards zero) from overflow.
        const bool negative = s.front() == '-';
        std::string_view digits = negative ? s.substr(1) : s;
        auto e = digits.find_first_of("eE");
        std::string_view integer = digits.substr(0, std::min(e, digits.find('.')));
        const bool tiny = (e != std::string_view::npos && digits.substr(e + 1).starts_with('-')) ||
                          integer.find_first_not_of('0') == std::string_view::npos;
        const double magnitude = tiny ? 0.0 : HUGE_VAL;
        return negative ? -magnitude : magnitude;
    }
    return v;
}

// Points of one shape while shapes.txt is read: sequence numbers beside the coordinates, so that an
// already ordered shape (the usual case) becomes its result without copying.
struct Collected {
    std::vector<std::uint32_t> sequence;
    std::vector<geo::LatLon> points;
};

std::vector<geo::LatLon> ordered(Collected& c) {
    const std::vector<std::uint32_t>& seq = c.sequence;
    if (std::is_sorted(seq.begin(), seq.end())) {
        if (c.points.capacity() - c.points.size() > c.points.size() / 8) {
            c.points.shrink_to_fit();
        }
        return std::move(c.points);
    }
    std::vector<std::uint32_t> order(seq.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&seq](std::uint32_t a, std::uint32_t b) { return seq[a] < seq[b]; });
    std::vector<geo::LatLon> out;
    out.reserve(order.size());
    for (std::uint32_t i : order) {
        out.push_back(c.points[i]);
    }
    return out;
}

// Column indexes of shapes.txt.
struct Columns {
    std::size_t id, lat, lon, seq;
};

// Tables smaller than this are read on the calling thread: starting threads would cost more.
constexpr std::size_t kParallelMinBytes = 4u << 20;

void collect(CsvReader& reader, const Columns& cols, StringMap<Collected>& collected);

// Reads each piece on its own thread into its own map; empty if any thread failed.
std::vector<StringMap<Collected>> collect_in_parallel(std::vector<CsvReader>& pieces, const Columns& cols) {
    std::vector<StringMap<Collected>> parts(pieces.size());
    std::atomic<bool> failed{false};
    {
        std::vector<std::jthread> workers;
        workers.reserve(pieces.size());
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            // The pieces and parts outlive the workers, which are joined at the end of this block.
            workers.emplace_back([reader = &pieces[i], part = &parts[i], cols, flag = &failed] {
                try {
                    collect(*reader, cols, *part);
                } catch (...) {
                    flag->store(true);
                }
            });
        }
    }
    if (failed.load()) {
        parts.clear();
    }
    return parts;
}

// Joins the parts (in file order) per shape, orders each shape and reduces it to its points.
Shapes assemble(std::vector<StringMap<Collected>>& parts) {
    Shapes out;
    if (parts.size() == 1) {
        StringMap<Collected>& only = parts.front();
        out.reserve(only.size());
        while (!only.empty()) {
            auto node = only.extract(only.begin());
            std::vector<geo::LatLon> points = ordered(node.mapped());
            node.mapped() = {};
            out.emplace(std::move(node.key()), std::move(points));
        }
        return out;
    }
    // A shape cut by a piece boundary has one run in each of the parts it touches.
    StringMap<std::vector<Collected*>> runs;
    for (StringMap<Collected>& part : parts) {
        for (auto& [id, c] : part) {
            runs[id].push_back(&c);
        }
    }
    out.reserve(runs.size());
    for (auto& [id, list] : runs) {
        if (list.size() == 1) {
            out.emplace(id, ordered(*list.front()));
            *list.front() = {};
            continue;
        }
        Collected joined;
        std::size_t total = 0;
        for (const Collected* c : list) {
            total += c->points.size();
        }
        joined.sequence.reserve(total);
        joined.points.reserve(total);
        for (Collected* c : list) {
            joined.sequence.insert(joined.sequence.end(), c->sequence.begin(), c->sequence.end());
            joined.points.insert(joined.points.end(), c->points.begin(), c->points.end());
            *c = {};
        }
        out.emplace(id, ordered(joined));
    }
    return out;
}

void collect(CsvReader& reader, const Columns& cols, StringMap<Collected>& collected) {
    CsvRow row;
    // Rows of one shape usually follow each other: remember the last shape to skip most lookups.
    Collected* current = nullptr;
    std::string current_id;
    while (reader.next(row)) {
        auto la = parse_double(row[cols.lat]);
        auto lo = parse_double(row[cols.lon]);
        if (!la || !lo || !std::isfinite(*la) || !std::isfinite(*lo)) {
            continue;
        }
        std::string_view shape_id = row[cols.id];
        if (current == nullptr || shape_id != current_id) {
            auto it = collected.find(shape_id);
            if (it == collected.end()) {
                it = collected.emplace(std::string(shape_id), Collected{}).first;
            }
            current = &it->second;
            current_id.assign(shape_id);
        }
        current->sequence.push_back(sequence_from_field(row[cols.seq]));
        current->points.push_back({*la, *lo});
    }
}

}  // namespace

unsigned default_parse_threads() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

std::uint32_t sequence_from_field(std::string_view field) {
    field = core::trim(field);
    if (!field.empty() && field.size() <= 9 &&
        field.find_first_not_of("0123456789") == std::string_view::npos) {
        std::uint32_t v = 0;
        for (char c : field) {
            v = v * 10 + static_cast<std::uint32_t>(c - '0');
        }
        return v;
    }
    auto v = parse_double(field);
    if (!v || std::isnan(*v) || *v <= 0.0) {
        return 0;
    }
    if (*v >= 4294967295.0) {
        return 4294967295u;
    }
    return static_cast<std::uint32_t>(*v);
}

Shapes read_shapes(const Archive& archive, unsigned threads) {
    std::vector<StringMap<Collected>> parts;
    {
        auto table = open_table(archive, "shapes.txt");
        if (!table) {
            return {};
        }
        const Columns cols{table->column("shape_id"), table->column("shape_pt_lat"),
                           table->column("shape_pt_lon"), table->column("shape_pt_sequence")};
        std::vector<CsvReader> pieces;
        if (threads > 1 && table->reader.buffer_size() >= kParallelMinBytes) {
            pieces = table->reader.split(threads);
        }
        if (pieces.size() > 1) {
            parts = collect_in_parallel(pieces, cols);
        }
        if (parts.empty()) {
            parts.emplace_back();
            collect(table->reader, cols, parts.back());
        }
    }  // the inflated table is released before the shapes are ordered
    return assemble(parts);
}

}  // namespace korvane::gtfs
