// Worker threads sized from the CPUs the process may run on: short-lived, or kept for a series of steps.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <signal.h>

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

// Tells the CPU that the calling thread is waiting in a loop, so that it spends less on it.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Loops until done() holds or `longest` has passed, without sleeping; whether done() held. For waits
// expected to end within microseconds, where a thread put to sleep may be woken much later than that.
template <class Done>
bool spin_until(Done done, std::chrono::microseconds longest) {
    if (done()) {
        return true;
    }
    const auto until = std::chrono::steady_clock::now() + longest;
    for (;;) {
        for (int i = 0; i < 16; ++i) {
            cpu_relax();
        }
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
    }
}

namespace detail {

// An operating-system thread that runs one piece of work at a time and waits, between them, among the
// idle threads of the process. Pieces are numbered as they are given: assigned is the last one given,
// finished the last one ended (both changed under the mutex, and read without it by a thread that
// spins). A roused thread waits for its next piece for that long without sleeping (rouse_idle_threads).
struct Parked {
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> work;
    std::atomic<std::uint64_t> assigned{0};
    std::atomic<std::uint64_t> finished{0};
    std::chrono::microseconds roused{0};
};

// The idle threads of the process, the last one parked first. Never destroyed: its threads may still
// be parking while the process ends.
struct Parking {
    std::mutex mutex;
    std::vector<std::shared_ptr<Parked>> idle;
    // Threads kept idle at most; one ending its work beyond that ends.
    static constexpr std::size_t kMaxIdle = 16;
};

inline Parking& parking();

// A forked child has none of its parent's threads: it starts with no idle one. Those the parent had
// are left as they are, never woken nor destroyed, since their waits cannot end in the child.
inline void forget_parked_in_child() {
    Parking& lot = parking();
    static auto* const orphans = new std::vector<std::shared_ptr<Parked>>;
    for (auto& p : lot.idle) {
        orphans->push_back(std::move(p));
    }
    lot.idle.clear();
    lot.mutex.unlock();
}

inline Parking& parking() {
    static Parking* const lot = [] {
        auto* made = new Parking;
        ::pthread_atfork([] { parking().mutex.lock(); }, [] { parking().mutex.unlock(); },
                         forget_parked_in_child);
        return made;
    }();
    return *lot;
}

inline void serve_parked(const std::shared_ptr<Parked>& self) {
    // Kept for whatever work comes next, from wherever: signals go to the program's own threads, as
    // they would once short-lived workers had ended.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) {
        std::function<void()> work;
        {
            const auto given = [&self] {
                return self->assigned.load(std::memory_order_acquire) >
                       self->finished.load(std::memory_order_relaxed);
            };
            std::unique_lock<std::mutex> lock(self->mutex);
            for (;;) {
                self->changed.wait(lock, [&self, &given] { return given() || self->roused.count() > 0; });
                if (given()) {
                    break;
                }
                const std::chrono::microseconds spin = std::exchange(self->roused, {});
                lock.unlock();
                spin_until(given, spin);
                lock.lock();
            }
            self->roused = {};
            work = std::move(self->work);
        }
        // As on a std::thread, a throw out of the work ends the program.
        work();
        work = nullptr;  // what it holds goes before the work is said to be done
        // Parked before the work is said to be done, so that whoever waited for it finds this thread
        // idle for the next piece; a piece given meanwhile waits for this one to be done.
        bool parked = false;
        {
            Parking& lot = parking();
            std::lock_guard<std::mutex> hold(lot.mutex);
            if (lot.idle.size() < Parking::kMaxIdle) {
                lot.idle.push_back(self);
                parked = true;
            }
        }
        {
            std::lock_guard<std::mutex> hold(self->mutex);
            self->finished.fetch_add(1, std::memory_order_release);
        }
        self->changed.notify_all();
        if (!parked) {
            return;
        }
    }
}

}  // namespace detail

// Wakes the idle threads that the next `count` PooledThreads will take, as many as there are, to wait
// for that work for up to `spin` without sleeping: work given meanwhile starts at once instead of after
// the tens or hundreds of microseconds a sleeping thread may take to wake, which the caller spends on
// what comes before (opening a file, say). Each is woken by the caller: a thread woken by another roused
// one tends to be put on that one's CPU, where the two then take turns.
inline void rouse_idle_threads(std::size_t count, std::chrono::microseconds spin) {
    std::vector<std::shared_ptr<detail::Parked>> next;
    {
        detail::Parking& lot = detail::parking();
        std::lock_guard<std::mutex> hold(lot.mutex);
        for (std::size_t k = 0; k < count && k < lot.idle.size(); ++k) {
            next.push_back(lot.idle[lot.idle.size() - 1 - k]);
        }
    }
    for (const auto& parked : next) {
        {
            std::lock_guard<std::mutex> hold(parked->mutex);
            parked->roused = spin;
        }
        parked->changed.notify_all();
    }
}

// Work run at once on a thread of its own and joined when this ends, as on a std::jthread, but on a
// thread that earlier work left idle when there is one: starting a thread costs tens of microseconds,
// waking an idle one a few. A new thread is started otherwise (std::system_error when none can be).
// The idle threads keep the CPU affinity they were started with, and take no signal.
class PooledThread {
public:
    PooledThread() = default;
    template <class F>
    explicit PooledThread(F&& work) {
        std::shared_ptr<detail::Parked> worker;
        {
            detail::Parking& lot = detail::parking();
            std::lock_guard<std::mutex> hold(lot.mutex);
            if (!lot.idle.empty()) {
                worker = std::move(lot.idle.back());
                lot.idle.pop_back();
            }
        }
        const bool fresh = !worker;
        if (fresh) {
            worker = std::make_shared<detail::Parked>();
        }
        {
            std::unique_lock<std::mutex> lock(worker->mutex);
            worker->changed.wait(lock, [&worker] { return worker->finished == worker->assigned; });
            worker->work = std::function<void()>(std::forward<F>(work));
            ticket_ = ++worker->assigned;
        }
        if (fresh) {
            try {
                // The thread holds its own share of worker: it outlives this handle.
                std::thread([worker] { detail::serve_parked(worker); }).detach();
            } catch (...) {
                worker->work = nullptr;
                throw;
            }
        } else {
            worker->changed.notify_all();
        }
        worker_ = std::move(worker);
    }
    PooledThread(const PooledThread&) = delete;
    PooledThread& operator=(const PooledThread&) = delete;
    PooledThread(PooledThread&& other) noexcept : worker_(std::move(other.worker_)), ticket_(other.ticket_) {}
    PooledThread& operator=(PooledThread&& other) noexcept {
        if (this != &other) {
            join();
            worker_ = std::move(other.worker_);
            ticket_ = other.ticket_;
        }
        return *this;
    }
    ~PooledThread() { join(); }

    bool joinable() const { return worker_ != nullptr; }

    // Waits for the work to end; for up to spin without sleeping, when the work is known to end within
    // microseconds: a thread put to sleep may be woken much later than that.
    void join(std::chrono::microseconds spin = {}) {
        if (!worker_) {
            return;
        }
        const auto ended = [this] { return worker_->finished.load(std::memory_order_acquire) >= ticket_; };
        if (spin.count() <= 0 || !spin_until(ended, spin)) {
            std::unique_lock<std::mutex> lock(worker_->mutex);
            worker_->changed.wait(lock, ended);
        }
        worker_.reset();
    }

private:
    std::shared_ptr<detail::Parked> worker_;
    std::uint64_t ticket_ = 0;  // the number of this handle's piece on worker_
};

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
        std::vector<PooledThread> workers;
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
