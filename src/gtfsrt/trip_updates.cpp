// Decoding of GTFS-realtime trip updates on protozero's reader, each declared field checked for its wire
// type.
#include "gtfsrt/trip_updates.hpp"

#include <exception>
#include <string>

#include <protozero/exception.hpp>
#include <protozero/pbf_reader.hpp>

#include "core/text.hpp"
#include "gtfsrt/decode.hpp"

namespace korvane::gtfsrt {

namespace {

using protozero::pbf_reader;
using protozero::pbf_wire_type;

// A fault met on the way: the fields passed through, innermost first, then what was wrong.
struct Fault {
    // When an arrival's delay has the wrong wire type, this ends as "StopTimeEvent.delay:
    // StopTimeUpdate.arrival: TripUpdate.stop_time_update: FeedEntity.trip_update:
    // FeedMessage.entity: ", one name from each through the exception passes.
    std::string trail;
    std::string what;
};

// Thrown inside the walk only, caught by decode_trip_updates.
struct Stop {};

// The message travels in f rather than in the exception, so each through on the way out can add
// its name to the same Fault.
[[noreturn]] void fail(Fault& f, std::string what) {
    f.what = std::move(what);
    throw Stop{};
}

// Must run before the value is read: protozero's getters take the wire type as a precondition that
// they only assert, so a mismatch has to be turned into a Fault here.
void expect(Fault& f, pbf_reader& r, pbf_wire_type want) {
    if (r.wire_type() != want) {
        fail(f, "wrong wire type " + std::to_string(static_cast<int>(r.wire_type())) + ", expected " +
                    std::to_string(static_cast<int>(want)));
    }
}

std::string text(Fault& f, pbf_reader& r) {
    expect(f, r, pbf_wire_type::length_delimited);
    auto v = r.get_view();
    std::string_view s(v.data(), v.size());
    if (!core::valid_utf8(s)) {
        fail(f, "string is not valid UTF-8");
    }
    // The view points into the body, so the copy is what lets the decoded feed outlive the bytes
    // it came from.
    return std::string(s);
}

std::uint64_t varint(Fault& f, pbf_reader& r) {
    expect(f, r, pbf_wire_type::varint);
    return r.get_uint64();
}

// The returned reader covers only the submessage's bytes, and r has already moved past them, so
// the parent loop carries on at the next field however much of the child is read.
pbf_reader message(Fault& f, pbf_reader& r) {
    expect(f, r, pbf_wire_type::length_delimited);
    return r.get_message();
}

// Runs body, adding name to the trail when it fails.
template <class F>
void through(Fault& f, const char* name, F&& body) {
    try {
        body();
    } catch (const Stop&) {
        f.trail.append(name).append(": ");
        throw;
    }
}

// Takes the event as read so far and returns it with the new fields laid over it, so fields
// missing from r keep their earlier values.
StopTimeEvent read_event(Fault& f, pbf_reader r, StopTimeEvent e) {
    while (r.next()) {
        switch (r.tag()) {
            case 1:
                through(f, "StopTimeEvent.delay", [&] {
                    // A negative int32 is sent sign-extended to 64 bits: -60 arrives as 2^64 - 60,
                    // the first cast keeps the low 32 bits, 4294967236, and the second gives -60
                    // back.
                    e.delay = static_cast<std::int32_t>(static_cast<std::uint32_t>(varint(f, r)));
                });
                break;
            case 2:
                through(f, "StopTimeEvent.time", [&] { e.time = static_cast<std::int64_t>(varint(f, r)); });
                break;
            default:
                // next() reads only the key, so the value has to be consumed here before the loop
                // can go on.
                r.skip();
        }
    }
    return e;
}

void read_stop(Fault& f, pbf_reader r, StopTimeUpdate& u) {
    while (r.next()) {
        switch (r.tag()) {
            case 1:
                through(f, "StopTimeUpdate.stop_sequence",
                        [&] { u.stop_sequence = static_cast<std::uint32_t>(varint(f, r)); });
                break;
            case 2:
                through(f, "StopTimeUpdate.arrival", [&] {
                    // A singular message field that occurs twice is merged, as protobuf requires:
                    // an arrival with delay 60 followed by one with only a time gives an event
                    // holding both.
                    u.arrival = read_event(f, message(f, r), u.arrival.value_or(StopTimeEvent{}));
                });
                break;
            case 3:
                through(f, "StopTimeUpdate.departure", [&] {
                    u.departure = read_event(f, message(f, r), u.departure.value_or(StopTimeEvent{}));
                });
                break;
            case 4:
                through(f, "StopTimeUpdate.stop_id", [&] { u.stop_id = text(f, r); });
                break;
            case 5:
                through(f, "StopTimeUpdate.schedule_relationship", [&] {
                    // Values outside the known enum are kept as numbers and do not fail the body;
                    // callers compare with constants such as kStopSkipped.
                    u.schedule_relationship =
                        static_cast<std::int32_t>(static_cast<std::uint32_t>(varint(f, r)));
                });
                break;
            default:
                r.skip();
        }
    }
}

void read_trip(Fault& f, pbf_reader r, TripUpdate& u) {
    while (r.next()) {
        switch (r.tag()) {
            case 1:
                through(f, "TripDescriptor.trip_id", [&] { u.trip_id = text(f, r); });
                break;
            case 2:
                through(f, "TripDescriptor.start_time", [&] { u.start_time = text(f, r); });
                break;
            case 3:
                through(f, "TripDescriptor.start_date", [&] { u.start_date = text(f, r); });
                break;
            case 4:
                through(f, "TripDescriptor.schedule_relationship", [&] {
                    u.trip_schedule_relationship =
                        static_cast<std::int32_t>(static_cast<std::uint32_t>(varint(f, r)));
                });
                break;
            case 5:
                // Read only for its checks and then dropped: invalid UTF-8 in a route id still
                // fails the body although TripUpdate has no place for it.
                through(f, "TripDescriptor.route_id", [&] { (void)text(f, r); });
                break;
            case 6:
                through(f, "TripDescriptor.direction_id", [&] { (void)varint(f, r); });
                break;
            default:
                r.skip();
        }
    }
}

void read_update(Fault& f, pbf_reader r, TripUpdate& u) {
    while (r.next()) {
        switch (r.tag()) {
            case 1:
                // The descriptor's fields are written straight into u, so a second trip message
                // overwrites only the fields it carries.
                through(f, "TripUpdate.trip", [&] { read_trip(f, message(f, r), u); });
                break;
            case 2:
                through(f, "TripUpdate.stop_time_update", [&] {
                    StopTimeUpdate s;
                    read_stop(f, message(f, r), s);
                    // Checked after read_stop, so an update beyond the limit is still decoded and
                    // can still fail the body; the 500th finds 499 held and is the last one kept.
                    if (u.stop_time_update.size() < kMaxStopTimeUpdates) {
                        u.stop_time_update.push_back(std::move(s));
                    }
                });
                break;
            case 4:
                through(f, "TripUpdate.timestamp", [&] { u.timestamp = varint(f, r); });
                break;
            default:
                r.skip();
        }
    }
}

void read_entity(Fault& f, pbf_reader r, TripUpdateFeed& feed) {
    // Stays empty when the entity has no trip update, which is different from a trip update with
    // no fields: that one is kept.
    std::optional<TripUpdate> update;
    bool deleted = false;
    while (r.next()) {
        switch (r.tag()) {
            case 1:
                through(f, "FeedEntity.id", [&] { (void)text(f, r); });
                break;
            case 2:
                through(f, "FeedEntity.is_deleted", [&] { deleted = varint(f, r) != 0; });
                break;
            case 3:
                through(f, "FeedEntity.trip_update", [&] {
                    // Created once, so a repeated trip_update adds to the first: its scalars
                    // replace earlier ones and its stop time updates are appended.
                    if (!update) {
                        update.emplace();
                    }
                    read_update(f, message(f, r), *update);
                });
                break;
            default:
                r.skip();
        }
    }
    // Decided only after the whole entity is read, because fields may come in any order and
    // is_deleted can follow the trip update. A deleted entity's trip update has been checked by
    // then all the same.
    if (update && !deleted && feed.updates.size() < kMaxTripUpdates) {
        feed.updates.push_back(std::move(*update));
    }
}

}  // namespace

Result<TripUpdateFeed> decode_trip_updates(std::string_view bytes) {
    TripUpdateFeed feed;
    Fault f;
    try {
        // Reads in place without copying, so bytes must stay valid until the call returns, but not
        // after.
        pbf_reader top(bytes.data(), bytes.size());
        while (top.next()) {
            switch (top.tag()) {
                case 1:
                    through(f, "FeedMessage.header", [&] {
                        pbf_reader header = message(f, top);
                        while (header.next()) {
                            if (header.tag() == 3) {
                                // A later timestamp replaces an earlier one, and
                                // feed.header_timestamp stays absent when the header has none, so
                                // absent and 0 remain distinct.
                                through(f, "FeedHeader.timestamp",
                                        [&] { feed.header_timestamp = varint(f, header); });
                            } else if (header.tag() == 1) {
                                through(f, "FeedHeader.gtfs_realtime_version",
                                        [&] { (void)text(f, header); });
                            } else {
                                header.skip();
                            }
                        }
                    });
                    break;
                case 2:
                    through(f, "FeedMessage.entity", [&] { read_entity(f, message(f, top), feed); });
                    break;
                default:
                    top.skip();
            }
        }
    } catch (const Stop&) {
        // Whatever feed held so far is discarded: a caller gets the whole body's updates or an
        // error, never a part.
        return Err{std::string(kDecodeFailed) + ": " + f.trail + f.what, own_code(OwnErr::FeedUnreadable)};
    } catch (const protozero::exception& e) {
        // Raised by the reader itself, for instance on a truncated length or an overlong varint.
        // It derives from std::exception, so this handler has to come before the general one.
        return Err{std::string(kDecodeFailed) + ": " + f.trail + e.what(), own_code(OwnErr::FeedUnreadable)};
    } catch (const std::exception& e) {
        return Err{std::string(kDecodeFailed) + ": " + e.what(), own_code(OwnErr::FeedUnreadable)};
    }
    return feed;
}

}  // namespace korvane::gtfsrt
