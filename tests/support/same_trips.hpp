// Comparing the trips of two reads of a feed, whose pools may number the same texts differently.
#pragma once

#include <string_view>

#include <gtest/gtest.h>

#include "gtfs/static_data.hpp"

namespace korvane::test {

// Success when both hold the same trip ids with the same texts; otherwise the first difference found.
inline ::testing::AssertionResult same_trips(const gtfs::StaticData& got, const gtfs::StaticData& want) {
    if (got.trips.size() != want.trips.size()) {
        return ::testing::AssertionFailure()
               << got.trips.size() << " trips, " << want.trips.size() << " expected";
    }
    for (const auto& [id, w] : want.trips) {
        const gtfs::Trip* g = got.trip(id);
        if (g == nullptr) {
            return ::testing::AssertionFailure() << "no trip " << id;
        }
        const std::string_view got_texts[] = {got.route_id(*g), got.headsign(*g), got.shape_id(*g)};
        const std::string_view want_texts[] = {want.route_id(w), want.headsign(w), want.shape_id(w)};
        for (int i = 0; i < 3; ++i) {
            if (got_texts[i] != want_texts[i]) {
                return ::testing::AssertionFailure()
                       << "trip " << id << ": \"" << got_texts[0] << "\", \"" << got_texts[1] << "\", \""
                       << got_texts[2] << "\" instead of \"" << want_texts[0] << "\", \"" << want_texts[1]
                       << "\", \"" << want_texts[2] << "\"";
            }
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace korvane::test
