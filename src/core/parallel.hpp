// Short-lived worker threads sized from the CPUs the process may run on.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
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

}  // namespace korvane::core
