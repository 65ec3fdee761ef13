// PNG and JPEG decoding with stb_image; the only translation unit holding its implementation.
#include "tiles/image.hpp"

#include <climits>
#include <cstring>

// Only the two formats tile servers send; the functions stay private to this file.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#include <stb_image.h>

namespace korvane::tiles {

Result<Image> decode_image(std::string_view bytes) {
    if (bytes.empty()) {
        return Err{"empty image"};
    }
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        return Err{"image too large"};
    }
    int w = 0;
    int h = 0;
    int channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                            static_cast<int>(bytes.size()), &w, &h, &channels, 4);
    if (pixels == nullptr) {
        const char* why = stbi_failure_reason();
        return Err{why != nullptr && *why != '\0' ? why : "unknown image format"};
    }
    Image image;
    image.width = w;
    image.height = h;
    std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    image.rgba.assign(pixels, pixels + n);
    stbi_image_free(pixels);
    return image;
}

}  // namespace korvane::tiles
