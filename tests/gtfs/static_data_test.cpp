// Routes, trips and stops as read from small archives, and the route lookup of live reports.
#include "gtfs/static_data.hpp"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>

#include <gtest/gtest.h>

#include "support/same_trips.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace korvane::gtfs {
namespace {

// Everything a read gives, the notice apart.
void expect_same(const StaticData& got, const StaticData& want) {
    // EXPECT rather than ASSERT throughout, so that one call reports each field that differs
    // instead of stopping at the first.
    EXPECT_TRUE(got.routes == want.routes);
    EXPECT_TRUE(got.route_by_suffix == want.route_by_suffix);
    // A trip holds numbers that stand for texts of its own StaticData, so two trips can only be
    // compared together with the data each came from.
    EXPECT_TRUE(test::same_trips(got, want));
    EXPECT_EQ(got.trip_texts.size(), want.trip_texts.size());  // each text once, whoever parsed it
    EXPECT_TRUE(got.stop_names == want.stop_names);
    EXPECT_EQ(got.stats.skipped_rows, want.stats.skipped_rows);
    EXPECT_EQ(got.stats.wide_rows, want.stats.wide_rows);
    EXPECT_EQ(got.stats.table_errors, want.stats.table_errors);
    // Vectors compare in order, so the tables must be noted in the same order as well as under the
    // same names.
    EXPECT_EQ(got.stats.windows1252_tables, want.stats.windows1252_tables);
}

// The tables read one after the other; reading them at once through two handles must give the same.
StaticData read_built(const std::vector<test::ZipEntry>& entries) {
    // Declared before the archive and so destroyed after it: the folder outlasts the handle opened
    // on a file in it.
    test::TempDir dir;
    test::write_file(dir / "feed.zip", test::build_zip(entries));
    auto archive = Archive::open(dir / "feed.zip");
    // An ASSERT macro returns without a value, which a function returning StaticData cannot do,
    // hence EXPECT. error() is asked for only when opening failed.
    EXPECT_TRUE(archive.has_value()) << (archive ? "" : archive.error());
    StaticData one_by_one = read_static_data(*archive);
    {
        // Both readers go through the same expectations in expect_same, so a failure's line alone
        // would not tell which of them differed.
        SCOPED_TRACE("overlapped");
        expect_same(read_static_data_overlapped(*archive), one_by_one);
    }
    {
        SCOPED_TRACE("streamed");
        expect_same(read_static_data_streamed(*archive), one_by_one);
    }
    return one_by_one;
}

// The field is kept as text, not as a number, since much of what is checked is how malformed and
// out-of-range text is taken.
struct KindCase {
    std::string_view route_type;
    RouteKind want;
};

// Two fallbacks are told apart here. Text that is not a whole decimal integer, or does not fit in
// 32 signed bits, counts as Bus, while an integer that belongs to no known kind is Other:
// "2147483647" gives Other, but "2147483648", one more, gives Bus. Both ends of a range are listed
// where a range is meant, as with 400 and 499 for Metro. Blanks around the number, one sign and
// leading zeros are accepted.
constexpr KindCase kKindCases[] = {
    {"3", RouteKind::Bus},
    {"", RouteKind::Bus},
    {"abc", RouteKind::Bus},
    {"715", RouteKind::Bus},
    {"900", RouteKind::Tram},
    {"1400", RouteKind::Cable},
    {"12", RouteKind::Other},
    {"0", RouteKind::Tram},
    {"999", RouteKind::Tram},
    {"1", RouteKind::Metro},
    {"400", RouteKind::Metro},
    {"499", RouteKind::Metro},
    {"2", RouteKind::Rail},
    {"100", RouteKind::Rail},
    {"199", RouteKind::Rail},
    {"11", RouteKind::Bus},
    {"200", RouteKind::Bus},
    {"299", RouteKind::Bus},
    {"700", RouteKind::Bus},
    {"899", RouteKind::Bus},
    {"4", RouteKind::Ferry},
    {"1000", RouteKind::Ferry},
    {"1299", RouteKind::Ferry},
    {"5", RouteKind::Cable},
    {"6", RouteKind::Cable},
    {"7", RouteKind::Cable},
    {"1300", RouteKind::Cable},
    {"1499", RouteKind::Cable},
    {"8", RouteKind::Other},
    {"9", RouteKind::Other},
    {"10", RouteKind::Other},
    {"300", RouteKind::Other},
    {"399", RouteKind::Other},
    {"500", RouteKind::Other},
    {"699", RouteKind::Other},
    {"1500", RouteKind::Other},
    {"-1", RouteKind::Other},
    {"-0", RouteKind::Tram},
    {"+3", RouteKind::Bus},
    {"+900", RouteKind::Tram},
    {" 900 ", RouteKind::Tram},
    {"0900", RouteKind::Tram},
    {"3.0", RouteKind::Bus},
    {"0x3", RouteKind::Bus},
    {"--1", RouteKind::Bus},
    {"+-1", RouteKind::Bus},
    {"-", RouteKind::Bus},
    {"2147483647", RouteKind::Other},
    {"-2147483648", RouteKind::Other},
    {"2147483648", RouteKind::Bus},
    {"-2147483649", RouteKind::Bus},
    {"99999999999999999999", RouteKind::Bus},
};

TEST(GtfsRouteKind, FromRouteTypeField) {
    for (const KindCase& c : kKindCases) {
        SCOPED_TRACE(c.route_type);
        EXPECT_EQ(route_kind_from_field(c.route_type), c.want);
    }
}

// Checked as plain integers: reordering the enumerators or widening the type would still compile
// wherever they are used by name, and only fail here.
TEST(GtfsRouteKind, FixedNumericValues) {
    EXPECT_EQ(sizeof(RouteKind), 1u);
    EXPECT_EQ(static_cast<int>(RouteKind::Tram), 0);
    EXPECT_EQ(static_cast<int>(RouteKind::Metro), 1);
    EXPECT_EQ(static_cast<int>(RouteKind::Rail), 2);
    EXPECT_EQ(static_cast<int>(RouteKind::Bus), 3);
    EXPECT_EQ(static_cast<int>(RouteKind::Ferry), 4);
    EXPECT_EQ(static_cast<int>(RouteKind::Cable), 5);
    EXPECT_EQ(static_cast<int>(RouteKind::Other), 6);
}

// std::nullopt means that the field gives no colour, which is distinct from black, a colour like
// the others.
struct ColorCase {
    std::string_view field;
    std::optional<Rgb> want;
};

// Blanks around the field and any leading # are dropped, then exactly six hex digits of either
// case must remain. "F00" is not widened to six digits. "+FF000" and "0xFF00" are six characters
// long but hold a sign or an x, and "éé00" is six bytes in UTF-8, so a check of the length alone
// would let them through.
const ColorCase kColorCases[] = {
    {"#FF0000", Rgb{255, 0, 0}},
    {"FF0000", Rgb{255, 0, 0}},
    {"  ff0000 ", Rgb{255, 0, 0}},
    {"##ff0000", Rgb{255, 0, 0}},
    {"ad2624", Rgb{0xad, 0x26, 0x24}},
    {"00b0Ab", Rgb{0, 0xb0, 0xab}},
    {"\t#123456", Rgb{0x12, 0x34, 0x56}},
    {"F00", std::nullopt},
    {"FF00001", std::nullopt},
    {"GG0000", std::nullopt},
    {"", std::nullopt},
    {"#", std::nullopt},
    {"FF 000", std::nullopt},
    {"FF0000#", std::nullopt},
    {"+FF000", std::nullopt},
    {"0xFF00", std::nullopt},
    {"éé00", std::nullopt},
};

TEST(GtfsRouteColor, FromField) {
    for (const ColorCase& c : kColorCases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(color_from_field(c.field), c.want);
    }
}

TEST(GtfsRouteSuffix, TextAfterLastColon) {
    struct Case {
        std::string_view id, want;
    };
    // An id without a colon is its own suffix, so "12" gives "12", whereas an id that ends in a
    // colon has an empty one. With "a::b" the cut is at the second colon; a cut at the first would
    // give ":b".
    constexpr Case kCases[] = {{"NET:Line:12", "12"}, {"12", "12"}, {"X:12", "12"}, {"A:", ""}, {":", ""},
                               {":7", "7"},           {"", ""},     {"a::b", "b"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(route_suffix(c.id), c.want);
    }
}

TEST(GtfsStaticData, ReadsRouteFields) {
    // The row of B has a comma inside a quoted field and a text colour that is no colour; the row
    // of C stops after two of the seven columns.
    StaticData d = read_built({{"routes.txt",
                                "route_id,agency_id,route_short_name,route_long_name,route_type,route_color,"
                                "route_text_color\n"
                                "T2C:A,t2c,A,Tram A,0,ad2624,FFFFFF\n"
                                "B,t2c,\"B\",\"Ligne B, express\",3,#00B8E0,bad\n"
                                "C,t2c\n"}});
    ASSERT_EQ(d.routes.size(), 3u);
    const Route& a = d.routes.at("T2C:A");
    EXPECT_EQ(a.id, "T2C:A");
    EXPECT_EQ(a.short_name, "A");
    EXPECT_EQ(a.long_name, "Tram A");
    EXPECT_EQ(a.kind, RouteKind::Tram);
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // macro arguments.
    EXPECT_EQ(a.color, (Rgb{0xad, 0x26, 0x24}));
    EXPECT_EQ(a.text_color, (Rgb{255, 255, 255}));
    const Route& b = d.routes.at("B");
    EXPECT_EQ(b.long_name, "Ligne B, express");
    EXPECT_EQ(b.color, (Rgb{0, 0xb8, 0xe0}));
    EXPECT_FALSE(b.text_color.has_value());
    // Columns that a short row does not reach read as empty. The row is kept, and its empty
    // route_type gives Bus, as in kKindCases.
    const Route& c = d.routes.at("C");
    EXPECT_EQ(c.short_name, "");
    EXPECT_EQ(c.long_name, "");
    EXPECT_EQ(c.kind, RouteKind::Bus);
    EXPECT_FALSE(c.color.has_value());
    // Keyed by the part after the last colon, with the full id as the value; B has no colon and is
    // found under itself.
    EXPECT_EQ(d.route_by_suffix.at("A"), "T2C:A");
    EXPECT_EQ(d.route_by_suffix.at("B"), "B");
}

TEST(GtfsStaticData, LastRouteRowWinsFirstSuffixStays) {
    // A:1 and B:1 share the suffix 1. The accented letter in the row of B:1 is valid UTF-8 and
    // settles the table's encoding, so the later \xFF byte cannot be decoded and its row is
    // dropped.
    StaticData d = read_built({{"routes.txt",
                                "route_id,route_short_name\n"
                                "A:1,first\n"
                                "B:1,autre l\xC3\xA9gende\n"
                                "A:1,second\n"
                                ",no id\n"
                                "  ,blank id\n"
                                "\xFF:9,bad bytes\n"}});
    ASSERT_EQ(d.routes.size(), 2u);
    EXPECT_EQ(d.routes.at("A:1").short_name, "second");
    EXPECT_EQ(d.route_by_suffix.size(), 1u);
    // B:1 came later and did not take the suffix over, nor did the second row of A:1 disturb it.
    EXPECT_EQ(d.route_by_suffix.at("1"), "A:1");
    // The empty id, the id of blanks only and the undecodable row. The repeated A:1 is not
    // counted, as it replaces a route rather than being dropped.
    EXPECT_EQ(d.stats.skipped_rows, 3u);
}

TEST(GtfsStaticData, ReadsTripsAndStops) {
    StaticData d = read_built({
        {"trips.txt",
         "route_id,service_id,trip_id,trip_headsign,shape_id\n"
         "R1,S,T1,Gare,SH1\n"
         "R2,S,T2\n"
         "R1,S,T1,Jaude,SH9\n"
         "R3,S,,lost,SH3\n"},
        {"stops.txt",
         "stop_id,stop_name,stop_lat\n"
         "P1,Pasteur Gilbert,45.7\n"
         "P2\n"
         "P1,Jaude,45.7\n"
         ",nameless,1\n"},
    });
    ASSERT_EQ(d.trips.size(), 2u);
    // The second row of T1 replaces the first as a whole: headsign and shape both come from it.
    const Trip& t1 = d.trips.at("T1");
    EXPECT_EQ(d.route_id(t1), "R1");
    EXPECT_EQ(d.headsign(t1), "Jaude");
    EXPECT_EQ(d.shape_id(t1), "SH9");
    const Trip& t2 = d.trips.at("T2");
    EXPECT_EQ(d.route_id(t2), "R2");
    EXPECT_EQ(d.headsign(t2), "");
    EXPECT_EQ(d.shape_id(t2), "");
    ASSERT_EQ(d.stop_names.size(), 2u);
    EXPECT_EQ(d.stop_names.at("P1"), "Jaude");
    EXPECT_EQ(d.stop_names.at("P2"), "");
    // One count for all tables: the trip without an id and the stop without an id.
    EXPECT_EQ(d.stats.skipped_rows, 2u);
}

// Route ids, headsigns and shape ids repeat over thousands of trips: each distinct text is held once,
// and trips of one value share its number, in runs of one value and back and forth alike.
TEST(GtfsStaticData, TripTextsHeldOncePerValue) {
    std::string csv = "trip_id,route_id,trip_headsign,shape_id\n";
    for (int i = 0; i < 3000; ++i) {
        // Runs of 500 rows, numbered 0 to 5. The route is the run modulo 3, so R0 to R2 each come
        // back after other routes; the headsign changes on every row; each run has a shape of its
        // own.
        const int run = i / 500;
        csv += 'T';
        csv += std::to_string(i);
        csv += ",R";
        csv += std::to_string(run % 3);
        csv += i % 2 ? ",Gare,S" : ",Jaude,S";
        csv += std::to_string(run);
        csv += '\n';
    }
    csv += "T0,R0,R0,\n";  // a later row of T0; its headsign is the text of a route id
    StaticData d = read_built({{"trips.txt", csv}});
    ASSERT_EQ(d.trips.size(), 3000u);
    // 3 routes, 2 headsigns and 6 shapes make 11. The last row of T0 adds nothing: its headsign is
    // already held as a route id, and its empty shape takes no entry.
    EXPECT_EQ(d.trip_texts.size(), 11u);  // R0-R2, Gare, Jaude, S0-S5
    const Trip& t0 = d.trips.at("T0");
    EXPECT_EQ(d.route_id(t0), "R0");
    EXPECT_EQ(d.headsign(t0), "R0");
    EXPECT_EQ(d.shape_id(t0), "");
    // Equal numbers across two different fields: routes, headsigns and shapes draw on one common
    // set of texts.
    EXPECT_EQ(t0.headsign, t0.route_id);
    // The empty text has the default TextId, so a trip without a shape can be told by its number
    // alone.
    EXPECT_EQ(t0.shape_id, TextId{});
    const Trip& t1 = d.trips.at("T1");
    const Trip& t2999 = d.trips.at("T2999");
    EXPECT_EQ(d.route_id(t2999), "R2");
    EXPECT_EQ(d.headsign(t2999), "Gare");
    EXPECT_EQ(d.shape_id(t2999), "S5");
    EXPECT_EQ(t1.headsign, t2999.headsign);
    // Row 1501 is in run 3, and 3 % 3 is 0, so T1501 is on R0 like T1 of run 0, with two other
    // routes in between.
    EXPECT_EQ(t1.route_id, d.trips.at("T1501").route_id);
}

// Trips made by hand: a later one of an id replaces the earlier, and a copy of the data reads its own
// texts once the original is gone.
TEST(GtfsStaticData, HandMadeTripsReadThroughTheirData) {
    // Held by pointer so that the original can be destroyed in the middle of the test, while the
    // copy lives on.
    auto d = std::make_unique<StaticData>();
    d->routes.emplace("R1", Route{"R1", "1", "", std::nullopt, std::nullopt, RouteKind::Bus});
    d->add_trip("T1", "R1", "Gare", "S1");
    d->add_trip("T2", "R1", "Gare", "S2");
    d->add_trip("T1", "R2", "", "S1");
    const StaticData copy = *d;
    // Makes the original grow well after the copy was taken, each round with a new text, so that
    // storage shared between the two would show in the copy.
    for (int i = 0; i < 1000; ++i) {
        const std::string n = std::to_string(i);
        d->add_trip(n, n, "", "");
    }
    // From here on, a text in the copy that still pointed into the original would be read after
    // its memory was freed.
    d.reset();
    // Two, not three: the second T1 took the place of the first, and none of the thousand trips
    // added later reached the copy.
    ASSERT_EQ(copy.trips.size(), 2u);
    const Trip* t1 = copy.trip("T1");
    ASSERT_NE(t1, nullptr);
    EXPECT_EQ(copy.route_id(*t1), "R2");
    EXPECT_EQ(copy.headsign(*t1), "");
    EXPECT_EQ(copy.shape_id(*t1), "S1");
    const Trip* t2 = copy.trip("T2");
    ASSERT_NE(t2, nullptr);
    EXPECT_EQ(copy.route_id(*t2), "R1");
    EXPECT_EQ(copy.headsign(*t2), "Gare");
    EXPECT_EQ(copy.shape_id(*t2), "S2");
    EXPECT_EQ(copy.trip("T3"), nullptr);
    EXPECT_EQ(copy.route("", "T1"), nullptr);  // R2 is no route
    // With an empty route id the lookup goes through the trip: T2 is on R1, which is in routes.
    ASSERT_NE(copy.route("", "T2"), nullptr);
    EXPECT_EQ(copy.route("", "T2")->id, "R1");
}

TEST(GtfsStaticData, TablesInFolderLoadAsAtRoot) {
    const std::string routes = "route_id,route_short_name\nR1,1\n";
    const std::string trips = "trip_id,route_id\nT1,R1\n";
    const std::string stops = "stop_id,stop_name\nS1,Jaude\n";
    StaticData root = read_built({{"routes.txt", routes}, {"trips.txt", trips}, {"stops.txt", stops}});
    // The third member, false, stores trips.txt without compressing it, so the folder is tried
    // with both kinds of entry.
    StaticData folder = read_built(
        {{"feed/routes.txt", routes}, {"feed/trips.txt", trips, false}, {"feed/stops.txt", stops}});
    for (const StaticData* d : {&root, &folder}) {
        EXPECT_EQ(d->routes.at("R1").short_name, "1");
        EXPECT_EQ(d->route_id(d->trips.at("T1")), "R1");
        EXPECT_EQ(d->stop_names.at("S1"), "Jaude");
    }
}

TEST(GtfsStaticData, FirstCopyInDirectoryOrderIsRead) {
    // Neither the root nor the shorter path is preferred: the entry listed first wins. The same
    // two tables are therefore given in both orders, with opposite results.
    StaticData d = read_built({{"old/routes.txt", "route_id,route_short_name\nR,old\n"},
                               {"routes.txt", "route_id,route_short_name\nR,new\n"}});
    EXPECT_EQ(d.routes.at("R").short_name, "old");
    StaticData e = read_built({{"routes.txt", "route_id,route_short_name\nR,new\n"},
                               {"old/routes.txt", "route_id,route_short_name\nR,old\n"}});
    EXPECT_EQ(e.routes.at("R").short_name, "new");
}

TEST(GtfsStaticData, WrongCaseTableIsAbsentWithoutError) {
    StaticData d = read_built({{"Routes.txt", "route_id\nR\n"}, {"stops.txt", "stop_id,stop_name\nS,x\n"}});
    EXPECT_TRUE(d.routes.empty());
    EXPECT_TRUE(d.route_by_suffix.empty());
    EXPECT_EQ(d.stop_names.size(), 1u);
    // Names match with their case, so Routes.txt is simply not the routes table. A table that is
    // absent leaves no note, unlike one that is there but cannot be read.
    EXPECT_TRUE(d.stats.table_errors.empty());
}

TEST(GtfsStaticData, ByteOrderMarkHeaderFindsFirstColumn) {
    // If the mark stayed in the text, the first column would be named by the mark plus route_id
    // and no id would be found. In stops.txt it also stands before the opening quote, which starts
    // the field only once the mark is taken off.
    StaticData d =
        read_built({{"routes.txt", "\xEF\xBB\xBFroute_id,route_short_name\r\nR1,1\r\n"},
                    {"stops.txt", "\xEF\xBB\xBF\"stop_id\",\"stop_name\"\r\n\"S1\",\"Jaude\"\r\n"}});
    EXPECT_EQ(d.routes.at("R1").short_name, "1");
    EXPECT_EQ(d.stop_names.at("S1"), "Jaude");
}

TEST(GtfsStaticData, UnreadableTableIsNotedAndLeftEmpty) {
    std::string zip = test::build_zip({{"routes.txt", "route_id\n" + std::string(20000, 'R') + "\n"}});
    // The table is 20010 bytes long, but its sizes now claim 64. The archive still opens; the
    // mismatch comes out when the table is read.
    test::forge_uncompressed_sizes(zip, 64);
    test::TempDir dir;
    test::write_file(dir / "feed.zip", zip);
    auto archive = Archive::open(dir / "feed.zip");
    ASSERT_TRUE(archive.has_value()) << archive.error();
    StaticData d = read_static_data(*archive);
    EXPECT_TRUE(d.routes.empty());
    ASSERT_EQ(d.stats.table_errors.size(), 1u);
    // Only the start of the note is checked: it must name the table, whatever reason follows.
    EXPECT_TRUE(d.stats.table_errors[0].starts_with("routes.txt")) << d.stats.table_errors[0];
}

// Over the size at which trips.txt is parsed in pieces and of many inflated chunks: repeated ids (the
// last row must win across pieces and batches), rows without an id, undecodable rows, both line ends,
// and with quoted, a quoted headsign now and then.
std::string random_trips_csv(bool quoted) {
    std::string csv = "route_id,trip_id,trip_headsign,shape_id\n";
    // A fixed seed gives the same table on each run, so a failure can be repeated.
    std::uint32_t state = 7;
    auto rnd = [&state] {
        // Unsigned arithmetic wraps modulo 2^32, which this generator relies on. Its low bits
        // repeat after very few steps, so the shift drops eight of them; without that, tests such
        // as r % 2 would follow a plain pattern.
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int i = 0; csv.size() < (3u << 20); ++i) {
        const std::uint32_t r = rnd();
        csv += 'R';
        csv += std::to_string(r % 40);
        csv += ',';
        if (r % 17 != 0) {
            csv += 'T';
            // About one row in nine takes an id from T0 to T499 and so repeats or anticipates
            // other rows; the others use their row number, which is new unless one of those came
            // first.
            csv += std::to_string(r % 9 == 0 ? r % 500 : static_cast<std::uint32_t>(i));
        }
        // The quoted headsign is left open here and has a line feed inside it: a reader that cuts
        // rows at each line feed without minding quotes would split it.
        csv += r % 23 == 0            ? ",Gare \xFF,"
               : quoted && r % 5 == 0 ? ",\"Jaude, \"\"quai\"\"\n"
                                      : ",Gare de Jaude ";
        csv += std::to_string(i);
        // Closes the quote opened above, so the condition must match that branch exactly. r % 23
        // has to be excluded because that case is tested first and opens no quote.
        csv += quoted && r % 5 == 0 && r % 23 != 0 ? "\"," : ",";
        csv += std::to_string(r % 300);
        csv += r % 2 ? "\n" : "\r\n";
    }
    return csv;
}

// random_trips_csv(false) in a table its first row makes UTF-8: the rows with a byte of Windows-1252 are
// then not UTF-8 and dropped, as is a row of 300 fields.
std::string utf8_trips_with_bad_rows() {
    std::string csv = random_trips_csv(false);
    const std::size_t header_end = csv.find('\n') + 1;
    csv.insert(header_end, "R1,T-first,Gare de Clermont-Ferrand \xC3\xA9,S1\n");
    std::string wide = "R2,T-wide,Loin";
    for (int i = 0; i < 300; ++i) {
        wide += ",x";
    }
    // Goes in after the first line feed at or past the middle, so that no row is cut in two. find
    // counts from the start of the substring, hence the half added back. This needs a table
    // without quotes, where each line feed ends a row.
    csv.insert(csv.size() / 2 + csv.substr(csv.size() / 2).find('\n') + 1, wide + "\n");
    return csv;
}

TEST(GtfsStaticData, ParallelTripsMatchSingleThread) {
    const std::string csv = random_trips_csv(false);
    test::TempDir dir;
    test::write_file(dir / "feed.zip", test::build_zip({{"trips.txt", csv}}));
    auto archive = Archive::open(dir / "feed.zip");
    ASSERT_TRUE(archive.has_value());
    const StaticData single = read_static_data(*archive, 1);
    // These two guard the test itself: with few trips or few dropped rows, agreement between the
    // readings would show little.
    EXPECT_GT(single.trips.size(), 10000u);
    EXPECT_GT(single.stats.skipped_rows, 1000u);
    for (unsigned threads : {2u, 5u, 8u}) {
        SCOPED_TRACE(threads);
        const StaticData many = read_static_data(*archive, threads);
        EXPECT_TRUE(test::same_trips(many, single));
        // Threads working on different pieces meet the same texts; equal counts show that those
        // were brought together and not held once per piece.
        EXPECT_EQ(many.trip_texts.size(), single.trip_texts.size());
        EXPECT_EQ(many.stats.skipped_rows, single.stats.skipped_rows);
    }
}

// Read at once through two handles, row by row as trips.txt inflates, a feed gives what it gives read
// table after table: the same maps, counts and notes in the same order.
TEST(GtfsStaticData, OverlappedReadingMatchesTableAfterTable) {
    // Holds a repeated id and two ids with the same suffix, so the order in which rows take effect
    // shows in both route maps.
    const std::string routes = "route_id,route_short_name,route_type\nA:1,1,3\nB:1,1b,0\nA:1,again,3\n";
    // \xE9 on its own is not UTF-8, so this table is read as Windows-1252 and must be noted as
    // such; the row without an id adds to the skipped count.
    const std::string stops = "stop_id,stop_name\nS1,Op\xE9ra\n,no id\nS2,Caf\xE9\n";
    struct Case {
        std::string_view name;
        std::vector<test::ZipEntry> entries;
        InflateCaps caps;
        bool bad_rows = false;  // rows dropped as not UTF-8 and too wide
    };
    // Each case changes how trips.txt is met: quoted or not, compressed or stored, cut off by a
    // cap, partly undecodable, without rows, without a header, or absent. The generated trips are
    // at least 3 MiB, so the cap of 1'000'000 bytes is reached while the table is being read.
    // Empty braces leave the default caps.
    const std::vector<Case> cases = {
        {"large trips with quotes, Windows-1252 stops",
         {{"routes.txt", routes}, {"trips.txt", random_trips_csv(true)}, {"stops.txt", stops}},
         {}},
        {"large trips without quotes, stored",
         {{"routes.txt", routes}, {"trips.txt", random_trips_csv(false), false}, {"stops.txt", stops}},
         {}},
        {"routes unreadable, trips over the table cap",
         {{"routes.txt", ""}, {"trips.txt", random_trips_csv(true)}, {"stops.txt", stops}},
         {1'000'000, 1ULL << 30}},
        {"large trips without quotes in UTF-8: rows not UTF-8, a row of 300 fields",
         {{"routes.txt", routes}, {"trips.txt", utf8_trips_with_bad_rows()}, {"stops.txt", stops}},
         {},
         true},
        {"trips header only", {{"trips.txt", "trip_id,route_id"}, {"stops.txt", stops}}, {}},
        {"trips without a header", {{"routes.txt", routes}, {"trips.txt", "\r\n\n"}}, {}},
        {"no trips", {{"routes.txt", routes}, {"stops.txt", stops}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto archive = Archive::open_bytes(test::build_zip(c.entries), c.caps);
        ASSERT_TRUE(archive.has_value()) << archive.error();
        const StaticData want = read_static_data(*archive, 1);
        // Makes sure that the rows meant to be dropped really are, and for the reason meant: had
        // trips.txt been taken as Windows-1252, it would be listed here too.
        if (c.bad_rows) {
            EXPECT_EQ(want.stats.wide_rows, 1u);
            EXPECT_GT(want.stats.skipped_rows, 1000u);
            EXPECT_EQ(want.stats.windows1252_tables,
                      std::vector<std::string>{"stops.txt"});  // trips in UTF-8
        }
        expect_same(read_static_data_overlapped(*archive), want);
        {
            SCOPED_TRACE("streamed");
            expect_same(read_static_data_streamed(*archive), want);
        }
        // On one CPU, trips are parsed on one thread: the mask is per thread, so only this one is held.
        std::thread one_cpu([&archive, &want] {
            cpu_set_t one;
            CPU_ZERO(&one);
            // The CPU the thread is on at this moment is one it is allowed to use; a fixed number
            // might be outside the set given to the process.
            CPU_SET(sched_getcpu(), &one);
            // 0 means the calling thread. A failed ASSERT leaves only this lambda, and the test
            // goes on to the join.
            ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
            // Traces are kept per thread, so those set outside do not appear on failures from
            // here.
            SCOPED_TRACE("one CPU");
            expect_same(read_static_data_overlapped(*archive), want);
        });
        // Must come before the end of the round: the thread uses archive and want by reference,
        // and both are destroyed there.
        one_cpu.join();
    }
}

// A table found damaged once many of its rows are in gives what a table failing at once gives: its error
// alone, none of its rows, counts or texts; the other tables are kept.
TEST(GtfsStaticData, TableDamagedPartWayKeepsNothingOfIt) {
    std::string trips = "trip_id,route_id,trip_headsign\n";
    for (int i = 0; i < 20000; ++i) {
        // 100003 is prime, so the 20000 ids are all different, and the factor scatters them
        // instead of leaving them in ascending order.
        trips.append("T").append(std::to_string(i * 7919 % 100003)).append(",R");
        trips.append(std::to_string(i % 37)).append(",Vers ").append(std::to_string(i % 101));
        // Every 500th trip is followed by a row without an id, 40 in all, so a skipped count of 0
        // further down shows that the counts were dropped along with the rows.
        trips.append(i % 500 == 0 ? "\n,no id,\n" : "\n");
    }
    std::string zip = test::build_zip({{"trips.txt", trips}});
    // Offsets of the CRC in the local and in the central header. Both get the same value, so the
    // headers agree with each other, and the mismatch can only be known once the whole table is
    // inflated.
    test::forge_header_field(zip, 14, 16, 0x12345678);  // a CRC that the bytes do not have
    std::string good =
        test::build_zip({{"routes.txt", "route_id\nR1\n"}, {"stops.txt", "stop_id,stop_name\nS,Gare\n"}});
    // The first archive holds only the damaged trips, the second only sound routes and stops, so
    // the readers must be right both in dropping a table and in keeping others.
    for (const std::string* bytes : {&zip, &good}) {
        auto archive = Archive::open_bytes(*bytes);
        ASSERT_TRUE(archive.has_value()) << archive.error();
        const StaticData want = read_static_data(*archive, 1);
        if (bytes == &zip) {
            ASSERT_EQ(want.stats.table_errors.size(), 1u);
            EXPECT_EQ(want.stats.table_errors[0], "trips.txt illisible : somme de contrôle incorrecte");
            EXPECT_TRUE(want.trips.empty());
            EXPECT_EQ(want.trip_texts.size(), 0u);
            EXPECT_EQ(want.stats.skipped_rows, 0u);
        }
        SCOPED_TRACE(bytes == &zip ? "damaged trips" : "sound tables");
        expect_same(read_static_data_streamed(*archive), want);
        expect_same(read_static_data_overlapped(*archive), want);
    }
}

// Routes and trips for each way a lookup can go: ids with and without a colon, two routes sharing
// a suffix, a suffix that leads nowhere, and a trip on a route that does not exist.
StaticData lookup_fixture() {
    StaticData d;
    for (std::string id : {"NET:Line:12", "A:1", "B:1", "R7", "X:5"}) {
        d.routes.emplace(id, Route{id, id, "", std::nullopt, std::nullopt, RouteKind::Bus});
        d.route_by_suffix.emplace(std::string(route_suffix(id)), id);
    }
    // A:1 and B:1 both end in 1; setting the entry outright fixes which of them the suffix names,
    // whatever the loop left there.
    d.route_by_suffix.insert_or_assign("1", "A:1");
    d.route_by_suffix.insert_or_assign("9", "GONE:9");  // names a route that is not there
    d.add_trip("T1", "R7", "", "");
    d.add_trip("T2", "MISSING", "", "");
    return d;
}

TEST(GtfsStaticData, RouteLookupForLiveReports) {
    struct Case {
        std::string_view route_id, trip_id;
        const char* want;  // the id of the route found, or null for none
    };
    // The steps in order: the exact id, then its suffix, then the trip's route. "B:1" finds B:1
    // although the suffix 1 names A:1, because the exact id comes first; "Y:1" is unknown as a
    // whole and so ends at A:1. T2 names a route that is missing and T3 is no trip, so both give
    // none.
    constexpr Case kCases[] = {
        {"NET:Line:12", "", "NET:Line:12"},
        {"12", "", "NET:Line:12"},
        {"X:12", "", "NET:Line:12"},
        {"Y:1", "", "A:1"},
        {"B:1", "", "B:1"},
        {"", "T1", "R7"},
        {"", "T2", nullptr},
        {"", "T3", nullptr},
        {"", "", nullptr},
        {"nope", "T1", "R7"},  // unknown id and unknown suffix: falls back to the trip
        {"Z:nope", "T1", "R7"},
        {"Q:12", "T1", "NET:Line:12"},  // a known suffix settles it: the trip is not consulted
        {"Q:9", "T1", nullptr},         // a known suffix naming no route: still no fallback
        {"R7", "T2", "R7"},
        {"nope", "", nullptr},
    };
    StaticData d = lookup_fixture();
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.route_id) + " / " + std::string(c.trip_id));
        const Route* r = d.route(c.route_id, c.trip_id);
        if (c.want == nullptr) {
            // Null is a proper answer here, not an error: a report may name nothing that the feed
            // knows.
            EXPECT_EQ(r, nullptr);
        } else {
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->id, c.want);
        }
    }
}

// A trips.txt of 128 MiB of empty lines once sized the trips map from its line feeds (1.2 GB): the
// map now follows the rows it holds.
TEST(GtfsStaticData, EmptyLinesReserveNothing) {
    std::string trips = "trip_id,route_id\nT1,R1\n";
    trips.append(128u << 20, '\n');
    std::string stops = "stop_id,stop_name\nS1,Jaude\n";
    stops.append(16u << 20, '\n');
    StaticData d = read_built({{"trips.txt", std::move(trips)}, {"stops.txt", std::move(stops)}});
    ASSERT_EQ(d.trips.size(), 1u);
    // The size of the map would not show the memory taken, so its slots are checked: one per line
    // feed would be over 134 million for the single trip held.
    EXPECT_LT(d.trips.slot_count(), 1024u);
    ASSERT_EQ(d.stop_names.size(), 1u);
    EXPECT_LT(d.stop_names.bucket_count(), 1024u);
}

TEST(GtfsStaticData, WideRowsAreSkippedAndCounted) {
    // The row of R2 has 64 Mi commas and so over 67 million fields.
    StaticData d = read_built(
        {{"routes.txt", "route_id,route_short_name\nR1,A\nR2" + std::string(64u << 20, ',') + "\nR3,C\n"}});
    EXPECT_EQ(d.routes.size(), 2u);
    EXPECT_EQ(d.routes.count("R2"), 0u);
    // A row that is too wide goes into a count of its own and not into skipped_rows as well, so no
    // row is counted twice.
    EXPECT_EQ(d.stats.wide_rows, 1u);
    EXPECT_EQ(d.stats.skipped_rows, 0u);
}

}  // namespace
}  // namespace korvane::gtfs
