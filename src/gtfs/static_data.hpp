// A network's routes, trips and stop names as read from its GTFS static archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "gtfs/archive.hpp"
#include "gtfs/table.hpp"
#include "gtfs/text_pool.hpp"
#include "gtfs/trip_table.hpp"

namespace korvane::gtfs {

// Mode class of a route. The values index per-kind tables (names, colours, sort ranks): keep them.
enum class RouteKind : std::uint8_t {
    Tram = 0,
    Metro = 1,
    Rail = 2,
    Bus = 3,
    Ferry = 4,
    Cable = 5,
    Other = 6
};

// An sRGB colour without alpha, as written in routes.txt.
struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(Rgb, Rgb) = default;
};

// One row of routes.txt.
struct Route {
    std::string id;  // route_id, never empty
    std::string short_name;
    std::string long_name;
    std::optional<Rgb> color;       // absent unless route_color is a valid colour
    std::optional<Rgb> text_color;  // same rules, from route_text_color
    RouteKind kind = RouteKind::Bus;
    friend bool operator==(const Route&, const Route&) = default;
};

// What the reading of the first three tables skipped, for tests and diagnostics.
struct ReadStats {
    std::size_t skipped_rows = 0;                 // undecodable rows and rows without their key
    std::size_t wide_rows = 0;                    // rows of more than kMaxRowFields fields
    std::vector<std::string> table_errors;        // tables present but unreadable (too large, corrupt)
    std::vector<std::string> windows1252_tables;  // tables read as Windows-1252 rather than UTF-8
};

// How the archive behind a load was kept, when not as usual; shown with the timetable.
struct ArchiveNotice {
    enum class Kind : std::uint8_t {
        None,          // read from the cache, as downloaded or reused
        NotKept,       // downloaded but the cache could not keep it (unwritable, full): read unnamed
        PreviousKept,  // a new download was refused (unreadable, over a cap): the cached one was read
    };
    Kind kind = Kind::None;
    Err reason;  // why, for NotKept and PreviousKept
};

// The first stage of a load. Built on the loader's thread, then shared read-only.
struct StaticData {
    StringMap<Route> routes;                 // by route_id as written
    StringMap<std::string> route_by_suffix;  // text after a route_id's last ':' -> first such route_id
    TripTable trips;                         // by trip_id
    TextPool trip_texts;                     // the trips' route ids, headsigns and shape ids, once each
    StringMap<std::string> stop_names;       // stop_id -> stop_name
    ReadStats stats;
    ArchiveNotice notice;

    // The route a live report belongs to, from its route id and trip id (either may be empty): the
    // route of that id; else, when the id's suffix is known, the route it names (the trip is then not
    // consulted); else the route of the trip. Null when none applies. Points into this object.
    const Route* route(std::string_view route_id, std::string_view trip_id) const;

    // The trip of a trip_id, null when none. Points into this object.
    const Trip* trip(std::string_view trip_id) const;

    // The texts of a trip this object holds, as views into it.
    std::string_view route_id(const Trip& trip) const { return trip_texts[trip.route_id]; }
    std::string_view headsign(const Trip& trip) const { return trip_texts[trip.headsign]; }
    std::string_view shape_id(const Trip& trip) const { return trip_texts[trip.shape_id]; }

    // Adds a trip made by hand, replacing one of the same id as a later row of trips.txt does.
    void add_trip(std::string_view trip_id, std::string_view route_id, std::string_view headsign,
                  std::string_view shape_id);
};

// route_type read as a signed 32-bit decimal (3 when absent, empty, unparsable or out of range) and
// classed.
RouteKind route_kind_from_field(std::string_view route_type);

// A colour from "RRGGBB", surrounding whitespace and any number of leading '#' allowed; empty otherwise.
std::optional<Rgb> color_from_field(std::string_view field);

// The text after the last ':' of a route id (the whole id without ':', empty when it ends in ':').
std::string_view route_suffix(std::string_view route_id);

// Reads routes.txt, trips.txt and stops.txt; an absent or unreadable table leaves its map empty. With
// threads > 1, a large trips.txt without quotes is parsed in pieces on short-lived threads, joined
// before returning, with the same result. That holds every parsed row beside the growing map and
// raised the peak memory of a whole load by about a fifth on a 100 MB feed for a tenth of its time,
// so the loader reads with one thread.
StaticData read_static_data(const Archive& archive, unsigned threads = 1);

// read_static_data with each table read row by row as it inflates, on the calling thread: never held
// whole. The same result, except that a row longer than kMaxStreamedRowBytes is counted as too wide.
StaticData read_static_data_streamed(const Archive& archive);

// read_static_data on short-lived threads, joined before returning: trips.txt is read as it inflates,
// its rows parsed on up to three threads (all usable CPUs but the inflating one, half of them when
// shapes.txt is read meanwhile) and put into the table in file order on another, while routes.txt and
// stops.txt are read through a second handle of the archive (Archive::reopen). The same result, except
// that a row longer than kMaxStreamedRowBytes in trips.txt is counted as too wide. When the archive
// cannot be opened again, routes.txt and stops.txt are read through this one once trips.txt is in.
StaticData read_static_data_overlapped(const Archive& archive, bool shapes_meanwhile = true);

}  // namespace korvane::gtfs
