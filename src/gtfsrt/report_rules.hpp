// The rules that turn one decoded entity into a vehicle report, shared by the message tree and the
// streaming decoder so that both give the same reports.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "gtfsrt/vehicle_report.hpp"

namespace korvane::gtfsrt::detail {

inline constexpr double kMaxAbsLatDeg = 85.0;
inline constexpr double kMaxAbsLonDeg = 180.0;
// Producers without a fix send 0, 0; anything this close to it is taken for that placeholder.
inline constexpr double kPlaceholderDeg = 0.01;

inline bool usable(double lat, double lon) {
    if (!(std::fabs(lon) <= kMaxAbsLonDeg) || !(std::fabs(lat) <= kMaxAbsLatDeg)) {
        return false;  // NaN fails both comparisons
    }
    return !(std::fabs(lon) < kPlaceholderDeg && std::fabs(lat) < kPlaceholderDeg);
}

// Strings are moved out of a tree given up by its owner, copied from a const one or from the body; an
// absent one leaves out empty.
inline void take(std::string& out, std::optional<std::string>& s) {
    if (s) {
        out = std::move(*s);
    }
}
inline void take(std::string& out, const std::optional<std::string>& s) {
    if (s) {
        out = *s;
    }
}
inline void take(std::string& out, const std::optional<std::string_view>& s) {
    if (s) {
        out.assign(*s);
    }
}

// Keys are nearly always short enough for the string's own buffer: put together on the stack and copied
// once.
inline void append_key(std::string& key, std::string_view feed, std::string_view kind, std::string_view id) {
    char buf[64];
    const std::size_t n = feed.size() + kind.size() + id.size();
    if (n > sizeof buf) {
        key.reserve(n);
        key.append(feed);
        key.append(kind);
        key.append(id);
        return;
    }
    std::memcpy(buf, feed.data(), feed.size());
    std::memcpy(buf + feed.size(), kind.data(), kind.size());
    std::memcpy(buf + feed.size() + kind.size(), id.data(), id.size());
    key.assign(buf, n);
}

// Fills r, a fresh report, from entity (the number-th of its feed, counting every entity) when it is a usable
// vehicle: not deleted, with a position whose latitude and longitude are present, finite, in range and not
// the 0, 0 placeholder. r.timestamp is left as the vehicle's own (possibly absent or 0): the header's
// fallback and the rule against 0 are the caller's, as the header may come after the entities.
// Works on the owning message types and on the streaming decoder's views alike.
template <class Entity>
bool fill_report(Entity&& entity, std::string_view feed_text, std::size_t number, VehicleReport& r) {
    if (!entity.vehicle || entity.is_deleted.value_or(false)) {
        return false;
    }
    auto& v = *entity.vehicle;
    if (!v.position || !v.position->latitude || !v.position->longitude) {
        return false;
    }
    const auto& pos = *v.position;
    const double lat = static_cast<double>(*pos.latitude);
    const double lon = static_cast<double>(*pos.longitude);
    if (!usable(lat, lon)) {
        return false;
    }
    if (v.vehicle && v.vehicle->id && !v.vehicle->id->empty()) {
        append_key(r.key, feed_text, ":v:", *v.vehicle->id);
    } else if (entity.id && !entity.id->empty()) {
        append_key(r.key, feed_text, ":e:", *entity.id);
    } else {
        append_key(r.key, feed_text, ":i:", std::to_string(number));
    }
    r.lat = lat;
    r.lon = lon;
    if (pos.bearing && std::isfinite(*pos.bearing)) {
        r.bearing = *pos.bearing;
    }
    if (pos.speed && std::isfinite(*pos.speed) && *pos.speed >= 0.0f) {
        r.speed = *pos.speed + 0.0f;  // -0 becomes +0
    }
    r.timestamp = v.timestamp;
    if (v.trip) {
        take(r.trip_id, v.trip->trip_id);
        take(r.route_id, v.trip->route_id);
    }
    if (v.vehicle) {
        take(r.vehicle_id, v.vehicle->id);
        take(r.label, v.vehicle->label);
    }
    take(r.stop_id, v.stop_id);
    r.current_status = v.current_status;
    r.occupancy_status = v.occupancy_status;
    return true;
}

}  // namespace korvane::gtfsrt::detail
