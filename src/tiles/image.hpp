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

// Decodes PNG or JPEG bytes, the format recognised from the content, into 8-bit RGBA. Any other
// content, a damaged file, or a side longer than 4096 pixels gives the decoder's error text. Pure; any
// thread.
Result<Image> decode_image(std::string_view bytes);

}  // namespace korvane::tiles
