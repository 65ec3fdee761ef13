// The static loader: cache file reuse, download, archive opening and the staged hand-over.
#include "gtfs/load.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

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

Shapes read_archive(const Archive& archive, const Deliver& deliver) {
    deliver(read_static_data(archive));
    return read_shapes(archive);
}

Result<Shapes> load(const std::string& network_id, const std::string& gtfs_url, const Deliver& deliver,
                    const std::filesystem::path& cache_root) {
    const std::filesystem::path dir = cache_root / "gtfs";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::filesystem::path file = dir / cache_file_name(network_id);

    {
        const std::shared_ptr<std::mutex> lock = cache_file_lock(file);
        std::lock_guard<std::mutex> hold(*lock);
        auto age = net::file_age(file);
        if (!age || *age > kArchiveMaxAgeSecs) {
            auto downloaded = net::download_to(gtfs_url, file);
            if (!downloaded && !std::filesystem::exists(file, ec)) {
                return downloaded.err();
            }
        }
    }
    auto archive = Archive::open(file);
    if (!archive) {
        return archive.err();
    }
    return read_archive(*archive, deliver);
}

Result<Shapes> load(const std::string& network_id, const std::string& gtfs_url, const Deliver& deliver) {
    return load(network_id, gtfs_url, deliver, net::cache_dir());
}

}  // namespace korvane::gtfs
