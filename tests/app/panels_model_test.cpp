// What the side panel, the lines list and the vehicle card show, checked without a window.
#include "app/panels_model.hpp"

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/line_style.hpp"
#include "catalog/fold.hpp"

namespace korvane::app {
namespace {

using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// Checks the functions that decide what the panels show, with plain values in and texts, colours,
// rows or indices out. Most tests are tables: a local struct holds the input and the wanted
// result, and a loop names the current row with SCOPED_TRACE so a failure can be traced to its
// case. Small builders such as this one fill in just the fields a test needs and leave the rest at
// their defaults. Times, ages and text widths are passed in as values or functions, so no result
// depends on a clock or a font.
catalog::Network net(std::string id, std::string city, std::string title = "Réseau X",
                     std::string area = {}) {
    catalog::Network n;
    n.id = std::move(id);
    n.title = std::move(title);
    n.area = std::move(area);
    // Has to come before the city is moved into n on the next line. At this point n.city is still
    // empty, and the city's words reach the keywords through the parameter.
    n.keywords = catalog::fold(n.title + " " + n.city + " " + city);
    n.city = std::move(city);
    return n;
}

// Catalog order as stored: not alphabetical, one empty city in the middle.
std::vector<catalog::Network> picker_fixture() {
    // The positions matter as well as the contents: the Enter test expects index 4 for "evry" and
    // 0 for "a", and the heading test spells out one heading per position. Adding or moving a
    // network means updating both.
    return {net("amiens", "Amiens", "Réseau Ametis"),
            net("angers", "Angers", "Réseau Irigo"),
            net("blank", "", "Réseau Sans Ville"),
            net("avignon", "Avignon", "Réseau Orizo"),
            net("evry", "Évry-Courcouronnes", "Réseau TICE"),
            net("clermont", "Clermont-Ferrand", "Réseau T2C", "Clermont Auvergne Métropole"),
            net("elbeuf", "elbeuf", "Réseau Astuce")};
}

// Turns entries back into ids through their index, so it must be given the same vector the entries
// were made from. Order is kept, which lets a comparison check the sequence as well as the
// members.
std::vector<std::string> ids_of(const std::vector<catalog::Network>& networks,
                                const std::vector<PickerEntry>& entries) {
    std::vector<std::string> out;
    for (const PickerEntry& e : entries) {
        out.push_back(networks[e.index].id);
    }
    return out;
}

struct PickerCase {
    std::string_view search;
    std::vector<std::string> want;
};

// The whole result list is compared, so a query that finds its network but also lets another
// through fails. The last case shows that a query without a match gives an empty list and not the
// full one.
TEST(AppPanelsPicker, QueryIgnoresAccentsCapitalsAndSurroundingBlanks) {
    std::vector<catalog::Network> networks = picker_fixture();
    const PickerCase cases[] = {
        {"evry", {"evry"}},
        {"ÉVRY", {"evry"}},
        {"  Évry ", {"evry"}},
        {"clérmont", {"clermont"}},
        {"CLERMONT-FERRAND", {"clermont"}},
        {"t2c", {"clermont"}},  // from the keywords only
        {"sans", {"blank"}},    // keywords of a network without a city
        {"ANGERS ", {"angers"}},
        {"zzz", {}},
    };
    for (const PickerCase& c : cases) {
        SCOPED_TRACE(std::string(c.search));
        std::vector<PickerEntry> entries = picker_entries(networks, c.search);
        EXPECT_EQ(ids_of(networks, entries), c.want);
        for (const PickerEntry& e : entries) {
            EXPECT_TRUE(e.heading.empty()) << "no heading while a query is typed";
        }
    }
}

// A query of spaces, tabs or line breaks counts as no query. The list then keeps the catalog's
// stored order, which is why entry i must point at network i, and a heading appears where the
// first letter differs from that of the entry before.
TEST(AppPanelsPicker, EmptyOrBlankQueryListsAllWithLetterHeadings) {
    std::vector<catalog::Network> networks = picker_fixture();
    for (std::string_view search : {"", "   ", "\t \n"}) {
        SCOPED_TRACE(std::string(search));
        std::vector<PickerEntry> entries = picker_entries(networks, search);
        ASSERT_EQ(entries.size(), networks.size());
        std::vector<std::string> headings;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].index, i);
            headings.push_back(entries[i].heading);
        }
        // The empty city has no heading and makes Avignon's "A" shown again; "É" folds to "E" and the
        // lower-case "elbeuf" after "Clermont" gets its own "E".
        std::vector<std::string> want = {"A", "", "", "A", "E", "C", "E"};
        EXPECT_EQ(headings, want);
        EXPECT_FALSE(picker_shows_no_match(networks, search, entries));
    }
}

// "Ø" takes two bytes in UTF-8, so a heading made from the first byte alone would be broken text.
// It stays lower case because upper-casing covers a to z and folding leaves it a letter of its
// own.
TEST(AppPanelsPicker, HeadingOfANonLatinFirstLetterIsTheWholeCharacter) {
    std::vector<catalog::Network> networks = {net("a", "Øresund"), net("b", "Östra")};
    std::vector<PickerEntry> entries = picker_entries(networks, "");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].heading, "ø");
    EXPECT_EQ(entries[1].heading, "O");  // fold maps ö to o, then a-z is upper-cased
}

// Three things must hold together: the catalog has networks, the query is not blank, and no entry
// was found. The four checks are one case where all hold and three where a single condition is
// missing. An empty catalog is excluded because there is nothing yet to have searched.
TEST(AppPanelsPicker, NoMatchTextOnlyForATypedQueryOverAKnownCatalog) {
    std::vector<catalog::Network> networks = picker_fixture();
    std::vector<catalog::Network> none;
    EXPECT_TRUE(picker_shows_no_match(networks, "Paris", picker_entries(networks, "Paris")));
    EXPECT_FALSE(picker_shows_no_match(networks, "Amiens", picker_entries(networks, "Amiens")));
    EXPECT_FALSE(picker_shows_no_match(none, "Paris", picker_entries(none, "Paris")));
    EXPECT_FALSE(picker_shows_no_match(networks, "  ", picker_entries(networks, "  ")));
}

TEST(AppPanelsPicker, EnterChoosesTheFirstListedNetworkOnly) {
    std::vector<catalog::Network> networks = picker_fixture();
    // The choice is the index into the catalog, not the place in the filtered list: "evry" leaves
    // one entry, at place 0 of the list, yet the result is 4.
    EXPECT_EQ(picker_enter_choice(picker_entries(networks, "evry")), std::optional<std::size_t>(4));
    EXPECT_EQ(picker_enter_choice(picker_entries(networks, "a")), std::optional<std::size_t>(0));
    EXPECT_EQ(picker_enter_choice(picker_entries(networks, "Paris")), std::nullopt);
    EXPECT_EQ(picker_enter_choice({}), std::nullopt);
}

// The search starts out filled in both cases. Opening the picker clears it, while closing leaves
// it as it was, so the clearing belongs to one direction of the toggle only.
TEST(AppPanelsPicker, OpeningWithTheButtonEmptiesTheSearch) {
    struct Case {
        bool shown;
        bool want_shown;
        std::string want_search;
    };
    const Case cases[] = {{false, true, ""}, {true, false, "clermont"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        bool shown = c.shown;
        std::string search = "clermont";
        toggle_picker(shown, search);
        EXPECT_EQ(shown, c.want_shown);
        EXPECT_EQ(search, c.want_search);
    }
}

// The area is appended when it differs from the city: "Angers" in Angers adds nothing and is
// dropped. The last case also shows that a title lacking the word "Réseau" gets it put in front.
TEST(AppPanelsNetwork, SubtitleAddsTheAreaWhenItSaysMore) {
    struct Case {
        catalog::Network n;
        std::string want;
    };
    const Case cases[] = {
        {net("a", "Clermont-Ferrand", "Réseau T2C", "Clermont Auvergne Métropole"),
         "Réseau T2C · Clermont Auvergne Métropole"},
        {net("b", "Angers", "Réseau Irigo", "Angers"), "Réseau Irigo"},
        {net("c", "Angers", "Irigo", ""), "Réseau Irigo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(network_subtitle(c.n), c.want);
    }
}

// The heading tries the city, then the title without its leading "Réseau", then the id, then the
// fixed name; blanks count as empty at every step. "Réseau " with nothing after it trims to the
// bare word, which serves as the heading but is not repeated as a subtitle. When the title is
// blank the area stands alone, with no separator before it.
TEST(AppPanelsNetwork, BlankNamesFallBackOnTheIdThenOnAFixedName) {
    struct Case {
        catalog::Network n;
        std::string heading;
        std::string subtitle;
    };
    const Case cases[] = {
        {net("a", "Angers", "Réseau Irigo"), "Angers", "Réseau Irigo"},
        {net("b", "", "Réseau Irigo"), "Irigo", "Réseau Irigo"},
        {net("c", "", "Réseau "), "Réseau", ""},
        {net("fr-123", "", ""), "fr-123", ""},
        {net("fr-123", " \t", "  "), "fr-123", ""},
        {net("", "", ""), "Réseau sans nom", ""},
        {net("", "", "", "Pays de la Loire"), "Réseau sans nom", "Pays de la Loire"},
        {net("d", "", "", "Lyon"), "d", "Lyon"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heading);
        EXPECT_EQ(network_heading(c.n), c.heading);
        EXPECT_EQ(network_subtitle(c.n), c.subtitle);
    }
}

// The catalog's state shows as long as the live feed is not ready: a loading catalog hides the
// live state even with 3 vehicles counted, and a failed one gives the portal message. Once the
// feed is ready it wins, even over a failed catalog. Ages are rounded down to the largest unit
// that fits: 59 stays in seconds, 60 becomes 1 min, 3599 / 60 gives 59 min and 3600 becomes 1 h.
TEST(AppPanelsStatus, LiveRowByStateCountAndAge) {
    struct Case {
        Status catalog;
        Status live;
        std::size_t count;
        std::uint64_t age;
        std::string text;
        Rgb color;
    };
    const Case cases[] = {
        {Status::loading(), Status::idle(), 0, 0, "Chargement de la liste des réseaux…", kWaitingAmber},
        {Status::loading(), Status::loading(), 3, 0, "Chargement de la liste des réseaux…", kWaitingAmber},
        {Status::failed(Err{"x", curl_code(7)}), Status::loading(), 0, 0,
         "Pas de connexion au portail national", kWaitingAmber},
        {Status::ready(), Status::loading(), 0, 0, "Recherche des véhicules…", kWaitingAmber},
        {Status::idle(), Status::idle(), 0, 0, "Recherche des véhicules…", kWaitingAmber},
        {Status::ready(), Status::ready(), 0, 12, "Aucun véhicule en circulation pour l’instant", kLiveGreen},
        {Status::ready(), Status::ready(), 1, 0, "En direct · 1 véhicule · mis à jour il y a 0\u00a0s",
         kLiveGreen},
        {Status::ready(), Status::ready(), 2, 59, "En direct · 2 véhicules · mis à jour il y a 59\u00a0s",
         kLiveGreen},
        {Status::ready(), Status::ready(), 0 + 127, 60,
         "En direct · 127 véhicules · mis à jour il y a 1\u00a0min", kLiveGreen},
        {Status::ready(), Status::ready(), 5, 3599, "En direct · 5 véhicules · mis à jour il y a 59\u00a0min",
         kLiveGreen},
        {Status::ready(), Status::ready(), 5, 3600, "En direct · 5 véhicules · mis à jour il y a 1\u00a0h",
         kLiveGreen},
        {Status::failed("x"), Status::ready(), 1, 0, "En direct · 1 véhicule · mis à jour il y a 0\u00a0s",
         kLiveGreen},
        {Status::ready(), Status::failed("  délai dépassé "), 4, 0, "Flux indisponible\u00a0: délai dépassé",
         kErrorRed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The text is compared to the byte, including the no-break spaces before units and colons,
        // so an ordinary space in the produced text fails here although it looks the same on
        // screen.
        StatusRow row = live_status_row(c.catalog, c.live, c.count, c.age);
        EXPECT_EQ(row.text, c.text);
        EXPECT_EQ(row.color, c.color);
    }
}

// A failure with a code is named in French; the library's words go to the tooltip.
TEST(AppPanelsStatus, CodedFailuresShowTheFrenchReasonAndKeepTheLibraryTextInATooltip) {
    // The code selects the French words; the text given with it is never parsed. The row already
    // states the reason here, so the tooltip holds the library's message alone.
    Status timed_out = Status::failed(Err{"Operation timed out after 12001 milliseconds", curl_code(28)});
    StatusRow row = live_status_row(Status::ready(), timed_out, 0, 0);
    EXPECT_EQ(row.text, "Flux indisponible\u00a0: délai d’attente dépassé");
    EXPECT_EQ(row.tooltip, "Operation timed out after 12001 milliseconds");

    // The portal message does not say why the connection failed, so here the tooltip carries the
    // French reason on its first line and the library's text on the second.
    Status portal = Status::failed(Err{"Could not resolve host: portal", curl_code(6)});
    row = live_status_row(portal, Status::idle(), 0, 0);
    EXPECT_EQ(row.text, "Pas de connexion au portail national");
    EXPECT_EQ(row.tooltip, "serveur introuvable\nCould not resolve host: portal");

    // Called directly, the function joins reason and detail with a line break. A status that has
    // not failed gives an empty string, meaning no tooltip.
    Status archive = Status::failed(Err{"stops.txt trop volumineux", own_code(OwnErr::ArchiveTooLarge)});
    EXPECT_EQ(failure_tooltip(archive), "archive trop volumineuse\nstops.txt trop volumineux");
    EXPECT_EQ(failure_tooltip(Status::ready()), "");
}

// "No connection" only when the portal was never reached; a portal that answered is named with the reason.
TEST(AppPanelsStatus, PortalFailureSaysNoConnectionOnlyWhenThePortalWasNotReached) {
    // Curl codes 5, 6, 7 and 28 count as not having reached the portal. The other cases, including
    // an HTTP status, an unreadable listing and a certificate problem, mean that something
    // answered, and the reason follows the colon.
    struct Case {
        Err err;
        std::string want;
    };
    const Case cases[] = {
        {{"Could not resolve host: x", curl_code(6)}, "Pas de connexion au portail national"},
        {{"Could not resolve proxy: x", curl_code(5)}, "Pas de connexion au portail national"},
        {{"Failed to connect", curl_code(7)}, "Pas de connexion au portail national"},
        {{"Operation timed out", curl_code(28)}, "Pas de connexion au portail national"},
        {{"The requested URL returned error: 503", http_code(503)},
         "Le portail national ne répond pas\u00a0: erreur HTTP 503"},
        {{"Maximum file size exceeded", own_code(OwnErr::BodyTooLarge)},
         "Le portail national ne répond pas\u00a0: réponse trop volumineuse"},
        {{"TAPE_ERROR", own_code(OwnErr::ListingUnreadable)},
         "Le portail national ne répond pas\u00a0: liste des réseaux illisible"},
        {{"SSL peer certificate or SSH remote key was not OK", curl_code(60)},
         "Le portail national ne répond pas\u00a0: problème de certificat"},
        {{"Server returned nothing", curl_code(52)},
         "Le portail national ne répond pas\u00a0: le serveur n’a rien répondu"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        // Both states in which the live feed has no result yet must let the portal's failure
        // through, in the waiting colour rather than the error one.
        for (const Status& live : {Status::idle(), Status::loading()}) {
            StatusRow row = live_status_row(Status::failed(c.err), live, 0, 0);
            EXPECT_EQ(row.text, c.want);
            EXPECT_EQ(row.color, kWaitingAmber);
            // A search and not an equality, because some tooltips put the French reason ahead of
            // the library's text.
            EXPECT_NE(row.tooltip.find(c.err.text), std::string::npos) << row.tooltip;
        }
    }
}

// This error has no code, so its own text is shown. Of the 120 letters 90 remain, followed by the
// ellipsis; the fixed words in front do not count towards the limit.
TEST(AppPanelsStatus, LongFeedErrorIsShortened) {
    std::string err(120, 'e');
    StatusRow row = live_status_row(Status::ready(), Status::failed(err), 0, 0);
    EXPECT_EQ(row.text, "Flux indisponible\u00a0: " + std::string(90, 'e') + "…");
    EXPECT_EQ(row.color, kErrorRed);
}

// A note appears while loading or after a failure; ready and idle need none. The failure's own
// text, here "404", is left out of the note because the sentence already says what the user will
// notice.
TEST(AppPanelsStatus, TimetableNote) {
    EXPECT_EQ(static_note(Status::loading()), "Chargement des noms et couleurs des lignes…");
    EXPECT_EQ(static_note(Status::failed("404")), "Noms des lignes indisponibles (numéros bruts affichés)");
    EXPECT_EQ(static_note(Status::ready()), std::nullopt);
    EXPECT_EQ(static_note(Status::idle()), std::nullopt);

    using Kind = gtfs::ArchiveNotice::Kind;
    // A default notice means nothing to report and must behave like passing no notice at all.
    const gtfs::ArchiveNotice none;
    const gtfs::ArchiveNotice not_kept{Kind::NotKept, Err{"No space left on device", errno_code(28)}};
    const gtfs::ArchiveNotice refused{Kind::PreviousKept, Err{"archive illisible : Not a zip archive",
                                                              own_code(OwnErr::ArchiveUnreadable)}};
    EXPECT_EQ(static_note(Status::ready(), &none), std::nullopt);
    // A ready timetable can still carry a notice, and its reason comes from the error code: the
    // English text does not appear in the note. The two kinds differ in what is in use, the new
    // timetable in the first case and the previous one in the second.
    EXPECT_EQ(static_note(Status::ready(), &not_kept),
              "Horaires chargés sans être gardés\u00a0: disque plein");
    EXPECT_EQ(static_note(Status::ready(), &refused),
              "Nouveaux horaires refusés, les précédents restent utilisés\u00a0: archive illisible");
    // Progress wins over a notice: while a new archive is loading, the note speaks of that and not
    // of the earlier outcome.
    EXPECT_EQ(static_note(Status::loading(), &not_kept), "Chargement des noms et couleurs des lignes…");
}

// While the archive downloads, the note says how far it has come, with no-break spaces before the unit.
TEST(AppPanelsStatus, TimetableNoteDuringTheDownload) {
    struct Case {
        DownloadProgress progress;
        const char* want;
    };
    // With a known total the share is rounded down, so 99'999 of 100'000 reads 99 and 100 appears
    // only when every byte is there. Receiving more than announced is held at 100. Without a
    // total, or with a total of 0, which cannot be divided by, the note gives whole megabytes of a
    // million bytes: 12'345'678 reads 12.
    const Case cases[] = {
        {{34'000, 100'000}, "Téléchargement des horaires… 34\u00a0%"},
        {{0, 100'000}, "Téléchargement des horaires… 0\u00a0%"},
        {{99'999, 100'000}, "Téléchargement des horaires… 99\u00a0%"},
        {{100'000, 100'000}, "Téléchargement des horaires… 100\u00a0%"},
        {{150'000, 100'000}, "Téléchargement des horaires… 100\u00a0%"},
        {{12'345'678, std::nullopt}, "Téléchargement des horaires… 12\u00a0Mo"},
        {{999'999, std::nullopt}, "Téléchargement des horaires… 0\u00a0Mo"},
        {{5'000'000, 0}, "Téléchargement des horaires… 5\u00a0Mo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(static_note(Status::loading(), nullptr, c.progress), c.want);
    }
    // Progress left over from a finished download must not bring the note back.
    EXPECT_EQ(static_note(Status::ready(), nullptr, DownloadProgress{1, 2}), std::nullopt);
}

TEST(AppPanelsRefresh, NextPollOnlyMovesEarlier) {
    // A made-up instant instead of the real clock, so the expected times can be compared exactly.
    Clock::time_point now{seconds(1000)};
    // secs is the period in force and chosen the one the user picks. planned_in and want_in are
    // seconds counted from now, and a negative value means the poll is already overdue.
    struct Case {
        std::uint64_t secs;
        int planned_in;
        std::uint64_t chosen;
        std::uint64_t want_secs;
        int want_in;
    };
    const Case cases[] = {
        {5, 20, 10, 10, 10},                      // backed off to 20 s: 10 s is sooner
        {5, 20, 30, 30, 20},                      // 30 s would be later: the plan stays
        {10, 3, 5, 5, 3},                         // already due sooner than the new period
        {30, 30, 5, 5, 5},    {5, 20, 5, 5, 20},  // the current period changes nothing
        {10, -2, 30, 30, -2},                     // overdue stays overdue
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.secs << " -> " << c.chosen << " planned in " << c.planned_in);
        // The new time is the earlier of the plan and now plus the chosen period. With now at
        // 1000, a plan at 1020 and 10 s chosen, that is min(1020, 1010) = 1010; with 30 s chosen,
        // min(1020, 1030) leaves 1020. The period itself is replaced either way. Choosing the
        // period already in force is the exception: a plan 20 s away stays, although 5 s would be
        // sooner.
        RefreshPlan got = choose_refresh({c.secs, now + seconds(c.planned_in)}, c.chosen, now);
        EXPECT_EQ(got.secs, c.want_secs);
        EXPECT_EQ(got.next_poll, now + seconds(c.want_in));
    }
}

// The colour follows from the kind, so two styles of one kind differ only in their texts.
// label_from_id keeps its default, and the row test sets it by hand where it needs it.
LineStyle style(std::string id, std::string label, std::string long_name, RouteKind kind) {
    LineStyle s;
    s.id = std::move(id);
    s.label = std::move(label);
    s.long_name = std::move(long_name);
    s.kind = kind;
    s.color = kind_color(kind);
    s.text_color = kWhite;
    return s;
}

// The three counts are tram, bus and other, in that order. The tram and bus chips stay even at 0,
// so they do not jump about as vehicles come and go; the third appears from one vehicle on.
TEST(AppPanelsChips, OtherChipOnlyWithOtherVehicles) {
    std::vector<Chip> two = mode_chips({2, 3, 0});
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], (Chip{ModeFilter::Tram, "Tram  2", RouteKind::Tram}));
    EXPECT_EQ(two[1], (Chip{ModeFilter::Bus, "Bus  3", RouteKind::Bus}));
    std::vector<Chip> three = mode_chips({0, 0, 1});
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0].text, "Tram  0");
    EXPECT_EQ(three[1].text, "Bus  0");
    EXPECT_EQ(three[2], (Chip{ModeFilter::Other, "Autres  1", RouteKind::Other}));
}

// Vehicles are added up, not lines: trams give 4 + 1 = 5, buses 7, and the remaining five kinds 2
// + 1 + 1 + 1 + 1 = 6. A new kind would have to land in one of these three.
TEST(AppPanelsChips, CountsByModeWithEveryOtherKindAsOther) {
    std::vector<LineEntry> lines = {
        {style("A", "A", "", RouteKind::Tram), 4},  {style("B", "B", "", RouteKind::Tram), 1},
        {style("1", "1", "", RouteKind::Bus), 7},   {style("M", "M", "", RouteKind::Metro), 2},
        {style("R", "R", "", RouteKind::Rail), 1},  {style("F", "F", "", RouteKind::Ferry), 1},
        {style("C", "C", "", RouteKind::Cable), 1}, {style("O", "O", "", RouteKind::Other), 1},
    };
    EXPECT_EQ(mode_counts(lines), (ModeCounts{5, 7, 6}));
    EXPECT_EQ(mode_counts({}), (ModeCounts{0, 0, 0}));
}

// The eight vehicles become five lines. The second "r3" carries another long name, which is
// ignored because the first style seen for an id is kept.
TEST(AppPanelsLines, GroupedByIdFirstStyleKeptAndSorted) {
    std::vector<LineStyle> vehicles = {
        style("r10", "10", "Ligne 10", RouteKind::Bus), style("r3", "3", "Ligne 3", RouteKind::Bus),
        style("rA", "A", "Tram A", RouteKind::Tram),    style("r3", "3", "Autre nom", RouteKind::Bus),
        style("rN", "Navette", "", RouteKind::Bus),     style("r10", "10", "Ligne 10", RouteKind::Bus),
        style("r10", "10", "Ligne 10", RouteKind::Bus), style("rF", "F", "Bac", RouteKind::Ferry),
    };
    std::vector<LineEntry> lines = collect_lines(vehicles);
    ASSERT_EQ(lines.size(), 5u);
    struct Want {
        std::string id;
        std::string long_name;
        std::size_t count;
    };
    // The tram comes first, then the buses, then the ferry. Among the buses, "Navette" precedes
    // the numbers, and 3 precedes 10, because numeric labels are compared by value; as plain text
    // "10" would come before "3".
    const Want want[] = {
        {"rA", "Tram A", 1}, {"rN", "", 1}, {"r3", "Ligne 3", 2}, {"r10", "Ligne 10", 3}, {"rF", "Bac", 1}};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(want[i].id);
        EXPECT_EQ(lines[i].style.id, want[i].id);
        EXPECT_EQ(lines[i].style.long_name, want[i].long_name);
        EXPECT_EQ(lines[i].count, want[i].count);
    }
    EXPECT_TRUE(collect_lines(std::vector<LineStyle>{}).empty());
}

// Without a timetable, which the null pointer stands for, the style comes from the report alone.
// The label is the part of the route after the last colon, and the two vehicles share a line
// although their ids differ, since only the route counts.
TEST(AppPanelsLines, VehiclesWithoutTimetableGroupByRawRoute) {
    gtfsrt::VehicleReport a;
    a.route_id = "T2C:LIGNE:B";
    gtfsrt::VehicleReport b = a;
    b.vehicle_id = "other";
    std::vector<LineEntry> lines =
        collect_lines({style_for_report(nullptr, a), style_for_report(nullptr, b)});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].count, 2u);
    EXPECT_EQ(lines[0].style.label, "B");
    EXPECT_EQ(line_name(lines[0].style), "Ligne inconnue");
}

// A line must pass the filter for its mode and also the text filter, which looks in the label and
// the long name. Metro and ferry both follow the third switch. Case is ignored, even for accented
// capitals, but accents are not folded as they are in the picker: "musee" does not find "Musée".
TEST(AppPanelsLines, ModeAndTextFilters) {
    const LineEntry tram{style("A", "A", "Les Vergnes - La Pardieu", RouteKind::Tram), 2};
    const LineEntry bus{style("3", "3", "Gare SNCF - Musée", RouteKind::Bus), 1};
    const LineEntry bus_x{style("x", "B12", "Écoles", RouteKind::Bus), 1};
    const LineEntry metro{style("M", "M", "Métro", RouteKind::Metro), 1};
    const LineEntry ferry{style("F", "F", "Bac", RouteKind::Ferry), 1};
    struct Case {
        LineFilter filter;
        std::vector<bool> want;  // tram, bus, bus_x, metro, ferry
        const char* name;
    };
    const Case cases[] = {
        {{true, true, true, ""}, {true, true, true, true, true}, "all on"},
        {{false, true, true, ""}, {false, true, true, true, true}, "no tram"},
        {{true, false, true, ""}, {true, false, false, true, true}, "no bus"},
        {{true, true, false, ""}, {true, true, true, false, false}, "no other"},
        {{true, true, true, "a"}, {true, true, false, false, true}, "one letter, either case"},
        {{true, true, true, "A"}, {true, true, false, false, true}, "capital query"},
        {{true, true, true, "b1"}, {false, false, true, false, false}, "label"},
        {{true, true, true, "musée"}, {false, true, false, false, false}, "accent kept"},
        {{true, true, true, "musee"}, {false, false, false, false, false}, "no accent folding"},
        {{true, true, true, "ÉCOLE"}, {false, false, true, false, false}, "accented capital lower-cased"},
        {{true, true, true, "ecole"}, {false, false, false, false, false}, "unaccented misses accented"},
        {{false, true, true, "a"}, {false, true, false, false, true}, "both filters"},
    };
    const LineEntry* entries[] = {&tram, &bus, &bus_x, &metro, &ferry};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The five entries stand in the same order as the wanted values in each case, so the two
        // arrays must be changed together.
        for (std::size_t i = 0; i < 5; ++i) {
            SCOPED_TRACE(entries[i]->style.id);
            EXPECT_EQ(line_shown(*entries[i], c.filter), c.want[i]);
        }
    }
}

// An empty long name falls back to the French word for the kind, so a row is never left without a
// name.
TEST(AppPanelsLines, NameFallsBackToTheKind) {
    EXPECT_EQ(line_name(style("1", "1", "Ligne 1", RouteKind::Bus)), "Ligne 1");
    EXPECT_EQ(line_name(style("1", "1", "", RouteKind::Bus)), "Bus");
    EXPECT_EQ(line_name(style("1", "1", "", RouteKind::Cable)), "Câble");
    EXPECT_EQ(line_name(style("1", "1", "", RouteKind::Metro)), "Métro");
}

// 7 points per character (counted by UTF-8 first bytes), 5 for "…".
float seven_per_char(std::string_view text) {
    float w = 0.0f;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character and add no width, so "é" counts 7
        // and not 14. The ellipsis takes three bytes, hence the comparison of three at its first
        // byte.
        if ((static_cast<unsigned char>(text[i]) & 0xC0u) != 0x80u) {
            w += text.substr(i, 3) == "\u2026" ? 5.0f : 7.0f;
        }
    }
    return w;
}

TEST(AppPanelsLines, RowPartsNeverOverlap) {
    // A 292-point row (the side panel's content less the row's margins), counts up to 3 digits.
    const float left = 24.0f, right = 316.0f;
    std::vector<LineEntry> entries = {
        {style("a", "A", "Ligne A", RouteKind::Tram), 3},
        {style("b", "12", "Aubière Pl. des Ramacles - Gerzat Champfleuri par Clermont Jaude", RouteKind::Bus),
         128},
        {style("c", "Navette Aéroport Express", "", RouteKind::Bus), 1},
        {style("11821953316814882", "11821953316814882", "Ligne inconnue", RouteKind::Bus), 2},
    };
    // Marks the label as taken from the id, which changes the side it is cut on: the end of a long
    // id is kept, where an ordinary label keeps its beginning.
    entries[3].style.label_from_id = true;
    float column = count_column_width(entries, seven_per_char);
    // The widest count decides the column for all rows: "128" is three characters, 3 x 7 = 21
    // points.
    EXPECT_FLOAT_EQ(column, 21.0f);
    struct Want {
        std::string label, name;
        bool cut;
    };
    const Want wants[] = {
        {"A", "Ligne A", false},
        {"12", "Aubière Pl. des Ramacles - Gerz\u2026", true},
        {"Navette Aé\u2026", "Bus", false},
        {"\u20263316814882", "Ligne inconnue", false},
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        LineRow row = line_row(entries[i], left, right, column, seven_per_char, seven_per_char);
        EXPECT_EQ(row.label, wants[i].label);
        EXPECT_EQ(row.name, wants[i].name);
        EXPECT_EQ(row.name_cut, wants[i].cut);
        // The remaining checks state the layout from left to right: a badge of at most 90 points,
        // a gap of 8, the name, at least 8 more, then the count column. The count itself ends
        // exactly at the right edge, so digits line up from row to row.
        EXPECT_LE(row.badge_right - left, 90.0f);
        EXPECT_LE(seven_per_char(row.label), 78.0f);
        EXPECT_FLOAT_EQ(row.name_left, row.badge_right + 8.0f);
        EXPECT_LE(row.name_left + seven_per_char(row.name), row.count_column_left - 8.0f);
        EXPECT_FLOAT_EQ(row.count_column_left, right - column);
        EXPECT_GE(row.count_left, row.count_column_left);
        EXPECT_FLOAT_EQ(row.count_left + seven_per_char(row.count), right);
        EXPECT_EQ(row.count, std::to_string(entries[i].count));
    }
}

// Clicking the selected line clears the selection and clicking another replaces it. The last case
// shows that an empty id is a real selection, distinct from none: clicking it again has to clear
// it.
TEST(AppPanelsLines, ClickTogglesTheSelection) {
    struct Case {
        std::optional<std::string> selected;
        std::string clicked;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {std::nullopt, "A", "A"},
        {"A", "A", std::nullopt},
        {"A", "B", "B"},
        {"", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clicked);
        EXPECT_EQ(toggle_line(c.selected, c.clicked), c.want);
    }
}

// Everything that yields a row is left unset, so a test sees just the rows for the fields it fills
// in. The key and the style are there because they belong to any vehicle.
CardSnapshot card_fixture() {
    CardSnapshot s;
    s.style = style("T2C:A", "A", "Les Vergnes - La Pardieu", RouteKind::Tram);
    s.report.key = "0:v:1";
    return s;
}

// An empty result means that the card has no such row, which is different from a row with an empty
// value. Tests use this to check that a row is left out.
std::optional<std::string> row_value(const CardContent& c, std::string_view label) {
    for (const CardRow& r : c.rows) {
        if (r.label == label) {
            return r.value;
        }
    }
    return std::nullopt;
}

// The place in the array is the status number. 4 and 5 share a text, as do 6 and 8, while 7 and
// the unknown 9 give none, so the card leaves out the row instead of showing an empty one.
TEST(AppPanelsCard, OccupancyTexts) {
    const std::optional<std::string> want[] = {"Vide",
                                               "Beaucoup de places",
                                               "Quelques places",
                                               "Places debout",
                                               "Complet",
                                               "Complet",
                                               "Ne prend pas de voyageurs",
                                               std::nullopt,
                                               "Ne prend pas de voyageurs",
                                               std::nullopt};
    for (std::int32_t v = 0; v < 10; ++v) {
        SCOPED_TRACE(v);
        CardSnapshot s = card_fixture();
        s.report.occupancy_status = v;
        EXPECT_EQ(row_value(card_content(s, 0.0), "Affluence"), want[v]);
        EXPECT_EQ(occupancy_text(v), want[v]);
    }
    // Negative numbers must be turned away as well as those past the end, because the status is a
    // signed value taken from the feed.
    EXPECT_EQ(occupancy_text(-1), std::nullopt);
    EXPECT_EQ(row_value(card_content(card_fixture(), 0.0), "Affluence"), std::nullopt);
}

// Status 0 means arriving and 1 standing at the stop. A missing status, 2 and a number without a
// meaning here all fall back to the wording for the next stop. The label is compared together with
// its punctuation, as only that one has a colon.
TEST(AppPanelsCard, StopRowLabelByStatus) {
    struct Case {
        std::optional<std::int32_t> status;
        std::string label;
    };
    const Case cases[] = {{std::nullopt, "Prochain arrêt\u00a0:"},
                          {0, "Arrive à"},
                          {1, "À l’arrêt"},
                          {2, "Prochain arrêt\u00a0:"},
                          {7, "Prochain arrêt\u00a0:"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CardSnapshot s = card_fixture();
        s.stop_name = "Jaude";
        s.report.current_status = c.status;
        CardContent content = card_content(s, 0.0);
        ASSERT_FALSE(content.rows.empty());
        EXPECT_EQ(content.rows.front(), (CardRow{c.label, "Jaude"}));
    }
    // A stop id alone is not enough: without a name for the stop the row is left out, even though
    // the status says that the vehicle stands there.
    CardSnapshot no_stop = card_fixture();
    no_stop.report.current_status = 1;
    no_stop.report.stop_id = "S1";
    EXPECT_TRUE(card_content(no_stop, 0.0).rows.empty());
}

// Metres per second times 3.6, as a whole number: 13.9 gives 50.04 and reads 50, and 0.1 gives
// 0.36 and reads 0. A speed of zero still has its row; only a missing speed has none.
TEST(AppPanelsCard, SpeedInWholeKilometresPerHour) {
    struct Case {
        float mps;
        std::string want;
    };
    const Case cases[] = {
        {0.0f, "0\u00a0km/h"}, {10.0f, "36\u00a0km/h"}, {13.9f, "50\u00a0km/h"}, {0.1f, "0\u00a0km/h"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        CardSnapshot s = card_fixture();
        s.report.speed = c.mps;
        EXPECT_EQ(row_value(card_content(s, 0.0), "Vitesse"), c.want);
    }
    EXPECT_EQ(row_value(card_content(card_fixture(), 0.0), "Vitesse"), std::nullopt);
}

// The direction is the headsign, else the line's long name as it stands, else the vehicle's label,
// else a fixed text; headsign and label get "Vers" in front. The number is what follows the last
// colon of the id, so "1:bus:123" gives 123 and an id ending in a colon gives none. With an empty
// id the label is used instead, but not when there is a headsign.
TEST(AppPanelsCard, DirectionAndNumber) {
    struct Case {
        const char* name;
        std::optional<std::string> headsign;
        std::string long_name;
        std::string label;
        std::string vehicle_id;
        std::string direction;
        std::optional<std::string> number;
    };
    const Case cases[] = {
        {"headsign first", "Gare", "Ligne A", "Lbl", "1:bus:123", "Vers Gare", "123"},
        {"long name next", std::nullopt, "Ligne A", "", "1:bus:123", "Ligne A", "123"},
        {"label as destination and number", std::nullopt, "", "Royat", "", "Vers Royat", "Royat"},
        {"label with a long name", std::nullopt, "Ligne A", "Royat", "", "Ligne A", "Royat"},
        {"headsign, empty id: no number", "Gare", "", "Royat", "", "Vers Gare", std::nullopt},
        {"id without colon", std::nullopt, "", "", "4521", "Direction inconnue", "4521"},
        {"id ending in a colon", std::nullopt, "", "", "bus:", "Direction inconnue", std::nullopt},
        {"id over label", std::nullopt, "", "Royat", "a:b:77", "Vers Royat", "77"},
        {"nothing", std::nullopt, "", "", "", "Direction inconnue", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CardSnapshot s = card_fixture();
        s.headsign = c.headsign;
        s.style.long_name = c.long_name;
        s.report.label = c.label;
        s.report.vehicle_id = c.vehicle_id;
        CardContent content = card_content(s, 0.0);
        EXPECT_EQ(content.direction, c.direction);
        EXPECT_EQ(row_value(content, "Véhicule n°"), c.number);
    }
}

TEST(AppPanelsCard, LongDirectionIsCutOnOneLine) {
    // Sixteen characters of 7 points make 112, well inside the 292 available, so the text comes
    // back unchanged and unmarked.
    FittedText fits = fit_direction("Vers Les Vergnes", 292.0f, seven_per_char);
    EXPECT_EQ(fits.text, "Vers Les Vergnes");
    EXPECT_FALSE(fits.cut);
    std::string headsign = "Vers Aubière Pl. des Ramacles par Clermont-Ferrand Jaude et Gare SNCF";
    FittedText cut = fit_direction(headsign, 292.0f, seven_per_char);
    EXPECT_TRUE(cut.cut);
    EXPECT_LE(seven_per_char(cut.text), 292.0f);
    // Thirteen bytes, not characters: "Vers Aubière" has twelve letters and spaces, but "è" takes
    // two bytes, so the comparison ends on a whole character. The three bytes checked next are the
    // ellipsis.
    EXPECT_EQ(cut.text.substr(0, 13), headsign.substr(0, 13));
    EXPECT_EQ(cut.text.substr(cut.text.size() - 3), "\u2026");
}

// Ages are rounded down: 90 s reads 1 min, and 59.9 s stays at 59 s rather than becoming a minute.
// A timestamp later than the clock reads 0 s; subtracting it as an unsigned number would wrap
// round to an enormous age.
TEST(AppPanelsCard, PositionAge) {
    constexpr double kNow = 1'710'000'000.0;
    struct Case {
        std::uint64_t timestamp;
        double now;
        std::string want;
    };
    const Case cases[] = {
        {1'710'000'000 - 90, kNow, "il y a 1\u00a0min"},
        {1'710'000'000 - 59, kNow + 0.9, "il y a 59\u00a0s"},
        {1'710'000'000 - 3600, kNow, "il y a 1\u00a0h"},
        {1'710'000'000 + 30, kNow, "il y a 0\u00a0s"},  // a timestamp ahead of the clock
        {1'710'000'000, 0.0, "il y a 0\u00a0s"},        // a clock before 1970
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        CardSnapshot s = card_fixture();
        s.report.timestamp = c.timestamp;
        EXPECT_EQ(row_value(card_content(s, c.now), "Position"), c.want);
    }
    EXPECT_EQ(row_value(card_content(card_fixture(), kNow), "Position"), std::nullopt);
}

// Up to and including 30 m from the report the drawn position counts as received, beyond that as
// estimated. A distance that is not a number must count as estimated too, although every ordering
// comparison with it is false. An unknown distance makes neither claim and shows the age alone.
TEST(AppPanelsCard, PositionSaysReceivedOrEstimated) {
    constexpr double kNow = 1'710'000'000.0;
    struct Case {
        const char* name;
        std::optional<double> drawn_offset_m;
        bool timetable;
        std::uint64_t age;
        std::string want_prefix;  // before the age text
    };
    const Case cases[] = {
        {"at the report", 0.0, false, 12, "reçue "},
        {"30 m away", 30.0, false, 12, "reçue "},
        {"just beyond 30 m", 30.5, false, 47, "estimée · dernière position reçue "},
        {"far ahead", 800.0, false, 47, "estimée · dernière position reçue "},
        {"distance not a number", std::nan(""), false, 47, "estimée · dernière position reçue "},
        {"distance unknown", std::nullopt, false, 12, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CardSnapshot s = card_fixture();
        s.report.timestamp = 1'710'000'000 - c.age;
        s.drawn_offset_m = c.drawn_offset_m;
        s.timetable = c.timetable;
        // The age part is taken from age_text, so this test depends on the wording in front and
        // not on how ages are written.
        EXPECT_EQ(row_value(card_content(s, kNow), "Position"), c.want_prefix + age_text(c.age));
    }
    // A timetable network's position was never received: its row says where it comes from instead.
    CardSnapshot s = card_fixture();
    // A timestamp and a large distance are set on purpose: without the timetable flag they would
    // give an estimated position with an age, so the flag is shown to override both.
    s.report.timestamp = 1'710'000'000 - 47;
    s.drawn_offset_m = 800.0;
    s.timetable = true;
    EXPECT_EQ(row_value(card_content(s, kNow), "Position"), std::nullopt);
    EXPECT_EQ(row_value(card_content(s, kNow), "Position théorique"), "d’après les horaires");
}

// Fills in every source of a row at once to fix their order. 5 m/s times 3.6 is 18, and 1005 -
// 1000 gives an age of 5 s. The drawn distance stays unset, so the last row has no word about
// received or estimated.
TEST(AppPanelsCard, RowsInOrderWithKindName) {
    CardSnapshot s = card_fixture();
    s.stop_name = "Jaude";
    s.report.current_status = 0;
    s.report.occupancy_status = 1;
    s.report.speed = 5.0f;
    s.report.vehicle_id = "T2C:812";
    s.report.timestamp = 1000;
    CardContent content = card_content(s, 1005.0);
    EXPECT_EQ(content.kind, "Tram");
    EXPECT_EQ(content.direction, "Les Vergnes - La Pardieu");
    std::vector<CardRow> want = {{"Arrive à", "Jaude"},
                                 {"Affluence", "Beaucoup de places"},
                                 {"Vitesse", "18\u00a0km/h"},
                                 {"Véhicule n°", "812"},
                                 {"Position", "il y a 5\u00a0s"}};
    // Comparing the whole list means that an extra, missing or displaced row fails, which the
    // lookups by label in the other tests would not notice.
    EXPECT_EQ(content.rows, want);
}

}  // namespace
}  // namespace korvane::app
