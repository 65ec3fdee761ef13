// The static loader: cache file reuse, checked downloads, archive opening and the staged hand-over.
#include "gtfs/load.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include "core/parallel.hpp"
#include "core/text.hpp"
#include "net/cache.hpp"
#include "net/http.hpp"

namespace korvane::gtfs {
namespace {

bool ascii_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// One lock per cache file, shared by the loads running at the same time. A network selected again
// while its previous load still downloads would otherwise write a second download into the same
// ".part" file, and the interleaved bytes would be kept as the cached archive for three days.
std::shared_ptr<std::mutex> cache_file_lock(const std::filesystem::path& file) {
    static std::mutex guard;
    static std::map<std::string, std::weak_ptr<std::mutex>> locks;
    std::lock_guard<std::mutex> hold(guard);
    for (auto it = locks.begin(); it != locks.end();) {
        it = it->second.expired() ? locks.erase(it) : std::next(it);
    }
    std::weak_ptr<std::mutex>& slot = locks[file.string()];
    std::shared_ptr<std::mutex> lock = slot.lock();
    if (!lock) {
        lock = std::make_shared<std::mutex>();
        slot = lock;
    }
    return lock;
}

// Routes, trips and stops together up to this size may be read by one thread beside the shapes.
constexpr std::uint64_t kStaticAloneMaxBytes = 4u << 20;

// In a feed too small for threads otherwise, shapes from this size on are still read as they inflate
// on another thread, so that their paths are measured meanwhile.
constexpr std::uint64_t kStreamedShapesMinBytes = 32u << 10;

// Compressed bytes of a small feed's shapes taken off the archive at most (the feed is small: its shapes
// announce less than a mebibyte).
constexpr std::uint64_t kPackedShapesMaxBytes = 1u << 20;

// How long an idle thread waits for the shapes of a cached copy being opened: opening takes some tens of
// microseconds.
constexpr std::chrono::microseconds kRouseForShapes{300};

// A cached copy below this size may hold a small feed (small_with_shapes), whose shapes are handed on by
// a thread of their own from the start; a feed in a larger one is most likely not small.
constexpr std::uintmax_t kSmallCopyMaxBytes = detail::kParallelMinBytes;

// Bytes of routes.txt and trips.txt looked at for their header rows.
constexpr std::size_t kHeaderProbeBytes = 64 * 1024;

Err header_unreadable(std::string_view name) {
    return Err{core::fill("{} : ligne d'en-tête illisible", name), own_code(OwnErr::ArchiveUnreadable)};
}

// The opened archive when check_archive passes, else why not.
Result<Archive> open_checked(Result<Archive> opened, bool whole) {
    if (!opened) {
        return opened;
    }
    auto fit = check_archive(*opened, whole);
    if (!fit) {
        return fit.err();
    }
    return opened;
}

// What a download gave: a checked archive (with why the cache could not keep it, if so), or why the
// body was refused, or why the download itself failed.
struct Fetched {
    std::optional<Archive> archive;
    std::optional<Err> not_kept;
    std::optional<Err> refused;
    std::optional<Err> failed;
};

// A file with no name in dir (or the temporary folder), gone once closed; -1 with errno on failure.
int unnamed_file(const std::filesystem::path& dir) {
    std::error_code ec;
    const std::filesystem::path where = dir.empty() ? std::filesystem::temp_directory_path(ec) : dir;
    int fd = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR)) {
        return fd;
    }
    // File systems without O_TMPFILE: a named file, unlinked at once.
    std::string path = (where / "korvane-XXXXXX").string();
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0) {
        ::unlink(path.c_str());
    }
    return fd;
}

bool is_file_error(const Err& e) {
    return e.code.domain == ErrDomain::Errno;
}

// Downloads the archive next to file and, once it passes check_archive(whole), moves it into place.
// When the cache cannot take it, the body goes to an unnamed temporary file, else to memory.
Fetched fetch_archive(const std::string& url, const std::filesystem::path& file, const LoadOptions& options) {
    Fetched out;
    std::error_code ec;
    std::filesystem::path staged = file;
    staged.replace_extension(".new.zip");
    auto downloaded = net::download_to(url, staged, net::DownloadOptions{options.download_bytes});
    if (downloaded) {
        auto opened = open_checked(Archive::open(staged, options.caps), true);
        if (!opened) {
            std::filesystem::remove(staged, ec);
            out.refused = opened.err();
            return out;
        }
        std::filesystem::rename(staged, file, ec);
        if (ec) {
            // The opened archive keeps its file readable until it is closed.
            out.not_kept = Err{ec.message(), errno_code(ec.value())};
            std::filesystem::remove(staged, ec);
        }
        out.archive = std::move(*opened);
        return out;
    }
    if (downloaded.error_code() == own_code(OwnErr::ArchiveTooLarge)) {
        out.refused = downloaded.err();
        return out;
    }
    if (!is_file_error(downloaded.err())) {
        out.failed = downloaded.err();
        return out;
    }
    std::filesystem::remove(staged, ec);
    out.not_kept = downloaded.err();
    const int fd = unnamed_file(options.temp_dir);
    if (fd >= 0) {
        auto streamed = net::download_to_fd(url, fd, options.download_bytes);
        if (streamed) {
            // The archive owns fd from here on, also when it does not open.
            auto opened = open_checked(Archive::open_fd(fd, options.caps), true);
            if (!opened) {
                out.refused = opened.err();
            } else {
                out.archive = std::move(*opened);
            }
            return out;
        }
        ::close(fd);
        if (!is_file_error(streamed.err())) {
            (streamed.error_code() == own_code(OwnErr::BodyTooLarge) ? out.refused : out.failed) =
                streamed.err();
            return out;
        }
    }
    auto bytes = net::get_bytes(url, static_cast<std::size_t>(options.memory_bytes));
    if (!bytes) {
        out.failed = bytes.err();
        return out;
    }
    auto opened = open_checked(Archive::open_bytes(std::move(*bytes), options.caps), true);
    if (!opened) {
        out.refused = opened.err();
    } else {
        out.archive = std::move(*opened);
    }
    return out;
}

}  // namespace

std::string cache_file_name(std::string_view network_id) {
    std::string name;
    for (char c : network_id) {
        if (ascii_alnum(c)) {
            name.push_back(c);
        }
    }
    name += ".zip";
    return name;
}

std::string archive_cache_key(std::string_view network_id, std::string_view gtfs_url, bool id_shared) {
    std::string name = cache_file_name(network_id);
    name.resize(name.size() - 4);  // ".zip"
    if (!id_shared && !name.empty()) {
        return std::string(network_id);
    }
    std::uint32_t hash = 2166136261u;
    for (char c : gtfs_url) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    constexpr char kHex[] = "0123456789abcdef";
    for (int shift = 28; shift >= 0; shift -= 4) {
        name.push_back(kHex[(hash >> shift) & 0xF]);
    }
    return name;
}

namespace {

// Threads pay off once the large tables take longer to inflate than threads to start, or, in a small
// feed, once its shapes do: their paths are then measured while they inflate.
bool small_with_shapes(const Archive& archive) {
    const std::uint64_t shapes_bytes = archive.announced_size("shapes.txt").value_or(0);
    const std::uint64_t large_tables = archive.announced_size("trips.txt").value_or(0) + shapes_bytes;
    return large_tables < detail::kParallelMinBytes && core::usable_cpus() >= 2 &&
           shapes_bytes >= kStreamedShapesMinBytes;
}

// A small feed's shapes, their compressed bytes taken off the archive and inflating on a thread of
// their own from now on; nothing when the feed is not such or they cannot be taken off.
std::optional<PackedTable> start_small_shapes(const Archive& archive) {
    std::optional<PackedTable> table;
    if (small_with_shapes(archive)) {
        if (auto packed = archive.pack("shapes.txt", kPackedShapesMaxBytes); packed && *packed) {
            table.emplace(std::move(**packed));
        }
    }
    return table;
}

// Who helps the thread reading a small feed's shapes hand them on: given a third CPU, a thread of their
// own while they inflate, else the inflating thread once done.
ShapeHelper small_shapes_helper() {
    return core::usable_cpus() >= 3 ? ShapeHelper::OwnThread : ShapeHelper::AfterInflate;
}

// Whether a feed's shapes are read on a handle of their own beside its other tables.
bool large_with_shapes(const Archive& archive) {
    const std::uint64_t shapes_bytes = archive.announced_size("shapes.txt").value_or(0);
    const std::uint64_t large_tables = archive.announced_size("trips.txt").value_or(0) + shapes_bytes;
    return large_tables >= detail::kParallelMinBytes && core::usable_cpus() >= 2 &&
           archive.find("shapes.txt").has_value();
}

// A feed's shapes inflating from now on, on a thread of their own: a small feed's taken off the archive,
// a large one's on a handle of their own given three CPUs (with two, inflating ahead of the thread that
// reads them only takes time from the other tables); nothing when the feed is neither or they cannot be.
std::optional<PackedTable> start_shapes(const Archive& archive) {
    if (large_with_shapes(archive)) {
        if (core::usable_cpus() < 3) {
            return std::nullopt;
        }
        if (auto second = archive.reopen()) {
            return PackedTable(std::move(*second), "shapes.txt");
        }
        return std::nullopt;
    }
    return start_small_shapes(archive);
}

// read_archive, with the feed's shapes already inflating when started is set (start_shapes).
bool read_started(const Archive& archive, const Deliver& deliver, const ShapeSink& shapes,
                  std::optional<PackedTable> started) {
    const std::uint64_t shapes_bytes = archive.announced_size("shapes.txt").value_or(0);
    const std::uint64_t large_tables = archive.announced_size("trips.txt").value_or(0) + shapes_bytes;
    const bool large = large_tables >= detail::kParallelMinBytes;
    // A large feed's shapes inflating on a handle of their own already.
    const bool large_started = started && started->handle() != nullptr;
    if ((started && !large_started) || (!started && small_with_shapes(archive))) {
        // The shapes inflate on a thread of their own while the other tables are read here; the shapes
        // are parsed here next. Shapes that cannot be taken off are read next, the other inflating
        // meanwhile.
        std::optional<PackedTable> table = started ? std::move(started) : start_small_shapes(archive);
        deliver(read_static_data_streamed(archive));
        return table ? stream_shapes(archive, *table, shapes, 2, small_shapes_helper())
                     : stream_shapes(archive, shapes, 2);
    }
    if (large && shapes_bytes == 0 && !archive.find("shapes.txt")) {
        // No shapes: nothing to read beside the other tables.
        deliver(core::usable_cpus() >= 2 ? read_static_data_overlapped(archive, false)
                                         : read_static_data_streamed(archive));
        return true;
    }
    // Else the shapes are read on a handle of their own opened now.
    std::optional<Archive> second;
    if (!large_started && large_with_shapes(archive)) {
        if (auto opened = archive.reopen()) {
            second = std::move(*opened);
        }
    }
    if (!large_started && !second) {
        deliver(read_static_data_streamed(archive));
        for (auto& [id, points] : read_shapes(archive)) {
            shapes(id, std::move(points));
        }
        return true;
    }
    // The shapes are read meanwhile on a handle of their own; the first three tables are handed over
    // as soon as they are in, read as they inflate, never held whole. When they are small, and small
    // beside the shapes, one thread reads them well before the shapes are in, and leaves the other CPUs
    // to the shapes; larger ones are parsed on threads of their own.
    const std::uint64_t static_tables = archive.announced_size("routes.txt").value_or(0) +
                                        archive.announced_size("trips.txt").value_or(0) +
                                        archive.announced_size("stops.txt").value_or(0);
    const bool static_alone = static_tables <= kStaticAloneMaxBytes && static_tables * 2 <= shapes_bytes;
    bool read = false;
    core::run_workers(2, [&](std::size_t i) {
        if (i == 0) {
            deliver(static_alone ? read_static_data_streamed(archive) : read_static_data_overlapped(archive));
        } else {
            read = large_started
                       ? stream_shapes(*started->handle(), *started, shapes, default_parse_threads())
                       : stream_shapes(*second, shapes);
            // What the shapes' threads freed stays in their arenas: handed back to the system while
            // the other tables may still be read, which would otherwise come on top of it. Walking the
            // arenas costs a good part of a millisecond, more than a small table's threads leave.
            if (shapes_bytes >= detail::kTrimMinBytes) {
                malloc_trim(0);
            }
        }
    });
    return read;
}

}  // namespace

bool read_archive(const Archive& archive, const Deliver& deliver, const ShapeSink& shapes) {
    return read_started(archive, deliver, shapes, std::nullopt);
}

Shapes read_archive(const Archive& archive, const Deliver& deliver) {
    ShapeCollector kept;
    return read_archive(archive, deliver, kept.sink()) ? kept.take() : Shapes{};
}

Result<void> check_archive(const Archive& archive, bool whole) {
    for (std::string_view name : {"routes.txt", "trips.txt"}) {
        if (!archive.find(name)) {
            return Err{core::fill("{} absent de l'archive", name), own_code(OwnErr::ArchiveUnreadable)};
        }
        std::string head;
        // Read through when whole, else only until the header row has ended, in small chunks.
        auto streamed = archive.stream(
            name,
            [&head, whole](std::string_view chunk) {
                if (head.size() < kHeaderProbeBytes) {
                    head.append(chunk.substr(0, kHeaderProbeBytes - head.size()));
                }
                return whole ||
                       (head.size() < kHeaderProbeBytes && head.find_first_of("\r\n") == std::string::npos);
            },
            kMaxTableBytes, Archive::Caps::Archive, nullptr,
            whole ? Archive::Chunks::Spread : Archive::Chunks::Small);
        if (!streamed) {
            return streamed.err();
        }
        const std::size_t line_end = head.find_first_of("\r\n");
        if (line_end == std::string::npos && head.size() >= kHeaderProbeBytes) {
            return header_unreadable(name);
        }
        if (!parse_table(head.substr(0, line_end))) {
            return header_unreadable(name);
        }
    }
    if (whole) {
        for (std::string_view name : {"stops.txt", "shapes.txt"}) {
            if (archive.find(name)) {
                auto streamed = archive.stream(name, [](std::string_view) { return true; });
                if (!streamed) {
                    return streamed.err();
                }
            }
        }
    }
    return ok();
}

Result<bool> load(const std::string& network_id, const std::string& gtfs_url, const Deliver& deliver,
                  const ShapeSink& shapes, const std::filesystem::path& cache_root,
                  const LoadOptions& options) {
    const std::filesystem::path dir = cache_root / "gtfs";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::string name = cache_file_name(network_id);
    const std::filesystem::path file = dir / name;

    std::optional<Archive> archive;
    std::optional<PackedTable> early;  // shapes inflating since the cached copy was opened
    ArchiveNotice notice;
    {
        const std::shared_ptr<std::mutex> lock = cache_file_lock(file);
        std::lock_guard<std::mutex> hold(*lock);
        auto age = net::file_age(file);
        bool fresh = age && *age <= kArchiveMaxAgeSecs;
        std::optional<Archive> cached;
        const std::uintmax_t copy_bytes = std::filesystem::file_size(file, ec);
        if (!ec || std::filesystem::exists(file, ec)) {
            if (fresh) {
                // The shapes start inflating on another thread as soon as the copy is open, and a small
                // feed's are handed on by a third (small_shapes_helper), as many as there are CPUs beside
                // this thread's; a larger copy holds a larger feed, whose other threads come later.
                const unsigned wanted = copy_bytes < kSmallCopyMaxBytes ? 2u : 1u;
                core::rouse_idle_threads(std::min(wanted, core::usable_cpus() - 1), kRouseForShapes);
            }
            auto opened = Archive::open(file, options.caps);
            if (opened && fresh) {
                // A copy that will be read as it is: its shapes, the longest step of its reading, start
                // inflating while it is checked (and stop if it is not kept).
                if (auto started = start_shapes(*opened)) {
                    early.emplace(std::move(*started));
                }
            }
            if (opened) {
                if (auto fit = check_archive(*opened, false); !fit) {
                    early.reset();
                    opened = fit.err();
                }
            }
            if (opened) {
                cached = std::move(*opened);
            } else {
                // Kept aside for whoever wants to see what came, never read again.
                std::filesystem::rename(file, dir / (name + ".bad"), ec);
                if (ec) {
                    std::filesystem::remove(file, ec);
                }
                fresh = false;
            }
        }
        if (fresh) {
            archive = std::move(cached);
        } else {
            Fetched fetched = fetch_archive(gtfs_url, file, options);
            if (fetched.archive) {
                archive = std::move(fetched.archive);
                if (fetched.not_kept) {
                    notice = {ArchiveNotice::Kind::NotKept, std::move(*fetched.not_kept)};
                }
            } else if (cached) {
                archive = std::move(cached);
                if (fetched.refused) {
                    notice = {ArchiveNotice::Kind::PreviousKept, std::move(*fetched.refused)};
                }
            } else {
                return fetched.refused ? std::move(*fetched.refused) : std::move(*fetched.failed);
            }
        }
    }
    const Deliver with_notice = [&deliver, &notice](StaticData data) {
        data.notice = notice;
        deliver(std::move(data));
    };
    return read_started(*archive, with_notice, shapes, std::move(early));
}

Result<Shapes> load(const std::string& network_id, const std::string& gtfs_url, const Deliver& deliver,
                    const std::filesystem::path& cache_root, const LoadOptions& options) {
    ShapeCollector kept;
    auto read = load(network_id, gtfs_url, deliver, kept.sink(), cache_root, options);
    if (!read) {
        return read.err();
    }
    return *read ? kept.take() : Shapes{};
}

Result<Shapes> load(const std::string& network_id, const std::string& gtfs_url, const Deliver& deliver,
                    const LoadOptions& options) {
    return load(network_id, gtfs_url, deliver, net::cache_dir(), options);
}

Result<bool> load(const std::string& network_id, const std::string& gtfs_url, const Deliver& deliver,
                  const ShapeSink& shapes, const LoadOptions& options) {
    return load(network_id, gtfs_url, deliver, shapes, net::cache_dir(), options);
}

}  // namespace korvane::gtfs
