// PNG and JPEG decoding with stb_image; the only translation unit holding its implementation.
#include "tiles/image.hpp"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

// Only the two formats tile servers send; the functions stay private to this file. decode_image refuses
// sides over its caller's limit from the header; the decoder's own bound is the largest limit allowed.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_MAX_DIMENSIONS 4096
// Zeroed memory: a JPEG scan may name a Huffman table the file never defined, and the decoder then
// reads that table as it finds it. Zeroed, it decodes as garbage pixels; left as it was, stale values
// from an earlier picture send the decoder outside its tables.
#define STBI_MALLOC(size) std::calloc(1, size)
#define STBI_REALLOC(p, size) std::realloc(p, size)
#define STBI_FREE(p) std::free(p)
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#include <stb_image.h>

namespace korvane::tiles {

namespace {

std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// stb_image trusts the chunk lengths of a PNG: one claiming 2 GiB makes it reserve that much before it
// finds the data missing, and an empty first IDAT makes it copy into a null buffer. Both are refused
// here; everything else is left to the decoder.
bool png_chunks_sane(std::string_view bytes) {
    static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) {
        return true;  // not a PNG
    }
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t at = 8;
    bool seen_data = false;
    while (at + 8 <= bytes.size()) {
        const std::uint32_t length = be32(p + at);
        const std::string_view type(bytes.data() + at + 4, 4);
        if (length > bytes.size() - at - 8) {
            return false;  // longer than what is left
        }
        if (type == "IDAT") {
            if (length == 0 && !seen_data) {
                return false;
            }
            seen_data = true;
        }
        if (type == "IEND") {
            break;
        }
        at += 12 + static_cast<std::size_t>(length);
    }
    return true;
}

// Whether stb_image would read bytes as a JPEG: a start-of-image marker, possibly after fill bytes.
bool looks_like_jpeg(std::string_view bytes) {
    std::size_t i = 0;
    if (bytes.empty() || static_cast<unsigned char>(bytes[0]) != 0xff) {
        return false;
    }
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) == 0xff) {
        ++i;
    }
    return i < bytes.size() && static_cast<unsigned char>(bytes[i]) == 0xd8;
}

// stb_image builds each Huffman table into 257 entries without checking that the table's code counts
// add up to at most 256, so a crafted table writes past the end. Every place where it could read a
// table (a 0xFF byte followed by the DHT marker, wherever it lies) is checked; reading past the end
// gives zeros, as in the decoder.
bool jpeg_tables_sane(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    auto at = [&](std::size_t i) -> unsigned { return i < size ? p[i] : 0u; };
    for (std::size_t m = 0; m + 1 < size; ++m) {
        if (p[m] != 0xff || p[m + 1] != 0xc4) {
            continue;
        }
        long left = static_cast<long>((at(m + 2) << 8) | at(m + 3)) - 2;
        std::size_t i = m + 4;
        while (left > 0 && i < size) {
            long n = 0;
            for (std::size_t k = 0; k < 16; ++k) {
                n += at(i + 1 + k);
            }
            if (n > 256) {
                return false;
            }
            i += 17 + static_cast<std::size_t>(n);
            left -= 17 + n;
        }
    }
    return true;
}

}  // namespace

Result<Image> decode_image(std::string_view bytes, int max_side) {
    if (bytes.empty()) {
        return Err{"empty image", own_code(OwnErr::ImageUnreadable)};
    }
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        return Err{"image too large", own_code(OwnErr::ImageTooLarge)};
    }
    if (!png_chunks_sane(bytes)) {
        return Err{"corrupt PNG", own_code(OwnErr::ImageUnreadable)};
    }
    if (looks_like_jpeg(bytes) && !jpeg_tables_sane(bytes)) {
        return Err{"corrupt JPEG", own_code(OwnErr::ImageUnreadable)};
    }
    int w = 0;
    int h = 0;
    int channels = 0;
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int size = static_cast<int>(bytes.size());
    if (stbi_info_from_memory(data, size, &w, &h, &channels) != 0 && (w > max_side || h > max_side)) {
        return Err{"image too large: " + std::to_string(w) + " x " + std::to_string(h) + " pixels",
                   own_code(OwnErr::ImageTooLarge)};
    }
    stbi_uc* pixels = stbi_load_from_memory(data, size, &w, &h, &channels, 4);
    if (pixels == nullptr) {
        const char* why = stbi_failure_reason();
        return Err{why != nullptr && *why != '\0' ? why : "unknown image format",
                   own_code(OwnErr::ImageUnreadable)};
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
