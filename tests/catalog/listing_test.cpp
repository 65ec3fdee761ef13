// Reading the access point's dataset listing: choice of resources, naming, search words and order.
#include "catalog/listing.hpp"

#include <span>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <simdjson.h>

#include "catalog/fold.hpp"

#include "support/temp_dir.hpp"

namespace korvane::catalog {
namespace {

// A listing of one dataset holding the given resources (a JSON array text).
std::string one_dataset(std::string_view resources) {
    // Title and area are fixed and well formed, so whether the dataset is listed, and with which
    // feeds and archive, depends on the resources alone. The argument goes in unchanged, which
    // lets a case pass an object or null where an array belongs.
    return R"([{"id":"d1","title":"Réseau Test","covered_area":[{"nom":"Testville","type":"commune"}],)"
           R"("resources":)" +
           std::string(resources) + "}]";
}

// A resources text and what parse must make of it. When listed is false the result must be empty,
// and feeds and gtfs_url are not looked at.
struct ResourceCase {
    std::string_view name;
    std::string resources;
    bool listed;
    std::vector<std::string> feeds;
    std::optional<std::string> gtfs_url;
};

// An available vehicle-position feed. The cases about choosing an archive add it at the end,
// because parse returns only networks with such a feed and the chosen archive could not be seen
// without it.
constexpr std::string_view kVp =
    R"({"format":"gtfs-rt","url":"https://rt/vp","features":["vehicle_positions"],"is_available":true})";

// Among available GTFS resources with a URL, one of type main ranks above one of another type, and
// that one ranks above a main whose title says it is modified. On equal rank the first in the
// listing wins. Format is compared without regard to case, while type, feature names and feed URLs
// are compared exactly. A resource is unavailable only if is_available is the boolean false, so
// "false" as text and 0 still count as available. Feeds keep listing order, and a repeated URL is
// stored once.
const ResourceCase kResourceCases[] = {
    {"main beats main modified",
     R"([{"format":"GTFS","type":"main","title":"GTFS","url":"a"},
         {"format":"GTFS","type":"main","title":"GTFS modifié","url":"b"},)" +
         std::string(kVp) + "]",
     true,
     {"https://rt/vp"},
     "a"},
    {"plain beats main modified",
     R"([{"format":"GTFS","type":"main","title":"GTFS modifié","url":"a"},
         {"format":"GTFS","type":"other","title":"GTFS","url":"b"},)" +
         std::string(kVp) + "]",
     true,
     {"https://rt/vp"},
     "b"},
    {"later main beats earlier plain",
     R"([{"format":"gtfs","type":"other","url":"a"},{"format":"gtfs","type":"main","url":"b"},)" +
         std::string(kVp) + "]",
     true,
     {"https://rt/vp"},
     "b"},
    {"equal scores keep the first",
     R"([{"format":"gtfs","type":"main","url":"a"},{"format":"gtfs","type":"main","url":"b"},)" +
         std::string(kVp) + "]",
     true,
     {"https://rt/vp"},
     "a"},
    {"modified in capitals still counts",
     R"([{"format":"GTFS","type":"main","title":"GTFS MODIFIÉ","url":"a"},
         {"format":"GTFS","title":"autre","url":"b"},)" +
         std::string(kVp) + "]",
     true,
     {"https://rt/vp"},
     "b"},
    // U+0130 lower-cases to "i" and a combining dot: it ends "modifi", and it breaks the word inside it.
    {"modified ending in a dotted capital I counts",
     R"([{"format":"GTFS","type":"main","title":"GTFS MODIFİÉ","url":"a"},
         {"format":"GTFS","title":"autre","url":"b"},)" +
         std::string(kVp) + "]",
     true,
     {"https://rt/vp"},
     "b"},
    {"a dotted capital I inside the word breaks it",
     R"([{"format":"GTFS","type":"main","title":"GTFS MODİFIÉ","url":"a"},
         {"format":"GTFS","title":"autre","url":"b"},)" +
         std::string(kVp) + "]",
     true,
     {"https://rt/vp"},
     "a"},
    {"modified cut short does not count",
     R"([{"format":"GTFS","type":"main","title":"GTFS modif","url":"a"},
         {"format":"GTFS","type":"main","title":"GTFS","url":"b"},)" +
         std::string(kVp) + "]",
     true,
     {"https://rt/vp"},
     "a"},
    {"type is compared exactly",
     R"([{"format":"GTFS","type":"Main","url":"a"},{"format":"GTFS","type":"main","url":"b"},)" +
         std::string(kVp) + "]",
     true,
     {"https://rt/vp"},
     "b"},
    {"unavailable gtfs never chosen",
     R"([{"format":"GTFS","type":"main","url":"a","is_available":false},
         {"format":"Gtfs","type":"other","url":"b"},)" +
         std::string(kVp) + "]",
     true,
     {"https://rt/vp"},
     "b"},
    {"only an unavailable gtfs: listed without archive",
     R"([{"format":"GTFS","type":"main","url":"a","is_available":false},)" + std::string(kVp) + "]",
     true,
     {"https://rt/vp"},
     std::nullopt},
    {"other formats are not archives",
     R"([{"format":"NeTEx","type":"main","url":"a"},{"format":"gbfs","url":"b"},{"format":"json","url":"c"},
         {"format":"zip","url":"d"},)" +
         std::string(kVp) + "]",
     true,
     {"https://rt/vp"},
     std::nullopt},
    {"gtfs without url skipped",
     R"([{"format":"GTFS","type":"main","url":""},{"format":"GTFS","type":"main"},{"format":"GTFS","url":"c"},)" +
         std::string(kVp) + "]",
     true,
     {"https://rt/vp"},
     "c"},
    {"non-boolean availability counts as available",
     R"([{"format":"GTFS","url":"a","is_available":"false"},
         {"format":"gtfs-rt","url":"v","features":["vehicle_positions"],"is_available":0}])",
     true,
     {"v"},
     "a"},
    {"trip updates only: not listed",
     R"([{"format":"GTFS","url":"a"},{"format":"gtfs-rt","url":"t","features":["trip_updates"]}])",
     false,
     {},
     std::nullopt},
    {"unavailable feed alone: not listed",
     R"([{"format":"GTFS","url":"a"},
         {"format":"gtfs-rt","url":"v","features":["vehicle_positions"],"is_available":false}])",
     false,
     {},
     std::nullopt},
    {"unavailable feed next to an available one",
     R"([{"format":"gtfs-rt","url":"v1","features":["vehicle_positions"],"is_available":false},
         {"format":"gtfs-rt","url":"v2","features":["vehicle_positions"]}])",
     true,
     {"v2"},
     std::nullopt},
    {"duplicate feed stored once, listing order kept",
     R"([{"format":"gtfs-rt","url":"v2","features":["vehicle_positions"]},
         {"format":"GTFS-RT","url":"v1","features":["trip_updates","vehicle_positions"]},
         {"format":"Gtfs-Rt","url":"v2","features":["vehicle_positions"]}])",
     true,
     {"v2", "v1"},
     std::nullopt},
    {"feed urls compared exactly",
     R"([{"format":"gtfs-rt","url":"v","features":["vehicle_positions"]},
         {"format":"gtfs-rt","url":"V","features":["vehicle_positions"]}])",
     true,
     {"v", "V"},
     std::nullopt},
    {"features missing, empty, not an array or not strings",
     R"([{"format":"gtfs-rt","url":"a"},{"format":"gtfs-rt","url":"b","features":[]},
         {"format":"gtfs-rt","url":"c","features":"vehicle_positions"},
         {"format":"gtfs-rt","url":"d","features":[1,{"x":"vehicle_positions"}]},
         {"format":"gtfs-rt","url":"e","features":["Vehicle_Positions"]}])",
     false,
     {},
     std::nullopt},
    {"feed without url skipped",
     R"([{"format":"gtfs-rt","url":"","features":["vehicle_positions"]},
         {"format":"gtfs-rt","features":["vehicle_positions"]}])",
     false,
     {},
     std::nullopt},
    {"other live formats ignored",
     R"([{"format":"SIRI","url":"s","features":["vehicle_positions"]},
         {"format":"gtfs-rt ","url":"t","features":["vehicle_positions"]},
         {"format":"gtfs_rt","url":"u","features":["vehicle_positions"]}])",
     false,
     {},
     std::nullopt},
    {"bad resource entries ignored",
     R"([null,1,"x",[],{"format":5,"url":"a"},{"format":"gtfs-rt","url":7,"features":["vehicle_positions"]},)" +
         std::string(kVp) + "]",
     true,
     {"https://rt/vp"},
     std::nullopt},
    {"no resources", "[]", false, {}, std::nullopt},
    {"resources not an array", R"({"a":1})", false, {}, std::nullopt},
    {"resources null", "null", false, {}, std::nullopt},
};

TEST(CatalogListing, ChoosesFeedsAndArchive) {
    for (const ResourceCase& c : kResourceCases) {
        SCOPED_TRACE(c.name);
        auto got = parse(one_dataset(c.resources));
        ASSERT_TRUE(got) << got.error();
        // A dataset without a usable feed is not an error: parsing succeeds and the list is empty.
        if (!c.listed) {
            EXPECT_TRUE(got->empty());
            continue;
        }
        ASSERT_EQ(got->size(), 1u);
        // Compares the whole vector, so the order of the feeds and the removal of duplicates are
        // checked along with the URLs.
        EXPECT_EQ((*got)[0].vehicle_feeds, c.feeds);
        EXPECT_EQ((*got)[0].gtfs_url, c.gtfs_url);
    }
}

TEST(CatalogListing, SyntaxErrorIsTheReadersOwnText) {
    // Texts that are not one valid JSON document: cut short, a missing value, nothing at all, a
    // comma too many, a missing colon, a byte that is not UTF-8, and text after the end.
    for (std::string_view text : {"[", "[{\"id\":}]", "", "[1,]", "{\"a\" 1}", "[\"\xff\"]", "[] x"}) {
        SCOPED_TRACE(text);
        simdjson::dom::parser reader;
        // The expected message is taken from simdjson itself, so a library update that rewords it
        // does not break the test. The reader is new for each text and carries no state over.
        auto want = simdjson::error_message(reader.parse(text.data(), text.size()).error());
        auto got = parse(std::string(text));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), want);
        // This message is kept for valid JSON of the wrong shape, so a caller can tell a damaged
        // download from an unexpected document.
        EXPECT_NE(got.error(), "format inattendu");
    }
}

TEST(CatalogListing, TopLevelMustBeAnArray) {
    // Each of these is valid JSON, since a bare string, number, null or boolean is a document too;
    // the shape alone is refused.
    for (std::string_view text : {"{}", "{\"datasets\":[]}", "\"x\"", "12", "null", "true"}) {
        SCOPED_TRACE(text);
        auto got = parse(std::string(text));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), "format inattendu");
    }
}

TEST(CatalogListing, EmptyOrUselessListingGivesEmptyList) {
    // Elements that are not objects, and datasets without resources, are passed over one by one.
    // They neither fail the listing nor leave empty networks in the result.
    for (std::string_view text : {"[]", " [ ] ", "[1, \"x\", null, [], {}]", R"([{"title":"x"}])"}) {
        SCOPED_TRACE(text);
        auto got = parse(std::string(text));
        ASSERT_TRUE(got) << got.error();
        EXPECT_TRUE(got->empty());
    }
}

// The search words are the folded title, the folded area, then the names in covered_area and those
// in offers. Within an entry the order is nom, nom_commercial, nom_aom, whatever order the JSON
// has: the offer lists nom last, yet "offre" comes first. Empty names and values that are not
// strings are left out without an extra space. The area name appears twice, once as the area and
// once as the first covered_area entry.
TEST(CatalogListing, KeywordsJoinEveryNameInOrder) {
    auto got = parse(R"([{
        "id": 12, "title": "Réseau Vélo-Cité",
        "covered_area": [{"nom": "Pays d’Aubagne", "type": "epci", "nom_commercial": "Aubagne",
                          "nom_aom": "", "name": 3},
                         {"name": "Étoile"}, "texte", {"nom": null}],
        "offers": [{"nom_commercial": "Lignes de l'Étoile", "nom_aom": "Métropole AMP", "nom": "Offre",
                    "identifiant_offre": 4}],
        "legal_owners": {"name": "ignoré"},
        "resources": [{"format":"gtfs-rt","url":"v","features":["vehicle_positions"]}]}])");
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->size(), 1u);
    const Network& n = (*got)[0];
    // The id is the number 12 in the listing; a value that is not a string counts as missing and
    // is not converted.
    EXPECT_EQ(n.id, "");
    EXPECT_EQ(n.title, "Réseau Vélo-Cité");
    EXPECT_EQ(n.area, "Pays d’Aubagne");
    // The typographic apostrophe of the area becomes a plain one in the city, while the area
    // itself keeps the text of the listing.
    EXPECT_EQ(n.city, "Pays d'Aubagne");
    EXPECT_EQ(n.keywords,
              "reseau velo cite pays d aubagne pays d aubagne aubagne etoile offre lignes de l etoile "
              "metropole amp");
}

TEST(CatalogListing, MissingAreaGivesEmptyWordAndShortNameCity) {
    // Five ways to have no area name: an empty array, an object in place of the array, no key at
    // all, an entry that is not an object, and an entry without a name. Each fragment brings its
    // own trailing comma, so the empty one still leaves valid JSON.
    for (std::string_view area : {R"("covered_area":[],)", R"("covered_area":{"nom":"X"},)", "",
                                  R"("covered_area":[5],)", R"("covered_area":[{"type":"epci"}],)"}) {
        SCOPED_TRACE(area);
        auto got =
            parse(std::string(R"([{"id":"a","title":"Réseau urbain irigo - Angers",)") + std::string(area) +
                  R"("resources":[{"format":"gtfs-rt","url":"v","features":["vehicle_positions"]}]}])");
        ASSERT_TRUE(got) << got.error();
        ASSERT_EQ(got->size(), 1u);
        EXPECT_EQ((*got)[0].area, "");
        // With no area the city comes from the title: "Réseau urbain" is taken off the front and "
        // - Angers" off the end, which leaves "irigo", and the first letter is then put in upper
        // case.
        EXPECT_EQ((*got)[0].city, "Irigo");
        // The space, hyphen and space of " - " fold to three spaces, which are not merged. The
        // final space comes before the empty area: title and area are joined even when one has no
        // text, unlike the empty names of the lists.
        EXPECT_EQ((*got)[0].keywords, "reseau urbain irigo   angers ");
    }
}

// A dataset with a live feed named only by its title and area.
std::string dataset(std::string_view id, std::string_view title, std::string_view area) {
    // The values go in without JSON escaping, so a caller must not pass a bare quote or backslash.
    // The feed URL is the same in each dataset; duplicates are removed within a dataset, not
    // across the listing.
    return R"({"id":")" + std::string(id) + R"(","title":")" + std::string(title) +
           R"(","covered_area":[{"nom":")" + std::string(area) +
           R"(","type":"epci"}],"resources":[{"format":"gtfs-rt","url":"v","features":["vehicle_positions"]}]})";
}

// A listing of the given dataset texts.
std::string listing_of(std::initializer_list<std::string> datasets) {
    std::string out = "[";
    for (const std::string& d : datasets) {
        // The text starts as "[" with length 1, so a longer text means a dataset is already there
        // and a comma is due.
        if (out.size() > 1) {
            out += ',';
        }
        out += d;
    }
    out += ']';
    return out;
}

TEST(CatalogListing, SortsByFoldedCityThenShortNameStably) {
    // The folded cities are autre, ecully, evry, lyon and «». In Lyon the short names fold to
    // alpha for datasets 3, 4 and 9, beta for 2 and eta for 7, so Éta comes after beta and not
    // behind all plain letters. The three alphas are equal on both keys, one of them with its city
    // in lower case, and keep their listing order.
    std::string text = listing_of({dataset("1", "Réseau Zeta", "Évry"), dataset("2", "Réseau beta", "Lyon"),
                                   dataset("3", "Réseau Alpha", "Lyon"), dataset("4", "Réseau Alpha", "lyon"),
                                   dataset("5", "Réseau Gamma", "«»"), dataset("6", "Réseau Delta", "Ecully"),
                                   dataset("7", "Réseau Éta", "Lyon"), dataset("8", "Autre", ""),
                                   dataset("9", "Réseau Alpha", "Lyon")});
    auto got = parse(text);
    ASSERT_TRUE(got) << got.error();
    std::vector<std::string> ids;
    for (const Network& n : *got) {
        ids.push_back(n.id);
    }
    // Dataset 8 takes its city "Autre" from its title; "«»" folds to itself, whose first byte is above ASCII.
    EXPECT_EQ(ids, (std::vector<std::string>{"8", "6", "1", "3", "4", "9", "2", "7", "5"}));
}

TEST(CatalogListing, EmptyCitySortsFirst) {
    // Datasets 2 and 3 have neither an area name nor a short name: nothing follows "Réseau" in one
    // title, and just the " - x" part in the other. Their cities are therefore empty, sort before
    // Brest, and keep their order although Brest comes first in the listing.
    std::string text = listing_of(
        {dataset("1", "Réseau A", "Brest"), dataset("2", "Réseau ", ""), dataset("3", "Réseau  - x", "")});
    auto got = parse(text);
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->size(), 3u);
    EXPECT_EQ((*got)[0].city, "");
    EXPECT_EQ((*got)[1].city, "");
    EXPECT_EQ((*got)[0].id, "2");
    EXPECT_EQ((*got)[1].id, "3");
    EXPECT_EQ((*got)[2].city, "Brest");
}

// What the fixture listing must give, worked out by hand from its datasets.
std::vector<Network> fixture_networks() {
    // Listed in the order parse must return, which is by folded city. Arc-en-ciel, Ginko and Irigo
    // take their city from the title, since their area is a department, a region or missing.
    // "Rennes Métropole" and "Métropole Nice Côte d'Azur" lose the word Métropole, but "Tours
    // Métropole Val de Loire" keeps it in the middle. The two Nice networks are ordered by short
    // name, Lignes d'Azur before Navettes aéroport.
    return {
        {"61b2c3d4e5f60718293a4b5c",
         "Réseau interurbain Arc-en-ciel - Haute-Garonne",
         "Haute-Garonne",
         {"https://data.haute-garonne.fr/arc-en-ciel/vp"},
         std::nullopt,
         "Arc-en-ciel",
         "reseau interurbain arc en ciel   haute garonne haute garonne haute garonne departement de la haute "
         "garonne"},
        {"5c33a2c4634f4116f6f82ff1",
         "Réseau TBM",
         "Bordeaux Métropole",
         {"https://bdx.mecatran.com/utw/ws/gtfsfeed/vehicles/bordeaux?apiKey=opendata"},
         "https://transport.data.gouv.fr/resources/80931/download",
         "Bordeaux",
         "reseau tbm bordeaux metropole bordeaux metropole tbm bordeaux metropole bordeaux metropole"},
        {"60a1b2c3d4e5f60718293a4b",
         "Réseau urbain Ginko - Besançon",
         "Bourgogne-Franche-Comté",
         {"https://api.ginko.voyage/gtfs-rt/vehicle-positions"},
         "https://api.ginko.voyage/gtfs.zip",
         "Ginko",
         "reseau urbain ginko   besancon bourgogne franche comte bourgogne franche comte ginko grand "
         "besancon "
         "metropole grand besancon metropole"},
        {"5d6e9a8d8b4c411c9e4d2b11",
         "Réseau urbain Möbius",
         "Communauté d'agglomération du Grand Angoulême",
         {"https://gtfs-rt.infra-hubup.fr/mobius/realtime"},
         "https://www.data.gouv.fr/fr/datasets/r/mobius-gtfs.zip",
         "Grand Angoulême",
         "reseau urbain mobius communaute d agglomeration du grand angouleme communaute d agglomeration du "
         "grand "
         "angouleme mobius grand angouleme communaute d agglomeration du grand angouleme"},
        {"63d4e5f60718293a4b5c6d7e",
         "Réseau urbain Irigo",
         "",
         {"https://data.angers.fr/irigo/gtfs-rt/vp"},
         "https://data.angers.fr/irigo/gtfs.zip",
         "Irigo",
         "reseau urbain irigo  irigo angers loire metropole angers loire metropole"},
        {"5f0c6b1e2a3d4e5f60718293",
         "Réseau urbain Zoom",
         "«Le Grand Chalon» - Agglomération",
         {"https://exs.zoom.fr/opendata/gtfs-rt/vp"},
         "https://exs.zoom.fr/opendata/gtfs.zip",
         "Le Grand Chalon",
         "reseau urbain zoom «le grand chalon»   agglomeration «le grand chalon»   agglomeration chalon sur "
         "saone zoom "
         "le grand chalon le grand chalon"},
        {"5ccae7f4634f4143c4ea5a4c",
         "Réseau urbain et périurbain TaM",
         "Montpellier Méditerranée Métropole",
         {"https://data.montpellier3m.fr/GTFS/Urbain/VehiclePosition.pb",
          "https://data.montpellier3m.fr/GTFS/Suburbain/VehiclePosition.pb"},
         "https://data.montpellier3m.fr/TAM_MMM_GTFS.zip",
         "Montpellier Méditerranée",
         "reseau urbain et periurbain tam montpellier mediterranee metropole montpellier mediterranee "
         "metropole tam "
         "montpellier mediterranee metropole montpellier mediterranee metropole"},
        {"5bae8c2806e3e75b699dc606",
         "Réseau urbain Lignes d'Azur",
         "Métropole Nice Côte d'Azur",
         {"https://ara-api.enroute.mobi/rla/gtfs/vehicle-positions"},
         "https://transport.data.gouv.fr/resources/11123/download",
         "Nice Côte d'Azur",
         "reseau urbain lignes d azur metropole nice cote d azur metropole nice cote d azur lignes d azur "
         "metropole "
         "nice cote d azur metropole nice cote d azur"},
        {"5bd06ab2634f41395e5c9d1b",
         "Navettes aéroport Nice Côte d'Azur",
         "Métropole Nice Côte d'Azur",
         {"https://example.org/navettes-nice/vp.pb"},
         "https://example.org/navettes-nice/gtfs.zip",
         "Nice Côte d'Azur",
         "navettes aeroport nice cote d azur metropole nice cote d azur metropole nice cote d azur"},
        {"60d1e2f3a4b5c6d7e8f90a1b",
         "Réseau STAR",
         "Rennes Métropole",
         {"https://proxy.transport.data.gouv.fr/resource/star-rennes-integration-gtfs-rt",
          "https://eu.ftp.opendatasoft.com/star/gtfs-rt/vp"},
         "https://eu.ftp.opendatasoft.com/star/gtfs/GTFS_STAR_BUS_METRO.zip",
         "Rennes",
         "reseau star rennes metropole rennes metropole star rennes metropole rennes metropole"},
        {"5e1f3b9c8b4c414f7c0a2e77",
         "Réseau STRAN",
         "CARENE Saint-Nazaire Agglo",
         {"https://www.stran.fr/opendata/gtfs-rt"},
         "https://www.stran.fr/opendata/gtfs.zip",
         "Saint-Nazaire",
         "reseau stran carene saint nazaire agglo carene saint nazaire agglo stran carene carene saint "
         "nazaire "
         "agglomeration"},
        {"64e5f60718293a4b5c6d7e8f",
         "Réseau Mistral",
         "Métropole Toulon Provence Méditerranée",
         {"https://data.metropoletpm.fr/mistral/gtfs-rt/vp"},
         "https://data.metropoletpm.fr/mistral/gtfs.zip",
         "Toulon Provence Méditerranée",
         "reseau mistral metropole toulon provence mediterranee metropole toulon provence mediterranee "
         "mistral "
         "metropole tpm metropole toulon provence mediterranee"},
        {"5b873d7206e3e76e5b2ffd32",
         "Réseau Tisséo",
         "Toulouse Métropole",
         {"https://api.tisseo.fr/v1/gtfs-rt/vehicle-positions"},
         "https://data.toulouse-metropole.fr/tisseo_gtfs_v2.zip",
         "Toulouse",
         "reseau tisseo toulouse metropole toulouse metropole tisseo tisseo collectivites tisseo "
         "collectivites"},
        {"62c3d4e5f60718293a4b5c6d",
         "Réseau Fil Bleu",
         "Tours Métropole Val de Loire",
         {"https://data.filbleu.fr/gtfs-rt/vehicle-positions"},
         std::nullopt,
         "Tours Métropole Val de Loire",
         "reseau fil bleu tours metropole val de loire tours metropole val de loire fil bleu smt syndicat "
         "des "
         "mobilites de touraine"},
    };
}

TEST(CatalogListing, FixtureListingGivesTheExpectedNetworks) {
    auto bytes = test::read_file(test::data_path("catalog/listing.json"));
    // Stops here if the fixture came back empty, which would otherwise show up below as a parse
    // error and hide the cause.
    ASSERT_FALSE(bytes.empty());
    auto got = parse(bytes);
    ASSERT_TRUE(got) << got.error();
    auto want = fixture_networks();
    ASSERT_EQ(got->size(), want.size());
    // Fields are compared one at a time so that a failure names the field; the trace gives the
    // title of the network.
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].title);
        EXPECT_EQ((*got)[i].id, want[i].id);
        EXPECT_EQ((*got)[i].title, want[i].title);
        EXPECT_EQ((*got)[i].area, want[i].area);
        EXPECT_EQ((*got)[i].vehicle_feeds, want[i].vehicle_feeds);
        EXPECT_EQ((*got)[i].gtfs_url, want[i].gtfs_url);
        EXPECT_EQ((*got)[i].city, want[i].city);
        EXPECT_EQ((*got)[i].keywords, want[i].keywords);
    }
    // A body with no spare room after its last byte reads the same.
    std::string tight = bytes;
    // simdjson may read some bytes past the end of its input, so the text needs padding behind it.
    // Shrinking the string takes away spare capacity that could have served by luck; the parser
    // has to provide the room itself.
    tight.shrink_to_fit();
    auto again = parse(std::move(tight));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *got);
}

// One reader kept across listings of different sizes and contents, with errors in between, gives what a
// fresh reader gives each time: nothing of one listing leaks into the next.
TEST(CatalogListing, ReusedReaderGivesWhatAFreshOneGives) {
    const std::string fixture = test::read_file(test::data_path("catalog/listing.json"));
    ASSERT_FALSE(fixture.empty());
    const std::string small =
        listing_of({dataset("1", "Réseau Zeta", "Évry"), dataset("2", "Réseau A", "Lyon")});
    // The order matters: a large listing before a small one would show old entries left behind, a
    // syntax error and a wrong top level each come before a good listing, and the two listings
    // return later to show that they still read the same.
    const std::string texts[] = {fixture, small, "[{\"id\":}]", "{}", fixture, "[]", small};
    ListingParser reader;
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        auto want = parse(text);
        auto got = reader.parse(text);
        // An assertion, not an expectation, because the branches below read the value or the error
        // of both results and need them to agree on which one is there.
        ASSERT_EQ(got.has_value(), want.has_value());
        if (want) {
            EXPECT_EQ(*got, *want);
        } else {
            EXPECT_EQ(got.error(), want.error());
        }
    }
}

// Many networks of one city, as the real listing has: the order is by folded city, then folded short name,
// then listing position, however many ties there are.
TEST(CatalogListing, ManyTiesKeepListingOrder) {
    std::vector<std::string> datasets;
    for (int i = 0; i < 300; ++i) {
        // Two titles out of three fold to "alpha" and one to "beta", and the cities Lyon and lyon
        // fold alike. That makes 200 networks equal on both keys, then 100 more. Dataset 0 is a
        // Beta, so the result begins 1, 2, 4, 5 and dataset 0 comes after the last Alpha.
        const char* title = i % 3 == 0 ? "Réseau Beta" : i % 3 == 1 ? "Réseau alpha" : "Réseau Alpha";
        datasets.push_back(dataset(std::to_string(i), title, i % 2 == 0 ? "Lyon" : "lyon"));
    }
    std::string text = "[";
    for (const std::string& d : datasets) {
        text += (text.size() > 1 ? "," : "") + d;
    }
    text += "]";
    auto got = parse(text);
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->size(), 300u);
    for (std::size_t i = 1; i < got->size(); ++i) {
        const Network& a = (*got)[i - 1];
        const Network& b = (*got)[i];
        // The id is the listing position and is compared as a number, since as text "10" would
        // come before "9".
        const auto ka = std::make_tuple(fold(a.city), fold(a.short_name()), std::stoi(a.id));
        const auto kb = std::make_tuple(fold(b.city), fold(b.short_name()), std::stoi(b.id));
        // Strictly less is right here because no two ids are equal. Checking each neighbouring
        // pair is enough to prove the order of the whole list.
        EXPECT_LT(ka, kb) << a.id << " before " << b.id;
    }
}

}  // namespace
}  // namespace korvane::catalog

namespace korvane::catalog {
namespace {

// n copies of text.
std::string times(std::string_view text, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += text;
    }
    return out;
}

// A vehicle-position feed resource at url.
std::string feed(std::string_view url) {
    // There is no is_available key, and a resource without it counts as available.
    return R"({"format":"gtfs-rt","url":")" + std::string(url) + R"(","features":["vehicle_positions"]})";
}

// The default bounds, each one character, byte or entry past its limit: cut at a character boundary,
// the long URLs dropped with their resources, feeds after the 32nd ignored.
TEST(CatalogListing, TextsUrlsAndFeedsAreBoundedByDefault) {
    const std::string long_url = "https://rt/" + std::string(2048 - 11 + 1, 'u');
    const std::string fitting_url = "https://rt/" + std::string(2048 - 11, 'u');
    // The URL that is too long comes first, so if it took one of the 32 places the last feed kept
    // would be another one. Kept are the fitting URL and then numbers 0 to 30, 1 + 31 = 32, while
    // 31 to 39 are ignored.
    std::string resources = "[" + feed(long_url) + "," + feed(fitting_url);
    for (int i = 0; i < 40; ++i) {
        resources += ',';
        resources += feed("https://rt/" + std::to_string(i));
    }
    // This resource is of type main and would win over the plain one that follows. Its URL is too
    // long, so it drops out before the choice and the plain archive is taken.
    resources += R"(,{"format":"gtfs","type":"main","url":")" + long_url + R"("})";
    resources += R"(,{"format":"gtfs","url":"https://gtfs/ok.zip"}])";
    // Three hundred names of 8 letters and a space come to 2700 characters, enough to carry the
    // search words past their bound of 2000 whatever the title and area add.
    const std::string names = times(R"({"nom":"Beaulieu"},)", 300) + R"({"nom":"fin"})";
    // The id has 127 + 2 = 129 bytes, and a cut at 128 would fall inside the é, so the é goes as a
    // whole. The title has 7 + 192 + 3 = 202 characters and keeps one é of three to reach 200. The
    // area has 199 + 2 = 201 and loses just the B. Title and area are counted in characters, the
    // id in bytes.
    const std::string text = R"([{"id":")" + std::string(127, 'i') + R"(é","title":"Réseau )" +
                             std::string(192, 't') + R"(ééé","covered_area":[{"nom":")" +
                             std::string(199, 'A') + R"(ÀB","type":"epci"}],"offers":[)" + names +
                             R"(],"resources":)" + resources + "}]";
    auto got = parse(text);
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->size(), 1u);
    const Network& n = (*got)[0];
    EXPECT_EQ(n.id, std::string(127, 'i'));
    EXPECT_EQ(n.title, "Réseau " + std::string(192, 't') + "é");
    EXPECT_EQ(n.area, std::string(199, 'A') + "À");
    EXPECT_EQ(n.city, n.area);
    ASSERT_EQ(n.vehicle_feeds.size(), 32u);
    EXPECT_EQ(n.vehicle_feeds[0], fitting_url);
    EXPECT_EQ(n.vehicle_feeds[31], "https://rt/30");
    EXPECT_EQ(n.gtfs_url, "https://gtfs/ok.zip");
    // The two checks together say that the words have exactly 2000 characters: a cut at 2000
    // changes nothing, and a cut at 1999 does.
    EXPECT_EQ(cut_chars(n.keywords, 2000), n.keywords);
    EXPECT_NE(cut_chars(n.keywords, 1999), n.keywords);
    // The folded "reseau " takes 7 of the 20 characters and the letters t fill the other 13.
    EXPECT_EQ(n.keywords.substr(0, 20), "reseau " + std::string(13, 't'));
}

// Smaller bounds, chosen by the caller, and titles far beyond any bound.
TEST(CatalogListing, BoundsAreTheCallersAndHugeTextsStaySmall) {
    const Limits small{4, 3, 10, 16, 2};
    const std::string text =
        R"([{"id":"abcé","title":"Réseau Ville","covered_area":[{"nom":"Clermont","type":"commune"}],)"
        R"("resources":[)" +
        feed("https://rt/aaaaaaaaaaa") + "," + feed("https://rt/1") + "," + feed("https://rt/2") + "," +
        feed("https://rt/3") + "]}]";
    auto got = parse(text, small);
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->size(), 1u);
    // The search words start from the title and area already cut, "res" and "cle", and go on with
    // the full name from covered_area. "res cle clermont" is then cut at 10 characters to "res cle
    // cl". Of the feeds, the one of 22 bytes is over the limit of 16 and dropped, the next two
    // fill both places and the last is ignored.
    EXPECT_EQ(
        (*got)[0],
        (Network{"abc", "Rés", "Cle", {"https://rt/1", "https://rt/2"}, std::nullopt, "Cle", "res cle cl"}));

    // Four values of five million bytes make a body of about 20 MB. The point is that the stored
    // network stays small whatever the server sends.
    const std::string huge(5'000'000, 'x');
    auto big = parse(R"([{"id":")" + huge + R"(","title":")" + huge + R"(","covered_area":[{"nom":")" + huge +
                     R"(","nom_commercial":")" + huge + R"("}],"resources":[)" + feed("v") + "]}]");
    ASSERT_TRUE(big) << big.error();
    ASSERT_EQ(big->size(), 1u);
    const Network& n = (*big)[0];
    EXPECT_EQ(n.id.size(), 128u);
    EXPECT_EQ(n.title.size(), 200u);
    EXPECT_EQ(n.area.size(), 200u);
    EXPECT_EQ(n.city.size(), 200u);
    // Title and area give 200 characters each and, with the two spaces after them, 402; the first
    // name fills the other 1598. If names were cut at 200 like the title, the words would stop at
    // 4 * 200 + 3 = 803.
    EXPECT_EQ(n.keywords.size(), 2000u);
}

}  // namespace
}  // namespace korvane::catalog

namespace korvane::catalog {
namespace {

TEST(CatalogListing, DatasetsWithoutVehiclePositionsAreTimetableNetworks) {
    // One dataset for each way to be sorted. "live" has a vehicle-position feed and goes to the
    // live list. "tt" and "bare" have an archive, with and without trip updates. "nothing" has a
    // trip-update feed but no available archive and goes to neither list. "dead-vp" has a vehicle
    // feed that is not available, so it counts as a timetable network.
    const std::string listing = R"([
      {"id":"live","title":"Réseau Vif","covered_area":[{"nom":"Brest","type":"commune"}],"resources":[
        {"format":"GTFS","type":"main","url":"https://g/live.zip"},
        {"format":"gtfs-rt","url":"https://rt/live-tu","features":["trip_updates"]},
        {"format":"gtfs-rt","url":"https://rt/live-vp","features":["vehicle_positions"]}]},
      {"id":"tt","title":"Réseau Horaire","covered_area":[{"nom":"Métropole d'Angers","type":"epci"}],
       "resources":[
        {"format":"gtfs-rt","url":"https://rt/tu","features":["trip_updates"]},
        {"format":"gtfs-rt","url":"https://rt/tu","features":["trip_updates"]},
        {"format":"gtfs-rt","url":"https://rt/off","features":["trip_updates"],"is_available":false},
        {"format":"gtfs-rt","url":"https://rt/alerts","features":["service_alerts"]},
        {"format":"GTFS","type":"main","title":"GTFS modifié","url":"https://g/b.zip"},
        {"format":"GTFS","type":"main","url":"https://g/a.zip"}]},
      {"id":"bare","title":"Réseau Nu","covered_area":[{"nom":"Albi","type":"commune"}],"resources":[
        {"format":"GTFS","url":"https://g/bare.zip"}]},
      {"id":"nothing","title":"Réseau Vide","resources":[
        {"format":"gtfs-rt","url":"https://rt/x","features":["trip_updates"]},
        {"format":"GTFS","url":"https://g/off.zip","is_available":false}]},
      {"id":"dead-vp","title":"Réseau Éteint","covered_area":[{"nom":"Caen","type":"commune"}],"resources":[
        {"format":"gtfs-rt","url":"https://rt/dead","features":["vehicle_positions"],"is_available":false},
        {"format":"GTFS","url":"https://g/dead.zip"}]}
    ])";
    auto parsed = parse_listing(listing);
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->live.size(), 1u);
    EXPECT_EQ(parsed->live[0].id, "live");
    // The dataset does have a trip-update feed, but it is stored only for timetable networks. The
    // cache file has no key for it, so a live network holding one would not come back equal from
    // the cache.
    EXPECT_TRUE(parsed->live[0].trip_update_feeds.empty());  // live networks keep their format
    ASSERT_EQ(parsed->timetables.size(), 3u);
    // Sorted by city like the live ones: Albi, Angers, Caen.
    const Network& bare = parsed->timetables[0];
    const Network& tt = parsed->timetables[1];
    const Network& dead = parsed->timetables[2];
    EXPECT_EQ(bare.id, "bare");
    EXPECT_TRUE(bare.trip_update_feeds.empty());
    EXPECT_EQ(tt.id, "tt");
    // "Métropole d'Angers" loses both the word Métropole and the d' that follows it, by the same
    // naming as in the live list.
    EXPECT_EQ(tt.city, "Angers");
    // The archive choice works as it does for live networks: the modified main comes first in the
    // listing but loses to the plain main after it.
    EXPECT_EQ(tt.gtfs_url, "https://g/a.zip");
    // The URL listed twice is stored once. The unavailable feed and the one with service alerts
    // alone are left out.
    EXPECT_EQ(tt.trip_update_feeds, std::vector<std::string>{"https://rt/tu"});
    EXPECT_TRUE(tt.vehicle_feeds.empty());
    EXPECT_NE(tt.keywords.find("angers"), std::string::npos);
    EXPECT_EQ(dead.id, "dead-vp");
    // parse keeps giving the live networks only.
    auto live = parse(listing);
    ASSERT_TRUE(live);
    // Both functions read the same text, so a caller of parse sees no change from the timetable
    // networks: they are left out, not mixed in.
    EXPECT_EQ(*live, parsed->live);
}

// A city is made from the area name, or from the short name when the area is regional or missing: the same
// text gives different cities by the two ways, in either list. Cities that differ only as folding ignores
// are ordered as one, by short name.
TEST(CatalogListing, CitiesFollowTheirSourceAndSortFolded) {
    // The same words, "Communauté de communes Foo", reach the city by two ways. As an area name
    // they are cut down to "Foo"; as the short name from a title, used when the area is a region
    // or missing, they stay whole. A lookup that remembers cities by their source text alone would
    // confuse the two. evry-zeta stands before evry-alpha in the listing, so their order in the
    // result must come from the short names.
    const std::string listing = R"([
      {"id":"area","title":"Réseau Un","covered_area":[{"nom":"Communauté de communes Foo","type":"epci"}],
       "resources":[{"format":"GTFS","url":"https://g/1.zip"},
        {"format":"gtfs-rt","url":"https://rt/1","features":["vehicle_positions"]}]},
      {"id":"short","title":"Réseau Communauté de communes Foo",
       "covered_area":[{"nom":"Bretagne","type":"region"}],
       "resources":[{"format":"GTFS","url":"https://g/2.zip"},
        {"format":"gtfs-rt","url":"https://rt/2","features":["vehicle_positions"]}]},
      {"id":"tt-short","title":"Réseau Communauté de communes Foo","resources":[
        {"format":"GTFS","url":"https://g/3.zip"}]},
      {"id":"tt-area","title":"Réseau Deux","covered_area":[{"nom":"Communauté de communes Foo","type":"commune"}],
       "resources":[{"format":"GTFS","url":"https://g/4.zip"}]},
      {"id":"evry-zeta","title":"Réseau Zeta","covered_area":[{"nom":"Evry","type":"commune"}],"resources":[
        {"format":"GTFS","url":"https://g/5.zip"}]},
      {"id":"evry-alpha","title":"Réseau Alpha","covered_area":[{"nom":"Évry","type":"commune"}],"resources":[
        {"format":"GTFS","url":"https://g/6.zip"}]}
    ])";
    auto parsed = parse_listing(listing);
    ASSERT_TRUE(parsed) << parsed.error();
    struct Want {
        std::string_view id;
        std::string_view city;
    };
    const Want live[] = {{"short", "Communauté de communes Foo"}, {"area", "Foo"}};
    // Compared as raw bytes, Évry would come after Foo, since É starts with a byte above ASCII.
    // Folded to "evry" it falls between "communaute" and "foo" and is equal to Evry, which leaves
    // the short names to decide: alpha, then zeta.
    const Want timetables[] = {{"tt-short", "Communauté de communes Foo"},
                               {"evry-alpha", "Évry"},
                               {"evry-zeta", "Evry"},
                               {"tt-area", "Foo"}};
    auto check = [](const std::vector<Network>& got, std::span<const Want> want) {
        // A failed assertion leaves just this lambda, so a wrong live list does not keep the
        // timetable list from being checked.
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(want[i].id);
            EXPECT_EQ(got[i].id, want[i].id);
            EXPECT_EQ(got[i].city, want[i].city);
        }
    };
    check(parsed->live, live);
    check(parsed->timetables, timetables);
}

}  // namespace
}  // namespace korvane::catalog

namespace korvane::catalog {
namespace {

// A compact listing of n varied datasets, each opening with the key "id" as its resources do, some with
// that opening inside their strings too, so that many places where it could be cut into parts fall inside
// datasets: live and timetable networks, repeated and escaped cities, and elements that are no datasets.
std::string varied_listing(std::size_t n) {
    const char* const areas[] = {"Lyon", "\\u00c9vry", "Evry", "Saint-\\u00c9tienne M\\u00e9tropole",
                                 "Brest"};
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) {
        const std::string id = std::to_string(i);
        if (i > 0) {
            // Every third separator has a line break and a space after the comma, so code that
            // looks for the start of a dataset meets both forms.
            out += i % 3 == 0 ? ",\n " : ",";
        }
        if (i % 11 == 5) {
            // Elements 5, 16, 27 and so on are no datasets. Odd ones are null; even ones are an
            // array holding an object that opens with "id", which looks like the start of a
            // dataset but lies one level deeper.
            out += i % 2 == 0 ? "[1,{\"id\":2}]" : "null";
            continue;
        }
        // In every fourth title, the characters },{ followed by an escaped "id" stand inside the
        // string. They resemble the border between two datasets, though the quotes there have a
        // backslash.
        out += R"({"id":")" + id + R"(","title":"Réseau )" + (i % 4 == 0 ? R"(x},{\"id\":\"y)" : "R") +
               std::to_string(i % 17) + R"(","covered_area":[{"nom":")" + areas[i % 5] +
               R"(","type":"commune"}],"resources":[)";
        out += R"({"id":"r)" + id + R"(a","format":"GTFS","url":"https://g/)" + id + R"(.zip"},)";
        // Even datasets get vehicle positions and are live; odd ones get trip updates and, with
        // the archive above, are timetable networks. Both lists are therefore filled from all over
        // the text.
        out += R"({"id":"r)" + id + R"(b","format":"gtfs-rt","url":"https://rt/)" + id + R"(","features":[)" +
               (i % 2 == 0 ? R"("vehicle_positions")" : R"("trip_updates")") + "]}";
        out += "]}";
    }
    out += "]";
    return out;
}

// The same listing read by one thread and by several, in parts of a few hundred bytes or a few thousand,
// gives the same networks, in the same order, whether the cuts between parts are right or not.
TEST(CatalogListing, ReadingInPartsGivesWhatOneWalkGives) {
    const std::string fixture = test::read_file(test::data_path("catalog/listing.json"));
    ASSERT_FALSE(fixture.empty());
    std::string repeated = "[";
    // What stands between the outer brackets of the fixture: from its second byte up to the last
    // closing bracket. This relies on the file starting with its opening bracket.
    const std::string_view inside = std::string_view(fixture).substr(1, fixture.rfind(']') - 1);
    // Twelve copies give each network eleven twins that are equal on both sort keys. Their order
    // depends on the listing position alone, so parts put together in the wrong order can show up.
    for (int i = 0; i < 12; ++i) {
        if (i > 0) {
            repeated += ',';
        }
        repeated += inside;
    }
    repeated += "]";
    // All the cuts fall inside the one dataset: the parts are put together again.
    std::string one_big = R"([{"id":"big","title":"Réseau Big","resources":[)";
    // Each resource takes 51 bytes, so the 400 of them come to 20400, more than the largest part
    // size used below. Each opens with "id" as a dataset would, which offers many false places to
    // cut.
    for (int i = 0; i < 400; ++i) {
        one_big += R"({"id":"r","format":"GTFS","url":"https://g/b.zip"},)";
    }
    one_big +=
        R"({"id":"v","format":"gtfs-rt","url":"https://rt/b","features":["vehicle_positions"]}]},{"id":"x"}])";
    const std::string texts[] = {varied_listing(600), repeated, one_big};
    // The reference: a single thread reads each text in one walk, and the readers in parts must
    // agree with it.
    ListingParser single(1, ListingParser::kChunkBytes);
    for (const std::string& text : texts) {
        auto want = single.parse_listing(text);
        ASSERT_TRUE(want) << want.error();
        // Guards against an empty comparison: two readers that both found nothing would agree as
        // well.
        ASSERT_FALSE(want->live.empty());
        // Thread count and part size in bytes, from many small parts to a few large ones. The
        // first element names the pair type, from which the type of the braced list is deduced.
        for (auto [threads, chunk] : {std::pair<std::size_t, std::size_t>{4, 300}, {3, 2000}, {2, 20000}}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, parts of " + std::to_string(chunk));
            ListingParser parts(threads, chunk);
            // The second round starts with whatever the first left in the reader, its buffers and
            // its sorting of parts included, and must give the same lists.
            for (int round = 0; round < 2; ++round) {  // and again with the same reader
                auto got = parts.parse_listing(text);
                ASSERT_TRUE(got) << got.error();
                EXPECT_EQ(got->live, want->live);
                EXPECT_EQ(got->timetables, want->timetables);
                auto live = parts.parse(text);
                ASSERT_TRUE(live) << live.error();
                EXPECT_EQ(*live, want->live);
            }
        }
    }
}

// A listing broken far from its start fails the same way read in parts as read in one walk.
TEST(CatalogListing, ReadingInPartsFailsAsOneWalkFails) {
    const std::string good = varied_listing(400);
    // Three quarters of the way in, so that parts before the damage read well and the error has to
    // come out of a later one.
    const std::size_t late = good.size() * 3 / 4;
    // The searched text has 9 characters, so adding 9 gives the position just after the quote that
    // opens the title. What is inserted there lands inside a string.
    const std::size_t late_title = good.find("\"title\":\"", late) + 9;
    struct Case {
        std::string_view name;
        std::string text;
    };
    // Damage of different kinds: the text ends early, a string holds an escape JSON does not know
    // or a byte that is not UTF-8, something follows the closing bracket, or the last closing
    // brace is turned into a bracket. A part may meet such damage with less context than a full
    // walk has, and the caller must still get the error of the full walk.
    const Case cases[] = {
        {"cut short", good.substr(0, late)},
        {"bad escape in a title", good.substr(0, late_title) + "\\q" + good.substr(late_title)},
        {"invalid UTF-8", good.substr(0, late_title) + "\xff" + good.substr(late_title)},
        {"trailing content", good + " x"},
        {"bracket for a brace", good.substr(0, good.rfind('}')) + "]" + good.substr(good.rfind('}') + 1)},
        {"missing comma", good.substr(0, late_title - 9) + " " + good.substr(late_title - 8)},
    };
    ListingParser single(1, ListingParser::kChunkBytes);
    // Parts of 500 bytes hold about two datasets, so the damaged place is far from the first part.
    ListingParser parts(4, 500);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto want = single.parse_listing(c.text);
        auto got = parts.parse_listing(c.text);
        // Both must fail before the errors are read, since a result that holds a value has no
        // error to compare.
        ASSERT_FALSE(want);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), want.error());
        // The code is compared as well as the text, so a caller that decides by the code behaves
        // the same for both ways of reading.
        EXPECT_EQ(got.error_code(), want.error_code());
    }
    // And the reader is none the worse for it.
    auto again = parts.parse_listing(good);
    // Read by the other reader, which has been through the same failures, so the comparison shows
    // that both have recovered.
    auto want = single.parse_listing(good);
    ASSERT_TRUE(again && want);
    EXPECT_EQ(again->live, want->live);
}

}  // namespace
}  // namespace korvane::catalog
