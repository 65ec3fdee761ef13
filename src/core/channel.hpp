// Unbounded many-producer single-consumer channel between background jobs and the UI thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace korvane {

namespace detail {
template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<T> queue;
    bool receiver_alive = true;
};
}  // namespace detail

// Copyable sending end. Safe from any thread.
template <class T>
class Sender {
public:
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    // Queues value; returns false (and drops it) once the receiver is gone.
    bool send(T value) const {
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) {
                return false;
            }
            state_->queue.push_back(std::move(value));
        }
        state_->cv.notify_one();
        return true;
    }

private:
    std::shared_ptr<detail::ChannelState<T>> state_;
};

// Move-only receiving end, owned by one thread.
template <class T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Receiver() { close(); }

    // Takes every queued message at once, in send order; never waits.
    std::vector<T> drain() {
        std::deque<T> taken;
        {
            std::lock_guard lock(state_->mutex);
            taken.swap(state_->queue);
        }
        return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
    }

    // Takes at most max messages, oldest first; never waits.
    std::vector<T> drain_at_most(std::size_t max) {
        std::vector<T> out;
        std::lock_guard lock(state_->mutex);
        while (out.size() < max && !state_->queue.empty()) {
            out.push_back(std::move(state_->queue.front()));
            state_->queue.pop_front();
        }
        return out;
    }

    // Number of messages waiting.
    std::size_t size() const {
        std::lock_guard lock(state_->mutex);
        return state_->queue.size();
    }

    // Waits up to timeout for one message (for tests and tools; the UI thread never waits).
    std::optional<T> recv_for(std::chrono::milliseconds timeout) {
        std::unique_lock lock(state_->mutex);
        if (!state_->cv.wait_for(lock, timeout, [&] { return !state_->queue.empty(); })) {
            return std::nullopt;
        }
        T value = std::move(state_->queue.front());
        state_->queue.pop_front();
        return value;
    }

private:
    void close() {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            state_->queue.clear();
        }
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// Makes a connected sender/receiver pair.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace korvane
