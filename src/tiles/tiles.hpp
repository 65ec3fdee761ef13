// The map's tile cache: textures of the tiles on screen, two loader threads, results taken at a bounded rate.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "tiles/image.hpp"
#include "tiles/loader.hpp"
#include "tiles/tile_id.hpp"

namespace korvane::tiles {

inline constexpr int kWorkers = 2;
inline constexpr std::size_t kResultsPerFrame = 24;
inline constexpr std::size_t kMaxIdleTextures = 500;  // eviction only when more are loaded
inline constexpr std::uint64_t kIdleFrames = 60;      // evicted when unused for more than this
inline constexpr double kRetrySecs = 20.0;            // failed tiles retried only after more than this
inline constexpr std::size_t kTexelBudgetBytes = 256'000'000;  // RGBA bytes of all loaded textures

// A texture as the drawing code knows it (for OpenGL, the texture name).
using TextureId = std::uint64_t;
// Creates a texture named name from image (linear filtering, clamp to edge, no mipmaps). UI thread.
using CreateTexture = std::function<TextureId(const std::string& name, const Image& image)>;
// Releases a texture made by CreateTexture. UI thread.
using ReleaseTexture = std::function<void(TextureId)>;

// Owns one texture and releases it when destroyed. Move-only.
class Texture {
public:
    Texture(TextureId id, std::shared_ptr<const ReleaseTexture> release)
        : id_(id), release_(std::move(release)) {}
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;
    Texture(Texture&& other) noexcept : id_(other.id_), release_(std::move(other.release_)) {
        other.release_.reset();
    }
    Texture& operator=(Texture&& other) noexcept {
        if (this != &other) {
            free();
            id_ = other.id_;
            release_ = std::move(other.release_);
            other.release_.reset();
        }
        return *this;
    }
    ~Texture() { free(); }

    TextureId id() const { return id_; }

private:
    void free() {
        if (release_ && *release_) {
            (*release_)(id_);
        }
        release_.reset();
    }

    TextureId id_ = 0;
    std::shared_ptr<const ReleaseTexture> release_;
};

// The state of one tile in the cache.
struct Slot {
    // Requested: queued, or being loaded by a worker; asked is the last frame that asked for it.
    struct Pending {
        std::uint64_t asked;  // zero when built as Pending{}
    };
    // Ready to draw; last_used is the last frame that drew it.
    struct Loaded {
        Texture texture;
        std::uint64_t last_used = 0;
        std::size_t bytes = 0;  // RGBA bytes of the texture
    };
    // The last load failed at monotonic time failed_at (seconds).
    struct Failed {
        double failed_at = 0.0;
    };
    std::variant<Pending, Loaded, Failed> state;
};

// Requests waiting for a worker, shared by the UI thread and the workers.
struct Queue {
    std::mutex mutex;
    std::condition_variable_any wakeup;  // signalled once after each frame's requests
    std::vector<TileId> requests;        // in request order; workers take the last
    // The tiles the workers are loading, each with what cuts its transfer short.
    std::unordered_map<TileId, std::stop_source, TileIdHash> loading;
};

// What a worker hands back: the decoded tile, or nothing when it is unavailable or was cut short
// because the map stopped asking for it (cancelled).
struct TileResult {
    TileId id;
    std::optional<Image> image;
    bool cancelled = false;
};

// Loads one tile on a worker thread, giving up early (as unavailable) once stop is requested; a throw
// counts as unavailable.
using LoadTile = std::function<std::optional<Image>(TileId, std::stop_token stop)>;

struct TilesConfig {
    CreateTexture create_texture;
    ReleaseTexture release_texture;
    // Asks the window for a new frame; called from any thread. May be empty.
    std::function<void()> repaint;
    // Where the default loader reads and fetches tiles; empty: default_source() (the per-user cache
    // folder and the tile URL setting).
    std::optional<Source> source;
    // Empty: load_tile with the source above.
    LoadTile load;
    // Loaded textures past this many RGBA bytes are evicted, least recently used first, sparing those
    // drawn in the latest frame.
    std::size_t texel_budget_bytes = kTexelBudgetBytes;
};

// The body of each worker: takes the most recent request, loads it, sends the result and asks for a
// frame; ends when stop is requested while waiting or when the receiver is gone. While it loads, the
// tile is listed in queue->loading, whose stop source cuts the load short.
void worker(std::stop_token stop, std::shared_ptr<Queue> queue, Sender<TileResult> results, LoadTile load,
            std::function<void()> repaint);

// Owned by the UI thread, which alone calls its methods. The destructor stops the workers, cutting a
// download short, and joins them.
class Tiles {
public:
    // Starts the two workers.
    explicit Tiles(TilesConfig config);
    Tiles(const Tiles&) = delete;
    Tiles& operator=(const Tiles&) = delete;
    Tiles(Tiles&&) = delete;
    Tiles& operator=(Tiles&&) = delete;
    ~Tiles();

    // Once per frame before the map is drawn, with the monotonic time in seconds: forgets requests no
    // worker has taken yet (the map asks again for what is still visible), cuts short the loads of
    // tiles the latest drawn frame did not ask for (freeing their workers), uploads at most 24 results
    // (asking for another frame when it took 24), evicts idle textures above 500, then, while the
    // textures hold more than the texel budget, the least recently used one not drawn in the latest
    // frame.
    void begin_frame(double now);

    // The texture of a visible tile, or nothing yet: requests it when unknown, or when its last load
    // failed more than 20 s before this frame.
    std::optional<TextureId> get(TileId id);

    // The texture of a tile only if it is loaded (for fallbacks); never requests.
    std::optional<TextureId> peek(TileId id);

    // Queues id for a worker and marks it pending, replacing any previous state. The workers are woken
    // by wake_workers.
    void request(TileId id);

    // Wakes the workers once for the requests queued since the last call; called after the map has
    // asked for the frame's tiles, so that an idle worker starts with the last, nearest one.
    void wake_workers();

    // Tiles queued or being loaded.
    std::size_t pending_count() const;
    // Tiles with a texture.
    std::size_t loaded_count() const;
    // RGBA bytes held by the textures.
    std::size_t loaded_bytes() const;
    // Results delivered by the workers and not yet taken.
    std::size_t waiting_results() const { return results_.size(); }
    // Whether the most recently taken result was a failure.
    bool last_failed() const { return last_failed_; }
    // Frames begun so far.
    std::uint64_t frame() const { return frame_; }
    // The state of id, or null when the cache does not know it.
    const Slot* slot(TileId id) const;

private:
    Tiles(TilesConfig config, std::pair<Sender<TileResult>, Receiver<TileResult>> channel);
    void evict_over_budget();
    void cancel_unasked();

    std::shared_ptr<const ReleaseTexture> release_;
    CreateTexture create_;
    std::function<void()> repaint_;
    std::shared_ptr<Queue> queue_;
    Receiver<TileResult> results_;
    std::unordered_map<TileId, Slot, TileIdHash> cells_;
    std::size_t texel_budget_;
    std::uint64_t frame_ = 0;
    double now_ = 0.0;
    bool last_failed_ = false;
    bool queued_since_wake_ = false;
    std::vector<std::jthread> workers_;  // last: stopped and joined before the rest goes
};

}  // namespace korvane::tiles
