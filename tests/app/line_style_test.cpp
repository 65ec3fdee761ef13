// Tests of line styles, the natural key of labels and the order of lines.
#include "app/line_style.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::app {
namespace {

gtfs::StaticData timetable() {
    gtfs::StaticData d;
    auto add = [&](std::string id, std::string short_name, std::optional<Rgb> color, std::optional<Rgb> text,
                   RouteKind kind) {
        d.routes[id] = gtfs::Route{id, std::move(short_name), "Long " + id, color, text, kind};
    };
    add("white", "W", Rgb{255, 255, 255}, std::nullopt, RouteKind::Tram);
    add("same", "S", Rgb{10, 20, 30}, Rgb{10, 20, 30}, RouteKind::Bus);
    add("b160", "B", Rgb{160, 160, 160}, std::nullopt, RouteKind::Bus);
    add("b161", "C", Rgb{161, 161, 161}, std::nullopt, RouteKind::Bus);
    add("yellow", "Y", Rgb{255, 208, 77}, std::nullopt, RouteKind::Bus);
    add("given", "G", Rgb{0, 0, 0}, Rgb{255, 0, 0}, RouteKind::Metro);
    add("noname", "", std::nullopt, std::nullopt, RouteKind::Ferry);
    d.trips["trip-of-yellow"] = gtfs::Trip{"yellow", "", ""};
    return d;
}

TEST(AppLineStyle, ColoursFromTheTimetable) {
    gtfs::StaticData data = timetable();
    struct Case {
        const char* route_id;
        Rgb color;
        Rgb text;
        const char* label;
    };
    const Case cases[] = {
        {"white", Rgb{142, 36, 170}, kWhite, "W"},      // white means no colour: the tram colour
        {"same", Rgb{10, 20, 30}, kWhite, "S"},         // equal text colour: from brightness
        {"b160", Rgb{160, 160, 160}, kWhite, "B"},      // exactly 160: white
        {"b161", Rgb{161, 161, 161}, kDarkText, "C"},   // above: dark
        {"yellow", Rgb{255, 208, 77}, kDarkText, "Y"},  // yellow: dark text
        {"given", Rgb{0, 0, 0}, Rgb{255, 0, 0}, "G"},
        {"noname", Rgb{95, 99, 104}, kWhite, "noname"},  // no short name: the id
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route_id);
        gtfsrt::VehicleReport r;
        r.route_id = c.route_id;
        LineStyle s = style_for_report(&data, r);
        EXPECT_EQ(s.color, c.color);
        EXPECT_EQ(s.text_color, c.text);
        EXPECT_EQ(s.label, c.label);
        EXPECT_EQ(s.id, c.route_id);
        EXPECT_EQ(s.long_name, std::string("Long ") + c.route_id);
    }
}

TEST(AppLineStyle, FallbackWithoutARoute) {
    gtfs::StaticData data = timetable();
    struct Case {
        const char* route_id;
        const char* trip_id;
        bool with_data;
        const char* id;
        const char* label;
    };
    const Case cases[] = {
        {"", "", false, "?", "?"},
        {"TBM:Line:12", "", false, "TBM:Line:12", "12"},
        {"unknown", "", true, "unknown", "unknown"},
        {"ends:", "", false, "ends:", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route_id);
        gtfsrt::VehicleReport r;
        r.route_id = c.route_id;
        r.trip_id = c.trip_id;
        LineStyle s = style_for_report(c.with_data ? &data : nullptr, r);
        EXPECT_EQ(s.id, c.id);
        EXPECT_EQ(s.label, c.label);
        EXPECT_EQ(s.long_name, "Ligne inconnue");
        EXPECT_EQ(s.color, (Rgb{70, 111, 180}));
        EXPECT_EQ(s.text_color, kWhite);
        EXPECT_EQ(s.kind, RouteKind::Bus);
    }
    // The trip leads to the route when the report has no route id.
    gtfsrt::VehicleReport by_trip;
    by_trip.trip_id = "trip-of-yellow";
    EXPECT_EQ(style_for_report(&data, by_trip).id, "yellow");
}

TEST(AppLineStyle, KindTables) {
    EXPECT_STREQ(kind_name(RouteKind::Metro), "Métro");
    EXPECT_STREQ(kind_name(RouteKind::Cable), "Câble");
    EXPECT_STREQ(kind_name(RouteKind::Other), "Autre");
    EXPECT_EQ(kind_color(RouteKind::Rail), (Rgb{48, 63, 159}));
    EXPECT_EQ(kind_color(RouteKind::Bus), (Rgb{26, 115, 232}));
    EXPECT_EQ(kind_rank(RouteKind::Ferry), kind_rank(RouteKind::Other));
    EXPECT_LT(kind_rank(RouteKind::Rail), kind_rank(RouteKind::Bus));
}

TEST(AppLineStyle, NaturalKey) {
    struct Case {
        const char* label;
        std::optional<std::uint64_t> number;
        const char* text;
    };
    const Case cases[] = {
        {"12", 12, "12"},
        {"12B", 12, "12b"},
        {"Tram A", std::nullopt, "tram a"},
        {"", std::nullopt, ""},
        {"007", 7, "007"},
        {"18446744073709551615", 18446744073709551615ull, "18446744073709551615"},
        {"18446744073709551616", std::nullopt, "18446744073709551616"},
        {"1234567890123456789012345", std::nullopt, "1234567890123456789012345"},
        {"A1", std::nullopt, "a1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto [number, text] = natural_key(c.label);
        EXPECT_EQ(number, c.number);
        EXPECT_EQ(text, c.text);
    }
}

LineStyle line(std::string label, RouteKind kind = RouteKind::Bus) {
    LineStyle s;
    s.id = label + "-id";
    s.label = std::move(label);
    s.kind = kind;
    return s;
}

std::vector<std::string> sorted_labels(std::vector<LineStyle> lines) {
    std::stable_sort(lines.begin(), lines.end(), line_before);
    std::vector<std::string> out;
    for (const auto& l : lines) {
        out.push_back(l.label);
    }
    return out;
}

TEST(AppLineStyle, LineOrder) {
    EXPECT_EQ(sorted_labels({line("10"), line("2"), line("A"), line("B")}),
              (std::vector<std::string>{"A", "B", "2", "10"}));
    // 25 digits do not fit: it sorts among the labels without number.
    EXPECT_EQ(sorted_labels({line("3"), line("1234567890123456789012345"), line("Z"), line("0")}),
              (std::vector<std::string>{"1234567890123456789012345", "Z", "0", "3"}));
    // Kind first: trams, metros, rail, buses, then the rest together.
    EXPECT_EQ(
        sorted_labels({line("1", RouteKind::Ferry), line("1"), line("C", RouteKind::Other),
                       line("B", RouteKind::Tram), line("A", RouteKind::Metro), line("2", RouteKind::Rail)}),
        (std::vector<std::string>{"B", "A", "2", "1", "C", "1"}));
    // Equal numbers: lower-cased text, byte by byte; equal keys keep their order.
    std::vector<LineStyle> same = {line("5b"), line("5A"), line("5a")};
    same[2].id = "second";
    std::stable_sort(same.begin(), same.end(), line_before);
    EXPECT_EQ(same[0].label, "5A");
    EXPECT_EQ(same[1].id, "second");
    EXPECT_EQ(same[2].label, "5b");
}

TEST(AppLineStyle, BadgeWidth) {
    struct Case {
        float text;
        float want;
    };
    const Case cases[] = {{5.0f, 28.0f}, {16.0f, 28.0f}, {20.0f, 32.0f}, {78.0f, 90.0f}, {300.0f, 90.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_FLOAT_EQ(badge_width(c.text), c.want);
    }
}

}  // namespace
}  // namespace korvane::app
