// Fuzz target for the trip-update decoder: any bytes give the updates or an error text, never a crash, within
// the bounds on what is kept.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/text.hpp"
#include "fuzz_check.hpp"
#include "gtfsrt/decode.hpp"
#include "gtfsrt/trip_updates.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvane;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Result<gtfsrt::TripUpdateFeed> feed = gtfsrt::decode_trip_updates(bytes);
    if (!feed) {
        fuzz::check(feed.error().starts_with(gtfsrt::kDecodeFailed),
                    "error text starts with the fixed description");
        fuzz::check(core::valid_utf8(feed.error()), "error text is UTF-8");
        return 0;
    }
    fuzz::check(feed->updates.size() <= gtfsrt::kMaxTripUpdates, "trip updates bounded");
    for (const gtfsrt::TripUpdate& u : feed->updates) {
        fuzz::check(u.stop_time_update.size() <= gtfsrt::kMaxStopTimeUpdates, "stop updates bounded");
        fuzz::check(!u.trip_id || core::valid_utf8(*u.trip_id), "trip ids are UTF-8");
    }
    return 0;
}
