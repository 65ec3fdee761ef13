// Disk cache and download of map tiles.
#include "tiles/loader.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/file.hpp"
#include "net/cache.hpp"
#include "net/http.hpp"

#ifndef KVN_TILE_URL_DEFAULT
#define KVN_TILE_URL_DEFAULT "https://tile.openstreetmap.org/{z}/{x}/{y}.png"
#endif

namespace korvane::tiles {

namespace {

// Written beside the target and renamed over it, so a crash mid-write never leaves a torn tile that
// would then pass for a fresh one. Failures are ignored: the tile is still shown.
void write_whole(const std::filesystem::path& path, const std::string& bytes) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::filesystem::path part = path;
    part.replace_extension("part");
    std::FILE* f = std::fopen(part.c_str(), "wb");
    if (f == nullptr) {
        return;
    }
    bool good = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    good = std::fclose(f) == 0 && good;
    if (!good) {
        std::filesystem::remove(part, ec);
        return;
    }
    std::filesystem::rename(part, path, ec);
    if (ec) {
        std::filesystem::remove(part, ec);
    }
}

std::optional<Image> decoded(const std::string& bytes) {
    auto image = decode_image(bytes);
    if (!image) {
        return std::nullopt;
    }
    return std::move(*image);
}

}  // namespace

std::string tile_url_template() {
    const char* env = std::getenv("KVN_TILE_URL");
    if (env != nullptr && *env != '\0') {
        return env;
    }
    return KVN_TILE_URL_DEFAULT;
}

Source default_source() {
    return Source{net::cache_dir(), tile_url_template()};
}

std::string tile_url(std::string_view tmpl, TileId id) {
    std::string out;
    out.reserve(tmpl.size() + 16);
    std::size_t i = 0;
    while (i < tmpl.size()) {
        if (tmpl[i] == '{' && i + 2 < tmpl.size() && tmpl[i + 2] == '}') {
            char key = tmpl[i + 1];
            if (key == 'z' || key == 'x' || key == 'y') {
                out += std::to_string(key == 'z' ? id.z : key == 'x' ? id.x : id.y);
                i += 3;
                continue;
            }
        }
        out += tmpl[i];
        ++i;
    }
    return out;
}

std::filesystem::path tile_path(const std::filesystem::path& root, TileId id) {
    return root / kCacheFolder / std::to_string(id.z) / std::to_string(id.x) /
           (std::to_string(id.y) + ".png");
}

std::optional<Image> load_tile(const Source& source, TileId id, std::stop_token stop) {
    const std::filesystem::path path = tile_path(source.cache_root, id);
    auto age = net::file_age(path);
    if (age && *age < kFreshSecs) {
        if (auto bytes = core::read_whole(path)) {
            if (auto image = decoded(*bytes)) {
                return image;
            }
            // A damaged fresh copy would otherwise hide the tile for 30 days.
            std::error_code ec;
            std::filesystem::remove(path, ec);
        }
    }
    auto body =
        net::get_bytes(tile_url(source.url_template, id), kTileLimit, std::move(stop), source.timeouts);
    if (body) {
        // Kept only once it decodes: a page answered with status 200 (a captive portal, a refusal
        // written as text) or an oversized picture must not replace a good copy for 30 days.
        if (auto image = decoded(*body)) {
            write_whole(path, *body);
            return image;
        }
    }
    if (auto bytes = core::read_whole(path)) {
        return decoded(*bytes);
    }
    return std::nullopt;
}

}  // namespace korvane::tiles
