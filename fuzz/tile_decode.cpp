// Fuzz target for the tile image decoder: any bytes give an RGBA picture of the stated size or an error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tiles/image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto image = korvane::tiles::decode_image(std::string_view(reinterpret_cast<const char*>(data), size));
    if (image && image->rgba.size() !=
                     static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height) * 4) {
        std::fprintf(stderr, "pixel buffer does not match the size\n");
        std::abort();
    }
    return 0;
}
