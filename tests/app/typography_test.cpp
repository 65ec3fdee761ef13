// French typography of the texts the window draws: numbers kept with their units, no-break spaces before
// ":" and narrow ones before "?", "!" and ";", typographic apostrophes.
#include <curl/curl.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/error_texts.hpp"
#include "app/map_model.hpp"
#include "app/panels_model.hpp"
#include "app/shortcuts.hpp"
#include "app/texts.hpp"

namespace korvane::app {
namespace {

// Both take several bytes in UTF-8, two for this one and three for the narrow one, so they are
// compared as strings and never as a single char.
constexpr std::string_view kNbsp = "\u00a0";
constexpr std::string_view kNarrowNbsp = "\u202f";

// ASCII digits only. Plain comparisons also accept the negative char values that UTF-8 bytes can
// have, which std::isdigit does not.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// What breaks the window's typography in text; empty when nothing does.
std::string typography_fault(std::string_view text) {
    if (text.find('\'') != std::string_view::npos) {
        return "straight apostrophe";
    }
    // Going byte by byte is sound because the ASCII signs looked for never occur inside a
    // multi-byte UTF-8 character.
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        std::string_view before = text.substr(0, i);
        if (c == ':' && i + 1 < text.size() && text[i + 1] == '/') {
            continue;  // a URL's scheme
        }
        // A colon that opens the text has nothing to be parted from and passes. The signs below
        // get no such exception.
        if (c == ':' && !before.empty() && !before.ends_with(kNbsp)) {
            return "':' without a no-break space before it";
        }
        if ((c == '?' || c == '!' || c == ';') && !before.ends_with(kNarrowNbsp)) {
            return std::string("'") + c + "' without a narrow no-break space before it";
        }
        // Only a plain blank right after a digit matters; a no-break space starts with another
        // byte and so passes.
        if (is_digit(c) && i + 1 < text.size() && text[i + 1] == ' ') {
            std::string_view after = text.substr(i + 2);
            for (std::string_view unit : {"s", "min", "h", "km/h", "m", "Mo", "ko", "%"}) {
                // The unit has to end there, at the end of the text, a blank or a closing bracket.
                // Thus "9 s" is a fault, while in "5 minutes" neither "m" nor "min" counts as a
                // unit.
                if (after.starts_with(unit) &&
                    (after.size() == unit.size() || after[unit.size()] == ' ' || after[unit.size()] == ')')) {
                    return "a number and its unit apart: " + std::string(unit);
                }
            }
        }
    }
    return {};
}

// Guards the checker itself: if it returned an empty string for everything, the test below would
// pass without checking anything. The last text mixes the allowed forms: a held unit, a number
// before an ordinary word, and a URL.
TEST(AppTypography, TheCheckCatchesWhatItShould) {
    EXPECT_NE(typography_fault("il y a 9 s"), "");
    EXPECT_NE(typography_fault("Flux indisponible : x"), "");
    EXPECT_NE(typography_fault("pas de connexion ?"), "");
    EXPECT_NE(typography_fault("l'instant"), "");
    EXPECT_EQ(typography_fault("il y a 9\u00a0s · 12 véhicules · https://h.example/"), "");
}

// Gathers the texts from the functions and constants behind the window, then runs the checker over
// the whole list. A text added to the window is covered only once it is pushed here. An absent
// optional becomes an empty string, which has no fault.
TEST(AppTypography, WindowTextsFollowFrenchTypography) {
    std::vector<std::string> shown;
    // Values on both sides of a minute and of an hour, plus one beyond a day, to reach the
    // different units.
    for (std::uint64_t age : {0u, 9u, 59u, 60u, 3599u, 3600u, 90000u}) {
        shown.push_back(age_text(age));
    }
    for (std::uint32_t failures : {0u, 2u}) {
        for (bool fetching : {false, true}) {
            BannerState s{true, true, failures, fetching, 12, 10};
            shown.push_back(banner_text(s).value_or(""));
        }
    }
    Err timed_out{"Timeout was reached", curl_code(CURLE_OPERATION_TIMEDOUT)};
    shown.push_back(note_text({true, LiveState::Ready, "", true}).value_or(""));
    shown.push_back(note_text({true, LiveState::Failed, french_reason(timed_out), true}).value_or(""));
    shown.push_back(attribution_text("https://transport.data.gouv.fr"));
    for (std::size_t count : {0u, 1u, 5u}) {
        shown.push_back(live_status_row(Status::ready(), Status::ready(), count, 75).text);
    }
    shown.push_back(live_status_row(Status::ready(), Status::failed(timed_out), 0, 0).text);
    shown.push_back(live_status_row(Status::failed(timed_out), Status::idle(), 0, 0).text);
    // The error has no text of its own, so the wording has to come from the code.
    shown.push_back(live_status_row(Status::failed(Err{"", http_code(503)}), Status::idle(), 0, 0).text);
    shown.push_back(static_note(Status::loading()).value_or(""));
    shown.push_back(static_note(Status::failed(timed_out)).value_or(""));
    shown.push_back(network_count_text(1));
    shown.push_back(network_count_text(42));
    for (std::int32_t status : {0, 1, 2}) {
        shown.push_back(stop_label(status));
    }
    for (std::int32_t occupancy = 0; occupancy < 8; ++occupancy) {
        shown.push_back(occupancy_text(occupancy).value_or(""));
    }
    CardSnapshot card;
    card.report.speed = 5.0f;
    card.report.timestamp = 1'700'000'000;
    card.report.label = "204";
    // The clock is 42 s after the report's timestamp, so the card has an age to write.
    for (const CardRow& row : card_content(card, 1'700'000'042.0).rows) {
        shown.push_back(row.label);
        shown.push_back(row.value);
    }
    // 4242 is defined neither by libcurl nor as an errno, so it brings out the wording for unknown
    // codes.
    for (ErrCode code : {curl_code(CURLE_COULDNT_RESOLVE_HOST), curl_code(CURLE_GOT_NOTHING),
                         curl_code(CURLE_FAILED_INIT), curl_code(4242), http_code(503), errno_code(ENOTDIR),
                         errno_code(EIO), errno_code(4242), own_code(OwnErr::ArchiveTooLarge)}) {
        shown.push_back(french_reason(Err{"", code}));
    }
    for (const char* fixed : {texts::kTagline, texts::kNoVehicleYet, texts::kNoCityFound, texts::kTileNote,
                              texts::kNamesUnavailable, texts::kLinesPlaceholder, texts::kCityHint}) {
        shown.emplace_back(fixed);
    }
    for (const HelpRow& row : help_rows()) {
        shown.emplace_back(row.keys);
        shown.emplace_back(row.action);
    }
    for (const char* fixed : {texts::kHelpTitle, texts::kHelpFooter, texts::kFollow, texts::kFollowHover,
                              texts::kFollowing, texts::kFollowingHover}) {
        shown.emplace_back(fixed);
    }
    // The same card again, drawn at its reported place and then 120 m away from it.
    for (double offset_m : {0.0, 120.0}) {
        card.drawn_offset_m = offset_m;
        for (const CardRow& row : card_content(card, 1'700'000'042.0).rows) {
            shown.push_back(row.value);
        }
    }
    for (const std::string& text : shown) {
        // Names the text at fault. EXPECT lets the loop go on, so one run reports all the faulty
        // texts.
        SCOPED_TRACE(text);
        EXPECT_EQ(typography_fault(text), "");
    }
}

// French uses the singular for zero as well as for one. From two on, the noun, the verb and the
// possessive change together: "montre ses" becomes "montrent leurs".
TEST(AppTypography, PickerCountIsSingularForNoneAndOne) {
    EXPECT_EQ(network_count_text(0), "0 ville ou réseau montre ses véhicules en direct");
    EXPECT_EQ(network_count_text(1), "1 ville ou réseau montre ses véhicules en direct");
    EXPECT_EQ(network_count_text(2), "2 villes et réseaux montrent leurs véhicules en direct");
    EXPECT_EQ(network_count_text(118), "118 villes et réseaux montrent leurs véhicules en direct");
}

}  // namespace
}  // namespace korvane::app
