// Decoding of downloaded map tiles into pixels the texture uploader takes.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace korvane::tiles {

// A decoded picture: width x height pixels, 4 bytes each (R, G, B, A with straight alpha), rows top down.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Tiles are 256 or 512 pixels wide; a longer side is refused.
inline constexpr int kMaxTileSide = 1024;

// Decodes PNG or JPEG bytes, the format recognised from the content, into 8-bit RGBA. Any other
// content or a damaged file gives the decoder's error text; a side longer than max_side pixels (at
// most 4096) is refused from the header, before any pixel is decoded, with code OwnErr::ImageTooLarge.
// Pure; any thread.
Result<Image> decode_image(std::string_view bytes, int max_side = kMaxTileSide);

}  // namespace korvane::tiles
