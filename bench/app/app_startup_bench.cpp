// Benchmark of start-up: time from launch to the first drawn frame with a fresh cached catalog (some of
// its networks named in Polish, Romanian, Greek and Cyrillic).
// Without arguments it runs startup.sh, which prepares a throw-away home folder and times several
// launches of this program in its --child mode under Xvfb.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/shell.hpp"
#include "catalog/cache_file.hpp"
#include "figures.hpp"
#include "net/http.hpp"

namespace {

using namespace korvane;
using Clock = std::chrono::steady_clock;

// Forwards to App and closes the window once the first frame has been shown.
class FirstFrame : public app::ShellApp {
public:
    FirstFrame(std::unique_ptr<app::App> inner, Clock::time_point started)
        : inner_(std::move(inner)), started_(started) {}

    void ui(const app::ShellHandle& ctx) override {
        if (frames_ == 1) {
            // The first frame has been drawn and swapped when the second begins.
            double ms = std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
            std::printf("first_frame_ms %.3f\n", ms);
            std::fflush(stdout);
            ctx.send_close();
        }
        inner_->ui(ctx);
        ++frames_;
        ctx.request_repaint();
    }
    void save(app::Settings&) override {}

private:
    std::unique_ptr<app::App> inner_;
    Clock::time_point started_;
    int frames_ = 0;
};

int prepare(const char* home) {
    setenv("HOME", home, 1);
    unsetenv("XDG_CACHE_HOME");
    catalog::Network n;
    n.id = "bench-network";
    n.title = "Réseau Bench";
    n.area = "Bordeaux";
    n.city = "Bordeaux";
    n.vehicle_feeds = {"http://127.0.0.1:9/feed.pb"};
    std::vector<catalog::Network> list(40, n);
    // Some networks named in other alphabets, whose letters the fonts bake at start-up.
    const char* cities[] = {"Łódź", "Timișoara", "Αθήνα", "Москва"};
    const char* titles[] = {"Miejskie Przedsiębiorstwo Komunikacyjne",
                            "Societatea de Transport Public Timișoara", "Οργανισμός Αστικών Συγκοινωνιών",
                            "Мосгортранс"};
    for (std::size_t i = 0; i < list.size(); ++i) {
        list[i].id += std::to_string(i);
        if (i % 10 < 4) {
            list[i].city = list[i].area = cities[i % 10];
            list[i].title = titles[i % 10];
        }
    }
    auto written = catalog::write_cache(catalog::cache_path(), list);
    if (!written) {
        std::fprintf(stderr, "cannot write the catalog cache: %s\n", written.error().c_str());
        return 1;
    }
    return 0;
}

int child() {
    Clock::time_point started = Clock::now();
    net::global_init();
    app::ShellOptions options;
    options.capture = true;  // nothing saved, no focus taken
    return app::run_shell(options, [started](const app::ShellHandle& ctx, const app::Settings* store) {
        return std::make_unique<FirstFrame>(app::App::create(ctx, store, std::nullopt), started);
    });
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--prepare" && argc > 2) {
        return prepare(argv[2]);
    }
    if (mode == "--child") {
        return child();
    }
    std::string command = std::string("bash ") + KVN_STARTUP_SCRIPT + " " + argv[0];
    return std::system(command.c_str()) == 0 ? 0 : 1;
}
