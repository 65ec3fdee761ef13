// From feed bodies to vehicle reports: sequential downloads, decoding and the checks on each entity.
#include "gtfsrt/fetch.hpp"

#include <cmath>
#include <string_view>
#include <utility>

#include "core/text.hpp"
#include "gtfsrt/decode.hpp"
#include "net/http.hpp"

namespace korvane::gtfsrt {

namespace {

constexpr double kMaxAbsLatDeg = 85.0;
constexpr double kMaxAbsLonDeg = 180.0;
// Producers without a fix send 0, 0; anything this close to it is taken for that placeholder.
constexpr double kPlaceholderDeg = 0.01;

bool usable(double lat, double lon) {
    if (!(std::fabs(lon) <= kMaxAbsLonDeg) || !(std::fabs(lat) <= kMaxAbsLatDeg)) {
        return false;  // NaN fails both comparisons
    }
    return !(std::fabs(lon) < kPlaceholderDeg && std::fabs(lat) < kPlaceholderDeg);
}

void append_key(std::string& key, const std::string& feed, const char* kind, std::string_view id) {
    key.reserve(feed.size() + 3 + id.size());
    key.append(feed);
    key.append(kind);
    key.append(id);
}

std::string key_for(const FeedEntity& entity, const VehiclePosition& vehicle, const std::string& feed,
                    std::size_t number) {
    std::string key;
    if (vehicle.vehicle && vehicle.vehicle->id && !vehicle.vehicle->id->empty()) {
        append_key(key, feed, ":v:", *vehicle.vehicle->id);
    } else if (entity.id && !entity.id->empty()) {
        append_key(key, feed, ":e:", *entity.id);
    } else {
        append_key(key, feed, ":i:", std::to_string(number));
    }
    return key;
}

// Copies from a const feed, moves from a feed given up by its owner.
std::string take(const std::optional<std::string>& s) {
    return s ? *s : std::string();
}
std::string take(std::optional<std::string>& s) {
    return s ? std::move(*s) : std::string();
}

template <class Feed>
std::vector<VehicleReport> build_reports(Feed& feed, std::size_t feed_number) {
    std::vector<VehicleReport> reports;
    reports.reserve(feed.entity.size());
    const std::string feed_text = std::to_string(feed_number);
    std::optional<std::uint64_t> header_time;
    if (feed.header) {
        header_time = feed.header->timestamp;
    }
    for (std::size_t i = 0; i < feed.entity.size(); ++i) {
        auto& entity = feed.entity[i];
        if (!entity.vehicle || entity.is_deleted.value_or(false)) {
            continue;
        }
        auto& v = *entity.vehicle;
        if (!v.position || !v.position->latitude || !v.position->longitude) {
            continue;
        }
        const Position& pos = *v.position;
        double lat = static_cast<double>(*pos.latitude);
        double lon = static_cast<double>(*pos.longitude);
        if (!usable(lat, lon)) {
            continue;
        }
        VehicleReport& r = reports.emplace_back();
        r.key = key_for(entity, v, feed_text, i);
        r.lat = lat;
        r.lon = lon;
        if (pos.bearing && std::isfinite(*pos.bearing)) {
            r.bearing = *pos.bearing;
        }
        if (pos.speed && std::isfinite(*pos.speed) && *pos.speed >= 0.0f) {
            r.speed = *pos.speed + 0.0f;  // -0 becomes +0
        }
        std::optional<std::uint64_t> time = v.timestamp ? v.timestamp : header_time;
        if (time && *time != 0) {
            r.timestamp = time;
        }
        if (v.trip) {
            r.trip_id = take(v.trip->trip_id);
            r.route_id = take(v.trip->route_id);
        }
        if (v.vehicle) {
            r.vehicle_id = take(v.vehicle->id);
            r.label = take(v.vehicle->label);
        }
        r.stop_id = take(v.stop_id);
        r.current_status = v.current_status;
        r.occupancy_status = v.occupancy_status;
    }
    return reports;
}

}  // namespace

std::vector<VehicleReport> reports_from_feed(const FeedMessage& feed, std::size_t feed_number) {
    return build_reports(feed, feed_number);
}

std::vector<VehicleReport> reports_from_feed(FeedMessage&& feed, std::size_t feed_number) {
    return build_reports(feed, feed_number);
}

Result<std::vector<VehicleReport>> poll_feeds(std::size_t feed_count, const BodySource& source,
                                              const BodySink& on_body) {
    std::vector<VehicleReport> reports;
    std::vector<std::string> errors;
    ErrCode first_code{};  // the first failure's code names the whole poll's failure
    for (std::size_t n = 0; n < feed_count; ++n) {
        Result<std::string> body = source(n);
        if (!body) {
            errors.push_back(body.error());
            if (errors.size() == 1) {
                first_code = body.error_code();
            }
            continue;
        }
        if (on_body) {
            on_body(n, *body);
        }
        Result<FeedMessage> feed = decode(*body);
        if (!feed) {
            errors.push_back(core::fill(kUnreadableFeed, feed.error()));
            if (errors.size() == 1) {
                first_code = feed.error_code();
            }
            continue;
        }
        std::vector<VehicleReport> mine = reports_from_feed(std::move(*feed), n);
        reports.insert(reports.end(), std::make_move_iterator(mine.begin()),
                       std::make_move_iterator(mine.end()));
    }
    if (!reports.empty() || errors.empty()) {
        return reports;
    }
    std::string joined = errors.front();
    for (std::size_t i = 1; i < errors.size(); ++i) {
        joined.append(kErrorSeparator);
        joined.append(errors[i]);
    }
    return Err{std::move(joined), first_code};
}

Result<std::vector<VehicleReport>> fetch_all(std::span<const std::string> feed_urls,
                                             const BodySink& on_body) {
    return poll_feeds(
        feed_urls.size(), [feed_urls](std::size_t n) { return net::get_live(feed_urls[n]); }, on_body);
}

}  // namespace korvane::gtfsrt
