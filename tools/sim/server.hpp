// The simulated access point: catalog listing, GTFS archives, live feeds and map tiles on loopback.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "schedule/clock.hpp"
#include "schedule/timetable.hpp"
#include "sim/tile_painter.hpp"

namespace httplib {
class Server;
}

namespace korvane::sim {

// Injected failures. Fractions are of requests (or of vehicles for drop_vehicles) and are spread
// evenly, not drawn at random: 0.5 fails every second request, 1 every request.
struct Faults {
    double feed_error = 0.0;     // feed answered 500
    double feed_stall = 0.0;     // feed held for stall_secs before answering
    double feed_corrupt = 0.0;   // feed body that is not valid protobuf
    double drop_vehicles = 0.0;  // vehicles left out of each poll
    double teleport = 0.0;       // vehicles moved 5 km north on every second poll
    double catalog_error = 0.0;  // listing answered 503
    double stall_secs = 15.0;    // longer than the live client's time-out
    int tile_delay_ms = 0;       // added before each tile
    bool cut_archive = false;    // archives announced whole but cut off halfway
};

// One network served: its listing entry, its archive bytes and its timetable (null when only
// recordings are replayed for it).
struct SimNetwork {
    std::string id;
    std::string title;
    std::string area;
    std::string area_type = "commune";
    std::shared_ptr<const std::string> archive;
    std::shared_ptr<const schedule::Timetable> timetable;
    // False: listed with a trip-update feed (/rt/ID/trip-updates.pb) and no vehicle positions, so that
    // Korvane shows it from its timetable.
    bool vehicle_positions = true;
};

// The delays announced in the trip updates of the networks without vehicle positions.
struct DelayOptions {
    double share = 0.5;           // share of running trips given a delay (the others are on time)
    double max_delay_secs = 300;  // delays are spread over [-max/4, max], in whole minutes
};

struct ServerOptions {
    std::vector<SimNetwork> networks;
    Faults faults;
    // Fixes the simulated local time (in each network's own zone) at the moment the server is built;
    // it then runs on with the real clock. Unset: today, moved onto a calendar day with the same weekday.
    std::optional<schedule::LocalTime> start;
    // The real clock, UNIX seconds; defaults to the system clock. Tests inject their own.
    std::function<double()> clock;
    // Recorded feed bodies served in order instead of computed ones, when not empty.
    std::filesystem::path replay_dir;
    // Tiles served from DIR/z/x/y.png when such a file exists, before drawing one.
    std::filesystem::path tiles_dir;
    DelayOptions delays;
};

// The service day and time a network's feed is computed for, at real time now.
struct SimInstant {
    int date = 0;
    double secs = 0.0;
};

class Server {
public:
    explicit Server(ServerOptions options);
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    Server(Server&&) = delete;
    Server& operator=(Server&&) = delete;
    ~Server();

    // Binds 127.0.0.1 at port (0: a free one) and returns the port bound.
    Result<int> bind(int port);
    // Serves until stop(); call after bind. Blocks.
    void run();
    // Stops serving and wakes stalled requests; any thread.
    void stop();

    // "http://127.0.0.1:PORT" once bound.
    std::string base_url() const;
    // The dataset listing, as served.
    std::string listing() const;
    // The feed body of a network at real time now, without injected faults; empty for unknown ids.
    std::optional<std::string> feed_body(const std::string& id, double now, std::uint64_t poll) const;
    // The trip-update body of a network at real time now; empty for unknown ids and live networks.
    std::optional<std::string> trip_updates_body(const std::string& id, double now) const;
    // Where the timetable of a network stands at real time now.
    SimInstant instant_of(const SimNetwork& network, double now) const;
    // Networks moved to their busiest hour because no trip ran at the start, with the local time they
    // start at ("YYYY-MM-DDTHH:MM:SS"); and the local start of every network, by id.
    const std::map<std::string, std::string>& moved() const { return moved_; }
    std::string start_text(const SimNetwork& network) const;
    const std::vector<SimNetwork>& networks() const { return opt_.networks; }

private:
    struct Replay {
        std::vector<std::filesystem::path> files;
        std::size_t next = 0;
    };
    void routes();
    bool sleep_for(double secs);
    double now() const;

    ServerOptions opt_;
    std::unique_ptr<httplib::Server> http_;
    std::unique_ptr<TilePainter> painter_;
    double real_start_ = 0.0;
    std::map<std::string, double> start_unix_;  // the fixed start, per network zone
    std::map<std::string, double>
        shift_secs_;  // added to the simulated time of a network moved to its busy hour
    std::map<std::string, std::string> moved_;
    int port_ = 0;

    std::atomic<std::uint64_t> feed_requests_{0};
    std::atomic<std::uint64_t> catalog_requests_{0};
    std::map<std::string, std::unique_ptr<std::atomic<std::uint64_t>>> polls_;

    std::mutex replay_mutex_;
    std::map<std::pair<std::string, std::size_t>, Replay> replays_;

    std::mutex stop_mutex_;
    std::condition_variable stop_cv_;
    bool stopping_ = false;
    bool serving_ = false;
    std::atomic<bool> finished_{false};
};

// Whether request number n (from 0) of a stream is one of the evenly spread share fraction.
bool hits(std::uint64_t n, double fraction);

}  // namespace korvane::sim
