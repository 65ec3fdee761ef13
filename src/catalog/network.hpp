// One entry of the network catalog, and the naming rules that give it a short name and a city.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::catalog {

// A transit network of the catalog; a plain value, also the record of the cache files. A live network
// publishes vehicle positions; a timetable network has none, only its archive and perhaps trip updates.
struct Network {
    std::string id;     // dataset identifier in the listing; may be empty
    std::string title;  // dataset title, e.g. "Réseau urbain Lignes d'Azur"
    std::string area;   // name of the first covered area; may be empty
    std::vector<std::string>
        vehicle_feeds;                    // GTFS-realtime vehicle-position URLs, listing order, no duplicates
    std::optional<std::string> gtfs_url;  // chosen GTFS static archive; absent when none is usable
    std::string city;                     // display city; may be empty
    std::string keywords;                 // folded search text
    std::vector<std::string> trip_update_feeds{};  // timetable networks: GTFS-realtime trip-update URLs

    // The title without its leading network-kind prefix ("Réseau urbain ", "Réseau ", ...); the title whole
    // when none matches, empty when the title is exactly a prefix. No trimming.
    std::string short_name() const;

    bool operator==(const Network&) const = default;
};

// short_name of a title given on its own.
std::string short_name_of(std::string_view title);

// The same, as a view into title.
std::string_view short_name_view(std::string_view title);

// The display city of a network from its first covered area's name and type and its short name. Regional,
// national and departmental areas (and a missing area) name the city after the short name; otherwise the
// area name is cleaned of quotes, administrative prefixes and suffixes. May be empty.
std::string city_for(std::string_view area_name, std::string_view area_type, std::string_view short_name);

namespace detail {

// name without prefix when the lower-cased name starts with the lower-cased prefix, the prefix is shorter
// than the name, and removing prefix.size() bytes from name cuts exactly at the end of the matched text;
// empty otherwise (including when lower-casing changes byte lengths inside the matched part, where the cut
// would land inside or beside a character).
std::optional<std::string_view> strip_prefix_ci(std::string_view name, std::string_view prefix);

// strip_prefix_ci for a prefix of prefix_bytes bytes whose lower-cased form is lowered.
std::optional<std::string_view> strip_lowered_prefix(std::string_view name, std::size_t prefix_bytes,
                                                     std::string_view lowered);

}  // namespace detail

}  // namespace korvane::catalog
