// The catalog cache files "networks-v4.json" and "timetables-v1.json": writing them whole and reading them
// strictly.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/limits.hpp"
#include "catalog/network.hpp"
#include "core/result.hpp"

namespace korvane::catalog {

inline constexpr const char* kCacheFileName = "networks-v4.json";
inline constexpr const char* kTimetableFileName = "timetables-v1.json";
inline constexpr double kCacheFreshSecs = 86400.0;

// The cache file in the cache root (creates the root on first use).
std::filesystem::path cache_path();

// Compact JSON array of objects with keys id, title, area, vehicle_feeds, gtfs_url (string or null), city,
// keywords, in that order.
std::string encode_cache(std::span<const Network> networks);

// The networks of a cache text; empty when it is not a JSON array of records, when a record lacks id, title,
// area or vehicle_feeds, when a key appears twice in an object, or when a value has the wrong type. Missing
// city or keywords are empty, a missing or null gtfs_url is absent; other keys are ignored. Texts, URLs and
// feed lists are bounded as in the listing (see Limits): a file written before the bounds existed
// comes back within them.
std::optional<std::vector<Network>> decode_cache(std::string_view text, const Limits& limits = {});

// Writes the cache file whole: a temporary file beside it, then a rename, so that a reader sees either the
// previous file or the complete new one. The operating system's error text on failure.
Result<void> write_cache(const std::filesystem::path& file, std::span<const Network> networks);

// The cached catalog from file (default: cache_path()); empty when missing or unreadable. Never fails.
std::optional<std::vector<Network>> load_cached(const std::filesystem::path& file);
std::optional<std::vector<Network>> load_cached();

// The timetable networks' file beside the catalog cache file: the same layout and rules, except that the
// feed list is under "trip_update_feeds" (Network::trip_update_feeds) and that a record whose gtfs_url is
// missing or null makes the whole file unreadable.
std::filesystem::path timetable_cache_path();
std::string encode_timetables(std::span<const Network> networks);
std::optional<std::vector<Network>> decode_timetables(std::string_view text, const Limits& limits = {});
Result<void> write_timetables(const std::filesystem::path& file, std::span<const Network> networks);
std::optional<std::vector<Network>> load_cached_timetables(const std::filesystem::path& file);
std::optional<std::vector<Network>> load_cached_timetables();

// True exactly when the file's age is known and under 24 hours (default: cache_path()).
bool cache_is_fresh(const std::filesystem::path& file);
bool cache_is_fresh();

}  // namespace korvane::catalog
