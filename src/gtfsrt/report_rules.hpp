// The rules that turn one decoded entity into a vehicle report, shared by the message tree and the
// streaming decoder so that both give the same reports.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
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

// Copies n <= 16 bytes without a call: two overlapping moves of the widest size that fits.
inline void copy_short(char* dst, const char* src, std::size_t n) {
    auto two = [dst, src, n]<class Word>(Word) {
        Word head;
        Word tail;
        std::memcpy(&head, src, sizeof head);
        std::memcpy(&tail, src + n - sizeof tail, sizeof tail);
        std::memcpy(dst, &head, sizeof head);
        std::memcpy(dst + n - sizeof tail, &tail, sizeof tail);
    };
    if (n >= 8) {
        two(std::uint64_t{});
    } else if (n >= 4) {
        two(std::uint32_t{});
    } else if (n >= 2) {
        two(std::uint16_t{});
    } else if (n == 1) {
        *dst = *src;
    }
}

// Length up to which a string is written through the fixed-size path of set_text: the smallest in-object
// capacity of the standard libraries' strings, so that this path never allocates.
inline constexpr std::size_t kShortText = 15;

// What a short text's room is first filled with.
inline constexpr char kBlank[kShortText] = {};

// Makes out, a fresh (empty) string, hold s; identifiers are nearly always short. A short one is written
// straight into the string's in-object room, first given its full size from kBlank and cut to length
// after: the compiler writes all of it out inline, where a copy of n bytes would call memcpy for every
// field of every report, and nothing is read back from memory just written (which a text first put
// together in a buffer on the stack was, at the cost of a stalled load per field).
inline void set_text(std::string& out, std::string_view s) {
    if (s.size() > kShortText) {
        out.assign(s);
        return;
    }
    out.assign(kBlank, kShortText);
    copy_short(out.data(), s.data(), s.size());
    out.resize(s.size());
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
        set_text(out, *s);
    }
}
inline void take(std::string& out, const std::optional<std::string_view>& s) {
    if (s) {
        set_text(out, *s);
    }
}

// The start of every key of one feed, "{feed}:v:", "{feed}:e:" and "{feed}:i:", made once per feed.
class KeyPrefixes {
public:
    explicit KeyPrefixes(std::size_t feed_number) {
        const std::string feed = std::to_string(feed_number);
        for (std::size_t i = 0; i < 3; ++i) {
            std::string& prefix = prefix_[i];
            prefix = feed;
            prefix.push_back(':');
            prefix.push_back("vei"[i]);
            prefix.push_back(':');
        }
    }
    // The prefix for a kind: 'v' vehicle id, 'e' entity id, 'i' entity number.
    std::string_view of(char kind) const { return prefix_[kind == 'v' ? 0 : kind == 'e' ? 1 : 2]; }

private:
    std::string prefix_[3];
};

// Makes key, a fresh string, prefix followed by id; short keys are written as set_text writes short texts.
inline void set_key(std::string& key, std::string_view prefix, std::string_view id) {
    const std::size_t n = prefix.size() + id.size();
    if (n > kShortText) {
        key.reserve(n);
        key.append(prefix);
        key.append(id);
        return;
    }
    key.assign(kBlank, kShortText);
    copy_short(key.data(), prefix.data(), prefix.size());
    copy_short(key.data() + prefix.size(), id.data(), id.size());
    key.resize(n);
}

// Fills r, a fresh report, from entity (the number-th of its feed, counting every entity) when it is a usable
// vehicle: not deleted, with a position whose latitude and longitude are present, finite, in range and not
// the 0, 0 placeholder. r.timestamp is left as the vehicle's own (possibly absent or 0): the header's
// fallback and the rule against 0 are the caller's, as the header may come after the entities.
// Works on the owning message types and on the streaming decoder's views alike.
template <class Entity>
bool fill_report(Entity&& entity, const KeyPrefixes& keys, std::size_t number, VehicleReport& r) {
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
        set_key(r.key, keys.of('v'), *v.vehicle->id);
    } else if (entity.id && !entity.id->empty()) {
        set_key(r.key, keys.of('e'), *entity.id);
    } else {
        set_key(r.key, keys.of('i'), std::to_string(number));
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
