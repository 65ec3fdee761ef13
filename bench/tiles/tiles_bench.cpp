// Cost of decoding a real map tile and of one frame of the tile cache with a full screen of tiles.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "figures.hpp"
#include "tiles/image.hpp"
#include "tiles/tiles.hpp"

namespace {

using namespace korvane;

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void BM_DecodeTile(benchmark::State& state) {
    const std::string bytes = read_all(std::string(KVN_TEST_DATA_DIR) + "/tiles/13-4148-2817.png");
    for (auto _ : state) {
        auto image = tiles::decode_image(bytes);
        benchmark::DoNotOptimize(image);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeTile)->Unit(benchmark::kMicrosecond);

// 500 loaded textures; each frame asks for the 120 tiles of a large window and 40 fallbacks.
void BM_FrameWithFullScreen(benchmark::State& state) {
    tiles::TilesConfig config;
    tiles::TextureId next = 0;
    // Ids count up from 1. next is captured by reference and declared before cache, so it outlives
    // the callback's owner.
    config.create_texture = [&next](const std::string&, const tiles::Image&) { return ++next; };
    config.release_texture = [](tiles::TextureId) {};
    config.load = [](tiles::TileId, std::stop_token) {
        return std::optional<tiles::Image>(tiles::Image{1, 1, {0, 0, 0, 255}});
    };
    tiles::Tiles cache(std::move(config));
    for (std::uint32_t x = 0; x < 500; ++x) {
        cache.get({12, x, 100});
    }
    cache.wake_workers();
    while (cache.waiting_results() < 500) {
        std::this_thread::yield();
    }
    double now = 0.0;
    // Frames are repeated until every texture exists, however many results a single frame takes
    // in.
    while (cache.loaded_count() < 500) {
        cache.begin_frame(now += 0.016);
    }
    std::uint32_t shift = 0;
    for (auto _ : state) {
        cache.begin_frame(now += 0.016);
        for (std::uint32_t i = 0; i < 120; ++i) {
            // The window slides by one tile a frame and wraps within the 500 requested above: at
            // shift 450 it covers 450 to 499, then 0 to 69.
            benchmark::DoNotOptimize(cache.get({12, (i + shift) % 500, 100}));
        }
        for (std::uint32_t i = 0; i < 40; ++i) {
            benchmark::DoNotOptimize(cache.peek({11, i, 50}));
        }
        shift = (shift + 1) % 500;
    }
}
BENCHMARK(BM_FrameWithFullScreen)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Times are reported in each benchmark's unit, microseconds here.
    korvane::bench::FigureReporter reporter({
        {"BM_DecodeTile", "tiles_decode_png_us", "us"},
        {"BM_FrameWithFullScreen", "tiles_frame_us", "us"},
    });
    korvane::bench::run_benchmarks(argc, argv, reporter);
    return 0;
}
