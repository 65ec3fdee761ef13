// korvane-sim: serves a catalog, GTFS archives, live feeds and tiles on 127.0.0.1 for offline runs.
#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/archive_tables.hpp"
#include "sim/server.hpp"

namespace {

using korvane::sim::Faults;
using korvane::sim::ServerOptions;

// Printed on standard output for --help and on standard error after a mistake. The option names
// are matched by hand in main, so a new option has to be added in both places.
constexpr const char* kUsage =
    "usage: korvane-sim [options] ARCHIVE.zip|FOLDER ...\n"
    "Serves on 127.0.0.1 only:\n"
    "  /api/datasets  listing of the given archives     /gtfs/ID.zip  the archives\n"
    "  /rt/ID.pb      vehicle positions from timetables  /tiles/Z/X/Y.png  drawn map tiles\n"
    "options:\n"
    "  --port N              port to listen on (default: a free one, printed)\n"
    "  --port-file FILE      write the port to FILE once listening\n"
    "  --time YYYY-MM-DDTHH:MM:SS  simulated local time at start (default: now, moved onto the\n"
    "                        archive's calendar with the same weekday)\n"
    "  --replay DIR          serve feed bodies recorded with KVN_RECORD=DIR, in order, one per poll\n"
    "  --tiles-dir DIR       serve DIR/Z/X/Y.png when present instead of drawing\n"
    "  --timetable-only ID   list network ID without vehicle positions, with trip updates instead\n"
    "                        (/rt/ID/trip-updates.pb); may be repeated\n"
    "  --delay-share F       share of its running trips given a delay (default 0.5)\n"
    "  --delay-max S         delays spread over -S/4 to S seconds, in whole minutes (default 300)\n"
    "  --clock-file FILE     write each network's simulated local start, \"ID YYYY-MM-DDTHH:MM:SS\" a line\n"
    "Without --time, a network with no trip running at its simulated moment starts from the busiest\n"
    "hour of the same day instead (said on standard error).\n"
    "faults (F is a fraction of requests, 0 to 1, spread evenly):\n"
    "  --feed-error F        answer feeds with status 500\n"
    "  --feed-stall F        hold feeds for --stall-secs (default 15) before answering\n"
    "  --feed-corrupt F      answer feeds with bytes that are not protobuf\n"
    "  --drop-vehicles F     leave this share of vehicles out of each poll\n"
    "  --teleport F          move this share of vehicles 5 km north on every second poll\n"
    "  --catalog-error F     answer the listing with status 503\n"
    "  --slow-tiles MS       wait MS milliseconds before each tile\n"
    "  --cut-archive         cut archive downloads off halfway\n";

// The whole text must be a number, so "5s" is refused. from_chars ignores the locale, and takes no
// leading space or plus sign. For "5s" out has already been set to 5 when false comes back, so
// callers must give up on false and not go on with the old value.
bool parse_double(std::string_view s, double& out) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && r.ec == std::errc{} && r.ptr == s.data() + s.size();
}

// Written as conditions to meet, so a NaN, which from_chars can read, fails both comparisons and
// is refused.
bool parse_fraction(std::string_view s, double& out) {
    return parse_double(s, out) && out >= 0.0 && out <= 1.0;
}

// Returns the exit status so that main can report and leave in one statement.
int fail(const std::string& text) {
    std::fprintf(stderr, "korvane-sim: %s\n", text.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    ServerOptions options;
    // Refers into options, which is moved into the server further down; it must not be used after
    // that.
    Faults& faults = options.faults;
    int port = 0;
    std::filesystem::path port_file;
    std::filesystem::path clock_file;
    std::vector<std::string> timetable_only;
    std::vector<std::filesystem::path> archives;
    // The views point into argv, which lasts as long as the process, so they need no copies.
    std::vector<std::string_view> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view a = args[i];
        // Takes the next argument by advancing the loop's own index, so the loop does not see it
        // again. It is taken whatever it looks like, even when it starts with dashes.
        auto value = [&](std::string_view& out) {
            if (i + 1 >= args.size()) {
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string_view v;
        double d = 0.0;
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--cut-archive") {
            faults.cut_archive = true;
        } else if (a.rfind("--", 0) == 0) {
            if (!value(v)) {
                return fail("missing value after " + std::string(a));
            }
            if (a == "--port") {
                // The range is checked before the cast, which would be undefined for a number too
                // large for int. The last test refuses fractions such as 80.5. 0 is accepted and
                // means the same as leaving the option out.
                if (!parse_double(v, d) || d < 0 || d > 65535 || d != static_cast<int>(d)) {
                    return fail("bad port: " + std::string(v));
                }
                port = static_cast<int>(d);
            } else if (a == "--port-file") {
                port_file = std::string(v);
            } else if (a == "--time") {
                options.start = korvane::schedule::parse_local(v);
                if (!options.start) {
                    return fail("bad time (YYYY-MM-DDTHH:MM:SS): " + std::string(v));
                }
            } else if (a == "--replay") {
                options.replay_dir = std::string(v);
                // The overload with an error code reports an unreadable path as not a folder
                // instead of throwing.
                std::error_code ec;
                if (!std::filesystem::is_directory(options.replay_dir, ec)) {
                    return fail("no such folder: " + std::string(v));
                }
            } else if (a == "--timetable-only") {
                timetable_only.emplace_back(v);
            } else if (a == "--clock-file") {
                clock_file = std::string(v);
            } else if (a == "--delay-share") {
                if (!parse_fraction(v, options.delays.share)) {
                    return fail("bad --delay-share: " + std::string(v));
                }
            } else if (a == "--delay-max") {
                if (!parse_double(v, options.delays.max_delay_secs) || options.delays.max_delay_secs < 0 ||
                    options.delays.max_delay_secs > 86400) {
                    return fail("bad --delay-max: " + std::string(v));
                }
            } else if (a == "--tiles-dir") {
                options.tiles_dir = std::string(v);
            } else if (a == "--stall-secs") {
                if (!parse_double(v, faults.stall_secs) || faults.stall_secs < 0) {
                    return fail("bad --stall-secs: " + std::string(v));
                }
            } else if (a == "--slow-tiles") {
                if (!parse_double(v, d) || d < 0 || d > 600000) {
                    return fail("bad --slow-tiles: " + std::string(v));
                }
                faults.tile_delay_ms = static_cast<int>(d);
            } else {
                // The remaining options all take a fraction, so each name only selects the field
                // to fill, and one check serves them all. A new fault of this kind needs just one
                // more line here.
                double* target = a == "--feed-error"      ? &faults.feed_error
                                 : a == "--feed-stall"    ? &faults.feed_stall
                                 : a == "--feed-corrupt"  ? &faults.feed_corrupt
                                 : a == "--drop-vehicles" ? &faults.drop_vehicles
                                 : a == "--teleport"      ? &faults.teleport
                                 : a == "--catalog-error" ? &faults.catalog_error
                                                          : nullptr;
                if (target == nullptr) {
                    std::fputs(kUsage, stderr);
                    return fail("unknown option " + std::string(a));
                }
                if (!parse_fraction(v, *target)) {
                    return fail("bad fraction for " + std::string(a) + ": " + std::string(v));
                }
            }
        } else {
            std::filesystem::path p{std::string(a)};
            std::error_code ec;
            if (std::filesystem::is_directory(p, ec)) {
                std::vector<std::filesystem::path> found;
                // Looks at the folder itself, not at those below it, and only for the extension
                // ".zip" in lower case.
                for (const auto& e : std::filesystem::directory_iterator(p, ec)) {
                    if (e.path().extension() == ".zip") {
                        found.push_back(e.path());
                    }
                }
                // Directory order is unspecified; sorting gives the same order of networks on
                // every run.
                std::sort(found.begin(), found.end());
                archives.insert(archives.end(), found.begin(), found.end());
            } else {
                // A path that does not exist also ends up here, and is refused later when
                // load_network cannot read it.
                archives.push_back(p);
            }
        }
    }
    // Recorded feeds are enough to serve on their own, so archives are required only without
    // --replay.
    if (archives.empty() && options.replay_dir.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    for (const auto& path : archives) {
        // Loading waits until all arguments are read, so options may come before or after the
        // archives. One archive that fails stops the start.
        auto network = korvane::sim::load_network(path);
        if (!network) {
            return fail(network.error());
        }
        std::fprintf(stderr, "korvane-sim: %s (%s): %zu trips\n", network->id.c_str(), network->title.c_str(),
                     network->timetable->trip_count());
        // Compares with the final id, after the metadata and the replacement of unusual
        // characters, which may differ from the file's name.
        network->vehicle_positions =
            std::find(timetable_only.begin(), timetable_only.end(), network->id) == timetable_only.end();
        options.networks.push_back(std::move(*network));
    }
    // Checked once every network is loaded, so a mistyped id stops the start instead of being
    // silently ignored.
    for (const std::string& id : timetable_only) {
        bool known = std::any_of(options.networks.begin(), options.networks.end(),
                                 [&](const korvane::sim::SimNetwork& n) { return n.id == id; });
        if (!known) {
            return fail("--timetable-only: no network " + id);
        }
    }

    // Signals are taken by one thread so that stopping happens outside a signal handler.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Threads inherit the mask of the thread that creates them, so this must come before any are
    // started. Otherwise a signal could reach a thread that has not blocked it, and its default
    // action would end the process.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    // options is empty-handed from here on; the networks are read back through the server.
    korvane::sim::Server server(std::move(options));
    // Binding comes before the files and the message below, since the port may only be known now
    // and nobody should be told of it earlier.
    auto bound = server.bind(port);
    if (!bound) {
        return fail(bound.error());
    }
    for (const auto& [id, start] : server.moved()) {
        std::fprintf(stderr, "korvane-sim: %s: no trip running now, moved to the busiest hour: %s\n",
                     id.c_str(), start.c_str());
    }
    if (!clock_file.empty()) {
        std::string text;
        for (const korvane::sim::SimNetwork& n : server.networks()) {
            text += n.id + " " + server.start_text(n) + "\n";
        }
        // Written under another name and then renamed, so a program waiting for the file never
        // sees it half written. The ".part" file is in the same folder because a rename cannot
        // cross file systems.
        std::filesystem::path part = clock_file;
        part += ".part";
        {
            std::ofstream out(part);
            out << text;
        }
        std::error_code ec;
        std::filesystem::rename(part, clock_file, ec);
        if (ec) {
            return fail("cannot write " + clock_file.string() + ": " + ec.message());
        }
    }
    std::printf("korvane-sim: listening on %s\n", server.base_url().c_str());
    // Standard output to a pipe or file is buffered, and the process now stays in run(), so
    // without the flush a waiting reader would not get the address.
    std::fflush(stdout);
    // Comes after the clock file, so a script that waits for the port file finds the clock file
    // already complete.
    if (!port_file.empty()) {
        std::filesystem::path part = port_file;
        part += ".part";
        {
            std::ofstream out(part);
            out << *bound << "\n";
        }
        std::error_code ec;
        std::filesystem::rename(part, port_file, ec);
        if (ec) {
            return fail("cannot write " + port_file.string() + ": " + ec.message());
        }
    }
    // The server is captured by reference, which holds because the thread is joined before main
    // returns and destroys it. The signal set is copied.
    std::thread waiter([&server, set] {
        int sig = 0;
        sigwait(&set, &sig);
        server.stop();
    });
    // Blocks the main thread until the server stops, usually through the waiter's call to stop().
    server.run();
    // Wake the waiter if the server stopped on its own.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return 0;
}
