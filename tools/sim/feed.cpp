// Writes vehicle positions with protozero, field numbers from gtfs-realtime.proto.
#include "sim/feed.hpp"

#include <cmath>
#include <cstdio>
#include <string_view>

#include <protozero/pbf_writer.hpp>

namespace korvane::sim {

namespace {

// The same text and seed give the same number in every run, which std::hash does not promise.
// Changing the seed gives one name a separate draw for each purpose.
std::uint64_t hash_of(std::string_view s, std::uint64_t seed) {
    std::uint64_t h = 1469598103934665603ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
    for (char c : s) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ULL;
    }
    h ^= h >> 31;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 29;
    return h;
}

// Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53. The result is at
// least 0 and always below 1, so a comparison with a fraction of 1 takes every vehicle and with 0
// takes none.
double unit(std::uint64_t h) {
    return static_cast<double>(h >> 11) / 9007199254740992.0;
}

}  // namespace

std::string encode_feed(std::span<const schedule::Placement> vehicles, const FeedOptions& options) {
    std::string out;
    protozero::pbf_writer feed(out);
    {
        // A nested writer fills in its message's length when it is destroyed. The braces end each
        // one before its parent is written to again, and they must stay.
        protozero::pbf_writer header(feed, 1);
        header.add_string(1, "2.0");
        header.add_enum(2, 0);  // FULL_DATASET
        header.add_uint64(3, options.now);
    }
    // The subtraction is unsigned and would wrap for a small clock: with now 2 and age 3 the stamp
    // stays 2.
    std::uint64_t stamp = options.now > options.age_secs ? options.now - options.age_secs : options.now;
    std::uint64_t hour = options.now / 3600;
    for (const schedule::Placement& v : vehicles) {
        const std::string& vehicle_id = v.copy_id;
        std::uint64_t name_hash = hash_of(vehicle_id, 0);
        // Gives 100 to 999. Two vehicles may share a label, so only the id tells them apart.
        std::string label = std::to_string(100 + name_hash % 900);
        // Seeded by the hour, so a vehicle keeps its value, 0 to 3, from poll to poll until the
        // next hour begins.
        auto occupancy = static_cast<std::int32_t>(hash_of(vehicle_id, hour + 1) % 4);
        if (options.drop_fraction > 0.0 &&
            unit(hash_of(vehicle_id, options.poll + 1)) < options.drop_fraction) {
            // Skipped before any writer is opened for the vehicle, so no empty entity is left in
            // the body.
            continue;
        }
        // Two seeds per second keep angle and radius apart and never reuse one: now 10 takes 21
        // and 22, now 11 takes 23 and 24.
        double angle = unit(hash_of(vehicle_id, options.now * 2 + 1)) * 2.0 * geo::kPi;
        double radius = unit(hash_of(vehicle_id, options.now * 2 + 2)) * options.noise_m;
        double dlat = radius * std::cos(angle) / 111195.0;
        // The seed is fixed, so the same vehicles leap on every odd poll. The shift is 5000 /
        // 111195, about 0.045 degrees.
        if (options.teleport_fraction > 0.0 && options.poll % 2 == 1 &&
            unit(hash_of(vehicle_id, 7)) < options.teleport_fraction) {
            dlat += kTeleportM / 111195.0;
        }
        // A degree of longitude shrinks with the cosine of the latitude: at 60 degrees north it is
        // half as long, so the same metres need twice the degrees.
        double dlon = radius * std::sin(angle) / (111195.0 * std::cos(v.pos.lat * geo::kDegToRad));

        protozero::pbf_writer entity(feed, 2);
        entity.add_string(1, vehicle_id);
        {
            protozero::pbf_writer vp(entity, 4);
            {
                protozero::pbf_writer trip(vp, 1);
                trip.add_string(1, v.trip_id);
                trip.add_string(3, v.start_date);
                trip.add_string(5, v.route_id);
                // Left out when unknown, since 0 is itself a direction.
                if (v.direction_id) {
                    trip.add_uint32(6, *v.direction_id);
                }
            }
            {
                protozero::pbf_writer pos(vp, 2);
                pos.add_float(1, static_cast<float>(v.pos.lat + dlat));
                pos.add_float(2, static_cast<float>(v.pos.lon + dlon));
                pos.add_float(3, v.bearing_deg);
                pos.add_float(5, v.speed_m_s);
            }
            vp.add_uint32(3, v.stop_sequence);
            vp.add_enum(4, static_cast<std::int32_t>(v.status));
            vp.add_uint64(5, stamp);
            vp.add_string(7, v.stop_id);
            {
                protozero::pbf_writer desc(vp, 8);
                desc.add_string(1, vehicle_id);
                desc.add_string(2, label);
            }
            vp.add_enum(9, occupancy);
        }
    }
    return out;
}

std::int32_t chosen_delay_secs(const std::string& copy_id, const TripUpdateOptions& options) {
    if (unit(hash_of(copy_id, 7)) >= options.share) {
        return 0;
    }
    double low = -options.max_delay_secs / 4.0;
    // With a maximum of 300, low is -75. A draw of 0.5 gives 112.5 seconds, rounded to 120, and a
    // draw of 0.25 gives 18.75, rounded to 0, so a chosen trip can still be on time.
    double secs = low + unit(hash_of(copy_id, 8)) * (options.max_delay_secs - low);
    return static_cast<std::int32_t>(std::lround(secs / 60.0) * 60);
}

std::string encode_trip_updates(std::span<const schedule::Placement> vehicles,
                                const TripUpdateOptions& options) {
    std::string out;
    protozero::pbf_writer feed(out);
    {
        protozero::pbf_writer header(feed, 1);
        header.add_string(1, "2.0");
        header.add_enum(2, 0);  // FULL_DATASET
        header.add_uint64(3, options.now);
    }
    for (const schedule::Placement& v : vehicles) {
        std::int32_t delay = chosen_delay_secs(v.copy_id, options);
        char start[16];
        // A start before midnight of the service day is written as 00:00:00. Hours are not wrapped
        // at 24: 90000 seconds gives 25:00:00, as GTFS writes times after midnight.
        int secs = v.start_secs < 0 ? 0 : v.start_secs;
        std::snprintf(start, sizeof start, "%02d:%02d:%02d", secs / 3600, (secs / 60) % 60, secs % 60);
        protozero::pbf_writer entity(feed, 2);
        entity.add_string(1, "tu-" + v.copy_id);
        // Declared after entity, so it is destroyed and its length written first at the end of
        // each pass.
        protozero::pbf_writer update(entity, 3);
        {
            protozero::pbf_writer trip(update, 1);
            trip.add_string(1, v.trip_id);
            trip.add_string(2, start);
            trip.add_string(3, v.start_date);
            trip.add_enum(4, 0);  // SCHEDULED
            trip.add_string(5, v.route_id);
        }
        {
            protozero::pbf_writer stop(update, 2);
            stop.add_uint32(1, v.stop_sequence);
            {
                protozero::pbf_writer arrival(stop, 2);
                arrival.add_int32(1, delay);
            }
            {
                protozero::pbf_writer departure(stop, 3);
                departure.add_int32(1, delay);
            }
            stop.add_string(4, v.stop_id);
            stop.add_enum(5, 0);  // SCHEDULED
        }
        update.add_uint64(4, options.now);
    }
    return out;
}

std::string corrupt_feed(std::string body) {
    // A key with wire type 7 is invalid in every message; put it first so decoding fails at once,
    // and cut the tail so a length runs past the end as well.
    body.insert(body.begin(), static_cast<char>(0x0F));
    // The size counts the byte just added. Shorter bodies keep their tail, and an empty one
    // becomes the bad key alone.
    if (body.size() > 8) {
        body.resize(body.size() - 3);
    }
    return body;
}

}  // namespace korvane::sim
