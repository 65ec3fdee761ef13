// HTTP routes of the simulator, with its injected faults and the replay of recorded feeds.
#include "sim/server.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <system_error>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/file.hpp"
#include "gtfsrt/record.hpp"
#include "sim/feed.hpp"

namespace korvane::sim {

namespace {

// feed_body takes placements this many seconds before now and hands the same age to encode_feed,
// so the two uses must stay one constant.
constexpr std::uint64_t kFeedAgeSecs = 3;
constexpr const char* kPbType = "application/x-protobuf";

double system_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::vector<std::vector<geo::LatLon>> all_lines(const std::vector<SimNetwork>& networks) {
    std::vector<std::vector<geo::LatLon>> out;
    for (const SimNetwork& n : networks) {
        if (n.timetable) {
            auto lines = n.timetable->lines();
            out.insert(out.end(), std::make_move_iterator(lines.begin()),
                       std::make_move_iterator(lines.end()));
        }
    }
    return out;
}

// A run of at most 8 decimal digits, as the routes' patterns guarantee.
int digits(const std::string& text) {
    // The result of from_chars is ignored: v stays 0 if nothing parses, and 8 digits reach at most
    // 99999999, which fits an int. A longer pattern in a route would break this.
    int v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

}  // namespace

// Counts the whole hits due after n + 1 requests and after n; request n is a hit when that count
// steps up. With 0.25, n = 3 gives floor(1.0) = 1 against floor(0.75) = 0, a hit, while 0, 1 and 2
// give none, so 3, 7, 11 and so on are chosen. The result depends on n alone, so a run can be
// repeated exactly.
bool hits(std::uint64_t n, double fraction) {
    if (fraction <= 0.0) {
        return false;
    }
    if (fraction >= 1.0) {
        return true;
    }
    return std::floor(static_cast<double>(n + 1) * fraction) > std::floor(static_cast<double>(n) * fraction);
}

Server::Server(ServerOptions options) : opt_(std::move(options)), http_(std::make_unique<httplib::Server>()) {
    if (!opt_.clock) {
        opt_.clock = system_now;
    }
    // The origin of simulated time. instant_of and start_text read it, so it must be set before
    // the timetable work further down.
    real_start_ = opt_.clock();
    // One request per connection: an idle kept-alive connection would hold stop() for seconds.
    http_->set_keep_alive_max_count(1);
    painter_ = std::make_unique<TilePainter>(all_lines(opt_.networks));
    for (const SimNetwork& n : opt_.networks) {
        // The map is filled only in the constructor, so handlers may look up ids without a lock;
        // after that only the atomic counters change.
        polls_.emplace(n.id, std::make_unique<std::atomic<std::uint64_t>>(0));
    }
    if (!opt_.replay_dir.empty()) {
        std::error_code ec;
        std::vector<std::pair<gtfsrt::RecordName, std::filesystem::path>> found;
        // With the error code overload a folder that cannot be opened gives an empty range instead
        // of an exception, and the server then has no recordings.
        for (const auto& entry : std::filesystem::directory_iterator(opt_.replay_dir, ec)) {
            auto name = gtfsrt::parse_record_file_name(entry.path().filename().string());
            if (name && entry.is_regular_file(ec)) {
                found.emplace_back(*name, entry.path());
            }
        }
        // Directory order is unspecified, so recordings are put in time order, with the path
        // deciding between equal times. This is the order in which polls receive them.
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
            return std::tie(a.first.unix_ms, a.second) < std::tie(b.first.unix_ms, b.second);
        });
        for (auto& [name, path] : found) {
            // An entry is created only together with its first file, so files is never empty. The
            // feed handler relies on that when it computes files.size() - 1.
            replays_[{name.network, name.feed}].files.push_back(path);
        }
        // Networks seen only in recordings are listed too, under their recorded id.
        for (const auto& entry : replays_) {
            const auto& key = entry.first;
            // The search includes networks added by earlier turns of this loop, so a network with
            // several recorded feeds is added once.
            bool known = std::any_of(opt_.networks.begin(), opt_.networks.end(),
                                     [&](const SimNetwork& n) { return n.id == key.first; });
            if (!known) {
                SimNetwork n;
                n.id = key.first;
                n.title = key.first;
                // Such a network has no archive and no timetable: it gets no GTFS resource, and
                // feed_body returns nothing for it, so only its recordings can be served.
                opt_.networks.push_back(std::move(n));
                polls_.emplace(key.first, std::make_unique<std::atomic<std::uint64_t>>(0));
            }
        }
    }
    if (opt_.start) {
        for (const SimNetwork& n : opt_.networks) {
            // The same wall-clock time is a different UNIX instant in each zone, so the conversion
            // is done per network.
            start_unix_[n.id] =
                schedule::from_local(*opt_.start, n.timetable ? n.timetable->timezone() : "Europe/Paris");
        }
    } else {
        // Following the clock would show an empty map at night: a network with no trip running now runs
        // from the busiest hour of the same day instead.
        for (const SimNetwork& n : opt_.networks) {
            if (!n.timetable) {
                continue;
            }
            // No shift is stored for this network yet, so this is the plain clock time that the
            // shift below is measured from.
            SimInstant at = instant_of(n, real_start_);
            if (!n.timetable->vehicles_at(at.date, at.secs).empty()) {
                continue;
            }
            std::size_t best = 0;
            double best_secs = at.secs;
            for (int hour = 0; hour < 24; ++hour) {
                // Each hour is sampled at its half hour: hour 8 gives 30600, which is 08:30. The
                // strict comparison below keeps the earliest hour when several are equally busy.
                double secs = hour * 3600.0 + 1800.0;
                std::size_t running = n.timetable->vehicles_at(at.date, secs).size();
                if (running > best) {
                    best = running;
                    best_secs = secs;
                }
            }
            // No sampled hour has a running trip, so the network keeps following the clock and is
            // not reported as moved.
            if (best == 0) {
                continue;
            }
            // May be negative. At 03:00 (10800) with the best hour at 08:30 (30600) it is +19800;
            // at 23:00 (82800) it is -52200. It must be stored before start_text is called,
            // because that reads the shift back through instant_of.
            shift_secs_[n.id] = best_secs - at.secs;
            moved_[n.id] = start_text(n);
        }
    }
    // Comes last because the handlers read the networks, shifts and start times without a lock;
    // none of these may change once requests are served.
    routes();
}

// stop() does not wait for run() to return, so a thread that is inside run() has to be joined
// before the server is destroyed.
Server::~Server() {
    stop();
}

double Server::now() const {
    return opt_.clock();
}

// The two bind calls report differently, one with a port or a negative value, the other with a
// bool, so both are reduced to a port or -1. port_ changes only on success, and listing() builds
// its URLs from it, so bind comes before any use of them.
Result<int> Server::bind(int port) {
    int bound = port == 0 ? http_->bind_to_any_port("127.0.0.1")
                          : (http_->bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        return Err{"cannot listen on 127.0.0.1:" + std::to_string(port)};
    }
    port_ = bound;
    return bound;
}

void Server::run() {
    {
        // Checking stopping_ and setting serving_ under one lock settles a race with stop():
        // either run() sees the stop and returns, or stop() sees serving_ and shuts the HTTP
        // server down.
        std::lock_guard<std::mutex> lock(stop_mutex_);
        if (stopping_) {
            return;
        }
        serving_ = true;
    }
    http_->listen_after_bind();
    // Also reached when listening fails at once. Without it stop() would wait forever for an
    // accept loop that never comes up.
    finished_ = true;
}

void Server::stop() {
    bool serving = false;
    {
        std::lock_guard<std::mutex> lock(stop_mutex_);
        stopping_ = true;
        serving = serving_;
    }
    // Wakes requests held in sleep_for before the HTTP server is stopped, since its shutdown waits
    // for the handlers still at work.
    stop_cv_.notify_all();
    if (!serving) {
        return;  // run() has not begun and now never will
    }
    // The HTTP server ignores a stop that comes before its accept loop is up.
    while (!http_->is_running() && !finished_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    http_->stop();
}

// Returns true when the whole time has passed and false when the server is stopping, at once if it
// already was. The wait releases the mutex, so several requests can be held together and stop()
// can still take it.
bool Server::sleep_for(double secs) {
    std::unique_lock<std::mutex> lock(stop_mutex_);
    return !stop_cv_.wait_for(lock, std::chrono::duration<double>(secs), [this] { return stopping_; });
}

std::string Server::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string Server::listing() const {
    using nlohmann::json;
    json datasets = json::array();
    std::string base = base_url();
    for (const SimNetwork& n : opt_.networks) {
        json resources = json::array();
        if (n.archive) {
            resources.push_back({{"format", "GTFS"},
                                 {"type", "main"},
                                 {"title", "GTFS " + n.title},
                                 {"is_available", true},
                                 {"url", base + "/gtfs/" + n.id + ".zip"}});
        }
        // One more than the highest recorded feed number, and at least 1 for the computed feed.
        // Recordings for feeds 0 and 2 give 3, so the URLs of 0, 1 and 2 are listed.
        std::size_t feeds = 1;
        for (const auto& [key, replay] : replays_) {
            if (key.first == n.id) {
                feeds = std::max(feeds, key.second + 1);
            }
        }
        if (!n.vehicle_positions) {
            resources.push_back({{"format", "gtfs-rt"},
                                 {"type", "main"},
                                 {"title", "Mises à jour des horaires"},
                                 {"is_available", true},
                                 {"features", json::array({"trip_updates"})},
                                 {"url", base + "/rt/" + n.id + "/trip-updates.pb"}});
            // Skips the loop below, so this network is listed without vehicle positions even when
            // recordings exist for it.
            feeds = 0;
        }
        for (std::size_t f = 0; f < feeds; ++f) {
            // These paths must match the patterns in routes(): feed 0 has the short form and later
            // feeds carry their number.
            std::string path =
                f == 0 ? "/rt/" + n.id + ".pb" : "/rt/" + n.id + "/" + std::to_string(f) + ".pb";
            resources.push_back({{"format", "gtfs-rt"},
                                 {"type", "main"},
                                 {"title", "Positions des véhicules"},
                                 {"is_available", true},
                                 {"features", json::array({"vehicle_positions"})},
                                 {"url", base + path}});
        }
        json owners = json::array();
        if (n.timetable && !n.timetable->agency_name().empty()) {
            owners.push_back({{"nom", n.timetable->agency_name()}});
        }
        json area = json::array();
        if (!n.area.empty()) {
            area.push_back({{"nom", n.area}, {"type", n.area_type}});
        }
        datasets.push_back({{"id", n.id},
                            {"title", n.title},
                            {"covered_area", area},
                            {"offers", json::array()},
                            {"legal_owners", owners},
                            {"resources", resources}});
    }
    // dump() throws on text that is not valid UTF-8, so titles, areas and agency names must be
    // UTF-8.
    return datasets.dump();
}

// Turns real time into a service day in steps: apply the fixed start if there is one, convert to
// the network's zone, add any busy-hour shift, then move the date to one the timetable covers.
// Only the date changes in that last step; the time of day is kept.
SimInstant Server::instant_of(const SimNetwork& network, double now_secs) const {
    const std::string tz = network.timetable ? network.timetable->timezone() : "Europe/Paris";
    double sim = now_secs;
    if (opt_.start) {
        auto start = start_unix_.find(network.id);
        // The fallback serves a network whose id was not among those known at construction.
        double start_unix =
            start != start_unix_.end() ? start->second : schedule::from_local(*opt_.start, tz);
        // Simulated time runs at real speed from the start: 90 seconds after construction, a start
        // at 08:00:00 has become 08:01:30.
        sim = start_unix + (now_secs - real_start_);
    }
    schedule::LocalTime local = schedule::to_local(sim, tz);
    SimInstant out{local.date, local.secs};
    if (!network.timetable || !network.timetable->range()) {
        return out;
    }
    if (auto shift = shift_secs_.find(network.id); shift != shift_secs_.end()) {
        // Moved to the busy hour: the day and time run on from there, the day kept on the calendar.
        schedule::LocalTime moved = schedule::to_local(sim + shift->second, tz);
        local = moved;
        out = SimInstant{moved.date, moved.secs};
    }
    schedule::DateRange range = *network.timetable->range();
    // Dates are integers written year, month, day, so comparing the numbers compares the days.
    bool inside = local.date >= range.first && local.date <= range.last;
    if (opt_.start && inside) {
        return out;  // a date asked for explicitly is kept
    }
    out.date = schedule::map_into_range(local.date, range);
    // A holiday without service: another week of the same weekday that has trips.
    int day = schedule::days_from_date(out.date);
    // Steps are whole weeks from the mapped day, which keeps the weekday, nearest first and the
    // earlier one before the later: from day 100 it tries 93, 107, 86, 114. The loop ends once
    // out.date has trips; if none is found within 59 weeks or inside the range, the mapped date
    // stays.
    for (int k = 1; k < 60 && !network.timetable->has_trips_on(out.date); ++k) {
        for (int sign : {-1, 1}) {
            int cand = schedule::date_from_days(day + sign * 7 * k);
            if (cand >= range.first && cand <= range.last && network.timetable->has_trips_on(cand)) {
                out.date = cand;
                break;
            }
        }
    }
    return out;
}

std::string Server::start_text(const SimNetwork& network) const {
    SimInstant at = instant_of(network, real_start_);
    // Fractions of a second are cut off, so 30645.9 is shown as 08:30:45.
    auto secs = static_cast<int>(at.secs);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", at.date / 10000, (at.date / 100) % 100,
                  at.date % 100, secs / 3600, (secs / 60) % 60, secs % 60);
    return buf;
}

std::optional<std::string> Server::trip_updates_body(const std::string& id, double now_secs) const {
    auto it = std::find_if(opt_.networks.begin(), opt_.networks.end(),
                           [&](const SimNetwork& n) { return n.id == id; });
    // The mirror of the test in feed_body: a network with a timetable has either computed trip
    // updates or computed positions, not both.
    if (it == opt_.networks.end() || !it->timetable || it->vehicle_positions) {
        return std::nullopt;
    }
    SimInstant at = instant_of(*it, now_secs);
    TripUpdateOptions to;
    // A negative value cannot be converted to an unsigned type with a defined result, so a clock
    // set before zero is held at 0.
    to.now = static_cast<std::uint64_t>(std::max(0.0, std::floor(now_secs)));
    to.share = opt_.delays.share;
    to.max_delay_secs = opt_.delays.max_delay_secs;
    return encode_trip_updates(it->timetable->vehicles_at(at.date, at.secs), to);
}

std::optional<std::string> Server::feed_body(const std::string& id, double now_secs,
                                             std::uint64_t poll) const {
    auto it = std::find_if(opt_.networks.begin(), opt_.networks.end(),
                           [&](const SimNetwork& n) { return n.id == id; });
    if (it == opt_.networks.end() || !it->timetable || !it->vehicle_positions) {
        return std::nullopt;
    }
    // The vehicles are placed where they were at the age of the feed: at now = 1000 the timetable
    // is asked for 997, while fo.now stays 1000.
    SimInstant at = instant_of(*it, now_secs - static_cast<double>(kFeedAgeSecs));
    std::vector<schedule::Placement> vehicles = it->timetable->vehicles_at(at.date, at.secs);
    FeedOptions fo;
    fo.now = static_cast<std::uint64_t>(std::max(0.0, std::floor(now_secs)));
    fo.age_secs = kFeedAgeSecs;
    fo.drop_fraction = opt_.faults.drop_vehicles;
    fo.teleport_fraction = opt_.faults.teleport;
    fo.poll = poll;
    return encode_feed(vehicles, fo);
}

void Server::routes() {
    httplib::Server& s = *http_;

    s.Get("/api/datasets", [this](const httplib::Request&, httplib::Response& res) {
        // The atomic increment gives each request its own number even when several arrive
        // together. Failed requests count too, which keeps the spread even.
        if (hits(catalog_requests_++, opt_.faults.catalog_error)) {
            res.status = 503;
            res.set_content("service indisponible", "text/plain");
            return;
        }
        res.set_content(listing(), "application/json");
    });

    s.Get(R"(/gtfs/([^/]+)\.zip)", [this](const httplib::Request& req, httplib::Response& res) {
        std::string id = req.matches[1];
        auto it = std::find_if(opt_.networks.begin(), opt_.networks.end(),
                               [&](const SimNetwork& n) { return n.id == id && n.archive; });
        if (it == opt_.networks.end()) {
            res.status = 404;
            return;
        }
        // The content provider runs after this handler has returned, so it holds its own reference
        // to the bytes.
        std::shared_ptr<const std::string> bytes = it->archive;
        if (!opt_.faults.cut_archive) {
            res.set_content(*bytes, "application/zip");
            return;
        }
        // Announce the whole length, send half, then drop the connection.
        std::size_t cut = bytes->size() / 2;
        // For 200000 bytes cut is 100000: the chunks are 65536 and 34464 bytes, then the call at
        // offset 100000 returns false and the connection is dropped short of the announced length.
        res.set_content_provider(bytes->size(), "application/zip",
                                 [bytes, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset >= cut) {
                                         return false;
                                     }
                                     std::size_t n = std::min<std::size_t>(cut - offset, 65536);
                                     sink.write(bytes->data() + offset, n);
                                     return true;
                                 });
    });

    // Shared by the numbered and unnumbered feed routes. The number n, drawn across all networks,
    // selects the faults; poll counts the requests of one network and goes to the encoder. The
    // order is error, stall, recording, computed body, corruption.
    auto feed = [this](const std::string& id, std::size_t feed_no, httplib::Response& res) {
        std::uint64_t n = feed_requests_++;
        auto poll_counter = polls_.find(id);
        if (poll_counter == polls_.end()) {
            res.status = 404;
            return;
        }
        std::uint64_t poll = (*poll_counter->second)++;
        if (hits(n, opt_.faults.feed_error)) {
            res.status = 500;
            res.set_content("erreur interne", "text/plain");
            return;
        }
        // Uses the same n as the error test, which has already returned for its hits. With both
        // fractions at 0.5 the same requests are chosen, so no stall would be seen.
        if (hits(n, opt_.faults.feed_stall)) {
            if (!sleep_for(opt_.faults.stall_secs)) {
                res.status = 503;
                return;
            }
        }
        std::optional<std::string> body;
        {
            // Taken after the stall, so a held request does not block the others. It guards
            // r.next, and the file is read under it as well.
            std::lock_guard<std::mutex> lock(replay_mutex_);
            auto replay = replays_.find({id, feed_no});
            if (replay != replays_.end()) {
                Replay& r = replay->second;
                // In order, one per poll; the last recording stays once all were served.
                std::size_t i = std::min(r.next, r.files.size() - 1);
                r.next = std::min(r.next + 1, r.files.size());
                body = core::read_whole(r.files[i]);
                if (!body) {
                    res.status = 500;
                    return;
                }
            }
        }
        // Only feed 0 can be computed, and a recording takes precedence over it. now() is read
        // here, after any stall, so a delayed answer still carries current positions.
        if (!body && feed_no == 0) {
            body = feed_body(id, now(), poll);
        }
        if (!body) {
            res.status = 404;
            return;
        }
        // Applies to recorded and computed bodies alike.
        if (hits(n, opt_.faults.feed_corrupt)) {
            *body = corrupt_feed(std::move(*body));
        }
        res.set_content(*body, kPbType);
    };
    // An id cannot contain a slash, so this pattern does not also match the two longer feed paths
    // below.
    s.Get(R"(/rt/([^/]+)\.pb)",
          [feed](const httplib::Request& req, httplib::Response& res) { feed(req.matches[1], 0, res); });
    s.Get(R"(/rt/([^/]+)/trip-updates\.pb)", [this](const httplib::Request& req, httplib::Response& res) {
        // Draws from the same counter as the position feeds, so requests of both kinds share one
        // sequence when errors are spread. Of the feed faults, only the error applies here.
        if (hits(feed_requests_++, opt_.faults.feed_error)) {
            res.status = 500;
            return;
        }
        std::optional<std::string> body = trip_updates_body(req.matches[1], now());
        if (!body) {
            res.status = 404;
            return;
        }
        res.set_content(*body, kPbType);
    });
    s.Get(R"(/rt/([^/]+)/(\d{1,6})\.pb)", [feed](const httplib::Request& req, httplib::Response& res) {
        feed(req.matches[1], static_cast<std::size_t>(digits(req.matches[2])), res);
    });

    s.Get(R"(/tiles/(\d{1,2})/(\d{1,8})/(\d{1,8})\.png)", [this](const httplib::Request& req,
                                                                 httplib::Response& res) {
        int z = digits(req.matches[1]);
        int x = digits(req.matches[2]);
        int y = digits(req.matches[3]);
        // Waiting through sleep_for lets stop() cut the delay short; the tile is then answered
        // with 503.
        if (opt_.faults.tile_delay_ms > 0 && !sleep_for(opt_.faults.tile_delay_ms / 1000.0)) {
            res.status = 503;
            return;
        }
        if (!opt_.tiles_dir.empty()) {
            // Built from the parsed numbers only, so the request cannot reach outside the folder.
            auto file = opt_.tiles_dir / std::to_string(z) / std::to_string(x) / (std::to_string(y) + ".png");
            // A missing or unreadable file is not an error: control falls through and the tile is
            // drawn.
            if (auto bytes = core::read_whole(file)) {
                res.set_content(*bytes, "image/png");
                return;
            }
        }
        Result<std::string> png = painter_->png(z, x, y);
        if (!png) {
            res.status = 404;
            res.set_content(png.error(), "text/plain");
            return;
        }
        res.set_content(*png, "image/png");
    });
}

}  // namespace korvane::sim
