// Test feed bodies written with protozero::pbf_writer.
#include "support/feed_builder.hpp"

#include <bit>

#include <protozero/pbf_writer.hpp>

namespace korvane::test {

namespace {

using protozero::pbf_writer;

void put(pbf_writer& w, protozero::pbf_tag_type tag, const std::optional<std::string>& s) {
    if (s) {
        w.add_string(tag, *s);
    }
}

void put_trip(pbf_writer& parent, const gtfsrt::TripDescriptor& t) {
    pbf_writer w(parent, 1);
    put(w, 1, t.trip_id);
    put(w, 5, t.route_id);
    if (t.direction_id) {
        w.add_uint32(6, *t.direction_id);
    }
}

void put_position(pbf_writer& parent, const gtfsrt::Position& p) {
    pbf_writer w(parent, 2);
    if (p.latitude) {
        w.add_float(1, *p.latitude);
    }
    if (p.longitude) {
        w.add_float(2, *p.longitude);
    }
    if (p.bearing) {
        w.add_float(3, *p.bearing);
    }
    if (p.speed) {
        w.add_float(5, *p.speed);
    }
}

void put_descriptor(pbf_writer& parent, const gtfsrt::VehicleDescriptor& d) {
    pbf_writer w(parent, 8);
    put(w, 1, d.id);
    put(w, 2, d.label);
    put(w, 3, d.license_plate);
}

void put_vehicle(pbf_writer& parent, const gtfsrt::VehiclePosition& v) {
    pbf_writer w(parent, 4);
    if (v.trip) {
        put_trip(w, *v.trip);
    }
    if (v.position) {
        put_position(w, *v.position);
    }
    if (v.current_stop_sequence) {
        w.add_uint32(3, *v.current_stop_sequence);
    }
    if (v.current_status) {
        w.add_enum(4, *v.current_status);
    }
    if (v.timestamp) {
        w.add_uint64(5, *v.timestamp);
    }
    put(w, 7, v.stop_id);
    if (v.vehicle) {
        put_descriptor(w, *v.vehicle);
    }
    if (v.occupancy_status) {
        w.add_enum(9, *v.occupancy_status);
    }
}

}  // namespace

std::string encode_feed(const gtfsrt::FeedMessage& feed) {
    std::string out;
    pbf_writer w(out);
    if (feed.header) {
        pbf_writer h(w, 1);
        put(h, 1, feed.header->gtfs_realtime_version);
        if (feed.header->timestamp) {
            h.add_uint64(3, *feed.header->timestamp);
        }
    }
    for (const gtfsrt::FeedEntity& e : feed.entity) {
        pbf_writer ew(w, 2);
        put(ew, 1, e.id);
        if (e.is_deleted) {
            ew.add_bool(2, *e.is_deleted);
        }
        if (e.vehicle) {
            put_vehicle(ew, *e.vehicle);
        }
    }
    return out;
}

std::string pb_varint(std::uint64_t value) {
    std::string out;
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
    return out;
}

std::string pb_key(std::uint32_t field, std::uint32_t wire) {
    return pb_varint((std::uint64_t{field} << 3) | wire);
}

std::string pb_uint(std::uint32_t field, std::uint64_t value) {
    return pb_key(field, 0) + pb_varint(value);
}

std::string pb_bytes(std::uint32_t field, std::string_view payload) {
    return pb_key(field, 2) + pb_varint(payload.size()) + std::string(payload);
}

namespace {
std::string little_endian(std::uint64_t bits, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
    }
    return out;
}
}  // namespace

std::string pb_float(std::uint32_t field, float value) {
    return pb_key(field, 5) + little_endian(std::bit_cast<std::uint32_t>(value), 4);
}

std::string pb_double(std::uint32_t field, double value) {
    return pb_key(field, 1) + little_endian(std::bit_cast<std::uint64_t>(value), 8);
}

}  // namespace korvane::test
