// GPU textures of map tiles, created and released on the UI thread for the tile cache.
#pragma once

#include <string>

#include "tiles/image.hpp"
#include "tiles/tiles.hpp"

namespace korvane::app {

// An OpenGL texture holding image (linear filtering, clamped to edge, no mipmaps); 0 when the image is
// empty. Needs the window's GL context current.
tiles::TextureId create_tile_texture(const std::string& name, const tiles::Image& image);

// Deletes a texture made by create_tile_texture.
void release_tile_texture(tiles::TextureId id);

}  // namespace korvane::app
