// Decoding trip updates: the bundled trip-update-only feed, and the strict rules on hand-made bodies.
#include "gtfsrt/trip_updates.hpp"

#include <string>

#include <gtest/gtest.h>
#include <protozero/pbf_writer.hpp>

#include "core/file.hpp"
#include "gtfsrt/decode.hpp"

namespace korvane::gtfsrt {
namespace {

// Checks the trip update decoder on a captured feed and on small bodies written field by field
// with protozero. The body builder makes one valid message and, by its flags, variants with a
// wrong wire type, invalid text or a deleted entity. One test reads the valid form back value by
// value, and another expects each malformed form to be refused with a common error prefix and
// code.
TEST(GtfsrtTripUpdates, BundledTripUpdateFeedDecodes) {
    auto bytes = core::read_whole(KVN_TEST_DATA_DIR "/gtfsrt/us-bart-trip-updates-only-20190807T174521Z.pb");
    ASSERT_TRUE(bytes);
    auto feed = decode_trip_updates(*bytes);
    ASSERT_TRUE(feed) << feed.error();
    EXPECT_EQ(feed->updates.size(), 91u);
    ASSERT_TRUE(feed->header_timestamp);
    std::size_t with_stops = 0;
    for (const TripUpdate& u : feed->updates) {
        EXPECT_TRUE(u.trip_id.has_value());
        with_stops += u.stop_time_update.empty() ? 0 : 1;
        for (const StopTimeUpdate& s : u.stop_time_update) {
            // A stop may be named by its id or by its place in the trip; one of the two is enough.
            EXPECT_TRUE(s.stop_id || s.stop_sequence);
        }
    }
    // Without this, a decoder that dropped all stop updates would pass, because the inner loop
    // would never run.
    EXPECT_GT(with_stops, 0u);
    // The vehicle decoder reads the same body as entities without vehicles.
    auto vehicles = decode(*bytes);
    ASSERT_TRUE(vehicles) << vehicles.error();
}

// One entity with a trip update for T1 leaving 08:00:00, with stop_sequence 2 delayed 120 s.
std::string body(bool bad_wire, bool bad_utf8, bool deleted) {
    std::string out;
    protozero::pbf_writer feed(out);
    {
        // The braces matter: a nested writer fills in its submessage's length when destroyed, and
        // the parent must not be written to before then.
        protozero::pbf_writer header(feed, 1);
        header.add_string(1, "2.0");
        header.add_uint64(3, 1000);
    }
    protozero::pbf_writer entity(feed, 2);
    entity.add_string(1, "e1");
    if (deleted) {
        // The trip update is still written after this flag, so only the flag can explain an empty
        // result.
        entity.add_bool(2, true);
    }
    {
        protozero::pbf_writer update(entity, 3);
        {
            protozero::pbf_writer trip(update, 1);
            trip.add_string(1, "T1");
            trip.add_string(2, "08:00:00");
            trip.add_string(3, "20240312");
            trip.add_enum(4, 3);
        }
        {
            protozero::pbf_writer stop(update, 2);
            if (bad_wire) {
                // A string is length-delimited on the wire, so the field number is right but the
                // wire type is not.
                stop.add_string(1, "2");  // stop_sequence is a varint
            } else {
                stop.add_uint32(1, 2);
            }
            {
                protozero::pbf_writer arrival(stop, 2);
                // Protobuf sign-extends a negative int32 to a ten-byte varint; the decoder must
                // bring it back to -120, not a huge positive number.
                arrival.add_int32(1, -120);
            }
            // The byte 0xFF never occurs in valid UTF-8.
            stop.add_string(4, bad_utf8 ? std::string("B\xff") : std::string("B"));
            stop.add_enum(5, 1);
            stop.add_fixed64(99, 7);  // undeclared: skipped
        }
        // Differs from the header's 1000, so reading the wrong timestamp would show.
        update.add_uint64(4, 990);
    }
    return out;
}

TEST(GtfsrtTripUpdates, FieldsAreReadWithTheirPresence) {
    auto feed = decode_trip_updates(body(false, false, false));
    ASSERT_TRUE(feed) << feed.error();
    ASSERT_EQ(feed->updates.size(), 1u);
    const TripUpdate& u = feed->updates[0];
    EXPECT_EQ(feed->header_timestamp, 1000u);
    EXPECT_EQ(u.trip_id, "T1");
    EXPECT_EQ(u.start_time, "08:00:00");
    EXPECT_EQ(u.start_date, "20240312");
    EXPECT_EQ(u.trip_schedule_relationship, kTripCanceled);
    EXPECT_EQ(u.timestamp, 990u);
    ASSERT_EQ(u.stop_time_update.size(), 1u);
    const StopTimeUpdate& s = u.stop_time_update[0];
    EXPECT_EQ(s.stop_sequence, 2u);
    EXPECT_EQ(s.stop_id, "B");
    EXPECT_EQ(s.schedule_relationship, kStopSkipped);
    ASSERT_TRUE(s.arrival);
    EXPECT_EQ(s.arrival->delay, -120);
    // Only the delay was written, so the time must stay absent rather than become zero.
    EXPECT_FALSE(s.arrival->time);
    EXPECT_FALSE(s.departure);
    EXPECT_TRUE(decode_trip_updates(body(false, false, true))->updates.empty());
    EXPECT_TRUE(decode_trip_updates("")->updates.empty());
}

TEST(GtfsrtTripUpdates, MalformedBodiesFailWhole) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* names;  // a field the error text passes through
    };
    // Twenty bytes cover the ten-byte header and only the start of the entity, whose stated length
    // then runs past the end. The zero byte is built by count because a plain literal would stop
    // at the NUL.
    const Case cases[] = {
        {"wrong wire type", body(true, false, false), "StopTimeUpdate.stop_sequence"},
        {"invalid UTF-8", body(false, true, false), "StopTimeUpdate.stop_id"},
        {"cut short", body(false, false, false).substr(0, 20), ""},
        {"field number 0", std::string(1, '\0'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto feed = decode_trip_updates(c.bytes);
        ASSERT_FALSE(feed);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(feed.error().rfind(kDecodeFailed, 0), 0u) << feed.error();
        EXPECT_NE(feed.error().find(c.names), std::string::npos) << feed.error();
        EXPECT_EQ(feed.error_code(), own_code(OwnErr::FeedUnreadable));
    }
}

}  // namespace
}  // namespace korvane::gtfsrt
