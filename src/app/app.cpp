// The state changes of App: messages of the jobs, network selection, polling with back-off and the
// application of a poll to the vehicle table.
#include "app/app.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "app/texts.hpp"
#include "catalog/fold.hpp"
#include "core/text.hpp"

namespace korvane::app {

namespace {

std::string format_number(const char* format, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

}  // namespace

std::uint64_t valid_refresh_secs(std::optional<std::uint64_t> stored) {
    if (stored && (*stored == 5 || *stored == 10 || *stored == 30)) {
        return *stored;
    }
    return kDefaultRefreshSecs;
}

std::optional<std::size_t> default_network(const std::vector<catalog::Network>& networks,
                                           const std::optional<std::string>& kvn_network) {
    if (networks.empty()) {
        return std::nullopt;
    }
    auto first_with = [&](auto&& pred) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < networks.size(); ++i) {
            if (pred(networks[i])) {
                return i;
            }
        }
        return std::nullopt;
    };
    std::string wanted = kvn_network ? catalog::fold(core::trim(*kvn_network)) : std::string();
    if (!wanted.empty()) {
        if (auto i = first_with([&](const catalog::Network& n) {
                return catalog::fold(n.title).find(wanted) != std::string::npos;
            })) {
            return i;
        }
    }
    for (const char* name : {"TBM", "TaM"}) {
        if (auto i = first_with(
                [&](const catalog::Network& n) { return n.title.find(name) != std::string::npos; })) {
            return i;
        }
    }
    return 0;
}

double backoff_secs(std::uint64_t refresh_secs, std::uint32_t failures) {
    double factor = std::ldexp(1.0, static_cast<int>(std::min<std::uint32_t>(failures, 3)));
    return std::min(static_cast<double>(refresh_secs) * factor, kMaxBackoffSecs);
}

double mono_secs(MonoTime t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

double wall_now() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    if (ns < 0) {
        return 0.0;
    }
    return static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9;
}

const catalog::Network* App::selected_network() const {
    if (!network) {
        return nullptr;
    }
    for (const catalog::Network& n : networks) {
        if (n.id == *network) {
            return &n;
        }
    }
    return nullptr;
}

Repaint App::repaint_fn() const {
    return [handle = ctx] { handle.request_repaint(); };
}

void App::drain(MonoTime now_mono, double now_wall) {
    for (Msg& m : rx.drain()) {
        handle(std::move(m), now_mono, now_wall);
    }
}

void App::handle(Msg message, MonoTime now_mono, double now_wall) {
    if (auto* m = std::get_if<msg::Networks>(&message)) {
        if (m->result) {
            if (!m->result->empty()) {
                networks = std::move(*m->result);
            }
            catalog_status = Status::ready();
            ensure_selection(now_mono);
        } else if (networks.empty()) {
            catalog_status = Status::failed(m->result.err());
        }
        return;
    }
    if (auto* m = std::get_if<msg::Vehicles>(&message)) {
        if (m->generation != generation) {
            return;
        }
        fetching = false;
        if (m->result) {
            apply_vehicles(std::move(*m->result), now_wall);
            live_status = Status::ready();
            last_update = now_mono;
            failures = 0;
            next_poll = now_mono + std::chrono::seconds(refresh_secs);
        } else {
            ++failures;
            if (failures >= 3 || vehicles.empty()) {
                live_status = Status::failed(m->result.err());
            }
            next_poll = now_mono + std::chrono::duration_cast<MonoClock::duration>(
                                       std::chrono::duration<double>(backoff_secs(refresh_secs, failures)));
        }
        return;
    }
    if (auto* m = std::get_if<msg::Static>(&message)) {
        if (m->generation != generation) {
            return;
        }
        if (m->result) {
            static_data = std::move(*m->result);
            static_status = Status::ready();
        } else {
            static_status = Status::failed(m->result.err());
        }
        return;
    }
    if (auto* m = std::get_if<msg::Paths>(&message)) {
        if (m->generation != generation) {
            return;
        }
        paths = m->paths ? std::move(m->paths) : std::make_shared<const motion::Paths>();
        std::shared_ptr<const motion::Paths> table = paths;
        for (auto& [key, vehicle] : vehicles) {
            std::optional<motion::ShapeRef> shape;
            if (auto id = shape_id(vehicle.report)) {
                auto it = table->find(*id);
                if (it != table->end()) {
                    shape = motion::ShapeRef{it->first, &it->second};
                }
            }
            vehicle.attach(shape, *table, now_wall);
        }
        paths_ready = true;
        return;
    }
}

void App::poll_if_due(MonoTime now_mono) {
    if (network && !fetching && now_mono >= next_poll) {
        start_fetch();
    }
}

void App::start_fetch() {
    const catalog::Network* n = selected_network();
    if (n == nullptr) {
        return;
    }
    fetching = true;
    if (jobs.poll) {
        jobs.poll(tx, n->id, n->vehicle_feeds, generation, repaint_fn());
    }
}

void App::select_network(const std::string& id, MonoTime now_mono) {
    if (network && *network == id) {
        return;
    }
    network = id;
    ++generation;
    vehicles.clear();
    debug_trace.clear();
    static_data.reset();
    paths = std::make_shared<const motion::Paths>();
    paths_ready = false;
    static_status = Status::idle();
    live_status = Status::loading();
    failures = 0;
    fetching = false;
    last_update.reset();
    next_poll = now_mono;
    fitted = false;
    selected_line.reset();
    selected_vehicle.reset();
    followed.reset();
    const catalog::Network* n = selected_network();
    if (n != nullptr && n->gtfs_url) {
        static_status = Status::loading();
        if (jobs.static_load) {
            jobs.static_load(tx, n->id, *n->gtfs_url, generation, repaint_fn());
        }
    }
}

void App::ensure_selection(MonoTime now_mono) {
    if (networks.empty()) {
        return;
    }
    if (selected_network() != nullptr) {
        if (static_status.is_idle() && live_status.is_idle()) {
            std::string id = *network;
            network.reset();
            select_network(id, now_mono);
        }
        return;
    }
    auto choice = default_network(networks, env.network);
    if (!choice) {
        return;
    }
    std::string id = networks[*choice].id;
    network.reset();
    select_network(id, now_mono);
}

void App::apply_vehicles(std::vector<gtfsrt::VehicleReport> reports, double now) {
    bool clock_usable = now > 0.0;
    auto now_secs = static_cast<std::uint64_t>(clock_usable ? std::floor(now) : 0.0);
    std::shared_ptr<const motion::Paths> table = paths;
    // Vehicles live in map nodes, whose addresses never change: the set of those seen needs no key copies.
    std::unordered_set<const motion::Vehicle*> seen;
    seen.reserve(reports.size());
    for (gtfsrt::VehicleReport& report : reports) {
        if (clock_usable && report.timestamp && *report.timestamp <= UINT64_MAX - kMaxReportAgeSecs &&
            *report.timestamp + kMaxReportAgeSecs < now_secs) {
            continue;
        }
        std::optional<motion::ShapeRef> shape;
        if (auto id = shape_id(report)) {
            auto it = table->find(*id);
            if (it != table->end()) {
                shape = motion::ShapeRef{it->first, &it->second};
            }
        }
        auto found = vehicles.find(report.key);
        if (found != vehicles.end()) {
            found->second.update(std::move(report), shape, *table, now);
        } else {
            std::string key = report.key;
            found = vehicles.emplace(std::move(key), motion::Vehicle(std::move(report), shape, now)).first;
        }
        seen.insert(&found->second);
    }
    for (auto it = vehicles.begin(); it != vehicles.end();) {
        motion::Vehicle& v = it->second;
        if (!v.missing_since && !seen.contains(&v)) {
            v.missing_since = now;
        }
        if (v.missing_since && now - *v.missing_since >= kMissingRemoveSecs) {
            it = vehicles.erase(it);
        } else {
            ++it;
        }
    }
    if (env.debug) {
        auto [speeds, poll] = debug_summary(now);
        std::fprintf(stderr, "%s\n%s\n", speeds.c_str(), poll.c_str());
        std::fflush(stderr);
        debug_max_speed = 0.0;
    }
    if (selected_vehicle && !vehicles.contains(*selected_vehicle)) {
        selected_vehicle.reset();
    }
    if (!following()) {
        followed.reset();
    }
}

std::pair<std::string, std::string> App::debug_summary(double now) const {
    std::string speeds = core::fill_all(texts::kDebugSpeedLine, format_number("%.0f", debug_max_speed),
                                        std::to_string(debug_jumps));
    std::size_t moving = 0;
    std::size_t attached = 0;
    double total = 0.0;
    std::string samples = "[";
    std::size_t sampled = 0;
    for (const auto& [key, v] : vehicles) {
        if (v.speed > 0.3) {
            ++moving;
        }
        if (v.shape_id) {
            ++attached;
        }
        total += v.speed;
        if (sampled < 3) {
            geo::World later = v.position(*paths, now + 5.0).point;
            double d = geo::length(later - v.pos) * geo::kEarthCircumferenceM *
                       std::cos(v.report.lat * geo::kDegToRad);
            if (sampled > 0) {
                samples += ", ";
            }
            samples.push_back('"');
            samples +=
                core::fill_all(texts::kDebugSample, format_number("%.0f", v.speed), format_number("%.0f", d));
            samples.push_back('"');
            ++sampled;
        }
    }
    samples += "]";
    double mean = total / static_cast<double>(std::max<std::size_t>(vehicles.size(), 1));
    std::string poll =
        core::fill_all(texts::kDebugPollLine, std::to_string(vehicles.size()), std::to_string(moving),
                       std::to_string(attached), format_number("%.1f", mean), samples);
    return {speeds, poll};
}

void App::save(Settings& store) {
    if (screenshot) {
        return;
    }
    if (network) {
        store.set_string("network", *network);
    }
    store.set_uint("refresh_secs", refresh_secs);
}

LineStyle App::style_for(const motion::Vehicle& vehicle) const {
    return style_for_report(static_data.get(), vehicle.report);
}

std::optional<std::string> App::headsign(const gtfsrt::VehicleReport& report) const {
    if (!static_data) {
        return std::nullopt;
    }
    auto it = static_data->trips.find(report.trip_id);
    if (it == static_data->trips.end() || it->second.headsign.empty()) {
        return std::nullopt;
    }
    return it->second.headsign;
}

std::optional<std::string> App::shape_id(const gtfsrt::VehicleReport& report) const {
    if (!static_data) {
        return std::nullopt;
    }
    auto it = static_data->trips.find(report.trip_id);
    if (it == static_data->trips.end() || it->second.shape_id.empty()) {
        return std::nullopt;
    }
    if (!paths || paths->find(it->second.shape_id) == paths->end()) {
        return std::nullopt;
    }
    return it->second.shape_id;
}

}  // namespace korvane::app
