// Protocol Buffers decoding of a GTFS-realtime feed body into a FeedMessage, or straight into its reports.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "gtfsrt/feed_message.hpp"
#include "gtfsrt/vehicle_report.hpp"

namespace korvane::gtfsrt {

// Start of every decode error text; the rest names the fields the failure passed through, innermost first,
// then the fault.
inline constexpr std::string_view kDecodeFailed = "failed to decode Protocol Buffers message";

// Nesting limit for embedded messages and groups below the top-level message.
inline constexpr int kMaxNesting = 100;

// Decodes one complete feed body. The whole message or one error, never a partial result: a malformed key
// or varint, wire type 6 or 7, an unmatched end of group, a declared field with another wire type, a value
// running past its enclosing message, invalid UTF-8 in a declared string or nesting deeper than
// kMaxNesting all fail. An empty body is an empty message. Never throws; any thread.
Result<FeedMessage> decode(std::string_view bytes);

// The vehicle reports of one feed body, feed_number starting every key: the reports that
// reports_from_feed gives of decode's message, and the same error when decode fails, but without building
// the message: each entity is read in place and dropped once its report is taken, so memory follows the
// reports kept, never the number of entities the body declares. Never throws; any thread.
Result<std::vector<VehicleReport>> decode_reports(std::string_view bytes, std::size_t feed_number);

}  // namespace korvane::gtfsrt
