// Tests of line styles, their readable text colour, badge labels, the natural key of labels and the order
// of lines.
#include "app/line_style.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gtfs/archive.hpp"
#include "gtfs/static_data.hpp"

namespace korvane::app {
namespace {

// Checks how a vehicle report becomes a line badge and how lines are ordered. The colour tests put
// a route id into a VehicleReport, let style_for_report look it up in timetable data built by hand
// or read from a bundled archive, and judge the LineStyle it returns. contrast_ratio has its own
// table and then serves as the measure for the chosen text colours. The label and order tests fill
// LineStyle values directly and pass them to badge_label and line_before. Nothing is shared
// between tests, so they can run in any order.
gtfs::StaticData timetable() {
    gtfs::StaticData d;
    auto add = [&](std::string id, std::string short_name, std::optional<Rgb> color, std::optional<Rgb> text,
                   RouteKind kind) {
        // id is needed as key, as field and in the long name, so it is copied while short_name can
        // be moved. A long name derived from the id lets a test tell which route was found.
        d.routes[id] = gtfs::Route{id, std::move(short_name), "Long " + id, color, text, kind};
    };
    add("white", "W", Rgb{255, 255, 255}, std::nullopt, RouteKind::Tram);
    add("same", "S", Rgb{10, 20, 30}, Rgb{10, 20, 30}, RouteKind::Bus);
    add("b160", "B", Rgb{160, 160, 160}, std::nullopt, RouteKind::Bus);
    add("b161", "C", Rgb{161, 161, 161}, std::nullopt, RouteKind::Bus);
    add("yellow", "Y", Rgb{255, 208, 77}, std::nullopt, RouteKind::Bus);
    add("given", "G", Rgb{0, 0, 0}, Rgb{255, 0, 0}, RouteKind::Metro);
    add("noname", "", std::nullopt, std::nullopt, RouteKind::Ferry);
    // Links a trip to a route, so that a report carrying just this trip id can still be resolved.
    d.add_trip("trip-of-yellow", "yellow", "", "");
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
    // The row "given" keeps its red text because red on black is (0.2126 + 0.05) / 0.05, about
    // 5.25 : 1, which clears the minimum of 3 : 1. "noname" has no colour either and takes the one
    // of its kind, ferry.
    const Case cases[] = {
        {"white", Rgb{142, 36, 170}, kWhite, "W"},  // white means no colour: the tram colour
        {"same", Rgb{10, 20, 30}, kWhite, "S"},     // equal text colour: from brightness
        // Exactly 160: the brightness rule says white, but white on grey 160 is 2.6 : 1, so dark.
        {"b160", Rgb{160, 160, 160}, kDarkText, "B"},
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
    // The label is what follows the last colon: "TBM:Line:12" gives "12", an id without a colon is
    // shown whole, and "ends:" leaves an empty label. A report with neither route nor trip id gets
    // "?". The row "unknown" shows that a timetable lacking the route gives the same fallback as
    // no timetable.
    const Case cases[] = {
        {"", "", false, "?", "?"},
        {"11821953316814882", "", false, "11821953316814882", "11821953316814882"},
        {"TBM:Line:12", "", false, "TBM:Line:12", "12"},
        {"unknown", "", true, "unknown", "unknown"},
        {"ends:", "", false, "ends:", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route_id);
        gtfsrt::VehicleReport r;
        r.route_id = c.route_id;
        r.trip_id = c.trip_id;
        // A null pointer stands for having no timetable, so style_for_report must accept it.
        LineStyle s = style_for_report(c.with_data ? &data : nullptr, r);
        EXPECT_EQ(s.id, c.id);
        EXPECT_EQ(s.label, c.label);
        EXPECT_EQ(s.long_name, "Ligne inconnue");
        EXPECT_EQ(s.color, (Rgb{70, 111, 180}));
        EXPECT_EQ(s.text_color, kWhite);
        EXPECT_EQ(s.kind, RouteKind::Bus);
        // badge_label uses this flag to choose which end of a long label to cut.
        EXPECT_TRUE(s.label_from_id);
    }
    gtfsrt::VehicleReport known;
    known.route_id = "yellow";
    EXPECT_FALSE(style_for_report(&data, known).label_from_id);
    // The trip leads to the route when the report has no route id.
    gtfsrt::VehicleReport by_trip;
    by_trip.trip_id = "trip-of-yellow";
    EXPECT_EQ(style_for_report(&data, by_trip).id, "yellow");
}

TEST(AppLineStyle, ContrastRatio) {
    struct Case {
        Rgb a, b;
        double want;
    };
    // The ratio is (lighter + 0.05) / (darker + 0.05) on relative luminance, so black and white
    // give 1.05 / 0.05 = 21 in either order and equal colours give 1.
    const Case cases[] = {
        {Rgb{0, 0, 0}, Rgb{255, 255, 255}, 21.0},
        {Rgb{255, 255, 255}, Rgb{0, 0, 0}, 21.0},
        {Rgb{118, 118, 118}, Rgb{118, 118, 118}, 1.0},
        {Rgb{118, 118, 118}, Rgb{255, 255, 255}, 4.54},  // the usual 4.5 : 1 grey
        {Rgb{0xe5, 0xff, 0x42}, Rgb{255, 255, 255}, 1.12},
        {Rgb{0x00, 0xb0, 0xab}, Rgb{255, 255, 255}, 2.69},
    };
    for (const Case& c : cases) {
        // The conversion to int prints the channels as numbers; a byte-sized channel would be
        // streamed as a character.
        SCOPED_TRACE(testing::Message() << int{c.a.r} << "," << int{c.a.g} << "," << int{c.a.b});
        EXPECT_NEAR(contrast_ratio(c.a, c.b), c.want, 0.005);  // two decimals
    }
}

// Fills and text colours as the bundled archives give them (data/demo, tests/data/gtfs), with the text
// colour the badge must use.
TEST(AppLineStyle, ReadableTextOnRealLineColours) {
    // text is what the archive gives and want what the badge must use. A given colour stays if it
    // reaches kMinTextContrast, otherwise white or dark text replaces it. Without a given colour
    // the brightness rule proposes one, which must pass the same test: brightness 123 suggests
    // white, but white on that fill is 2.69 : 1, so the result is dark.
    struct Case {
        const char* line;
        Rgb color;
        std::optional<Rgb> text;
        Rgb want;
    };
    const Rgb white{255, 255, 255};
    const Case cases[] = {
        {"T2C 21", Rgb{0xe5, 0xff, 0x42}, white, kDarkText},  // 1.1 : 1 in the archive
        {"T2C 8", Rgb{0xf7, 0xd4, 0x17}, white, kDarkText},
        {"T2C 7", Rgb{0xc7, 0xdf, 0xf4}, white, kDarkText},
        {"T2C 24", Rgb{0xc4, 0xdf, 0x9b}, white, kDarkText},
        {"T2C 32", Rgb{0x00, 0xb0, 0xab}, white, kDarkText},
        {"T2C 32 without text colour", Rgb{0x00, 0xb0, 0xab}, std::nullopt, kDarkText},  // brightness 123
        {"T2C 31", Rgb{0x9c, 0x8c, 0xc9}, white, kDarkText},  // 2.996 : 1, just short
        {"T2C 3", Rgb{0xed, 0x6e, 0x00}, white, white},       // 3.07 : 1 stays as given
        {"T2C A", Rgb{0xad, 0x26, 0x24}, white, white},
        {"T2C B", Rgb{0x00, 0xb8, 0xe0}, white, kDarkText},
        {"HART 400", Rgb{0x2e, 0xb1, 0x35}, white, kDarkText},
        {"HART 1", Rgb{0x09, 0x34, 0x6d}, white, white},
        {"Bull Runner E", Rgb{0xd4, 0xba, 0x13}, white, kDarkText},
        {"Bull Runner A", Rgb{0x00, 0x57, 0x3c}, white, white},
        {"Lignes d'Azur 15", Rgb{0x15, 0xb1, 0xaf}, white, kDarkText},
        {"Lignes d'Azur 05", Rgb{0x30, 0x65, 0xaf}, white, white},
        {"dark text on dark blue", Rgb{0x09, 0x34, 0x6d}, kDarkText, white},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        gtfs::StaticData data;
        data.routes["r"] = gtfs::Route{"r", "1", "", c.color, c.text, RouteKind::Bus};
        gtfsrt::VehicleReport report;
        report.route_id = "r";
        LineStyle s = style_for_report(&data, report);
        EXPECT_EQ(s.color, c.color);
        EXPECT_EQ(s.text_color, c.want);
        // Checks the table as well: a want colour that is itself too faint fails here even if the
        // code returns it.
        EXPECT_GE(contrast_ratio(s.color, s.text_color), kMinTextContrast);
    }
}

// Every route of every bundled archive gets a badge of at least 3 : 1.
TEST(AppLineStyle, EveryBundledRouteIsReadable) {
    // The directory macros must expand to string literals, since the paths are joined by literal
    // concatenation.
    const char* archives[] = {KVN_DATA_DIR "/demo/t2c-clermont-ferrand.zip",
                              KVN_DATA_DIR "/demo/hart-tampa.zip",
                              KVN_TEST_DATA_DIR "/gtfs/us-usf-bullrunner-gtfs.zip",
                              KVN_TEST_DATA_DIR "/gtfs/fr-nice-lignes-dazur-partial-20250909.zip"};
    for (const char* path : archives) {
        SCOPED_TRACE(path);
        auto archive = gtfs::Archive::open(path);
        // Must be an ASSERT: the next line dereferences archive, which holds an error when opening
        // failed.
        ASSERT_TRUE(archive) << archive.error();
        gtfs::StaticData data = gtfs::read_static_data(*archive);
        // Without routes the loop below would check nothing and the test would pass.
        ASSERT_FALSE(data.routes.empty());
        for (const auto& [id, route] : data.routes) {
            gtfsrt::VehicleReport report;
            report.route_id = id;
            LineStyle s = style_for_report(&data, report);
            EXPECT_GE(contrast_ratio(s.color, s.text_color), kMinTextContrast) << id;
        }
    }
    // Fallback badges and the kind colours with the brightness rule are readable too.
    gtfsrt::VehicleReport unknown;
    unknown.route_id = "X";
    LineStyle fallback = style_for_report(nullptr, unknown);
    EXPECT_GE(contrast_ratio(fallback.color, fallback.text_color), kMinTextContrast);
    // The bound has to follow RouteKind: a kind numbered above 6 would go unchecked.
    for (int k = 0; k <= 6; ++k) {
        Rgb c = kind_color(static_cast<RouteKind>(k));
        // The brightness rule's choice goes in as the proposal, which readable_text_color may
        // replace when the contrast is too low.
        EXPECT_GE(contrast_ratio(c, readable_text_color(c, text_color_for(c))), kMinTextContrast);
    }
}

// Widths of a made-up font: 6 points per character, 10 for "W", 4 for "…" (counted by UTF-8 starts).
float fake_width(std::string_view text) {
    float w = 0.0f;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so "é" counts 6 points although
        // it takes two bytes.
        if ((c & 0xC0u) == 0x80u) {
            continue;
        }
        // The ellipsis is three bytes long. It is recognised at its first byte, and the other two
        // are then skipped as continuation bytes.
        if (text.substr(i, 3) == "\u2026") {
            w += 4.0f;
        } else {
            w += c == 'W' ? 10.0f : 6.0f;
        }
    }
    return w;
}

TEST(AppLineStyle, BadgeLabelKeepsTheEndOfRouteIds) {
    struct Case {
        const char* name;
        std::string label;
        bool from_id;
        float max;
        std::string want;
    };
    // At 50 points the ellipsis takes 4 and leaves 46, room for seven characters of 6 points; at
    // 78 it leaves 74, room for twelve. Labels made from ids keep their end, the others their
    // start. For "Ligne 12 Express" at 40 points six characters fit, but the sixth is a blank and
    // is dropped.
    const Case cases[] = {
        {"fits", "12", false, 78.0f, "12"},
        {"exactly fits", "1234567890123", false, 78.0f, "1234567890123"},
        {"T2C route id while names load", "11821953316814882", true, 50.0f, "\u20266814882"},
        {"same at panel size", "11821953316814882", true, 78.0f, "\u2026953316814882"},
        {"archive label keeps its start", "Navette Aéroport", false, 50.0f, "Navette\u2026"},
        {"accented end", "ééééééééééé", true, 50.0f, "\u2026ééééééé"},
        {"blank at the cut dropped", "Ligne 12 Express", false, 40.0f, "Ligne\u2026"},
        {"nothing fits", "WWWW", false, 3.0f, "\u2026"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineStyle s;
        s.label = c.label;
        s.label_from_id = c.from_id;
        std::string got = badge_label(s, c.max, fake_width);
        EXPECT_EQ(got, c.want);
        // The ellipsis is the smallest result and may exceed the limit, as in the last row with 4
        // points against 3.
        if (got != "\u2026") {
            EXPECT_LE(fake_width(got), c.max);
        }
    }
}

TEST(AppLineStyle, KindTables) {
    EXPECT_STREQ(kind_name(RouteKind::Metro), "Métro");
    EXPECT_STREQ(kind_name(RouteKind::Cable), "Câble");
    EXPECT_STREQ(kind_name(RouteKind::Other), "Autre");
    EXPECT_EQ(kind_color(RouteKind::Rail), (Rgb{48, 63, 159}));
    EXPECT_EQ(kind_color(RouteKind::Bus), (Rgb{26, 115, 232}));
    // Kinds of equal rank are not separated by kind, so their lines are ordered by label.
    EXPECT_EQ(kind_rank(RouteKind::Ferry), kind_rank(RouteKind::Other));
    EXPECT_LT(kind_rank(RouteKind::Rail), kind_rank(RouteKind::Bus));
}

TEST(AppLineStyle, NaturalKey) {
    struct Case {
        const char* label;
        std::optional<std::uint64_t> number;
        const char* text;
    };
    // The number comes from leading digits alone, so "A1" has none, and the text keeps the whole
    // label in lower case, zeros included. 18446744073709551615 is the largest 64-bit value; one
    // more gives no number instead of wrapping round.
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
    // Has to come before the next line, which moves label away.
    s.id = label + "-id";
    s.label = std::move(label);
    s.kind = kind;
    return s;
}

std::vector<std::string> sorted_labels(std::vector<LineStyle> lines) {
    // A stable sort keeps lines that line_before holds equal in input order, so the expected lists
    // are well defined.
    std::stable_sort(lines.begin(), lines.end(), line_before);
    std::vector<std::string> out;
    for (const auto& l : lines) {
        out.push_back(l.label);
    }
    return out;
}

TEST(AppLineStyle, LineOrder) {
    // Labels without a number come before numbered ones, and 2 precedes 10 because numbers are
    // compared by value, not as text.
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
    // "5A" and "5a" share the key (5, "5a"), so they stay in input order, while "5b" moves from
    // first to last.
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
    // The width is the text plus 12 points, held between 28 and 90: 16 gives exactly 28, 20 gives
    // 32 and 78 gives exactly 90. A text wider than 78 would not fit with its padding, hence that
    // limit in the label cases.
    const Case cases[] = {{5.0f, 28.0f}, {16.0f, 28.0f}, {20.0f, 32.0f}, {78.0f, 90.0f}, {300.0f, 90.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_FLOAT_EQ(badge_width(c.text), c.want);
    }
}

}  // namespace
}  // namespace korvane::app
