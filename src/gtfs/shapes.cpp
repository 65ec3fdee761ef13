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

// One usable row of shapes.txt: its shape (an index into its piece's names), sequence and position.
struct Point {
    std::uint32_t shape;
    std::uint32_t sequence;
    geo::LatLon at;
};

// What one piece of the table holds, in file order.
struct Part {
    std::vector<Point> points;
    std::vector<std::string> names;
};

// Column indexes of shapes.txt.
struct Columns {
    std::size_t id, lat, lon, seq;
};

// Appends the usable rows of a table to a part, in file order.
class Collector {
public:
    explicit Collector(Part& part) : part_(part) {}

    void add(const CsvRow& row, const Columns& cols) {
        auto la = parse_double(row[cols.lat]);
        auto lo = parse_double(row[cols.lon]);
        if (!la || !lo || !std::isfinite(*la) || !std::isfinite(*lo)) {
            return;
        }
        std::string_view shape_id = row[cols.id];
        if (!have_current_ || shape_id != part_.names[current_]) {
            auto [it, added] =
                index_.try_emplace(std::string(shape_id), static_cast<std::uint32_t>(part_.names.size()));
            if (added) {
                part_.names.emplace_back(shape_id);
            }
            current_ = it->second;
            have_current_ = true;
        }
        part_.points.push_back({current_, sequence_from_field(row[cols.seq]), {*la, *lo}});
    }

private:
    Part& part_;
    StringMap<std::uint32_t> index_;
    // Rows of one shape usually follow each other: remember the last shape to skip most lookups.
    std::uint32_t current_ = 0;
    bool have_current_ = false;
};

void collect(CsvReader& reader, const Columns& cols, Part& part) {
    Collector collector(part);
    CsvRow row;
    while (reader.next(row)) {
        collector.add(row, cols);
    }
}

// Stable order by sequence of one shape's points, given their sequence numbers.
std::vector<geo::LatLon> ordered(std::vector<std::uint32_t>& seq, std::vector<geo::LatLon>& points) {
    if (std::is_sorted(seq.begin(), seq.end())) {
        return std::move(points);
    }
    std::vector<std::uint32_t> order(seq.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&seq](std::uint32_t a, std::uint32_t b) { return seq[a] < seq[b]; });
    std::vector<geo::LatLon> out;
    out.reserve(order.size());
    for (std::uint32_t i : order) {
        out.push_back(points[i]);
    }
    return out;
}

// Gathers the parts' points (in file order) per shape into vectors of exact size, and orders each.
Shapes assemble(std::vector<Part>& parts) {
    StringMap<std::uint32_t> index;
    std::vector<std::string> names;
    std::vector<std::vector<std::uint32_t>> local_to_global(parts.size());
    for (std::size_t p = 0; p < parts.size(); ++p) {
        for (std::string& name : parts[p].names) {
            auto [it, added] = index.try_emplace(name, static_cast<std::uint32_t>(names.size()));
            if (added) {
                names.push_back(std::move(name));
            }
            local_to_global[p].push_back(it->second);
        }
        parts[p].names.clear();
    }
    index.clear();
    std::vector<std::uint32_t> counts(names.size(), 0);
    for (std::size_t p = 0; p < parts.size(); ++p) {
        for (const Point& pt : parts[p].points) {
            ++counts[local_to_global[p][pt.shape]];
        }
    }
    std::vector<std::vector<geo::LatLon>> points(names.size());
    std::vector<std::vector<std::uint32_t>> seqs(names.size());
    for (std::size_t g = 0; g < names.size(); ++g) {
        points[g].reserve(counts[g]);
        seqs[g].reserve(counts[g]);
    }
    for (std::size_t p = 0; p < parts.size(); ++p) {
        for (const Point& pt : parts[p].points) {
            const std::uint32_t g = local_to_global[p][pt.shape];
            points[g].push_back(pt.at);
            seqs[g].push_back(pt.sequence);
        }
        parts[p].points = {};
    }
    Shapes out;
    out.reserve(names.size());
    for (std::size_t g = 0; g < names.size(); ++g) {
        out.emplace(std::move(names[g]), ordered(seqs[g], points[g]));
        seqs[g] = {};
        points[g] = {};
    }
    return out;
}

}  // namespace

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
    std::vector<Part> parts;
    {
        auto table = open_table(archive, "shapes.txt");
        if (!table) {
            return {};
        }
        const Columns cols{table->column("shape_id"), table->column("shape_pt_lat"),
                           table->column("shape_pt_lon"), table->column("shape_pt_sequence")};
        std::vector<CsvReader> pieces = detail::pieces_for(table->reader, threads);
        if (pieces.size() > 1) {
            parts.resize(pieces.size());
            if (!detail::run_pieces(pieces.size(),
                                    [&](std::size_t i) { collect(pieces[i], cols, parts[i]); })) {
                parts.clear();
            }
        }
        if (parts.empty()) {
            // Points are not reserved from the line count, which empty lines inflate for free.
            parts.resize(1);
            collect(table->reader, cols, parts[0]);
        }
    }  // the inflated table is released before the shapes are put together
    return assemble(parts);
}

Shapes read_shapes_overlapped(const Archive& archive) {
    std::vector<Part> parts(1);
    {
        Collector collector(parts[0]);
        std::optional<Columns> cols;
        auto read = stream_rows_overlapped(
            archive, "shapes.txt",
            [&collector, &cols](const TableHeader& header, const CsvRow& row) {
                if (!cols) {
                    cols = Columns{header.column("shape_id"), header.column("shape_pt_lat"),
                                   header.column("shape_pt_lon"), header.column("shape_pt_sequence")};
                }
                collector.add(row, *cols);
                return true;
            },
            std::nullopt);
        if (!read) {
            return {};
        }
    }
    return assemble(parts);
}

}  // namespace korvane::gtfs
