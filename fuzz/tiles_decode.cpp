// Fuzz target for the tile decoder: any bytes must give a picture whose buffer matches its size, or an
// error text, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz_check.hpp"
#include "tiles/image.hpp"

namespace {

using korvane::fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto image = korvane::tiles::decode_image(bytes);
    if (!image) {
        check(!image.error().empty(), "error text is not empty");
        return 0;
    }
    check(image->width > 0 && image->height > 0, "positive size");
    check(image->width <= 4096 && image->height <= 4096, "sides within 4096");
    check(image->rgba.size() ==
              static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height) * 4,
          "four bytes a pixel");
    return 0;
}
