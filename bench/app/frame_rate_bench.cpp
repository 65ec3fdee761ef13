// Benchmark of the frame loop as the user runs it: frames per second and process CPU per wall second
// over 20 s in normal mode (a window under Xvfb, settings in a throw-away home), once with the demo
// network's vehicles moving and once with no vehicle in service. Without arguments it runs
// frame_rate.sh, which starts the simulator and this program in its --child mode for both cases.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/app.hpp"
#include "app/shell.hpp"
#include "net/http.hpp"

namespace {

using namespace korvane;
using Clock = std::chrono::steady_clock;

constexpr double kMeasureSecs = 20.0;
// Time for the catalog, the timetable, the first poll and the first tiles to settle.
constexpr double kSettleSecs = 3.0;
constexpr double kGiveUpSecs = 60.0;

double process_cpu_secs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto secs = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
}

double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Forwards to App; counts the frames and the process CPU time over kMeasureSecs once the first poll has
// been applied and kSettleSecs more have passed, then closes the window.
class FrameCounter : public app::ShellApp {
public:
    explicit FrameCounter(std::unique_ptr<app::App> inner) : inner_(std::move(inner)) {}

    void ui(const app::ShellHandle& ctx) override {
        inner_->ui(ctx);
        if (!polled_ && inner_->last_update) {
            polled_ = true;
            polled_at_ = Clock::now();
        }
        if (!measuring_ && polled_ && since(polled_at_) >= kSettleSecs) {
            measuring_ = true;
            start_ = Clock::now();
            start_cpu_ = process_cpu_secs();
            frames_ = 0;
        }
        if (measuring_) {
            ++frames_;
            double wall = since(start_);
            if (wall >= kMeasureSecs && !done_) {
                done_ = true;
                double cpu = process_cpu_secs() - start_cpu_;
                std::printf("frames_per_sec %.3f cpu_per_wall_sec %.4f vehicles %zu\n",
                            static_cast<double>(frames_) / wall, cpu / wall, inner_->vehicles.size());
                std::fflush(stdout);
                ctx.send_close();
            }
        }
        if (!measuring_ && since(started_) > kGiveUpSecs) {
            std::fprintf(stderr, "no poll within %.0f s\n", kGiveUpSecs);
            ctx.send_close();
        }
    }
    void idle(const app::ShellHandle& ctx) override { inner_->idle(ctx); }
    void save(app::Settings& store) override { inner_->save(store); }

private:
    std::unique_ptr<app::App> inner_;
    Clock::time_point started_ = Clock::now();
    Clock::time_point polled_at_;
    Clock::time_point start_;
    double start_cpu_ = 0.0;
    long frames_ = 0;
    bool polled_ = false;
    bool measuring_ = false;
    bool done_ = false;
};

int child() {
    net::global_init();
    app::ShellOptions options;  // normal mode: paced frames, settings saved in the throw-away home
    return app::run_shell(options, [](const app::ShellHandle& ctx, const app::Settings* store) {
        return std::make_unique<FrameCounter>(app::App::create(ctx, store, std::nullopt));
    });
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--child") {
        return child();
    }
    std::string command = std::string("bash ") + KVN_FRAME_RATE_SCRIPT + " " + argv[0] + " '" + KVN_SIM_PATH +
                          "' " + KVN_DATA_DIR + "/demo/t2c-clermont-ferrand.zip";
    return std::system(command.c_str()) == 0 ? 0 : 1;
}
