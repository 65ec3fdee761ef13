// Wire-format decoding of the declared GTFS-realtime subset on protozero's varint reader.
#include "gtfsrt/decode.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

#include <protozero/exception.hpp>
#include <protozero/varint.hpp>

#include "core/text.hpp"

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

// Identifiers are nearly always ASCII: eight bytes at a time before the full UTF-8 check.
bool ascii(std::string_view s) {
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, s.data() + i, 8);
        if ((word & 0x8080808080808080ull) != 0) {
            return false;
        }
    }
    for (; i < s.size(); ++i) {
        if (static_cast<unsigned char>(s[i]) >= 0x80) {
            return false;
        }
    }
    return true;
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

bool decode_body(Failure& f, Cursor& c, int depth, TripDescriptor& m) {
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

bool decode_body(Failure& f, Cursor& c, int depth, VehicleDescriptor& m) {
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

bool decode_body(Failure& f, Cursor& c, int depth, VehiclePosition& m) {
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

bool decode_body(Failure& f, Cursor& c, int depth, FeedEntity& m) {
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

// Entities in a body, counted over its top-level keys so that the list is allocated once. Only a hint:
// it stops at anything unusual and leaves judging the bytes to the decoder.
std::size_t count_entities(Cursor c) {
    std::size_t n = 0;
    Failure ignored;
    while (c.p != c.end) {
        std::uint64_t key = 0;
        if (!read_varint(ignored, c, key)) {
            break;
        }
        std::uint64_t wire = key & 7u;
        if (wire == kLengthDelimited) {
            Cursor payload{nullptr, nullptr};
            if (!read_length_delimited(ignored, c, payload)) {
                break;
            }
            n += (key >> 3) == 2 ? 1 : 0;
        } else if (wire == kVarint) {
            if (!skip_varint(ignored, c)) {
                break;
            }
        } else {
            break;
        }
    }
    return n;
}

bool decode_feed(Failure& f, Cursor& c, FeedMessage& m) {
    m.entity.reserve(count_entities(c));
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

}  // namespace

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
    std::string text(kDecodeFailed);
    text.append(": ");
    text.append(f.trail);
    text.append(f.fault);
    return Err{std::move(text), own_code(OwnErr::FeedUnreadable)};
}

}  // namespace korvane::gtfsrt
