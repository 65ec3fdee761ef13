// One poll of a network's live feeds: download, decode and turn usable vehicles into reports.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "gtfsrt/feed_message.hpp"
#include "gtfsrt/trip_updates.hpp"
#include "gtfsrt/vehicle_report.hpp"

namespace korvane::gtfsrt {

// Prefix of the error text of a feed that downloads but does not decode.
inline constexpr const char* kUnreadableFeed = "flux illisible : {}";
// Between the error texts of the feeds of a poll that failed entirely.
inline constexpr const char* kErrorSeparator = " ; ";

// The reports of one decoded feed, in entity order; feed_number is the feed's position in the network's
// list and starts every key. Deleted entities, entities without a vehicle and missing, out-of-range or
// placeholder (near 0, 0) positions are skipped.
std::vector<VehicleReport> reports_from_feed(const FeedMessage& feed, std::size_t feed_number);
// The same reports, with the strings moved out of feed instead of copied.
std::vector<VehicleReport> reports_from_feed(FeedMessage&& feed, std::size_t feed_number);

// Downloads and decodes every feed in order on the calling thread, through net::get_live. The reports of
// all feeds in feed order; when none was obtained and some feed failed, the error texts of the failed feeds
// joined by kErrorSeparator. Blocking; any thread; keeps no state.
// Sees the body of each feed that downloaded, with its feed number, before it is decoded (recording).
using BodySink = std::function<void(std::size_t feed_number, std::string_view body)>;

Result<std::vector<VehicleReport>> fetch_all(std::span<const std::string> feed_urls,
                                             const BodySink& on_body = {});

// Where a poll gets the body of each feed, by feed number: a download, or a file for offline tools.
using BodySource = std::function<Result<std::string>(std::size_t feed_number)>;

// fetch_all over any source of bodies: feed_count feeds taken in order from source, with the same reports
// and the same joined error texts.
Result<std::vector<VehicleReport>> poll_feeds(std::size_t feed_count, const BodySource& source,
                                              const BodySink& on_body = {});

// The trip-update feeds of one poll, taken in order from source and decoded: every one that decoded;
// when none did and some failed, the poll's failure as for vehicle positions (the texts joined by
// kErrorSeparator, a feed that does not decode as kUnreadableFeed, the code of the first failure).
Result<std::vector<TripUpdateFeed>> poll_trip_updates(std::size_t feed_count, const BodySource& source);

// poll_trip_updates through net::get_live. Blocking; any thread; keeps no state.
Result<std::vector<TripUpdateFeed>> fetch_trip_updates(std::span<const std::string> feed_urls);

}  // namespace korvane::gtfsrt
