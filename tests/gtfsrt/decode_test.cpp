// The wire-format decoder on crafted bodies: each rule of acceptance and rejection, and the error's path.
#include "gtfsrt/decode.hpp"

#include <bit>
#include <cmath>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/feed_builder.hpp"

namespace korvane::gtfsrt {
namespace {

using test::pb_bytes;
using test::pb_double;
using test::pb_float;
using test::pb_key;
using test::pb_uint;
using test::pb_varint;

constexpr std::uint32_t kVarint = 0;
constexpr std::uint32_t kFixed64 = 1;
constexpr std::uint32_t kLen = 2;
constexpr std::uint32_t kStartGroup = 3;
constexpr std::uint32_t kEndGroup = 4;
constexpr std::uint32_t kFixed32 = 5;

// Wrappers placing bytes at a given depth of the tree: FeedMessage.entity > FeedEntity.vehicle > ...
std::string in_entity(std::string_view body) {
    return pb_bytes(2, body);
}
std::string in_vehicle(std::string_view body) {
    return in_entity(pb_bytes(4, body));
}
std::string in_position(std::string_view body) {
    return in_vehicle(pb_bytes(2, body));
}
std::string in_trip(std::string_view body) {
    return in_vehicle(pb_bytes(1, body));
}
std::string in_descriptor(std::string_view body) {
    return in_vehicle(pb_bytes(8, body));
}
std::string in_header(std::string_view body) {
    return pb_bytes(1, body);
}

constexpr std::string_view kEntityPath = "FeedMessage.entity: ";
constexpr std::string_view kVehiclePath = "FeedEntity.vehicle: FeedMessage.entity: ";
constexpr std::string_view kPositionPath =
    "VehiclePosition.position: FeedEntity.vehicle: FeedMessage.entity: ";

std::string cat(std::string_view a, std::string_view b) {
    return std::string(a) + std::string(b);
}

// n nested groups of field 9, opened then closed.
std::string nested_groups(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += pb_key(9, kStartGroup);
    }
    for (int i = 0; i < n; ++i) {
        out += pb_key(9, kEndGroup);
    }
    return out;
}

std::string expected(std::string_view rest) {
    return std::string(kDecodeFailed) + ": " + std::string(rest);
}

struct Rejected {
    const char* name;
    std::string bytes;
    std::string error;  // what follows the fixed description
};

TEST(GtfsrtDecode, MalformedBodiesFailWithPathAndFault) {
    const std::string eleven_ff = std::string(10, '\xFF') + '\x01';
    const Rejected cases[] = {
        {"single zero byte", std::string(1, '\0'), "field number 0"},
        {"field number 0 inside a position", in_position(pb_key(0, kVarint) + pb_varint(1)),
         cat(kPositionPath, "field number 0")},
        {"wire type 6", pb_key(3, 6), "field 3: invalid wire type 6"},
        {"wire type 7", pb_key(3, 7), "field 3: invalid wire type 7"},
        {"wire type 7 in an entity", in_entity(pb_key(20, 7)),
         cat(kEntityPath, "field 20: invalid wire type 7")},
        {"over-long key varint", eleven_ff, "varint longer than 10 bytes"},
        {"over-long value varint", in_vehicle(pb_key(5, kVarint) + eleven_ff),
         cat("VehiclePosition.timestamp: ", cat(kVehiclePath, "varint longer than 10 bytes"))},
        {"over-long varint of an unknown field", in_entity(pb_key(30, kVarint) + eleven_ff),
         cat(kEntityPath, "varint longer than 10 bytes")},
        {"truncated key varint", "\x80", "varint runs past the end of its message"},
        {"truncated varint of an unknown field", in_header(pb_key(30, kVarint) + "\xFF\xFF"),
         "FeedMessage.header: varint runs past the end of its message"},
        {"truncated value varint", in_header(pb_key(3, kVarint) + "\x80"),
         "FeedHeader.timestamp: FeedMessage.header: varint runs past the end of its message"},
        {"key of 2^32", pb_varint(0x100000000ull), "key 4294967296 above 2^32 - 1"},
        {"end group at top level", pb_key(7, kEndGroup), "end of group 7 without its start"},
        {"end group inside a declared message", in_descriptor(pb_key(7, kEndGroup)),
         cat("VehiclePosition.vehicle: ", cat(kVehiclePath, "end of group 7 without its start"))},
        {"end group of another group", pb_key(5, kStartGroup) + pb_key(6, kEndGroup),
         "end of group 6 inside group 5"},
        {"group never closed", pb_key(5, kStartGroup) + pb_uint(1, 1), "group 5 has no end marker"},
        {"latitude sent as a double", in_position(pb_double(1, 43.7)),
         cat("Position.latitude: ", cat(kPositionPath, "wrong wire type 1 (64-bit), expected 5 (32-bit)"))},
        {"direction_id length-delimited", in_trip(pb_bytes(6, "1")),
         cat("TripDescriptor.direction_id: VehiclePosition.trip: ",
             cat(kVehiclePath, "wrong wire type 2 (length-delimited), expected 0 (varint)"))},
        {"vehicle sent as a group", in_entity(pb_key(4, kStartGroup) + pb_key(4, kEndGroup)),
         cat("FeedEntity.vehicle: ",
             cat(kEntityPath, "wrong wire type 3 (start group), expected 2 (length-delimited)"))},
        {"entity sent as a varint", pb_uint(2, 1),
         "FeedMessage.entity: wrong wire type 0 (varint), expected 2 (length-delimited)"},
        {"is_deleted as 32-bit", in_entity(pb_float(2, 1.0f)),
         cat("FeedEntity.is_deleted: ", cat(kEntityPath, "wrong wire type 5 (32-bit), expected 0 (varint)"))},
        {"truncated entity length", pb_key(2, kLen) + pb_varint(10) + "abc",
         "FeedMessage.entity: length 10 runs past the end of its message (3 bytes left)"},
        // The string fits in the body but not in its entity.
        {"string past its enclosing message",
         pb_key(2, kLen) + pb_varint(3) + pb_key(1, kLen) + pb_varint(5) + "a" + "bcdefgh",
         "FeedEntity.id: FeedMessage.entity: length 5 runs past the end of its message (1 bytes left)"},
        {"truncated latitude", in_position(pb_key(1, kFixed32) + "\x01\x02"),
         cat("Position.latitude: ", cat(kPositionPath, "32-bit value runs past the end of its message"))},
        {"truncated unknown 64-bit", in_entity(pb_key(30, kFixed64) + "1234567"),
         cat(kEntityPath, "64-bit value runs past the end of its message")},
        {"truncated unknown length", pb_bytes(15, "xyz").substr(0, 4),
         "length 3 runs past the end of its message (2 bytes left)"},
        {"invalid UTF-8 in license_plate", in_descriptor(pb_bytes(3, "AB\xC3(12")),
         cat("VehicleDescriptor.license_plate: VehiclePosition.vehicle: ",
             cat(kVehiclePath, "string is not valid UTF-8"))},
        {"invalid UTF-8 in feed version", in_header(pb_bytes(1, "2.\xFF")),
         "FeedHeader.gtfs_realtime_version: FeedMessage.header: string is not valid UTF-8"},
        {"surrogate in stop_id", in_vehicle(pb_bytes(7, "\xED\xA0\x80")),
         cat("VehiclePosition.stop_id: ", cat(kVehiclePath, "string is not valid UTF-8"))},
        {"groups 101 deep", nested_groups(101), "nesting deeper than 100 levels"},
        {"groups 100 deep inside an entity", in_entity(nested_groups(100)),
         cat(kEntityPath, "nesting deeper than 100 levels")},
        {"failure after a good entity", in_entity(pb_bytes(1, "ok")) + std::string(1, '\0'),
         "field number 0"},
    };
    for (const Rejected& c : cases) {
        SCOPED_TRACE(c.name);
        Result<FeedMessage> got = decode(c.bytes);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), expected(c.error));
        // Reading straight into reports rejects the same bodies with the same text.
        Result<std::vector<VehicleReport>> reports = decode_reports(c.bytes, 0);
        ASSERT_FALSE(reports);
        EXPECT_EQ(reports.error(), got.error());
    }
}

struct Accepted {
    const char* name;
    std::string bytes;
    FeedMessage want;
};

FeedMessage one_entity(FeedEntity e) {
    FeedMessage m;
    m.entity.push_back(std::move(e));
    return m;
}

FeedMessage with_position(Position p) {
    FeedEntity e;
    e.vehicle.emplace().position = p;
    return one_entity(e);
}

TEST(GtfsrtDecode, WellFormedBodiesGiveTheirTree) {
    FeedMessage header_only;
    header_only.header.emplace().timestamp = 0;

    FeedEntity deleted;
    deleted.id = "E1";
    deleted.is_deleted = true;

    FeedEntity replaced;
    replaced.id = "second";
    replaced.vehicle.emplace().timestamp = 20;

    FeedEntity raw_values;
    VehiclePosition& rv = raw_values.vehicle.emplace();
    rv.current_status = 99;
    rv.occupancy_status = -1;
    rv.current_stop_sequence = 5;

    FeedMessage two;
    two.entity.resize(2);
    two.entity[0].id = "a";
    two.entity[1].id = "b";

    FeedEntity empty_strings;
    empty_strings.id = "";
    empty_strings.vehicle.emplace().vehicle.emplace().id = "";

    FeedEntity empty_vehicle;
    empty_vehicle.vehicle.emplace();

    // Every wire type under undeclared numbers, a group holding a group, an extension number, a number in
    // the range reserved by the protobuf implementation, and the largest field number.
    const std::string unknowns =
        pb_uint(15, 7) + pb_key(16, kFixed64) + "12345678" + pb_bytes(17, std::string("\xFF\x00junk", 6)) +
        pb_key(18, kStartGroup) + pb_uint(1, 1) + pb_key(2, kStartGroup) + pb_bytes(3, "x") +
        pb_key(2, kEndGroup) + pb_float(4, 1.0f) + pb_key(18, kEndGroup) + pb_key(19, kFixed32) + "abcd" +
        pb_uint(1000, 93132) + pb_uint(19500, 1) + pb_uint(536870911, 1);

    const Accepted cases[] = {
        {"empty body", "", FeedMessage{}},
        {"header with zero timestamp", in_header(pb_uint(3, 0)), header_only},
        {"bool from any non-zero varint", in_entity(pb_bytes(1, "E1") + pb_uint(2, 2)), one_entity(deleted)},
        {"later scalars and strings replace earlier ones",
         in_entity(pb_bytes(1, "first") + pb_bytes(4, pb_uint(5, 10)) + pb_bytes(1, "second") +
                   pb_bytes(4, pb_uint(5, 20))),
         one_entity(replaced)},
        {"enumerations and uint32 keep the low 32 bits",
         in_vehicle(pb_uint(4, 99) + pb_uint(9, 0xFFFFFFFFFFFFFFFFull) + pb_uint(3, 0x100000005ull)),
         one_entity(raw_values)},
        {"present but empty strings", in_entity(pb_bytes(1, "") + pb_bytes(4, pb_bytes(8, pb_bytes(1, "")))),
         one_entity(empty_strings)},
        {"unknown fields and groups skipped",
         in_entity(unknowns + pb_bytes(1, "a")) + unknowns + in_entity(pb_bytes(1, "b")), two},
        {"empty entity", in_entity(""), one_entity(FeedEntity{})},
        {"empty vehicle is present", in_entity(pb_bytes(4, "")), one_entity(empty_vehicle)},
        {"groups 100 deep", nested_groups(100), FeedMessage{}},
        {"groups 99 deep inside an entity", in_entity(nested_groups(99)), one_entity(FeedEntity{})},
        {"key of 2^32 - 1", pb_varint(0xFFFFFFF8u) + pb_varint(3), FeedMessage{}},
        {"latitude without longitude", in_position(pb_float(1, 43.5f)),
         with_position(Position{43.5f, {}, {}, {}})},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.name);
        Result<FeedMessage> got = decode(c.bytes);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, c.want);
    }
}

TEST(GtfsrtDecode, RepeatedMessagesMergeFieldByField) {
    const std::string body = in_header(pb_bytes(1, "2.0")) +
                             in_entity(pb_bytes(4, pb_bytes(2, pb_float(1, 43.5f) + pb_float(3, 10.0f)) +
                                                       pb_bytes(1, pb_bytes(1, "T1")) +
                                                       pb_bytes(2, pb_float(2, 7.25f) + pb_float(3, 20.0f)) +
                                                       pb_bytes(1, pb_bytes(5, "R2"))) +
                                       pb_bytes(4, pb_bytes(8, pb_bytes(2, "bus 7")))) +
                             in_header(pb_uint(3, 1757407462));
    Result<FeedMessage> got = decode(body);
    ASSERT_TRUE(got) << got.error();
    ASSERT_TRUE(got->header);
    EXPECT_EQ(got->header->gtfs_realtime_version, "2.0");
    EXPECT_EQ(got->header->timestamp, 1757407462u);
    ASSERT_EQ(got->entity.size(), 1u);
    const VehiclePosition& v = got->entity[0].vehicle.value();
    EXPECT_EQ(v.position, (Position{43.5f, 7.25f, 20.0f, {}}));
    EXPECT_EQ(v.trip, (TripDescriptor{"T1", "R2", {}}));
    EXPECT_EQ(v.vehicle, (VehicleDescriptor{{}, "bus 7", {}}));
}

TEST(GtfsrtDecode, FloatsKeepTheirBits) {
    const float values[] = {-0.0f, 1e-40f, 3.4e38f, std::nanf(""), -INFINITY};
    for (float f : values) {
        SCOPED_TRACE(f);
        Result<FeedMessage> got = decode(in_position(pb_float(5, f)));
        ASSERT_TRUE(got) << got.error();
        const Position& p = got->entity.at(0).vehicle->position.value();
        ASSERT_TRUE(p.speed);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(*p.speed), std::bit_cast<std::uint32_t>(f));
        EXPECT_FALSE(p.latitude);
    }
}

}  // namespace
}  // namespace korvane::gtfsrt
