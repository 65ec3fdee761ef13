// Fuzz target for the feed decoder: any bytes must give a value or an error text, never a crash, and what
// decodes must survive a round trip and the turn into reports, which reading straight into reports matches.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/text.hpp"
#include "fuzz_check.hpp"
#include "gtfsrt/decode.hpp"
#include "gtfsrt/fetch.hpp"
#include "support/feed_builder.hpp"

namespace {

using namespace korvane;

using korvane::fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Result<gtfsrt::FeedMessage> feed = gtfsrt::decode(bytes);
    Result<std::vector<gtfsrt::VehicleReport>> streamed = gtfsrt::decode_reports(bytes, 3);
    check(streamed.has_value() == feed.has_value(), "streaming and tree decoding agree on acceptance");
    if (!feed) {
        check(streamed.error() == feed.error(), "streaming decoding fails with the same text");
        check(feed.error().starts_with(gtfsrt::kDecodeFailed),
              "error text starts with the fixed description");
        check(core::valid_utf8(feed.error()), "error text is UTF-8");
        return 0;
    }
    // Re-encoding writes each present field once; decoding that must give the same tree, which the second
    // encoding shows byte for byte (NaN floats defeat a comparison of the trees themselves).
    std::string once = test::encode_feed(*feed);
    Result<gtfsrt::FeedMessage> again = gtfsrt::decode(once);
    check(again.has_value(), "re-encoded feed decodes");
    check(test::encode_feed(*again) == once, "round trip keeps every field");
    check(again->entity.size() == feed->entity.size(), "round trip keeps every entity");

    std::vector<gtfsrt::VehicleReport> reports = gtfsrt::reports_from_feed(*feed, 3);
    check(reports.size() <= feed->entity.size(), "at most one report per entity");
    check(*streamed == reports, "streaming decoding gives the same reports");
    for (const gtfsrt::VehicleReport& r : reports) {
        check(r.key.starts_with("3:"), "key starts with the feed number");
        check(r.lat >= -85.0 && r.lat <= 85.0 && r.lon >= -180.0 && r.lon <= 180.0, "position in range");
        check(!r.speed || *r.speed >= 0.0f, "speed not negative");
        check(!r.timestamp || *r.timestamp != 0, "timestamp never 0");
        check(core::valid_utf8(r.key), "key is UTF-8");
    }
    return 0;
}
