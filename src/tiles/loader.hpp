// Fetching one tile: from the disk cache while it is fresh, else from the tile server, decoded.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "net/http.hpp"
#include "tiles/image.hpp"
#include "tiles/tile_id.hpp"

namespace korvane::tiles {

inline constexpr double kFreshSecs = 2592000.0;     // 30 days
inline constexpr std::size_t kTileLimit = 4194304;  // 4 MiB
inline constexpr const char* kCacheFolder = "tiles-osm";

// A hanging tile server is left after 20 s under 1 byte per second, within the overall 60 s.
inline constexpr net::Timeouts kTileTimeouts{net::kAgentTimeoutSecs, 0, 1, 20};

// Where tiles come from and where they are kept.
struct Source {
    std::filesystem::path cache_root;  // the folder holding "tiles-osm"
    std::string url_template;          // with {z}, {x} and {y}
    net::Timeouts timeouts = kTileTimeouts;
};

// The tile URL template: KVN_TILE_URL when set and not empty, else the build's default.
std::string tile_url_template();

// The default source: net::cache_dir() and tile_url_template().
Source default_source();

// tmpl with every {z}, {x} and {y} replaced by the tile's decimal numbers.
std::string tile_url(std::string_view tmpl, TileId id);

// root / "tiles-osm" / z / x / "{y}.png".
std::filesystem::path tile_path(const std::filesystem::path& root, TileId id);

// The decoded tile, or nothing when it is unavailable (no fresh or stale copy on disk and the download
// failed, or the bytes are not an image). A cached file younger than 30 days is used without network
// access unless it does not decode: then it is removed and the tile downloaded. A download that
// decodes replaces the cached file whole; when it fails or does not decode (a page instead of a
// picture, a side over kMaxTileSide), a cached copy of any age is used. A stop requested through
// stop cuts the download short. Blocking; any thread.
std::optional<Image> load_tile(const Source& source, TileId id, std::stop_token stop = {});

}  // namespace korvane::tiles
