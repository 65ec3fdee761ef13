// Small encoded pictures and a fake texture store for the tile cache tests.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tiles/tiles.hpp"

namespace korvane::test {

using Rgba = std::array<std::uint8_t, 4>;

// A w x h PNG of one colour.
std::string png_bytes(int w, int h, Rgba colour);
// A PNG of exactly these pixels (w * h entries, rows top down).
std::string png_of(int w, int h, const std::vector<Rgba>& pixels);
// A w x h JPEG of one colour, best quality.
std::string jpeg_bytes(int w, int h, Rgba colour);

// Records what the cache creates and releases, as a GPU would see it. UI thread only.
class FakeTextures {
public:
    tiles::CreateTexture creator() {
        return [this](const std::string& name, const tiles::Image& image) {
            ++next_;
            names.push_back(name);
            sizes.push_back({image.width, image.height});
            live.insert(next_);
            return next_;
        };
    }
    tiles::ReleaseTexture releaser() {
        return [this](tiles::TextureId id) {
            released.push_back(id);
            live.erase(id);
        };
    }

    std::vector<std::string> names;
    std::vector<std::array<int, 2>> sizes;
    std::vector<tiles::TextureId> released;
    std::set<tiles::TextureId> live;

private:
    tiles::TextureId next_ = 0;
};

}  // namespace korvane::test
