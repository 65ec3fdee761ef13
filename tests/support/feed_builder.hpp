// GTFS-realtime feed bodies for tests: whole messages encoded with protozero, and raw wire-format pieces
// for the malformed inputs no encoder would write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gtfsrt/feed_message.hpp"

namespace korvane::test {

// The wire-format bytes of feed; every present field is written once, in field-number order.
std::string encode_feed(const gtfsrt::FeedMessage& feed);

// Raw pieces, concatenated by the tests.
std::string pb_varint(std::uint64_t value);
std::string pb_key(std::uint32_t field, std::uint32_t wire);
// Key with wire type 0, then value as a varint.
std::string pb_uint(std::uint32_t field, std::uint64_t value);
// Key with wire type 2, the length, then payload.
std::string pb_bytes(std::uint32_t field, std::string_view payload);
// Key with wire type 5, then value's four little-endian bytes.
std::string pb_float(std::uint32_t field, float value);
// Key with wire type 1, then value's eight little-endian bytes.
std::string pb_double(std::uint32_t field, double value);

}  // namespace korvane::test
