// Loading a network's GTFS static archive: cache, download, then the two stages of reading.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "gtfs/archive.hpp"
#include "gtfs/shapes.hpp"
#include "gtfs/static_data.hpp"
#include "net/http.hpp"

namespace korvane::gtfs {

// A cached archive younger than this, or exactly this old, is reused without downloading.
inline constexpr double kArchiveMaxAgeSecs = 259200.0;  // three days

// Largest archive downloaded (1 GiB); a longer body is refused while it arrives.
inline constexpr std::uint64_t kMaxArchiveDownloadBytes = 1ULL << 30;
// Largest archive held in memory when neither the cache nor the temporary folder can take it.
inline constexpr std::uint64_t kMaxArchiveInMemoryBytes = 256'000'000;

// Receives the routes, trips and stop names as soon as they are read, before shapes.txt is opened.
using Deliver = std::function<void(StaticData)>;

// Limits and places of one load; the defaults are the program's.
struct LoadOptions {
    InflateCaps caps;                                         // what may be inflated from the archive
    std::uint64_t download_bytes = kMaxArchiveDownloadBytes;  // largest archive taken to a file
    std::uint64_t memory_bytes = kMaxArchiveInMemoryBytes;    // largest archive taken to memory
    std::filesystem::path temp_dir;  // where an unnamed copy goes when the cache cannot keep one;
                                     // empty: the system's temporary folder
    std::stop_token stop{};          // cuts the download to the cache short
    net::Progress progress{};        // how far the download to the cache has come; may be empty
};

// Why an archive may not be used: it lacks routes.txt or trips.txt, or one of their header rows cannot
// be read; with whole, also when inflating any of the four tables passes the archive's caps (each
// table is then inflated through once, without being kept). Nothing when it is fit.
Result<void> check_archive(const Archive& archive, bool whole);

// The cache file name for a network id: its ASCII letters and digits, then ".zip" ("a-b/c" gives
// "abc.zip").
std::string cache_file_name(std::string_view network_id);

// The key under which a network's archive is cached (the network_id given to load): network_id itself
// when it names the archive alone, that is when its cache_file_name is not ".zip" and no other network
// of the catalog has the same cache_file_name (id_shared false); otherwise its letters and digits
// followed by the eight hexadecimal digits of the 32-bit FNV-1a hash of gtfs_url, so that networks
// with the same or an empty id keep apart archives. Stable across runs and builds.
std::string archive_cache_key(std::string_view network_id, std::string_view gtfs_url, bool id_shared);

// Reads an opened archive: routes, trips and stops go to deliver (called exactly once, on the calling
// thread), and the shapes are returned. With two CPUs or more and trips.txt and shapes.txt announcing
// at least detail::kParallelMinBytes together, the tables are read on short-lived threads through
// handles of their own (Archive::reopen), the large ones row by row as they inflate, and the shapes
// meanwhile; in a smaller feed, shapes.txt from kStreamedShapesMinBytes (32 KiB) on inflates on one more
// thread while the other tables are read, and is parsed once they are in (load starts it as soon as a
// fresh cached copy is opened). All threads are joined before returning.
// Never fails; rethrows std::bad_alloc.
Shapes read_archive(const Archive& archive, const Deliver& deliver);

// read_archive handing the shapes to `shapes` one by one as they are read (stream_shapes), so that
// what it does with them overlaps the inflating. False when shapes.txt turned out unreadable: what
// `shapes` received is then to be dropped (there are no shapes).
bool read_archive(const Archive& archive, const Deliver& deliver, const ShapeSink& shapes);

// Loads the network's archive from cache_root/"gtfs", downloading it from gtfs_url when the copy is
// missing or older than three days (an expired copy is kept when the download fails).
// - A download replaces the cached copy only once check_archive(whole) passes; otherwise the previous
//   copy is read and StaticData::notice says why (PreviousKept).
// - A cached copy that check_archive rejects is set aside as "ID.zip.bad" (replacing an older one)
//   and downloaded again at once.
// - When the cache cannot keep the download (unwritable, full), it goes to an unlinked temporary file,
//   else to memory (at most options.memory_bytes), and the notice says so (NotKept).
// Fails with the download's error text when there is no usable copy, the system's description when
// the file cannot be opened, "archive illisible : {}", or why a download without a previous copy was
// refused; deliver is then never called. Blocking: run it on a worker. Loads of the same cache file
// running at once take turns for the cache check and download, so a later one reuses what an earlier
// one fetched.
Result<Shapes> load(const std::string& network_id, const std::string& gtfs_url, const Deliver& deliver,
                    const std::filesystem::path& cache_root, const LoadOptions& options = {});

// load handing the shapes to `shapes` one by one as read_archive does; the value is read_archive's.
Result<bool> load(const std::string& network_id, const std::string& gtfs_url, const Deliver& deliver,
                  const ShapeSink& shapes, const std::filesystem::path& cache_root,
                  const LoadOptions& options = {});

// The two loads with the program's cache folder (net::cache_dir()).
Result<Shapes> load(const std::string& network_id, const std::string& gtfs_url, const Deliver& deliver,
                    const LoadOptions& options = {});
Result<bool> load(const std::string& network_id, const std::string& gtfs_url, const Deliver& deliver,
                  const ShapeSink& shapes, const LoadOptions& options = {});

}  // namespace korvane::gtfs
