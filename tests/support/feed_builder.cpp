// Test feed bodies written with protozero::pbf_writer.
#include "support/feed_builder.hpp"

#include <bit>

#include <protozero/pbf_writer.hpp>

namespace korvane::test {

namespace {

using protozero::pbf_writer;

// Sub-messages are encoded into their own buffer and added whole: protozero's nested writers drop a
// sub-message left empty, and an empty vehicle or position is a case the tests need.

void put(pbf_writer& w, protozero::pbf_tag_type tag, const std::optional<std::string>& s) {
    // An engaged but empty string is still written, as a tag and a zero length; only nullopt
    // leaves the field out.
    if (s) {
        w.add_string(tag, *s);
    }
}

std::string trip_bytes(const gtfsrt::TripDescriptor& t) {
    std::string out;
    pbf_writer w(out);
    put(w, 1, t.trip_id);
    put(w, 5, t.route_id);
    // Tests presence, not value, so a direction of 0 is encoded rather than dropped as a default.
    if (t.direction_id) {
        w.add_uint32(6, *t.direction_id);
    }
    return out;
}

std::string position_bytes(const gtfsrt::Position& p) {
    std::string out;
    pbf_writer w(out);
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
    return out;
}

std::string descriptor_bytes(const gtfsrt::VehicleDescriptor& d) {
    std::string out;
    pbf_writer w(out);
    put(w, 1, d.id);
    put(w, 2, d.label);
    put(w, 3, d.license_plate);
    return out;
}

// Each sub-message is finished in its own string before its length prefix is written here. A
// present but empty position comes out as 0x12 0x00, while an absent one adds no bytes.
std::string vehicle_bytes(const gtfsrt::VehiclePosition& v) {
    std::string out;
    pbf_writer w(out);
    if (v.trip) {
        w.add_message(1, trip_bytes(*v.trip));
    }
    if (v.position) {
        w.add_message(2, position_bytes(*v.position));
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
        w.add_message(8, descriptor_bytes(*v.vehicle));
    }
    if (v.occupancy_status) {
        w.add_enum(9, *v.occupancy_status);
    }
    return out;
}

std::string entity_bytes(const gtfsrt::FeedEntity& e) {
    std::string out;
    pbf_writer w(out);
    put(w, 1, e.id);
    if (e.is_deleted) {
        w.add_bool(2, *e.is_deleted);
    }
    if (e.vehicle) {
        w.add_message(4, vehicle_bytes(*e.vehicle));
    }
    return out;
}

std::string header_bytes(const gtfsrt::FeedHeader& h) {
    std::string out;
    pbf_writer w(out);
    put(w, 1, h.gtfs_realtime_version);
    if (h.timestamp) {
        w.add_uint64(3, *h.timestamp);
    }
    return out;
}

}  // namespace

std::string encode_feed(const gtfsrt::FeedMessage& feed) {
    std::string out;
    pbf_writer w(out);
    if (feed.header) {
        w.add_message(1, header_bytes(*feed.header));
    }
    // Entities keep their vector order and are neither merged nor filtered, so repeated ids reach
    // the output as given.
    for (const gtfsrt::FeedEntity& e : feed.entity) {
        w.add_message(2, entity_bytes(e));
    }
    return out;
}

// Emits seven bits per byte, lowest group first, with the top bit set on all but the last byte.
// 300 gives 0xAC 0x02; zero skips the loop and still gives one 0x00 byte; the largest 64-bit value
// takes ten bytes.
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
    // Widening before the shift keeps the top three bits of a large field number. wire must stay
    // below 8 or it would spill into the field bits: field 4 with wire 2 gives 34, the byte 0x22.
    return pb_varint((std::uint64_t{field} << 3) | wire);
}

std::string pb_uint(std::uint32_t field, std::uint64_t value) {
    return pb_key(field, 0) + pb_varint(value);
}

// The payload is copied unchecked behind its byte count, so it can hold text, embedded zero bytes
// or an already encoded message.
std::string pb_bytes(std::uint32_t field, std::string_view payload) {
    return pb_key(field, 2) + pb_varint(payload.size()) + std::string(payload);
}

namespace {
// Shifting makes the byte order independent of the host. bytes must not exceed 8, since shifting a
// 64-bit value by 64 or more is undefined.
std::string little_endian(std::uint64_t bits, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
    }
    return out;
}
}  // namespace

std::string pb_float(std::uint32_t field, float value) {
    // bit_cast keeps the exact bit pattern, NaN payloads included: 1.0f is 0x3F800000 and is
    // written as 00 00 80 3F.
    return pb_key(field, 5) + little_endian(std::bit_cast<std::uint32_t>(value), 4);
}

std::string pb_double(std::uint32_t field, double value) {
    return pb_key(field, 1) + little_endian(std::bit_cast<std::uint64_t>(value), 8);
}

}  // namespace korvane::test
