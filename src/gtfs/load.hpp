// Loading a network's GTFS static archive: cache, download, then the two stages of reading.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "gtfs/archive.hpp"
#include "gtfs/shapes.hpp"
#include "gtfs/static_data.hpp"

namespace korvane::gtfs {

// A cached archive younger than this, or exactly this old, is reused without downloading.
inline constexpr double kArchiveMaxAgeSecs = 259200.0;  // three days

// Receives the routes, trips and stop names as soon as they are read, before shapes.txt is opened.
using Deliver = std::function<void(StaticData)>;

// The cache file name for a network id: its ASCII letters and digits, then ".zip" ("a-b/c" gives
// "abc.zip").
std::string cache_file_name(std::string_view network_id);

// The key under which a network's archive is cached (the network_id given to load): network_id itself
// when it names the archive alone, that is when its cache_file_name is not ".zip" and no other network
// of the catalog has the same cache_file_name (id_shared false); otherwise its letters and digits
// followed by the eight hexadecimal digits of the 32-bit FNV-1a hash of gtfs_url, so that networks
// with the same or an empty id keep apart archives. Stable across runs and builds.
std::string archive_cache_key(std::string_view network_id, std::string_view gtfs_url, bool id_shared);

// Reads an opened archive: routes, trips and stops go to deliver (called exactly once), then the
// shapes are read and returned. Never fails.
Shapes read_archive(const Archive& archive, const Deliver& deliver);

// Loads the network's archive from cache_root/"gtfs", downloading it from gtfs_url when the copy is
// missing or older than three days (an expired copy is kept when the download fails). Fails with the
// download's error text when there is no copy, the system's description when the file cannot be
// opened, or "archive illisible : {}"; deliver is then never called. Blocking: run it on a worker.
// Loads of the same cache file running at once take turns for the cache check and download, so a
// later one reuses what an earlier one fetched.
Result<Shapes> load(const std::string& network_id, const std::string& gtfs_url, const Deliver& deliver,
                    const std::filesystem::path& cache_root);

// load with the program's cache folder (net::cache_dir()).
Result<Shapes> load(const std::string& network_id, const std::string& gtfs_url, const Deliver& deliver);

}  // namespace korvane::gtfs
