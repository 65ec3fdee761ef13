// What the side panel, the lines list and the vehicle card show, computed from plain values so it can
// be checked without a window: picker results, status texts, chips, line entries and card rows.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/camera.hpp"
#include "app/line_style.hpp"
#include "app/status.hpp"
#include "catalog/network.hpp"
#include "gtfs/static_data.hpp"
#include "gtfsrt/vehicle_report.hpp"

namespace korvane::app {

inline constexpr Rgb kLightAccent{232, 240, 254};
inline constexpr Rgb kAccentBorder{174, 203, 250};
inline constexpr Rgb kCardFill{248, 249, 250};
inline constexpr Rgb kLiveGreen{30, 142, 62};
inline constexpr Rgb kWaitingAmber{249, 171, 0};
inline constexpr Rgb kErrorRed{217, 48, 37};
inline constexpr Rgb kLogoAmber{255, 208, 77};
inline constexpr Rgb kChipOffSymbol{190, 190, 190};
inline constexpr Rgb kTramChip{142, 36, 170};

// The periods the refresh selector offers, in seconds.
inline constexpr std::uint64_t kRefreshChoices[] = {5, 10, 30};

// "il y a {} s" below a minute, "il y a {} min" below an hour, else "il y a {} h" (whole units, rounded
// down).
std::string age_text(std::uint64_t secs);

// The name a network is shown under (card and picker rows): its city, else its short name, else its
// title, else its dataset id, else "Réseau sans nom"; each taken when not blank, without surrounding
// white space. Never empty.
std::string network_heading(const catalog::Network& network);

// "Réseau {short name}", with " · {area}" when the area is neither empty nor the city. Without a short
// name, the area alone when it is neither empty nor the heading, else empty (nothing to show).
std::string network_subtitle(const catalog::Network& network);

// One listed network of the city picker. heading is the letter shown before it, empty for none.
struct PickerEntry {
    std::string heading;
    std::size_t index = 0;  // position in the catalog
    friend bool operator==(const PickerEntry&, const PickerEntry&) = default;
};

// The networks the picker lists for the typed search, in catalog order. The query is search trimmed and
// folded; a network is listed when the query is empty or occurs in its keywords or in its folded city.
// Letter headings (first character of the folded city, a-z upper-cased) only when the query is empty;
// an empty folded city gives no heading and makes the next city's letter shown again.
std::vector<PickerEntry> picker_entries(const std::vector<catalog::Network>& networks,
                                        std::string_view search);

// Whether the picker explains that nothing matched: a non-empty query, no entry, and a non-empty catalog.
bool picker_shows_no_match(const std::vector<catalog::Network>& networks, std::string_view search,
                           const std::vector<PickerEntry>& entries);

// The picker button: inverts show_picker, and empties search when this opens the picker.
void toggle_picker(bool& show_picker, std::string& search);

// The picker's count sentence: singular for 0 and 1 networks, plural from 2.
std::string network_count_text(std::size_t count);

// The network Enter chooses: the first listed one; nothing when none is listed.
std::optional<std::size_t> picker_enter_choice(const std::vector<PickerEntry>& entries);

// One status row of the network card: text, dot colour and the tooltip shown over the text (empty: none).
struct StatusRow {
    std::string text;
    Rgb color;
    std::string tooltip;
    friend bool operator==(const StatusRow&, const StatusRow&) = default;
};

// The live status row from the catalog and live states, the number of vehicles and the whole seconds
// since the last update (0 when there was none).
StatusRow live_status_row(const Status& catalog_status, const Status& live_status, std::size_t vehicle_count,
                          std::uint64_t age_secs);

// The status row of a network shown from its timetable: reading it (or the catalog's state), its failure,
// else "Horaires théoriques · {} véhicule{}" followed by the age of the latest delays when they arrived,
// or " · retards indisponibles" when their latest poll failed, with its French reason (and the library's
// text) in the tooltip.
StatusRow schedule_status_row(const Status& catalog_status, const Status& live_status,
                              const Status& delay_status, std::size_t vehicle_count,
                              std::optional<std::uint64_t> delays_age_secs);

// The line under a timetable network's name in the picker: whether delays are announced.
std::string timetable_kind_text(const catalog::Network& network);

// How far the download of a timetable archive has come: bytes received, and the whole size when the
// server announced it.
struct DownloadProgress {
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
    friend bool operator==(const DownloadProgress&, const DownloadProgress&) = default;
};

// "Téléchargement des horaires… 34 %" when the size is known, "Téléchargement des horaires… 12 Mo"
// otherwise (whole percents and megabytes, rounded down; no-break spaces before the units).
std::string download_text(const DownloadProgress& progress);

// The timetable note under the status row: loading (or, while the archive downloads, its progress)
// or failed, or, once ready, how its archive was kept when not as usual (notice, null when there is no
// timetable); nothing otherwise.
std::optional<std::string> static_note(const Status& static_status,
                                       const gtfs::ArchiveNotice* notice = nullptr,
                                       const std::optional<DownloadProgress>& progress = std::nullopt);

// The tooltip over a text that reports a failed activity in its own fixed words (the timetable note, "Pas
// de connexion au portail national"): the French reason of the failure, then the library's own text on a
// second line when there is one; empty unless status is failed.
std::string failure_tooltip(const Status& status);

// The poll period and the instant of the next poll.
struct RefreshPlan {
    std::uint64_t secs = 5;
    std::chrono::steady_clock::time_point next_poll;
    friend bool operator==(const RefreshPlan&, const RefreshPlan&) = default;
};

// The plan after choosing chosen_secs at now: the period changes, and the next poll moves to now + the
// new period only when that comes sooner than the poll already planned. Choosing the current period
// changes nothing.
RefreshPlan choose_refresh(const RefreshPlan& current, std::uint64_t chosen_secs,
                           std::chrono::steady_clock::time_point now);

// Which mode filter a chip is bound to.
enum class ModeFilter { Tram, Bus, Other };

// One mode chip to draw.
struct Chip {
    ModeFilter filter = ModeFilter::Tram;
    std::string text;  // "{label}  {count}"
    RouteKind kind = RouteKind::Tram;
    friend bool operator==(const Chip&, const Chip&) = default;
};

// One line in service with its number of vehicles.
struct LineEntry {
    LineStyle style;
    std::size_t count = 0;
    friend bool operator==(const LineEntry&, const LineEntry&) = default;
};

// Vehicles by mode from line entries: Tram as tram, Bus as bus, every other kind as other.
struct ModeCounts {
    std::size_t tram = 0;
    std::size_t bus = 0;
    std::size_t other = 0;
    friend bool operator==(const ModeCounts&, const ModeCounts&) = default;
};
ModeCounts mode_counts(const std::vector<LineEntry>& lines);

// The chips in display order: "Tram", "Bus", and "Autres" only when its count is above 0.
std::vector<Chip> mode_chips(const ModeCounts& counts);

// Groups the styles of the vehicles (table order) by id, the first style of an id standing for its
// group, and sorts the groups in the line order (stable).
std::vector<LineEntry> collect_lines(const std::vector<LineStyle>& vehicle_styles);
// The same from pointers to the styles, where the vehicles of a line mostly share one style object
// (StyleCache): vehicles are counted by object, then objects of one id are merged.
std::vector<LineEntry> collect_lines(const std::vector<const LineStyle*>& vehicle_styles);

// What narrows the lines list.
struct LineFilter {
    bool show_tram = true;
    bool show_bus = true;
    bool show_other = true;
    std::string_view search;  // matched lower-cased, accents kept
};

// Whether an entry passes the mode filters and the text filter (the lower-cased search inside the
// lower-cased label or long name).
bool line_shown(const LineEntry& entry, const LineFilter& filter);

// The id of the first entry line_shown lets through (Enter in the line search selects it); nothing when
// every entry is filtered out.
std::optional<std::string> first_shown_line(const std::vector<LineEntry>& entries, const LineFilter& filter);

// The name shown in a line row: the long name, else the name of the line's kind.
std::string line_name(const LineStyle& style);

// Room kept between the parts of a row of the lines list.
inline constexpr float kLineRowGapPt = 8.0f;

// Width of the count column of the lines list: the widest count of entries, measured by width.
float count_column_width(const std::vector<LineEntry>& entries, const TextWidth& width);

// One row of the lines list laid out between left and right (points): the badge, the name, and the
// count right-aligned in its column. The name is cut with "…" so that it ends 8 points before the count
// column; name_cut tells the row to offer the whole name in a tooltip. badge_width_fn measures badge
// labels, name_width the body text of names and counts.
struct LineRow {
    std::string label;  // the badge's label (badge_label within 78 points)
    float badge_right = 0.0f;
    std::string name;
    bool name_cut = false;
    float name_left = 0.0f;
    std::string count;
    float count_left = 0.0f;
    float count_column_left = 0.0f;
};
LineRow line_row(const LineEntry& entry, float left, float right, float count_column_w,
                 const TextWidth& badge_width_fn, const TextWidth& name_width);

// The selected line after a click on the row of clicked: cleared when it was the selected one.
std::optional<std::string> toggle_line(const std::optional<std::string>& selected,
                                       const std::string& clicked);

// What the map gathers for the vehicle card in one frame; copies only.
struct CardSnapshot {
    LineStyle style;
    std::optional<std::string> headsign;
    std::optional<std::string> stop_name;  // absent without timetable, unknown stop or empty name
    gtfsrt::VehicleReport report;
    std::optional<ScreenRect> previous_rect;  // the card's rectangle in the previous frame
    // Metres between where the vehicle is drawn and the position last reported; absent when unknown.
    std::optional<double> drawn_offset_m;
    bool timetable = false;  // the network is shown from its timetable: no word on reception
    bool following = false;  // the camera follows this vehicle
};

// Within this distance of its last reported position a vehicle is drawn where it was reported.
inline constexpr double kReceivedRadiusM = 30.0;

// Whether the position drawn is an estimate: more than 30 m from the one reported.
bool position_estimated(const std::optional<double>& drawn_offset_m);

// One information row of the card.
struct CardRow {
    std::string label;
    std::string value;
    friend bool operator==(const CardRow&, const CardRow&) = default;
};

// The direction line of the card within width_pt points: whole, or cut with "…" (cut tells the card to
// show the whole text in a tooltip).
struct FittedText {
    std::string text;
    bool cut = false;
};
FittedText fit_direction(std::string_view direction, float width_pt, const TextWidth& width);

// The card's texts: the kind name of the title row, the direction line and the information rows.
struct CardContent {
    std::string kind;
    std::string direction;
    std::vector<CardRow> rows;
    friend bool operator==(const CardContent&, const CardContent&) = default;
};

// Occupancy text of a raw OccupancyStatus; nothing for NO_DATA_AVAILABLE and unknown values.
std::optional<std::string> occupancy_text(std::int32_t occupancy);

// Stop row label of a raw VehicleStopStatus (absent reads as in transit).
std::string stop_label(std::optional<std::int32_t> status);

// The delay of a timetable position in words, rounded to the nearest minute: "à l’heure" under 60 s,
// "retard {} min", "en avance {} min".
std::string delay_text(std::int32_t delay_secs);

// The number the card shows for a vehicle ("Véhicule n°"): the report's label when it is set while there
// is no headsign and no vehicle id, else the vehicle id after its last ":"; may be empty.
std::string vehicle_number(const gtfsrt::VehicleReport& report, bool has_headsign);

// The card's content at wall-clock now (seconds since the UNIX epoch; 0 when the clock is unusable).
CardContent card_content(const CardSnapshot& snapshot, double now);

// What the card's two controls asked for in this frame, and the rectangle it covered.
struct CardResult {
    bool close = false;
    bool centre = false;
    bool follow = false;  // "Suivre" (or "Suivi en cours", to stop) was used
    ScreenRect rect;
};

}  // namespace korvane::app
