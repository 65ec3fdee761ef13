// Worker threads sized from the CPUs the process may run on: short-lived, or kept for a series of steps.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <sched.h>

namespace korvane::core {

// CPUs the process may run on (its affinity mask, so that taskset limits it); at least 1.
inline unsigned usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) {
            return static_cast<unsigned>(n);
        }
    }
    // More CPUs than a cpu_set_t holds, or no affinity call: what the hardware says.
    return std::max(1u, std::thread::hardware_concurrency());
}

// Runs work(0) .. work(count - 1), work(0) on the calling thread and each other on its own thread, and
// joins them all before returning. A thread that cannot be started has its work run on the calling
// thread instead, as is all work after it. The first exception thrown by any work is rethrown here once all
// have ended.
inline void run_workers(std::size_t count, const std::function<void(std::size_t)>& work) {
    std::mutex guard;
    std::exception_ptr failure;
    auto run = [&work, &guard, &failure](std::size_t i) {
        try {
            work(i);
        } catch (...) {
            std::lock_guard<std::mutex> hold(guard);
            if (!failure) {
                failure = std::current_exception();
            }
        }
    };
    {
        std::vector<std::jthread> workers;
        std::size_t started_to = 1;  // work 1 .. started_to - 1 has its thread
        try {
            workers.reserve(count > 1 ? count - 1 : 0);
            for (std::size_t i = 1; i < count; ++i) {
                // run outlives the workers, which are joined at the end of this block.
                workers.emplace_back([&run, i] { run(i); });
                started_to = i + 1;
            }
        } catch (...) {
            // No more threads: what is left runs here.
        }
        if (count > 0) {
            run(0);
        }
        for (std::size_t i = started_to; i < count; ++i) {
            run(i);
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Threads kept for a series of parallel steps, so that each step does not start threads of its own:
// run() does what run_workers does, on threads that wait between steps. They are started by the first
// step that needs them and joined when the team ends. Used from one thread at a time.
class Team {
public:
    // At most size - 1 threads besides the calling one.
    explicit Team(std::size_t size) : size_(std::max<std::size_t>(size, 1)) {}
    Team(const Team&) = delete;
    Team& operator=(const Team&) = delete;
    Team(Team&&) = delete;
    Team& operator=(Team&&) = delete;
    ~Team() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stop_ = true;
            ++generation_;
        }
        wake_.notify_all();
        threads_.clear();
    }

    // Runs work(0) .. work(count - 1), work(0) on the calling thread and each other on a thread of the
    // team while it has enough, the rest on the calling thread; returns once all have ended, rethrowing
    // the first exception thrown by any.
    void run(std::size_t count, const std::function<void(std::size_t)>& work) {
        start(std::min(count, size_));
        const std::size_t helpers = count > 1 ? std::min(count - 1, threads_.size()) : 0;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            work_ = &work;
            helpers_ = helpers;
            pending_ = helpers;
            failure_ = nullptr;
            ++generation_;
        }
        if (helpers > 0) {
            wake_.notify_all();
        }
        for (std::size_t i = 0; i < count; i = i == 0 ? helpers + 1 : i + 1) {
            run_one(work, i);
        }
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return pending_ == 0; });
        work_ = nullptr;
        if (failure_) {
            std::rethrow_exception(std::exchange(failure_, nullptr));
        }
    }

private:
    // Starts threads until the team has wanted - 1 of them, or no more can be started.
    void start(std::size_t wanted) {
        try {
            while (threads_.size() + 1 < wanted) {
                const std::size_t index = threads_.size() + 1;
                // The team outlives its threads, which are joined when it ends. The thread waits for
                // the next step from the one it was started before: only this thread starts steps.
                threads_.emplace_back([this, index, seen = generation_] { serve(index, seen); });
            }
        } catch (...) {
            // Fewer threads: the calling thread does the rest.
        }
    }

    void run_one(const std::function<void(std::size_t)>& work, std::size_t i) {
        try {
            work(i);
        } catch (...) {
            std::lock_guard<std::mutex> hold(mutex_);
            if (!failure_) {
                failure_ = std::current_exception();
            }
        }
    }

    void serve(std::size_t index, std::uint64_t seen) {
        for (;;) {
            const std::function<void(std::size_t)>* work = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this, seen] { return generation_ != seen; });
                seen = generation_;
                if (stop_) {
                    return;
                }
                if (index > helpers_) {
                    continue;
                }
                work = work_;
            }
            run_one(*work, index);
            std::lock_guard<std::mutex> hold(mutex_);
            if (--pending_ == 0) {
                done_.notify_one();
            }
        }
    }

    const std::size_t size_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(std::size_t)>* work_ = nullptr;  // the step under way
    std::size_t helpers_ = 0;                                 // its works run by team threads: 1 .. helpers_
    std::size_t pending_ = 0;                                 // of those, not ended yet
    std::uint64_t generation_ = 0;                            // steps started, and the end of the team
    std::exception_ptr failure_;
    bool stop_ = false;
    std::vector<std::jthread> threads_;  // last: joined before the rest is destroyed
};

}  // namespace korvane::core
