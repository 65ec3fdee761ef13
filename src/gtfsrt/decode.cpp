// Wire-format decoding of the declared GTFS-realtime subset on protozero's varint reader.
#include "gtfsrt/decode.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <protozero/exception.hpp>
#include <protozero/varint.hpp>

#include "core/text.hpp"
#include "gtfsrt/report_rules.hpp"

namespace korvane::gtfsrt {

namespace {

enum WireType : std::uint32_t {
    kVarint = 0,
    kFixed64 = 1,
    kLengthDelimited = 2,
    kStartGroup = 3,
    kEndGroup = 4,
    kFixed32 = 5,
};

const char* wire_name(std::uint32_t wire) {
    switch (wire) {
        case kVarint:
            return "varint";
        case kFixed64:
            return "64-bit";
        case kLengthDelimited:
            return "length-delimited";
        case kStartGroup:
            return "start group";
        case kEndGroup:
            return "end group";
        case kFixed32:
            return "32-bit";
        default:
            return "invalid";
    }
}

// The bytes still to read of one message or group.
struct Cursor {
    const char* p;
    const char* end;
    std::size_t left() const { return static_cast<std::size_t>(end - p); }
};

// What went wrong: the fields passed through (appended while unwinding, so innermost first) and the fault.
struct Failure {
    std::string trail;
    std::string fault;

    bool fail(std::string what) {
        fault = std::move(what);
        return false;
    }
    // Records that the failure passed through field name ("Message.field") of the enclosing message.
    bool through(bool ok, const char* name) {
        if (!ok) {
            trail.append(name);
            trail.append(": ");
        }
        return ok;
    }
};

std::string number_text(std::uint64_t n) {
    return std::to_string(n);
}

// protozero throws on a truncated or over-long varint; the fault is turned into a value here.
[[gnu::noinline]] bool read_long_varint(Failure& f, Cursor& c, std::uint64_t& out) {
    try {
        out = protozero::decode_varint(&c.p, c.end);
        return true;
    } catch (const protozero::varint_too_long_exception&) {
        return f.fail("varint longer than 10 bytes");
    } catch (const protozero::exception&) {
        return f.fail("varint runs past the end of its message");
    }
}

// Most keys and many values fit in one byte; those never reach protozero.
[[gnu::always_inline]] inline bool read_varint(Failure& f, Cursor& c, std::uint64_t& out) {
    if (c.p != c.end && static_cast<unsigned char>(*c.p) < 0x80) {
        out = static_cast<unsigned char>(*c.p++);
        return true;
    }
    return read_long_varint(f, c, out);
}

bool skip_varint(Failure& f, Cursor& c) {
    try {
        protozero::skip_varint(&c.p, c.end);
        return true;
    } catch (const protozero::varint_too_long_exception&) {
        return f.fail("varint longer than 10 bytes");
    } catch (const protozero::exception&) {
        return f.fail("varint runs past the end of its message");
    }
}

// Failure texts are built out of line so that the checks on the way stay small enough to inline.
[[gnu::cold, gnu::noinline]] bool fail_key(Failure& f, std::uint64_t key) {
    auto number = static_cast<std::uint32_t>(key >> 3);
    if (key > 0xFFFFFFFFu) {
        return f.fail("key " + number_text(key) + " above 2^32 - 1");
    }
    if (number == 0) {
        return f.fail("field number 0");
    }
    return f.fail("field " + number_text(number) + ": invalid wire type " + number_text(key & 7u));
}

[[gnu::cold, gnu::noinline]] bool fail_wire(Failure& f, std::uint32_t wire, std::uint32_t want) {
    return f.fail(std::string("wrong wire type ") + number_text(wire) + " (" + wire_name(wire) +
                  "), expected " + number_text(want) + " (" + wire_name(want) + ")");
}

[[gnu::cold, gnu::noinline]] bool fail_length(Failure& f, std::uint64_t length, std::size_t left) {
    return f.fail("length " + number_text(length) + " runs past the end of its message (" +
                  number_text(left) + " bytes left)");
}

// Reads one key and checks what every key must satisfy wherever it appears.
[[gnu::always_inline]] inline bool read_key(Failure& f, Cursor& c, std::uint32_t& number,
                                            std::uint32_t& wire) {
    std::uint64_t key = 0;
    if (!read_varint(f, c, key)) {
        return false;
    }
    number = static_cast<std::uint32_t>(key >> 3);
    wire = static_cast<std::uint32_t>(key & 7u);
    if (key > 0xFFFFFFFFu || number == 0 || wire >= 6) {
        return fail_key(f, key);
    }
    return true;
}

[[gnu::always_inline]] inline bool expect_wire(Failure& f, std::uint32_t wire, WireType want) {
    return wire == want || fail_wire(f, wire, want);
}

// The payload of a length-delimited value, checked against what is left.
[[gnu::always_inline]] inline bool read_length_delimited(Failure& f, Cursor& c, Cursor& payload) {
    std::uint64_t length = 0;
    if (!read_varint(f, c, length)) {
        return false;
    }
    if (length > c.left()) {
        return fail_length(f, length, c.left());
    }
    payload = Cursor{c.p, c.p + length};
    c.p += length;
    return true;
}

bool skip_fixed(Failure& f, Cursor& c, std::size_t size) {
    if (c.left() < size) {
        return f.fail(number_text(size * 8) + "-bit value runs past the end of its message");
    }
    c.p += size;
    return true;
}

bool skip_value(Failure& f, Cursor& c, std::uint32_t number, std::uint32_t wire, int depth);

// Skips the body of a group started at the given depth, up to its matching end marker.
bool skip_group(Failure& f, Cursor& c, std::uint32_t group_number, int depth) {
    if (depth > kMaxNesting) {
        return f.fail("nesting deeper than " + number_text(kMaxNesting) + " levels");
    }
    while (c.p != c.end) {
        std::uint32_t number = 0;
        std::uint32_t wire = 0;
        if (!read_key(f, c, number, wire)) {
            return false;
        }
        if (wire == kEndGroup) {
            if (number == group_number) {
                return true;
            }
            return f.fail("end of group " + number_text(number) + " inside group " +
                          number_text(group_number));
        }
        if (!skip_value(f, c, number, wire, depth)) {
            return false;
        }
    }
    return f.fail("group " + number_text(group_number) + " has no end marker");
}

// Skips the value of an undeclared field, whatever its wire type; depth is that of the enclosing message.
bool skip_value(Failure& f, Cursor& c, std::uint32_t number, std::uint32_t wire, int depth) {
    switch (wire) {
        case kVarint:
            return skip_varint(f, c);
        case kFixed64:
            return skip_fixed(f, c, 8);
        case kLengthDelimited: {
            Cursor ignored{nullptr, nullptr};
            return read_length_delimited(f, c, ignored);
        }
        case kStartGroup:
            return skip_group(f, c, number, depth + 1);
        case kFixed32:
            return skip_fixed(f, c, 4);
        default:
            return f.fail("end of group " + number_text(number) + " without its start");
    }
}

[[gnu::always_inline]] inline bool get(Failure& f, Cursor& c, std::uint32_t wire,
                                       std::optional<std::uint64_t>& out) {
    std::uint64_t v = 0;
    if (!expect_wire(f, wire, kVarint) || !read_varint(f, c, v)) {
        return false;
    }
    out = v;
    return true;
}

[[gnu::always_inline]] inline bool get(Failure& f, Cursor& c, std::uint32_t wire,
                                       std::optional<std::uint32_t>& out) {
    std::uint64_t v = 0;
    if (!expect_wire(f, wire, kVarint) || !read_varint(f, c, v)) {
        return false;
    }
    out = static_cast<std::uint32_t>(v);
    return true;
}

// Enumerations: the low 32 bits of the varint, kept as sent.
[[gnu::always_inline]] inline bool get(Failure& f, Cursor& c, std::uint32_t wire,
                                       std::optional<std::int32_t>& out) {
    std::uint64_t v = 0;
    if (!expect_wire(f, wire, kVarint) || !read_varint(f, c, v)) {
        return false;
    }
    out = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    return true;
}

[[gnu::always_inline]] inline bool get(Failure& f, Cursor& c, std::uint32_t wire, std::optional<bool>& out) {
    std::uint64_t v = 0;
    if (!expect_wire(f, wire, kVarint) || !read_varint(f, c, v)) {
        return false;
    }
    out = v != 0;
    return true;
}

[[gnu::always_inline]] inline bool get(Failure& f, Cursor& c, std::uint32_t wire, std::optional<float>& out) {
    if (!expect_wire(f, wire, kFixed32)) {
        return false;
    }
    if (c.left() < 4) {
        return f.fail("32-bit value runs past the end of its message");
    }
    const auto* b = reinterpret_cast<const unsigned char*>(c.p);
    std::uint32_t bits = std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
                         (std::uint32_t{b[3]} << 24);
    c.p += 4;
    out = std::bit_cast<float>(bits);
    return true;
}

template <class Word>
[[gnu::always_inline]] inline Word load(const char* p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Identifiers are nearly always ASCII: their bytes are ORed sixteen at a time, the last block overlapping the
// one before and shorter strings read as two overlapping halves, with one test at the end, before the full
// UTF-8 check.
[[gnu::always_inline]] inline bool ascii(std::string_view s) {
    const char* p = s.data();
    const std::size_t n = s.size();
    std::uint64_t high = 0;
    if (n >= 16) {
        const char* last = p + n - 16;
#if defined(__SSE2__)
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last));
        for (const char* q = p; q < last; q += 16) {
            block = _mm_or_si128(block, _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
        }
        return _mm_movemask_epi8(block) == 0;
#else
        for (const char* q = p; q < last; q += 16) {
            high |= load<std::uint64_t>(q) | load<std::uint64_t>(q + 8);
        }
        high |= load<std::uint64_t>(last) | load<std::uint64_t>(last + 8);
#endif
    } else if (n >= 8) {
        high = load<std::uint64_t>(p) | load<std::uint64_t>(p + n - 8);
    } else if (n >= 4) {
        high = load<std::uint32_t>(p) | load<std::uint32_t>(p + n - 4);
    } else if (n != 0) {
        high = static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[n / 2]) |
               static_cast<unsigned char>(p[n - 1]);
    }
    return (high & 0x8080808080808080ull) == 0;
}

[[gnu::always_inline]] inline bool get(Failure& f, Cursor& c, std::uint32_t wire,
                                       std::optional<std::string>& out) {
    Cursor s{nullptr, nullptr};
    if (!expect_wire(f, wire, kLengthDelimited) || !read_length_delimited(f, c, s)) {
        return false;
    }
    std::string_view text(s.p, s.left());
    if (!ascii(text) && !core::valid_utf8(text)) {
        return f.fail("string is not valid UTF-8");
    }
    if (out) {
        out->assign(text);
    } else {
        out.emplace(text);
    }
    return true;
}

// A string of the streaming decoder: checked like any other, then seen in place in the body.
[[gnu::always_inline]] inline bool get(Failure& f, Cursor& c, std::uint32_t wire,
                                       std::optional<std::string_view>& out) {
    Cursor s{nullptr, nullptr};
    if (!expect_wire(f, wire, kLengthDelimited) || !read_length_delimited(f, c, s)) {
        return false;
    }
    std::string_view text(s.p, s.left());
    if (!ascii(text) && !core::valid_utf8(text)) {
        return f.fail("string is not valid UTF-8");
    }
    out = text;
    return true;
}

// The messages below an entity as the streaming decoder keeps them: the same fields, strings seen in the
// body instead of copied, so that an entity costs nothing until it turns into a report. Each has a
// constructor of its own so that a fresh one only clears its presence flags instead of being zeroed whole.
struct TripView {
    TripView() {}
    std::optional<std::string_view> trip_id;
    std::optional<std::string_view> route_id;
    std::optional<std::uint32_t> direction_id;
};

struct VehicleDescriptorView {
    VehicleDescriptorView() {}
    std::optional<std::string_view> id;
    std::optional<std::string_view> label;
    std::optional<std::string_view> license_plate;
};

struct VehiclePositionView {
    VehiclePositionView() {}
    std::optional<TripView> trip;
    std::optional<Position> position;
    std::optional<std::uint32_t> current_stop_sequence;
    std::optional<std::int32_t> current_status;
    std::optional<std::uint64_t> timestamp;
    std::optional<std::string_view> stop_id;
    std::optional<VehicleDescriptorView> vehicle;
    std::optional<std::int32_t> occupancy_status;
};

struct FeedEntityView {
    FeedEntityView() {}
    std::optional<std::string_view> id;
    std::optional<bool> is_deleted;
    std::optional<VehiclePositionView> vehicle;

    // Ready for the next entity (the views hold nothing to release).
    void clear() {
        id.reset();
        is_deleted.reset();
        vehicle.reset();
    }
};

// Outcome of offering a field to a message's table of declared fields.
enum class Field { Read, Failed, Undeclared };

Field outcome(Failure& f, bool ok, const char* name) {
    return f.through(ok, name) ? Field::Read : Field::Failed;
}

// Calls on_field(number, wire, cursor) for each field of one message body; undeclared ones are skipped.
template <class OnField>
bool read_fields(Failure& f, Cursor& c, int depth, OnField&& on_field) {
    while (c.p != c.end) {
        std::uint32_t number = 0;
        std::uint32_t wire = 0;
        if (!read_key(f, c, number, wire)) {
            return false;
        }
        if (wire == kEndGroup) {
            return f.fail("end of group " + number_text(number) + " without its start");
        }
        Field got = on_field(number, wire, c);
        if (got == Field::Failed) {
            return false;
        }
        if (got == Field::Undeclared && !skip_value(f, c, number, wire, depth)) {
            return false;
        }
    }
    return true;
}

bool decode_body(Failure& f, Cursor& c, int depth, FeedHeader& m);
bool decode_body(Failure& f, Cursor& c, int depth, FeedEntity& m);
bool decode_body(Failure& f, Cursor& c, int depth, VehiclePosition& m);
bool decode_body(Failure& f, Cursor& c, int depth, TripDescriptor& m);
bool decode_body(Failure& f, Cursor& c, int depth, VehicleDescriptor& m);
bool decode_body(Failure& f, Cursor& c, int depth, Position& m);
bool decode_body(Failure& f, Cursor& c, int depth, FeedEntityView& m);
bool decode_body(Failure& f, Cursor& c, int depth, VehiclePositionView& m);
bool decode_body(Failure& f, Cursor& c, int depth, TripView& m);
bool decode_body(Failure& f, Cursor& c, int depth, VehicleDescriptorView& m);

// An embedded message one level below depth, merged into what earlier occurrences left in m.
template <class M>
bool get_message(Failure& f, Cursor& c, std::uint32_t wire, int depth, M& m) {
    Cursor body{nullptr, nullptr};
    if (!expect_wire(f, wire, kLengthDelimited) || !read_length_delimited(f, c, body)) {
        return false;
    }
    if (depth + 1 > kMaxNesting) {
        return f.fail("nesting deeper than " + number_text(kMaxNesting) + " levels");
    }
    return decode_body(f, body, depth + 1, m);
}

template <class M>
bool get(Failure& f, Cursor& c, std::uint32_t wire, int depth, std::optional<M>& out) {
    if (!out) {
        out.emplace();
    }
    return get_message(f, c, wire, depth, *out);
}

bool decode_body(Failure& f, Cursor& c, int depth, FeedHeader& m) {
    return read_fields(f, c, depth, [&](std::uint32_t number, std::uint32_t wire, Cursor& v) {
        switch (number) {
            case 1:
                return outcome(f, get(f, v, wire, m.gtfs_realtime_version),
                               "FeedHeader.gtfs_realtime_version");
            case 3:
                return outcome(f, get(f, v, wire, m.timestamp), "FeedHeader.timestamp");
            default:
                return Field::Undeclared;
        }
    });
}

template <class M>
bool decode_trip(Failure& f, Cursor& c, int depth, M& m) {
    return read_fields(f, c, depth, [&](std::uint32_t number, std::uint32_t wire, Cursor& v) {
        switch (number) {
            case 1:
                return outcome(f, get(f, v, wire, m.trip_id), "TripDescriptor.trip_id");
            case 5:
                return outcome(f, get(f, v, wire, m.route_id), "TripDescriptor.route_id");
            case 6:
                return outcome(f, get(f, v, wire, m.direction_id), "TripDescriptor.direction_id");
            default:
                return Field::Undeclared;
        }
    });
}

template <class M>
bool decode_descriptor(Failure& f, Cursor& c, int depth, M& m) {
    return read_fields(f, c, depth, [&](std::uint32_t number, std::uint32_t wire, Cursor& v) {
        switch (number) {
            case 1:
                return outcome(f, get(f, v, wire, m.id), "VehicleDescriptor.id");
            case 2:
                return outcome(f, get(f, v, wire, m.label), "VehicleDescriptor.label");
            case 3:
                return outcome(f, get(f, v, wire, m.license_plate), "VehicleDescriptor.license_plate");
            default:
                return Field::Undeclared;
        }
    });
}

bool decode_body(Failure& f, Cursor& c, int depth, Position& m) {
    return read_fields(f, c, depth, [&](std::uint32_t number, std::uint32_t wire, Cursor& v) {
        switch (number) {
            case 1:
                return outcome(f, get(f, v, wire, m.latitude), "Position.latitude");
            case 2:
                return outcome(f, get(f, v, wire, m.longitude), "Position.longitude");
            case 3:
                return outcome(f, get(f, v, wire, m.bearing), "Position.bearing");
            case 5:
                return outcome(f, get(f, v, wire, m.speed), "Position.speed");
            default:
                return Field::Undeclared;
        }
    });
}

template <class M>
bool decode_vehicle_position(Failure& f, Cursor& c, int depth, M& m) {
    return read_fields(f, c, depth, [&](std::uint32_t number, std::uint32_t wire, Cursor& v) {
        switch (number) {
            case 1:
                return outcome(f, get(f, v, wire, depth, m.trip), "VehiclePosition.trip");
            case 2:
                return outcome(f, get(f, v, wire, depth, m.position), "VehiclePosition.position");
            case 3:
                return outcome(f, get(f, v, wire, m.current_stop_sequence),
                               "VehiclePosition.current_stop_sequence");
            case 4:
                return outcome(f, get(f, v, wire, m.current_status), "VehiclePosition.current_status");
            case 5:
                return outcome(f, get(f, v, wire, m.timestamp), "VehiclePosition.timestamp");
            case 7:
                return outcome(f, get(f, v, wire, m.stop_id), "VehiclePosition.stop_id");
            case 8:
                return outcome(f, get(f, v, wire, depth, m.vehicle), "VehiclePosition.vehicle");
            case 9:
                return outcome(f, get(f, v, wire, m.occupancy_status), "VehiclePosition.occupancy_status");
            default:
                return Field::Undeclared;
        }
    });
}

template <class M>
bool decode_entity(Failure& f, Cursor& c, int depth, M& m) {
    return read_fields(f, c, depth, [&](std::uint32_t number, std::uint32_t wire, Cursor& v) {
        switch (number) {
            case 1:
                return outcome(f, get(f, v, wire, m.id), "FeedEntity.id");
            case 2:
                return outcome(f, get(f, v, wire, m.is_deleted), "FeedEntity.is_deleted");
            case 4:
                return outcome(f, get(f, v, wire, depth, m.vehicle), "FeedEntity.vehicle");
            default:
                return Field::Undeclared;
        }
    });
}

bool decode_body(Failure& f, Cursor& c, int depth, TripDescriptor& m) {
    return decode_trip(f, c, depth, m);
}
bool decode_body(Failure& f, Cursor& c, int depth, TripView& m) {
    return decode_trip(f, c, depth, m);
}
bool decode_body(Failure& f, Cursor& c, int depth, VehicleDescriptor& m) {
    return decode_descriptor(f, c, depth, m);
}
bool decode_body(Failure& f, Cursor& c, int depth, VehicleDescriptorView& m) {
    return decode_descriptor(f, c, depth, m);
}
bool decode_body(Failure& f, Cursor& c, int depth, VehiclePosition& m) {
    return decode_vehicle_position(f, c, depth, m);
}
bool decode_body(Failure& f, Cursor& c, int depth, VehiclePositionView& m) {
    return decode_vehicle_position(f, c, depth, m);
}
bool decode_body(Failure& f, Cursor& c, int depth, FeedEntity& m) {
    return decode_entity(f, c, depth, m);
}
bool decode_body(Failure& f, Cursor& c, int depth, FeedEntityView& m) {
    return decode_entity(f, c, depth, m);
}

bool decode_feed(Failure& f, Cursor& c, FeedMessage& m) {
    return read_fields(f, c, 0, [&](std::uint32_t number, std::uint32_t wire, Cursor& v) {
        switch (number) {
            case 1:
                return outcome(f, get(f, v, wire, 0, m.header), "FeedMessage.header");
            case 2:
                return outcome(f, get_message(f, v, wire, 0, m.entity.emplace_back()), "FeedMessage.entity");
            default:
                return Field::Undeclared;
        }
    });
}

// Keeps the report being filled at the back of reports when entity is a usable vehicle, and notes a report
// without a timestamp of its own for the header's. number counts every entity of the feed. Everything it
// calls is written out in it, down to the strings' own code, so that the copies of short texts become fixed
// moves.
template <class Entity>
[[gnu::flatten]] void add_report(const Entity& entity, const detail::KeyPrefixes& keys, std::size_t number,
                                 std::vector<VehicleReport>& reports, std::vector<std::size_t>& untimed) {
    VehicleReport& r = reports.emplace_back();
    if (!detail::fill_report(entity, keys, number, r)) {
        reports.pop_back();
        return;
    }
    if (!r.timestamp) {
        untimed.push_back(reports.size() - 1);
    } else if (*r.timestamp == 0) {
        r.timestamp.reset();
    }
}

void give_header_time(const std::optional<std::uint64_t>& header_time, std::vector<VehicleReport>& reports,
                      const std::vector<std::size_t>& untimed) {
    if (header_time && *header_time != 0) {
        for (std::size_t i : untimed) {
            reports[i].timestamp = header_time;
        }
    }
}

// The reports of a body, one entity at a time, with every rule and error text of decode: each entity is
// decoded into views of the body and becomes a report when usable, so that memory follows the reports kept
// and never the number of entities. The header's timestamp, which may come after the entities, is given
// at the end to the reports without their own.
bool decode_reports(Failure& f, Cursor& c, const detail::KeyPrefixes& keys,
                    std::vector<VehicleReport>& reports) {
    std::optional<FeedHeader> header;
    std::vector<std::size_t> untimed;
    std::size_t number = 0;
    FeedEntityView entity;
    bool ok = read_fields(f, c, 0, [&](std::uint32_t field, std::uint32_t wire, Cursor& v) {
        switch (field) {
            case 1:
                return outcome(f, get(f, v, wire, 0, header), "FeedMessage.header");
            case 2: {
                entity.clear();
                if (!get_message(f, v, wire, 0, entity)) {
                    return outcome(f, false, "FeedMessage.entity");
                }
                add_report(entity, keys, number++, reports, untimed);
                return Field::Read;
            }
            default:
                return Field::Undeclared;
        }
    });
    if (!ok) {
        return false;
    }
    give_header_time(header ? header->timestamp : std::nullopt, reports, untimed);
    return true;
}

// The same reports on the path every real feed takes: one-byte keys of the declared fields with their
// declared wire types, undeclared fields of the plain wire types, short varints and valid strings. Anything
// else (groups, a wrong wire type, a long or broken varint, a length past the end, invalid UTF-8) gives
// up with false, and the body is read again by decode_reports above, which knows every rule and error.
namespace fast {

// Keys as they are written on the wire: field number x 8 + wire type, one byte for fields below 16.
constexpr unsigned kLen(unsigned field) {
    return field * 8 + kLengthDelimited;
}
constexpr unsigned kVar(unsigned field) {
    return field * 8 + kVarint;
}
constexpr unsigned kF32(unsigned field) {
    return field * 8 + kFixed32;
}

// A varint of `bytes` bytes (at most eight) held in the low bytes of word, first byte lowest: the low seven
// bits of each byte gathered in pairs, then fours, then all eight.
[[gnu::always_inline]] inline std::uint64_t gather_varint(std::uint64_t word, unsigned bytes) {
    std::uint64_t x = word & (bytes == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * bytes)) - 1);
    x = ((x & 0x7F007F007F007F00ull) >> 1) | (x & 0x007F007F007F007Full);
    x = ((x & 0x3FFF00003FFF0000ull) >> 2) | (x & 0x00003FFF00003FFFull);
    x = ((x & 0x0FFFFFFF00000000ull) >> 4) | (x & 0x000000000FFFFFFFull);
    return x;
}

// Up to nine bytes; longer ones (only negative enumerations use ten) are left to the full decoder.
[[gnu::always_inline]] inline bool varint(const char*& p, const char* end, std::uint64_t& out) {
    if (p != end && static_cast<unsigned char>(*p) < 0x80) {
        out = static_cast<unsigned char>(*p++);
        return true;
    }
    if (end - p >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, 8);
        if constexpr (std::endian::native == std::endian::big) {
            word = __builtin_bswap64(word);
        }
        const std::uint64_t stops = ~word & 0x8080808080808080ull;
        if (stops != 0) {
            const auto bytes = static_cast<unsigned>(std::countr_zero(stops) / 8 + 1);
            out = gather_varint(word, bytes);
            p += bytes;
            return true;
        }
    }
    std::uint64_t v = 0;
    for (int shift = 0; shift <= 56 && p != end; shift += 7) {
        const auto b = static_cast<unsigned char>(*p++);
        v |= std::uint64_t{b & 0x7Fu} << shift;
        if (b < 0x80) {
            out = v;
            return true;
        }
    }
    return false;
}

[[gnu::always_inline]] inline bool length_delimited(const char*& p, const char* end, Cursor& out) {
    std::uint64_t n = 0;
    if (!varint(p, end, n) || n > static_cast<std::size_t>(end - p)) {
        return false;
    }
    out = Cursor{p, p + n};
    p += n;
    return true;
}

[[gnu::always_inline]] inline bool text(const char*& p, const char* end,
                                        std::optional<std::string_view>& out) {
    Cursor s{nullptr, nullptr};
    if (!length_delimited(p, end, s)) {
        return false;
    }
    std::string_view t(s.p, s.left());
    if (!ascii(t) && !core::valid_utf8(t)) {
        return false;
    }
    out.emplace(t);
    return true;
}

[[gnu::always_inline]] inline bool fixed32(const char*& p, const char* end, std::optional<float>& out) {
    if (end - p < 4) {
        return false;
    }
    std::uint32_t bits = 0;
    std::memcpy(&bits, p, 4);
    if constexpr (std::endian::native == std::endian::big) {
        bits = __builtin_bswap32(bits);
    }
    p += 4;
    out.emplace(std::bit_cast<float>(bits));
    return true;
}

template <class T>
[[gnu::always_inline]] inline bool var(const char*& p, const char* end, std::optional<T>& out) {
    std::uint64_t v = 0;
    if (!varint(p, end, v)) {
        return false;
    }
    if constexpr (std::is_same_v<T, bool>) {
        out.emplace(v != 0);
    } else {
        out.emplace(static_cast<T>(static_cast<std::make_unsigned_t<T>>(v)));
    }
    return true;
}

// Skips the value of an undeclared field; false for groups and the invalid wire types.
[[gnu::noinline]] bool skip(const char*& p, const char* end, std::uint64_t key) {
    switch (key & 7u) {
        case kVarint: {
            std::uint64_t ignored = 0;
            return varint(p, end, ignored);
        }
        case kFixed64:
            if (end - p < 8) {
                return false;
            }
            p += 8;
            return true;
        case kLengthDelimited: {
            Cursor ignored{nullptr, nullptr};
            return length_delimited(p, end, ignored);
        }
        case kFixed32:
            if (end - p < 4) {
                return false;
            }
            p += 4;
            return true;
        default:
            return false;
    }
}

// How a round over the declared keys ended.
enum class Round { More, End, GiveUp };

// One round over the declared keys in field-number order, from p (not at end): each present one is read, each
// absent one costs a single test. Stops at the end of the body or when a value is bad.
template <unsigned key, unsigned... rest, class OnField>
[[gnu::always_inline]] inline Round in_order(const char*& p, const char* end, OnField& field) {
    if (static_cast<unsigned char>(*p) == key) {
        ++p;
        if (!field(key, p)) {
            return Round::GiveUp;
        }
        if (p == end) {
            return Round::End;
        }
    }
    if constexpr (sizeof...(rest) == 0) {
        return Round::More;
    } else {
        return in_order<rest...>(p, end, field);
    }
}

// The general step of fields below, for a key out of field-number order: its value read when field knows the
// key, skipped when it is an undeclared field number; false for a declared number with another wire type or a
// bad key. Kept out of line: real feeds hardly ever take it, and the hot loop stays small.
template <std::uint32_t declared, class OnField>
[[gnu::noinline]] bool out_of_order(const char*& p, const char* end, OnField& field) {
    const char* value = p + 1;
    const auto first = static_cast<unsigned char>(*p);
    if (first < 0x80 && field(first, value)) {
        p = value;
        return true;
    }
    std::uint64_t key = 0;
    if (!varint(p, end, key) || key > 0xFFFFFFFFu || (key >> 3) == 0) {
        return false;
    }
    if ((key >> 3) < 32 && ((declared >> (key >> 3)) & 1u) != 0) {
        return false;
    }
    return skip(p, end, key);
}

// Calls field(key, p) for each one-byte key of a message body, which returns true when it read the value
// and false when it did not know the key. wire_keys are the declared fields' keys in field-number order, the
// order serialisers write them in: each round first offers them in that order, and only a key found out of
// that order takes the general step.
template <unsigned... wire_keys, class OnField>
[[gnu::always_inline]] inline bool fields(Cursor c, OnField&& field) {
    constexpr std::uint32_t declared = ((1u << (wire_keys >> 3)) | ...);
    const char* p = c.p;
    while (p != c.end) {
        const char* start = p;
        const Round round = in_order<wire_keys...>(p, c.end, field);
        if (round == Round::GiveUp) {
            return false;
        }
        if (round == Round::End) {
            break;
        }
        if (p != start) {
            continue;  // repeated fields (the feed's entities) start the next round
        }
        if (!out_of_order<declared>(p, c.end, field)) {
            return false;
        }
    }
    return true;
}

template <class M, class Body>
[[gnu::always_inline]] inline bool message(const char*& p, const char* end, std::optional<M>& out,
                                           Body&& body) {
    Cursor c{nullptr, nullptr};
    if (!length_delimited(p, end, c)) {
        return false;
    }
    if (!out) {
        out.emplace();
    }
    return body(c, *out);
}

[[gnu::always_inline]] inline bool trip(Cursor c, TripView& m) {
    return fields<kLen(1), kLen(5), kVar(6)>(
        c, [&m, end = c.end ](unsigned key, const char*& p) __attribute__((always_inline)) {
            switch (key) {
                case kLen(1):
                    return text(p, end, m.trip_id);
                case kLen(5):
                    return text(p, end, m.route_id);
                case kVar(6):
                    return var(p, end, m.direction_id);
                default:
                    return false;
            }
        });
}

[[gnu::always_inline]] inline bool descriptor(Cursor c, VehicleDescriptorView& m) {
    return fields<kLen(1), kLen(2), kLen(3)>(
        c, [&m, end = c.end ](unsigned key, const char*& p) __attribute__((always_inline)) {
            switch (key) {
                case kLen(1):
                    return text(p, end, m.id);
                case kLen(2):
                    return text(p, end, m.label);
                case kLen(3):
                    return text(p, end, m.license_plate);
                default:
                    return false;
            }
        });
}

[[gnu::always_inline]] inline bool position(Cursor c, Position& m) {
    return fields<kF32(1), kF32(2), kF32(3), kF32(5)>(
        c, [&m, end = c.end ](unsigned key, const char*& p) __attribute__((always_inline)) {
            switch (key) {
                case kF32(1):
                    return fixed32(p, end, m.latitude);
                case kF32(2):
                    return fixed32(p, end, m.longitude);
                case kF32(3):
                    return fixed32(p, end, m.bearing);
                case kF32(5):
                    return fixed32(p, end, m.speed);
                default:
                    return false;
            }
        });
}

[[gnu::always_inline]] inline bool vehicle_position(Cursor c, VehiclePositionView& m) {
    return fields<kLen(1), kLen(2), kVar(3), kVar(4), kVar(5), kLen(7), kLen(8), kVar(9)>(
        c, [&m, end = c.end ](unsigned key, const char*& p) __attribute__((always_inline)) {
            switch (key) {
                case kLen(1):
                    return message(p, end, m.trip, trip);
                case kLen(2):
                    return message(p, end, m.position, position);
                case kVar(3):
                    return var(p, end, m.current_stop_sequence);
                case kVar(4):
                    return var(p, end, m.current_status);
                case kVar(5):
                    return var(p, end, m.timestamp);
                case kLen(7):
                    return text(p, end, m.stop_id);
                case kLen(8):
                    return message(p, end, m.vehicle, descriptor);
                case kVar(9):
                    return var(p, end, m.occupancy_status);
                default:
                    return false;
            }
        });
}

bool entity(Cursor c, FeedEntityView& m) {
    return fields<kLen(1), kVar(2), kLen(4)>(
        c, [&m, end = c.end ](unsigned key, const char*& p) __attribute__((always_inline)) {
            switch (key) {
                case kLen(1):
                    return text(p, end, m.id);
                case kVar(2):
                    return var(p, end, m.is_deleted);
                case kLen(4):
                    return message(p, end, m.vehicle, vehicle_position);
                default:
                    return false;
            }
        });
}

bool header(Cursor c, std::optional<std::uint64_t>& timestamp) {
    std::optional<std::string_view> version;
    return fields<kLen(1), kVar(3)>(
        c, [&timestamp, &version, end = c.end ](unsigned key, const char*& p) __attribute__((always_inline)) {
            switch (key) {
                case kLen(1):
                    return text(p, end, version);
                case kVar(3):
                    return var(p, end, timestamp);
                default:
                    return false;
            }
        });
}

// More room once reports is full, predicted from the body read so far: as many reports again per byte for
// what is left, and an eighth more. At least half as much again, so that growth stays geometric, and at most
// four times what is kept, so that a body whose end holds no vehicles wastes no more than that.
void make_room(std::vector<VehicleReport>& reports, std::size_t read_bytes, std::size_t body_bytes) {
    const std::size_t kept = reports.size();
    std::size_t want = kept;
    if (read_bytes != 0) {
        want += kept * (body_bytes - read_bytes) / read_bytes;
    }
    want += want / 8;
    reports.reserve(std::clamp(want, kept + kept / 2 + 1, 4 * kept + 1));
}

bool feed(Cursor c, const detail::KeyPrefixes& keys, std::vector<VehicleReport>& reports) {
    std::optional<std::uint64_t> header_time;
    std::vector<std::size_t> untimed;
    std::size_t number = 0;
    FeedEntityView e;
    bool ok = fields<kLen(1), kLen(2)>(
        c, [&](unsigned key, const char*& p) __attribute__((always_inline)) {
            Cursor body{nullptr, nullptr};
            switch (key) {
                case kLen(1):
                    return length_delimited(p, c.end, body) && header(body, header_time);
                case kLen(2):
                    e.clear();
                    if (!length_delimited(p, c.end, body) || !entity(body, e)) {
                        return false;
                    }
                    if (reports.size() == reports.capacity()) {
                        make_room(reports, static_cast<std::size_t>(p - c.p), c.left());
                    }
                    add_report(e, keys, number++, reports, untimed);
                    return true;
                default:
                    return false;
            }
        });
    if (ok) {
        give_header_time(header_time, reports, untimed);
    }
    return ok;
}

}  // namespace fast

std::string error_text(const Failure& f) {
    std::string text(kDecodeFailed);
    text.append(": ");
    text.append(f.trail);
    text.append(f.fault);
    return text;
}

// Vehicle entities of real feeds take 55 to 120 bytes; the guess errs towards more room, which the cap
// keeps to about 2 MB.
constexpr std::size_t kGuessedEntityBytes = 64;
constexpr std::size_t kMaxGuessedReports = 8192;

}  // namespace

Result<std::vector<VehicleReport>> decode_reports(std::string_view bytes, std::size_t feed_number) {
    Failure f;
    try {
        const detail::KeyPrefixes keys(feed_number);
        std::vector<VehicleReport> reports;
        // A first guess from the body's size, not from anything it declares, and capped: a body that
        // turns out to hold fewer vehicles wastes at most kMaxGuessedReports of room. Beyond it, the room
        // follows what the body has given so far.
        reports.reserve(std::min(bytes.size() / kGuessedEntityBytes, kMaxGuessedReports));
        const Cursor whole{bytes.data(), bytes.data() + bytes.size()};
        if (fast::feed(whole, keys, reports)) {
            return reports;
        }
        reports.clear();
        Cursor c = whole;
        if (decode_reports(f, c, keys, reports)) {
            return reports;
        }
    } catch (const std::exception& e) {
        f.trail.clear();
        f.fault = e.what();
    }
    return Err{error_text(f), own_code(OwnErr::FeedUnreadable)};
}

Result<FeedMessage> decode(std::string_view bytes) {
    Failure f;
    try {
        FeedMessage message;
        Cursor c{bytes.data(), bytes.data() + bytes.size()};
        if (decode_feed(f, c, message)) {
            return message;
        }
    } catch (const std::exception& e) {
        f.trail.clear();
        f.fault = e.what();
    }
    return Err{error_text(f), own_code(OwnErr::FeedUnreadable)};
}

}  // namespace korvane::gtfsrt
