// What the panels show, computed without a window.
#include "app/panels_model.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <utility>

#include "app/error_texts.hpp"
#include "app/map_model.hpp"
#include "app/texts.hpp"
#include "catalog/fold.hpp"
#include "core/text.hpp"

namespace korvane::app {

namespace {

// Byte length of the UTF-8 sequence starting with lead (1 for stray bytes, so they are taken alone).
std::size_t utf8_length(unsigned char lead) {
    // Ranges are tested from the highest down. For example 0xC3 falls through to the last test and
    // gives 2, while a continuation byte such as 0xA9, or a byte from 0xF8 up, gives 1.
    if (lead >= 0xF0 && lead < 0xF8) {
        return 4;
    }
    if (lead >= 0xE0) {
        return lead < 0xF0 ? 3 : 1;
    }
    if (lead >= 0xC0) {
        return 2;
    }
    return 1;
}

// Takes a whole UTF-8 sequence so that a multi-byte first character is not split; one cut short by
// the end of the text is taken as far as it goes.
std::string first_letter(std::string_view folded) {
    if (folded.empty()) {
        return {};
    }
    std::size_t n = std::min(utf8_length(static_cast<unsigned char>(folded.front())), folded.size());
    std::string letter(folded.substr(0, n));
    // Only single-byte a-z is changed; other characters, multi-byte ones included, stay as folding
    // left them.
    if (letter.size() == 1 && letter[0] >= 'a' && letter[0] <= 'z') {
        letter[0] = static_cast<char>(letter[0] - 'a' + 'A');
    }
    return letter;
}

// "NET:Vehicle:412" gives "412", an id without a colon comes back whole, and one ending in a colon
// gives an empty string.
std::string after_last_colon(std::string_view id) {
    std::size_t colon = id.rfind(':');
    return std::string(colon == std::string_view::npos ? id : id.substr(colon + 1));
}

}  // namespace

std::string network_heading(const catalog::Network& network) {
    // Held in a local because the list below keeps a view into it for the whole loop.
    std::string short_name = network.short_name();
    for (std::string_view name : {std::string_view(network.city), std::string_view(short_name),
                                  std::string_view(network.title), std::string_view(network.id)}) {
        if (std::string_view t = core::trim(name); !t.empty()) {
            return std::string(t);
        }
    }
    return texts::kUnnamedNetwork;
}

std::string network_subtitle(const catalog::Network& network) {
    // Copied into its own string at once, so the trimmed name does not depend on the lifetime of
    // what short_name() returned.
    std::string short_name(core::trim(network.short_name()));
    if (short_name.empty()) {
        std::string_view area = core::trim(network.area);
        // The heading is shown next to this text, so an area that equals it would appear twice:
        // city and area both "Bretagne" give an empty subtitle.
        return area.empty() || area == network_heading(network) ? std::string() : std::string(area);
    }
    std::string out = core::fill(texts::kNetworkName, short_name);
    if (!network.area.empty() && network.area != network.city) {
        out += core::fill(texts::kAreaSuffix, network.area);
    }
    return out;
}

std::vector<PickerEntry> picker_entries(const std::vector<catalog::Network>& networks,
                                        std::string_view search) {
    // The query is folded like the city it is compared with, so both sides have the same form. It
    // is searched for in keywords as it stands, which relies on those being stored folded.
    std::string query = catalog::fold(core::trim(search));
    std::vector<PickerEntry> out;
    std::string letter;
    for (std::size_t i = 0; i < networks.size(); ++i) {
        const catalog::Network& n = networks[i];
        std::string city = catalog::fold(n.city);
        if (!query.empty() && n.keywords.find(query) == std::string::npos &&
            city.find(query) == std::string::npos) {
            continue;
        }
        PickerEntry e;
        // The index is the position in the full catalog, not in the filtered result, so it still
        // selects the right network when a search has skipped some.
        e.index = i;
        if (query.empty()) {
            std::string first = first_letter(city);
            // A heading appears only where the letter changes from the previous city: Angers,
            // Arles, Brest give "A", none, "B". This groups properly as long as the catalog is
            // ordered by city; otherwise a letter can come back.
            if (!first.empty() && first != letter) {
                e.heading = first;
            }
            // Stored even when empty, which is what makes the next city's letter appear again
            // after a network without a city.
            letter = std::move(first);
        }
        out.push_back(std::move(e));
    }
    return out;
}

bool picker_shows_no_match(const std::vector<catalog::Network>& networks, std::string_view search,
                           const std::vector<PickerEntry>& entries) {
    // The query is prepared as in picker_entries, so a search of blanks counts as no search in
    // both. entries must be the result for this same search.
    return !catalog::fold(core::trim(search)).empty() && entries.empty() && !networks.empty();
}

void toggle_picker(bool& show_picker, std::string& search) {
    show_picker = !show_picker;
    // Clearing happens on opening, so the search text is left untouched while the picker closes.
    if (show_picker) {
        search.clear();
    }
}

std::string network_count_text(std::size_t count) {
    return core::fill(count <= 1 ? texts::kNetworkCountOne : texts::kNetworkCount, std::to_string(count));
}

std::optional<std::size_t> picker_enter_choice(const std::vector<PickerEntry>& entries) {
    if (entries.empty()) {
        return std::nullopt;
    }
    return entries.front().index;
}

// Maps the live state to a row, looking at the catalog state only while live data is idle or
// loading. Once live data is ready or failed, a catalog problem no longer changes the row.
StatusRow live_status_row(const Status& catalog_status, const Status& live_status, std::size_t vehicle_count,
                          std::uint64_t age_secs) {
    switch (live_status.kind) {
        case StatusKind::Idle:
        case StatusKind::Loading:
            // Without live data yet, the catalog explains the wait: first whether it is still
            // loading, then whether it failed, and only then the general searching text.
            if (catalog_status.is_loading()) {
                return {texts::kLoadingCatalog, kWaitingAmber, {}};
            }
            if (catalog_status.is_failed()) {
                // "No connection" only when the portal was never reached; an answer it gave is named.
                Err err = catalog_status.err();
                // This branch shows a fixed text, so the tooltip carries both the reason and the
                // detail. The branch below already names the reason in its text and leaves just
                // the detail for the tooltip.
                if (is_connection_failure(err)) {
                    return {texts::kNoPortal, kWaitingAmber, failure_tooltip(catalog_status)};
                }
                return {core::fill(texts::kPortalFailed, french_reason(err)), kWaitingAmber,
                        error_detail(err)};
            }
            return {texts::kSearchingVehicles, kWaitingAmber, {}};
        case StatusKind::Ready:
            if (vehicle_count == 0) {
                return {texts::kNoVehicleYet, kLiveGreen, {}};
            }
            return {core::fill_all(texts::kLive, std::to_string(vehicle_count), vehicle_count == 1 ? "" : "s",
                                   age_text(age_secs)),
                    kLiveGreen,
                    {}};
        case StatusKind::Failed:
            break;
    }
    // Reached only from the Failed case, so the status does hold an error to read.
    Err err = live_status.err();
    return {core::fill(texts::kFeedUnavailable, french_reason(err)), kErrorRed, error_detail(err)};
}

// Follows the same order as live_status_row, but a failed catalog gets no text of its own here.
// The delays only add to the ready row: their failure keeps the vehicle count and the colour.
StatusRow schedule_status_row(const Status& catalog_status, const Status& live_status,
                              const Status& delay_status, std::size_t vehicle_count,
                              std::optional<std::uint64_t> delays_age_secs) {
    switch (live_status.kind) {
        case StatusKind::Idle:
        case StatusKind::Loading:
            if (catalog_status.is_loading()) {
                return {texts::kLoadingCatalog, kWaitingAmber, {}};
            }
            return {texts::kScheduleReading, kWaitingAmber, {}};
        case StatusKind::Ready: {
            std::string text = core::fill_all(texts::kScheduleStatus, std::to_string(vehicle_count),
                                              vehicle_count == 1 ? "" : "s");
            // The age and the failure note are independent: when earlier delays arrived but the
            // latest poll failed, the text carries both, age first.
            if (delays_age_secs) {
                text += core::fill(texts::kScheduleStatusDelays, age_text(*delays_age_secs));
            }
            std::string tooltip;
            if (delay_status.is_failed()) {
                text += texts::kScheduleStatusNoDelays;
                tooltip = failure_tooltip(delay_status);
            }
            return {text, kAccent, tooltip};
        }
        case StatusKind::Failed:
            break;
    }
    Err err = live_status.err();
    return {core::fill(texts::kScheduleUnavailable, french_reason(err)), kErrorRed, error_detail(err)};
}

std::string timetable_kind_text(const catalog::Network& network) {
    // The network's list of trip update feeds decides this, not whether delays have actually been
    // received.
    return network.trip_update_feeds.empty() ? texts::kTimetableOnly : texts::kTimetableWithDelays;
}

std::string delay_text(std::int32_t delay_secs) {
    // Widened to 64 bits before the sign is changed, because the lowest 32-bit value has no
    // positive counterpart in 32 bits.
    std::int64_t secs = delay_secs;
    std::int64_t magnitude = secs < 0 ? -secs : secs;
    if (magnitude < 60) {
        return texts::kOnTime;
    }
    // Adding 30 before the whole division rounds to the nearest minute: 89 s gives 119 / 60 = 1
    // and 90 s gives 120 / 60 = 2. From 60 s up the result is at least 1, so "0 min" cannot
    // appear.
    std::string minutes = std::to_string((magnitude + 30) / 60);
    return core::fill(secs > 0 ? texts::kLate : texts::kEarly, minutes);
}

std::string download_text(const DownloadProgress& progress) {
    // A total of zero is treated like an unknown size, which also keeps the division below from
    // dividing by zero.
    if (progress.total && *progress.total > 0) {
        std::uint64_t percent =
            std::min<std::uint64_t>(progress.received, *progress.total) * 100 / *progress.total;
        return core::fill(texts::kDownloadingPercent, std::to_string(percent));
    }
    return core::fill(texts::kDownloadingMegabytes, std::to_string(progress.received / 1000000));
}

std::optional<std::string> static_note(const Status& static_status, const gtfs::ArchiveNotice* notice,
                                       const std::optional<DownloadProgress>& progress) {
    // The progress is used only while loading, so a value left over from a finished download has
    // no effect. The archive notice likewise counts only once the timetable is ready.
    if (static_status.is_loading()) {
        if (progress) {
            return download_text(*progress);
        }
        return std::string(texts::kLoadingNames);
    }
    if (static_status.is_failed()) {
        return std::string(texts::kNamesUnavailable);
    }
    if (static_status.is_ready() && notice != nullptr) {
        switch (notice->kind) {
            case gtfs::ArchiveNotice::Kind::NotKept:
                return core::fill(texts::kTimetableNotKept, french_reason(notice->reason));
            case gtfs::ArchiveNotice::Kind::PreviousKept:
                return core::fill(texts::kTimetablePreviousKept, french_reason(notice->reason));
            case gtfs::ArchiveNotice::Kind::None:
                break;
        }
    }
    return std::nullopt;
}

std::string failure_tooltip(const Status& status) {
    // The error is read only after this check, so callers can pass a status of any kind and show
    // the result directly.
    if (!status.is_failed()) {
        return {};
    }
    Err err = status.err();
    std::string out = french_reason(err);
    if (std::string detail = error_detail(err); !detail.empty()) {
        out.append("\n").append(detail);
    }
    return out;
}

RefreshPlan choose_refresh(const RefreshPlan& current, std::uint64_t chosen_secs,
                           std::chrono::steady_clock::time_point now) {
    if (chosen_secs == current.secs) {
        return current;
    }
    RefreshPlan out = current;
    out.secs = chosen_secs;
    // With 20 s left of a 30 s period, choosing 10 moves the poll to 10 s from now. With 3 s left,
    // choosing 30 keeps the poll in 3 s, and the longer period is merely recorded in secs.
    auto sooner = now + std::chrono::seconds(static_cast<std::int64_t>(chosen_secs));
    if (sooner < out.next_poll) {
        out.next_poll = sooner;
    }
    return out;
}

// Adds up vehicles, not lines: two tram entries with 3 and 4 vehicles give 7 trams.
ModeCounts mode_counts(const std::vector<LineEntry>& lines) {
    ModeCounts c;
    for (const LineEntry& l : lines) {
        if (l.style.kind == RouteKind::Tram) {
            c.tram += l.count;
        } else if (l.style.kind == RouteKind::Bus) {
            c.bus += l.count;
        } else {
            c.other += l.count;
        }
    }
    return c;
}

std::vector<Chip> mode_chips(const ModeCounts& counts) {
    auto text = [](const char* label, std::size_t n) {
        return core::fill_all(texts::kChipText, label, std::to_string(n));
    };
    std::vector<Chip> out;
    // Tram and Bus are added even at zero, so these two chips keep their places as vehicles come
    // and go.
    out.push_back({ModeFilter::Tram, text(texts::kChipTram, counts.tram), RouteKind::Tram});
    out.push_back({ModeFilter::Bus, text(texts::kChipBus, counts.bus), RouteKind::Bus});
    if (counts.other > 0) {
        out.push_back({ModeFilter::Other, text(texts::kChipOther, counts.other), RouteKind::Other});
    }
    return out;
}

std::vector<LineEntry> collect_lines(const std::vector<LineStyle>& vehicle_styles) {
    std::vector<const LineStyle*> pointers;
    pointers.reserve(vehicle_styles.size());
    for (const LineStyle& s : vehicle_styles) {
        pointers.push_back(&s);
    }
    // The pointers refer to the caller's vector, which outlives this call; the result holds
    // copies, so nothing points back to it afterwards.
    return collect_lines(pointers);
}

// Works in two passes: count per style object, then merge the objects that share an id. Three
// vehicles on object A and two on object B, both with id "T1", become one entry with count 5 and
// A's style. The pointers must not be null.
std::vector<LineEntry> collect_lines(const std::vector<const LineStyle*>& vehicle_styles) {
    // Counting by object hashes a pointer per vehicle; the ids are hashed once per object.
    std::vector<std::pair<const LineStyle*, std::size_t>> objects;
    std::unordered_map<const LineStyle*, std::size_t> object_slot;
    for (const LineStyle* s : vehicle_styles) {
        // The next free index is offered as the slot; for an object already seen, try_emplace
        // keeps the existing one. The vector keeps first-seen order, which the hash map alone
        // would not.
        auto [it, fresh] = object_slot.try_emplace(s, objects.size());
        if (fresh) {
            objects.emplace_back(s, 0);
        }
        ++objects[it->second].second;
    }
    std::vector<LineEntry> out;
    std::unordered_map<std::string_view, std::size_t> slot;
    for (const auto& [s, count] : objects) {
        // The key is a view into the caller's style, not into the copy in out, whose strings can
        // move when that vector grows.
        auto [it, fresh] = slot.try_emplace(s->id, out.size());
        if (fresh) {
            out.push_back({*s, 0});
        }
        out[it->second].count += count;
    }
    // Stability matters for lines that line_before does not tell apart: they stay in the order in
    // which they were first seen.
    std::stable_sort(out.begin(), out.end(),
                     [](const LineEntry& a, const LineEntry& b) { return line_before(a.style, b.style); });
    return out;
}

// The mode filter and the text must both let the entry through. The mode is tested first, so a
// hidden kind costs no text work.
bool line_shown(const LineEntry& entry, const LineFilter& filter) {
    RouteKind k = entry.style.kind;
    bool mode_on = k == RouteKind::Bus    ? filter.show_bus
                   : k == RouteKind::Tram ? filter.show_tram
                                          : filter.show_other;
    if (!mode_on) {
        return false;
    }
    std::string q = catalog::detail::lower(filter.search);
    if (q.empty()) {
        return true;
    }
    return catalog::detail::lower(entry.style.label).find(q) != std::string::npos ||
           catalog::detail::lower(entry.style.long_name).find(q) != std::string::npos;
}

// Uses the same test as line_shown and the order of entries, so it matches the top visible row if
// the list is drawn from the same entries and filter.
std::optional<std::string> first_shown_line(const std::vector<LineEntry>& entries, const LineFilter& filter) {
    for (const LineEntry& e : entries) {
        if (line_shown(e, filter)) {
            return e.style.id;
        }
    }
    return std::nullopt;
}

std::string line_name(const LineStyle& style) {
    return style.long_name.empty() ? std::string(kind_name(style.kind)) : style.long_name;
}

float count_column_width(const std::vector<LineEntry>& entries, const TextWidth& width) {
    float w = 0.0f;
    for (const LineEntry& e : entries) {
        w = std::max(w, width(std::to_string(e.count)));
    }
    return w;
}

// Lays the row out from both ends: the badge and the name's start from the left, the count from
// the right, and the name gets what remains. count_column_w should come from count_column_width
// over the whole list, so that names in all rows end at the same place.
LineRow line_row(const LineEntry& entry, float left, float right, float count_column_w,
                 const TextWidth& badge_width_fn, const TextWidth& name_width) {
    LineRow row;
    row.label = badge_label(entry.style, kBadgeMaxTextPt, badge_width_fn);
    row.badge_right = left + badge_width(badge_width_fn(row.label));
    row.name_left = row.badge_right + kLineRowGapPt;
    row.count = std::to_string(entry.count);
    // The count uses its own width, while the name stops at the shared column, so narrow counts
    // still line up on the right.
    row.count_left = right - name_width(row.count);
    row.count_column_left = right - count_column_w;
    std::string whole = line_name(entry.style);
    // With the count column at 280 and the name starting at 58, the room is 280 - 8 - 58 = 214. It
    // is held at zero because a wide badge in a narrow row would otherwise make it negative.
    float room = std::max(row.count_column_left - kLineRowGapPt - row.name_left, 0.0f);
    row.name = fit_text(whole, room, TextKeep::Start, name_width);
    // Comparing with the full name detects a cut without fit_text having to report one.
    row.name_cut = row.name != whole;
    return row;
}

FittedText fit_direction(std::string_view direction, float width_pt, const TextWidth& width) {
    FittedText out;
    out.text = fit_text(direction, width_pt, TextKeep::Start, width);
    out.cut = out.text != direction;
    return out;
}

std::optional<std::string> toggle_line(const std::optional<std::string>& selected,
                                       const std::string& clicked) {
    // Clicking "T1" while "T1" is selected clears the selection; clicking "B2" instead replaces
    // it, so at most one line is selected.
    if (selected && *selected == clicked) {
        return std::nullopt;
    }
    return clicked;
}

// Raw values are matched directly, and several share a text: 4 and 5 read as full, 6 and 8 as not
// accepting. 7 goes to the default with the unknown values, so the card leaves the row out.
std::optional<std::string> occupancy_text(std::int32_t occupancy) {
    switch (occupancy) {
        case 0:
            return std::string(texts::kOccEmpty);
        case 1:
            return std::string(texts::kOccManySeats);
        case 2:
            return std::string(texts::kOccFewSeats);
        case 3:
            return std::string(texts::kOccStanding);
        case 4:
        case 5:
            return std::string(texts::kOccFull);
        case 6:
        case 8:
            return std::string(texts::kOccNotAccepting);
        default:
            return std::nullopt;
    }
}

std::string stop_label(std::optional<std::int32_t> status) {
    if (status && *status == 0) {
        return texts::kArriving;
    }
    if (status && *status == 1) {
        return texts::kStoppedAt;
    }
    return texts::kNextStop;
}

// Exactly 30 m still counts as received. The negated comparison makes a NaN distance an estimate,
// and an absent one is not.
bool position_estimated(const std::optional<double>& drawn_offset_m) {
    return drawn_offset_m && !(*drawn_offset_m <= kReceivedRadiusM);
}

std::string vehicle_number(const gtfsrt::VehicleReport& r, bool has_headsign) {
    if (!r.label.empty() && !has_headsign && r.vehicle_id.empty()) {
        return r.label;
    }
    return after_last_colon(r.vehicle_id);
}

// Builds the direction and rows from whatever the snapshot holds, leaving out rows without data.
// The order of the push_back calls is the order of the rows on the card.
CardContent card_content(const CardSnapshot& snapshot, double now) {
    const gtfsrt::VehicleReport& r = snapshot.report;
    CardContent c;
    c.kind = kind_name(snapshot.style.kind);
    // The headsign wins over the line's long name, and the report's label comes last. The long
    // name is shown without the "towards" wording, since it names the line and not a destination.
    if (snapshot.headsign) {
        c.direction = core::fill(texts::kTowards, *snapshot.headsign);
    } else if (!snapshot.style.long_name.empty()) {
        c.direction = snapshot.style.long_name;
    } else if (!r.label.empty()) {
        c.direction = core::fill(texts::kTowards, r.label);
    } else {
        c.direction = texts::kUnknownDirection;
    }
    if (snapshot.stop_name) {
        c.rows.push_back({stop_label(r.current_status), *snapshot.stop_name});
    }
    if (r.occupancy_status) {
        if (std::optional<std::string> occ = occupancy_text(*r.occupancy_status)) {
            c.rows.push_back({texts::kOccupancy, *occ});
        }
    }
    // Speed is left out for timetable positions, even if the report has one.
    if (r.speed && !snapshot.timetable) {
        // GTFS-Realtime gives speed in metres per second, so 10 becomes 36 km/h; the format below
        // drops the decimals by rounding.
        float kmh = *r.speed * 3.6f;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.0f", static_cast<double>(kmh));
        c.rows.push_back({texts::kSpeed, core::fill(texts::kSpeedValue, buf)});
    }
    std::string number = vehicle_number(r, snapshot.headsign.has_value());
    if (!number.empty()) {
        c.rows.push_back({texts::kVehicleNumber, number});
    }
    if (snapshot.timetable) {
        // Its timestamp is only when it was computed: the row says where the position comes from instead.
        c.rows.push_back(
            {texts::kScheduledPosition, r.delay_secs ? delay_text(*r.delay_secs) : texts::kFromTimetable});
    } else if (r.timestamp) {
        double ts = static_cast<double>(*r.timestamp);
        std::uint64_t age = 0;
        // The age stays 0 when the clock is unusable or the report's time is ahead of it, since a
        // negative difference must not reach the unsigned conversion. With now at 1000.9 and a
        // timestamp of 995, the age is 5.
        if (now > 0.0 && now > ts) {
            age = static_cast<std::uint64_t>(std::floor(now - ts));
        }
        std::string value = age_text(age);
        // Without a known offset the row shows the bare age, claiming neither a received nor an
        // estimated position.
        if (!snapshot.timetable && snapshot.drawn_offset_m) {
            value = core::fill(position_estimated(snapshot.drawn_offset_m) ? texts::kPositionEstimated
                                                                           : texts::kPositionReceived,
                               value);
        }
        c.rows.push_back({texts::kPosition, value});
    }
    return c;
}

}  // namespace korvane::app
