// Encoded test pictures built with stb_image_write.
#include "tile_fixtures.hpp"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>

namespace korvane::test {

namespace {

// The encoder calls this once or more per picture with successive pieces of the file; context is
// the caller's std::string, which collects them in order.
void append(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                               static_cast<std::size_t>(size));
}

// Repeats the four colour bytes for each pixel with no row padding, so 2 x 3 gives 24 bytes.
std::vector<std::uint8_t> flat(int w, int h, Rgba colour) {
    std::vector<std::uint8_t> px;
    for (int i = 0; i < w * h; ++i) {
        px.insert(px.end(), colour.begin(), colour.end());
    }
    return px;
}

}  // namespace

std::string png_bytes(int w, int h, Rgba colour) {
    std::string out;
    auto px = flat(w, h, colour);
    // The stride is in bytes: w * 4 matches the unpadded rows.
    stbi_write_png_to_func(&append, &out, w, h, 4, px.data(), w * 4);
    return out;
}

std::string png_of(int w, int h, const std::vector<Rgba>& pixels) {
    std::vector<std::uint8_t> px;
    for (const Rgba& p : pixels) {
        px.insert(px.end(), p.begin(), p.end());
    }
    std::string out;
    // Reads h rows of w * 4 bytes from px, so pixels must hold at least w * h entries.
    stbi_write_png_to_func(&append, &out, w, h, 4, px.data(), w * 4);
    return out;
}

std::string jpeg_bytes(int w, int h, Rgba colour) {
    std::string out;
    auto px = flat(w, h, colour);
    // JPEG stores no alpha, so the fourth component is ignored.
    stbi_write_jpg_to_func(&append, &out, w, h, 4, px.data(), 100);
    return out;
}

}  // namespace korvane::test
