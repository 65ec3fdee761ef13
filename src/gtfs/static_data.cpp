// Reading routes, trips and stops, and looking up the route of a live report.
#include "gtfs/static_data.hpp"

#include <charconv>
#include <utility>

#include "core/text.hpp"

namespace korvane::gtfs {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::optional<std::int32_t> parse_i32(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) {
        return std::nullopt;
    }
    // Digits are read as a magnitude so that -2147483648 parses and a second sign does not.
    std::uint64_t magnitude = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
        if (magnitude > 2147483648ULL) {
            return std::nullopt;
        }
    }
    if (negative) {
        return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
    }
    if (magnitude > 2147483647ULL) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(magnitude);
}

RouteKind kind_of(std::int32_t t) {
    auto in = [t](std::int32_t lo, std::int32_t hi) { return t >= lo && t <= hi; };
    if (t == 0 || in(900, 999)) {
        return RouteKind::Tram;
    }
    if (t == 1 || in(400, 499)) {
        return RouteKind::Metro;
    }
    if (t == 2 || in(100, 199)) {
        return RouteKind::Rail;
    }
    if (t == 3 || t == 11 || in(200, 299) || in(700, 899)) {
        return RouteKind::Bus;
    }
    if (t == 4 || in(1000, 1299)) {
        return RouteKind::Ferry;
    }
    if (in(5, 7) || in(1300, 1499)) {
        return RouteKind::Cable;
    }
    return RouteKind::Other;
}

// Stores value under key, replacing an earlier one; the table is searched once.
template <class V>
void put(StringMap<V>& map, std::string_view key, V value) {
    auto [it, inserted] = map.try_emplace(std::string(key), std::move(value));
    if (!inserted) {
        it->second = std::move(value);  // try_emplace leaves value alone when the key exists
    }
}

void read_routes(Table& table, StaticData& data) {
    const std::size_t id = table.column("route_id"), short_name = table.column("route_short_name"),
                      long_name = table.column("route_long_name"), type = table.column("route_type"),
                      color = table.column("route_color"), text_color = table.column("route_text_color");
    CsvRow row;
    while (table.reader.next(row)) {
        std::string_view route_id = row[id];
        if (route_id.empty()) {
            ++data.stats.skipped_rows;
            continue;
        }
        Route r{std::string(route_id),
                std::string(row[short_name]),
                std::string(row[long_name]),
                color_from_field(row[color]),
                color_from_field(row[text_color]),
                route_kind_from_field(row[type])};
        std::string_view suffix = route_suffix(route_id);
        if (data.route_by_suffix.find(suffix) == data.route_by_suffix.end()) {
            data.route_by_suffix.emplace(std::string(suffix), std::string(route_id));
        }
        put(data.routes, route_id, std::move(r));
    }
}

struct TripColumns {
    std::size_t id, route_id, headsign, shape_id;
};

// Parses trip rows into owned values, in file order; returns the rows without a trip_id.
std::size_t parse_trips(CsvReader& reader, const TripColumns& c,
                        std::vector<std::pair<std::string, Trip>>& out) {
    std::size_t skipped = 0;
    CsvRow row;
    while (reader.next(row)) {
        std::string_view trip_id = row[c.id];
        if (trip_id.empty()) {
            ++skipped;
            continue;
        }
        out.emplace_back(
            std::string(trip_id),
            Trip{std::string(row[c.route_id]), std::string(row[c.headsign]), std::string(row[c.shape_id])});
    }
    return skipped + reader.skipped();
}

void read_trips(Table& table, StaticData& data, unsigned threads) {
    const TripColumns c{table.column("trip_id"), table.column("route_id"), table.column("trip_headsign"),
                        table.column("shape_id")};
    // Nothing is reserved from the table's line count: empty lines cost the sender nothing, and the
    // map would be sized for them.
    // A large table is parsed in pieces on threads; the rows then go into the map in file order, so
    // the last row of an id still wins.
    std::vector<CsvReader> pieces = detail::pieces_for(table.reader, threads);
    if (pieces.size() > 1) {
        std::vector<std::vector<std::pair<std::string, Trip>>> parts(pieces.size());
        std::vector<std::size_t> skipped(pieces.size(), 0);
        if (detail::run_pieces(pieces.size(),
                               [&](std::size_t i) { skipped[i] = parse_trips(pieces[i], c, parts[i]); })) {
            for (std::size_t i = 0; i < parts.size(); ++i) {
                for (auto& [trip_id, trip] : parts[i]) {
                    auto [it, inserted] = data.trips.try_emplace(std::move(trip_id), std::move(trip));
                    if (!inserted) {
                        it->second = std::move(trip);
                    }
                }
                parts[i] = {};
                data.stats.skipped_rows += skipped[i];
                data.stats.wide_rows += pieces[i].too_wide();
            }
            return;
        }
    }
    CsvRow row;
    while (table.reader.next(row)) {
        std::string_view trip_id = row[c.id];
        if (trip_id.empty()) {
            ++data.stats.skipped_rows;
            continue;
        }
        put(data.trips, trip_id,
            Trip{std::string(row[c.route_id]), std::string(row[c.headsign]), std::string(row[c.shape_id])});
    }
}

void read_stops(Table& table, StaticData& data) {
    const std::size_t id = table.column("stop_id"), name = table.column("stop_name");
    CsvRow row;
    while (table.reader.next(row)) {
        std::string_view stop_id = row[id];
        if (stop_id.empty()) {
            ++data.stats.skipped_rows;
            continue;
        }
        put(data.stop_names, stop_id, std::string(row[name]));
    }
}

// Opens and reads one table with the given row reader; absence is silent, other failures are noted.
template <class ReadRows>
void read_one(const Archive& archive, std::string_view name, StaticData& data, ReadRows read_rows) {
    if (!archive.find(name)) {
        return;
    }
    auto table = read_table(archive, name);
    if (!table) {
        data.stats.table_errors.push_back(table.error());
        return;
    }
    if (table->encoding == TextEncoding::Windows1252) {
        data.stats.windows1252_tables.emplace_back(name);
    }
    read_rows(*table, data);
    data.stats.skipped_rows += table->reader.skipped();
    data.stats.wide_rows += table->reader.too_wide();
}

}  // namespace

RouteKind route_kind_from_field(std::string_view route_type) {
    return kind_of(parse_i32(core::trim(route_type)).value_or(3));
}

std::optional<Rgb> color_from_field(std::string_view field) {
    std::string_view s = core::trim(field);
    while (!s.empty() && s.front() == '#') {
        s.remove_prefix(1);
    }
    if (s.size() != 6) {
        return std::nullopt;
    }
    std::uint8_t parts[3];
    for (std::size_t i = 0; i < 3; ++i) {
        int hi = hex_digit(s[2 * i]), lo = hex_digit(s[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        parts[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return Rgb{parts[0], parts[1], parts[2]};
}

std::string_view route_suffix(std::string_view route_id) {
    auto colon = route_id.rfind(':');
    return colon == std::string_view::npos ? route_id : route_id.substr(colon + 1);
}

const Route* StaticData::route(std::string_view route_id, std::string_view trip_id) const {
    if (!route_id.empty()) {
        if (auto it = routes.find(route_id); it != routes.end()) {
            return &it->second;
        }
        if (auto s = route_by_suffix.find(route_suffix(route_id)); s != route_by_suffix.end()) {
            auto it = routes.find(s->second);
            return it == routes.end() ? nullptr : &it->second;
        }
    }
    if (!trip_id.empty()) {
        if (auto t = trips.find(trip_id); t != trips.end()) {
            auto it = routes.find(t->second.route_id);
            return it == routes.end() ? nullptr : &it->second;
        }
    }
    return nullptr;
}

StaticData read_static_data(const Archive& archive, unsigned threads) {
    StaticData data;
    read_one(archive, "routes.txt", data, read_routes);
    read_one(archive, "trips.txt", data, [threads](Table& t, StaticData& d) { read_trips(t, d, threads); });
    read_one(archive, "stops.txt", data, read_stops);
    return data;
}

}  // namespace korvane::gtfs
