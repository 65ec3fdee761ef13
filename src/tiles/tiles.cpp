// Tile cache state machine and its loader threads.
#include "tiles/tiles.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace korvane::tiles {

// Runs the tile cache across two sides: the UI thread owns the map of slots and the textures,
// while worker threads turn tile ids into images. The sides share only the mutex-guarded queue and
// a result channel. A frame goes begin_frame, then get and peek while drawing, then wake_workers.
// A missing tile becomes Pending and is queued; a worker loads it and sends the result, and a
// later begin_frame makes it Loaded, Failed or forgotten. Frame numbers stamped on the slots
// decide which loads are cut short and which textures are evicted.
void worker(std::stop_token stop, std::shared_ptr<Queue> queue, Sender<TileResult> results, LoadTile load,
            std::function<void()> repaint) {
    for (;;) {
        TileId id;
        std::stop_source cancel;
        {
            std::unique_lock lock(queue->mutex);
            if (!queue->wakeup.wait(lock, stop, [&] { return !queue->requests.empty(); })) {
                return;
            }
            // Last in, first out: the map asks for the nearest tiles last, so the view fills from its centre.
            id = queue->requests.back();
            queue->requests.pop_back();
            queue->loading.insert_or_assign(id, cancel);
        }
        std::optional<Image> image;
        {
            // Links the thread's stop to this one load. If the stop came earlier, the callback
            // runs inside this constructor, so a request taken during shutdown starts out
            // cancelled.
            std::stop_callback forward(stop, [cancel]() mutable { cancel.request_stop(); });
            try {
                image = load(id, cancel.get_token());
            } catch (...) {
                image.reset();
            }
        }
        {
            // The entry goes before the result is sent, so cancel_unasked may meet a Pending tile
            // that is no longer listed here.
            std::lock_guard lock(queue->mutex);
            queue->loading.erase(id);
        }
        const bool cancelled = cancel.stop_requested();
        if (stop.stop_requested() || !results.send(TileResult{id, std::move(image), cancelled})) {
            return;
        }
        if (repaint) {
            repaint();
        }
    }
}

Tiles::Tiles(TilesConfig config) : Tiles(std::move(config), make_channel<TileResult>()) {}

Tiles::Tiles(TilesConfig config, std::pair<Sender<TileResult>, Receiver<TileResult>> channel)
    : release_(std::make_shared<const ReleaseTexture>(std::move(config.release_texture))),
      create_(std::move(config.create_texture)),
      repaint_(std::move(config.repaint)),
      queue_(std::make_shared<Queue>()),
      results_(std::move(channel.second)),
      texel_budget_(config.texel_budget_bytes) {
    LoadTile load = std::move(config.load);
    if (!load) {
        load = [source = config.source ? *config.source : default_source()](TileId id, std::stop_token stop) {
            return load_tile(source, id, std::move(stop));
        };
    }
    for (int i = 0; i < kWorkers; ++i) {
        // std::jthread passes its own stop token as the worker's first argument; the rest are
        // copied for each thread.
        workers_.emplace_back(worker, queue_, channel.first, load, repaint_);
    }
}

Tiles::~Tiles() {
    // Both workers are told to stop before either is joined, so their loads wind down together,
    // not one after the other.
    for (auto& w : workers_) {
        w.request_stop();
    }
    workers_.clear();  // joins
}

void Tiles::request(TileId id) {
    cells_[id] = Slot{Slot::Pending{frame_}};
    {
        std::lock_guard lock(queue_->mutex);
        queue_->requests.push_back(id);
    }
    queued_since_wake_ = true;
}

void Tiles::wake_workers() {
    if (queued_since_wake_) {
        queued_since_wake_ = false;
        queue_->wakeup.notify_all();
    }
}

std::optional<TextureId> Tiles::get(TileId id) {
    auto it = cells_.find(id);
    if (it == cells_.end()) {
        request(id);
        return std::nullopt;
    }
    if (auto* loaded = std::get_if<Slot::Loaded>(&it->second.state)) {
        loaded->last_used = frame_;
        return loaded->texture.id();
    }
    if (auto* pending = std::get_if<Slot::Pending>(&it->second.state)) {
        pending->asked = frame_;
        return std::nullopt;
    }
    if (auto* failed = std::get_if<Slot::Failed>(&it->second.state)) {
        // failed_at is the time of the frame that took the result. Failed at 100.0, a tile is
        // still left alone at 120.0 and requested again at 120.5.
        if (now_ - failed->failed_at > kRetrySecs) {
            request(id);
        }
    }
    return std::nullopt;
}

// Counts as use, so a fallback texture is spared from eviction, but leaves a Pending tile's asked
// frame alone: peeking does not keep a load running.
std::optional<TextureId> Tiles::peek(TileId id) {
    auto it = cells_.find(id);
    if (it == cells_.end()) {
        return std::nullopt;
    }
    if (auto* loaded = std::get_if<Slot::Loaded>(&it->second.state)) {
        loaded->last_used = frame_;
        return loaded->texture.id();
    }
    return std::nullopt;
}

void Tiles::begin_frame(double now) {
    ++frame_;
    now_ = now;

    std::vector<TileId> stale;
    {
        std::lock_guard lock(queue_->mutex);
        stale.swap(queue_->requests);
    }
    // The slot must go along with its request. Left Pending, it would make get only refresh the
    // asked frame and never queue the tile again.
    for (TileId id : stale) {
        cells_.erase(id);
    }
    cancel_unasked();

    std::vector<TileResult> taken = results_.drain_at_most(kResultsPerFrame);
    for (TileResult& r : taken) {
        if (r.cancelled) {
            // Nobody looks at it any more: forgotten, so that it is fetched anew if it comes back.
            auto it = cells_.find(r.id);
            if (it != cells_.end() && std::holds_alternative<Slot::Pending>(it->second.state)) {
                cells_.erase(it);
            }
            continue;
        }
        if (!r.image) {
            cells_[r.id] = Slot{Slot::Failed{now}};
            last_failed_ = true;
            continue;
        }
        std::string name =
            "tile-" + std::to_string(r.id.z) + "-" + std::to_string(r.id.x) + "-" + std::to_string(r.id.y);
        TextureId tex = create_ ? create_(name, *r.image) : 0;
        // Stamped with the current frame, so neither eviction below can drop it before it was
        // drawn once. A 256 x 256 tile counts 262144 bytes, so the default budget holds 976 of
        // them.
        cells_[r.id] = Slot{Slot::Loaded{Texture(tex, release_), frame_, r.image->rgba.size()}};
        last_failed_ = false;
    }
    // A full batch may have left results in the channel, and without another frame nothing would
    // take them.
    if (taken.size() == kResultsPerFrame && repaint_) {
        repaint_();
    }

    // The frame check also keeps the unsigned subtraction from wrapping. In frame 100 oldest_kept
    // is 40: a texture last used in frame 39 goes, one used in 40 stays. All idle ones go, not
    // just those above the limit.
    if (loaded_count() > kMaxIdleTextures && frame_ > kIdleFrames) {
        const std::uint64_t oldest_kept = frame_ - kIdleFrames;
        std::erase_if(cells_, [oldest_kept](const auto& cell) {
            const auto* loaded = std::get_if<Slot::Loaded>(&cell.second.state);
            return loaded != nullptr && loaded->last_used < oldest_kept;
        });
    }
    evict_over_budget();
}

void Tiles::cancel_unasked() {
    // The latest drawn frame is frame_ - 1: a tile it did not ask for is off screen, and a stalled
    // server must not keep a worker from the tiles that are on it.
    std::vector<TileId> unasked;
    for (const auto& [id, slot] : cells_) {
        const auto* pending = std::get_if<Slot::Pending>(&slot.state);
        // In frame 10, a tile asked for in frame 9 is kept and one last asked for in frame 8 is
        // cut short. Its slot stays Pending until the cancelled result arrives.
        if (pending != nullptr && pending->asked + 1 < frame_) {
            unasked.push_back(id);
        }
    }
    if (unasked.empty()) {
        return;
    }
    std::lock_guard lock(queue_->mutex);
    for (TileId id : unasked) {
        if (auto it = queue_->loading.find(id); it != queue_->loading.end()) {
            it->second.request_stop();
        }
    }
}

void Tiles::evict_over_budget() {
    std::size_t held = loaded_bytes();
    if (held <= texel_budget_) {
        return;
    }
    // What the latest frame drew (frame_ - 1) and what arrived in this one (frame_) stays: the map
    // would ask for it again at once.
    std::vector<std::pair<std::uint64_t, TileId>> idle;
    for (const auto& [id, slot] : cells_) {
        const auto* loaded = std::get_if<Slot::Loaded>(&slot.state);
        if (loaded != nullptr && loaded->last_used + 1 < frame_) {
            idle.emplace_back(loaded->last_used, id);
        }
    }
    std::sort(idle.begin(), idle.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Walks the copied ids, so erasing from cells_ does not disturb the loop. If the list runs out
    // first, the total stays over budget.
    for (const auto& [last_used, id] : idle) {
        if (held <= texel_budget_) {
            break;
        }
        auto it = cells_.find(id);
        held -= std::get<Slot::Loaded>(it->second.state).bytes;
        cells_.erase(it);
    }
}

// Also counts tiles whose finished result still waits in the channel, since only begin_frame
// changes their state.
std::size_t Tiles::pending_count() const {
    std::size_t n = 0;
    for (const auto& [id, slot] : cells_) {
        n += std::holds_alternative<Slot::Pending>(slot.state) ? 1 : 0;
    }
    return n;
}

std::size_t Tiles::loaded_count() const {
    std::size_t n = 0;
    for (const auto& [id, slot] : cells_) {
        n += std::holds_alternative<Slot::Loaded>(slot.state) ? 1 : 0;
    }
    return n;
}

std::size_t Tiles::loaded_bytes() const {
    std::size_t n = 0;
    for (const auto& [id, slot] : cells_) {
        if (const auto* loaded = std::get_if<Slot::Loaded>(&slot.state)) {
            n += loaded->bytes;
        }
    }
    return n;
}

// The pointer stays valid when other tiles are added, but not once this tile's slot is erased,
// which begin_frame may do.
const Slot* Tiles::slot(TileId id) const {
    auto it = cells_.find(id);
    return it == cells_.end() ? nullptr : &it->second;
}

}  // namespace korvane::tiles
