// The static loader: cache file reuse, download, archive opening and the staged hand-over.
#include "gtfs/load.hpp"

#include <system_error>
#include <utility>

#include "net/cache.hpp"
#include "net/http.hpp"

namespace korvane::gtfs {
namespace {

bool ascii_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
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

    auto age = net::file_age(file);
    if (!age || *age > kArchiveMaxAgeSecs) {
        auto downloaded = net::download_to(gtfs_url, file);
        if (!downloaded && !std::filesystem::exists(file, ec)) {
            return Err{downloaded.error()};
        }
    }
    auto archive = Archive::open(file);
    if (!archive) {
        return Err{archive.error()};
    }
    return read_archive(*archive, deliver);
}

Result<Shapes> load(const std::string& network_id, const std::string& gtfs_url, const Deliver& deliver) {
    return load(network_id, gtfs_url, deliver, net::cache_dir());
}

}  // namespace korvane::gtfs
