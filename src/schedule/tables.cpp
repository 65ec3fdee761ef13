// Fills the timetable's rows from the archive's CSV tables.
#include "schedule/tables.hpp"

#include <charconv>

#include "gtfs/archive.hpp"
#include "gtfs/table.hpp"

namespace korvane::schedule {

namespace {

template <class T>
std::optional<T> number(std::string_view s) {
    T v{};
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || r.ec != std::errc{} || r.ptr != s.data() + s.size()) {
        return std::nullopt;
    }
    return v;
}

// Calls each(row) for every row of the named table, when it exists.
template <class F>
bool each_row(const gtfs::Archive& archive, std::string_view name, F&& each) {
    std::optional<gtfs::Table> table = gtfs::open_table(archive, name);
    if (!table) {
        return false;
    }
    gtfs::CsvRow row;
    while (table->reader.next(row)) {
        each(*table, row);
    }
    return true;
}

}  // namespace

std::optional<int> parse_gtfs_time(std::string_view text) {
    std::size_t a = text.find(':');
    if (a == std::string_view::npos || text.size() < a + 6 || text[a + 3] != ':') {
        return std::nullopt;
    }
    auto h = number<int>(text.substr(0, a));
    auto m = number<int>(text.substr(a + 1, 2));
    auto s = number<int>(text.substr(a + 4));
    if (!h || !m || !s || *h < 0 || *h > 200 || *m < 0 || *m > 59 || *s < 0 || *s > 60 ||
        text.size() != a + 6) {
        return std::nullopt;
    }
    return *h * 3600 + *m * 60 + *s;
}

Result<Tables> read_tables(const std::filesystem::path& path) {
    Result<gtfs::Archive> opened = gtfs::Archive::open(path);
    if (!opened) {
        return Err{opened.error()};
    }
    return read_tables(*opened);
}

Result<Tables> read_tables(const gtfs::Archive& ar) {
    Tables t;

    each_row(ar, "agency.txt", [&](const gtfs::Table& tb, const gtfs::CsvRow& r) {
        if (t.timezone.empty()) {
            t.timezone = std::string(r[tb.column("agency_timezone")]);
            t.agency_name = std::string(r[tb.column("agency_name")]);
        }
    });
    bool ok_stops = each_row(ar, "stops.txt", [&](const gtfs::Table& tb, const gtfs::CsvRow& r) {
        auto lat = number<double>(r[tb.column("stop_lat")]);
        auto lon = number<double>(r[tb.column("stop_lon")]);
        std::string_view id = r[tb.column("stop_id")];
        if (lat && lon && !id.empty()) {
            t.stops.push_back({std::string(id), *lat, *lon});
        }
    });
    each_row(ar, "routes.txt", [&](const gtfs::Table& tb, const gtfs::CsvRow& r) {
        t.routes.push_back(
            {std::string(r[tb.column("route_id")]), std::string(r[tb.column("route_short_name")])});
    });
    bool ok_trips = each_row(ar, "trips.txt", [&](const gtfs::Table& tb, const gtfs::CsvRow& r) {
        std::string_view id = r[tb.column("trip_id")];
        if (id.empty()) {
            return;
        }
        TripRow row;
        row.id = std::string(id);
        row.route_id = std::string(r[tb.column("route_id")]);
        row.service_id = std::string(r[tb.column("service_id")]);
        row.shape_id = std::string(r[tb.column("shape_id")]);
        if (auto d = number<std::uint32_t>(r[tb.column("direction_id")])) {
            row.direction_id = *d;
        }
        t.trips.push_back(std::move(row));
    });
    std::size_t c_trip = 0, c_stop = 0, c_seq = 0, c_arr = 0, c_dep = 0, c_dist = 0;
    bool ok_times = each_row(ar, "stop_times.txt", [&](const gtfs::Table& tb, const gtfs::CsvRow& r) {
        if (t.stop_times.empty()) {
            c_trip = tb.column("trip_id");
            c_stop = tb.column("stop_id");
            c_seq = tb.column("stop_sequence");
            c_arr = tb.column("arrival_time");
            c_dep = tb.column("departure_time");
            c_dist = tb.column("shape_dist_traveled");
        }
        auto seq = number<std::int64_t>(r[c_seq]);
        if (!seq) {
            return;
        }
        StopTimeRow row;
        row.trip_id = std::string(r[c_trip]);
        row.stop_id = std::string(r[c_stop]);
        row.sequence = *seq;
        row.arrival_secs = parse_gtfs_time(r[c_arr]);
        row.departure_secs = parse_gtfs_time(r[c_dep]);
        row.dist = number<double>(r[c_dist]);
        t.stop_times.push_back(std::move(row));
    });
    each_row(ar, "shapes.txt", [&](const gtfs::Table& tb, const gtfs::CsvRow& r) {
        auto lat = number<double>(r[tb.column("shape_pt_lat")]);
        auto lon = number<double>(r[tb.column("shape_pt_lon")]);
        auto seq = number<std::int64_t>(r[tb.column("shape_pt_sequence")]);
        if (!lat || !lon || !seq) {
            return;
        }
        t.shape_points.push_back({std::string(r[tb.column("shape_id")]), *lat, *lon, *seq,
                                  number<double>(r[tb.column("shape_dist_traveled")])});
    });
    each_row(ar, "calendar.txt", [&](const gtfs::Table& tb, const gtfs::CsvRow& r) {
        static constexpr const char* kDays[7] = {"monday", "tuesday",  "wednesday", "thursday",
                                                 "friday", "saturday", "sunday"};
        CalendarRow row;
        row.service_id = std::string(r[tb.column("service_id")]);
        for (std::size_t i = 0; i < 7; ++i) {
            row.days[i] = r[tb.column(kDays[i])] == "1";
        }
        auto a = number<int>(r[tb.column("start_date")]);
        auto b = number<int>(r[tb.column("end_date")]);
        if (!a || !b) {
            return;
        }
        row.start_date = *a;
        row.end_date = *b;
        t.calendar.push_back(std::move(row));
    });
    each_row(ar, "calendar_dates.txt", [&](const gtfs::Table& tb, const gtfs::CsvRow& r) {
        auto d = number<int>(r[tb.column("date")]);
        auto e = number<int>(r[tb.column("exception_type")]);
        if (d && e) {
            t.calendar_dates.push_back({std::string(r[tb.column("service_id")]), *d, *e});
        }
    });
    each_row(ar, "frequencies.txt", [&](const gtfs::Table& tb, const gtfs::CsvRow& r) {
        auto a = parse_gtfs_time(r[tb.column("start_time")]);
        auto b = parse_gtfs_time(r[tb.column("end_time")]);
        auto h = number<int>(r[tb.column("headway_secs")]);
        if (a && b && h) {
            t.frequencies.push_back({std::string(r[tb.column("trip_id")]), *a, *b, *h});
        }
    });
    if (!ok_stops || !ok_trips || !ok_times) {
        return Err{"archive sans stops.txt, trips.txt ou stop_times.txt"};
    }
    return t;
}

}  // namespace korvane::schedule
