// The state changes of App: messages of the jobs, network selection, polling with back-off and the
// application of a poll to the vehicle table.
#include "app/app.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/texts.hpp"
#include "catalog/fold.hpp"
#include "core/text.hpp"
#include "gtfs/load.hpp"

namespace korvane::app {

namespace {

// How many vehicles ahead of the one being updated a poll asks for the fields, then the paths, of.
constexpr std::size_t kFieldsAhead = 8;
// The path request comes nearer than the field request for the same vehicle: at report 10, vehicle
// 18 is asked for whole and the path of vehicle 14, itself asked for whole at report 6.
constexpr std::size_t kPathAhead = 4;

// The pattern must take exactly one double. snprintf cuts the text at 63 characters, so an extreme
// value loses its tail instead of overrunning the buffer.
std::string format_number(const char* format, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

}  // namespace

// The stored value is matched, not rounded: 10 is kept, while 7, 0 or a missing value gives the
// default.
std::uint64_t valid_refresh_secs(std::optional<std::uint64_t> stored) {
    if (stored && (*stored == 5 || *stored == 10 || *stored == 30)) {
        return *stored;
    }
    return kDefaultRefreshSecs;
}

// Each rule scans the whole list before the next is tried, so a "TBM" title at the end beats a
// "TaM" title at the start. Index 0 is the last resort; only an empty list gives nothing.
std::optional<std::size_t> default_network(const std::vector<catalog::Network>& networks,
                                           const std::optional<std::string>& kvn_network) {
    if (networks.empty()) {
        return std::nullopt;
    }
    auto first_with = [&](auto&& pred) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < networks.size(); ++i) {
            if (pred(networks[i])) {
                return i;
            }
        }
        return std::nullopt;
    };
    std::string wanted = kvn_network ? catalog::fold(core::trim(*kvn_network)) : std::string();
    // Every title contains the empty text, so without this test a blank setting would pick entry 0
    // and skip the rules below.
    if (!wanted.empty()) {
        if (auto i = first_with([&](const catalog::Network& n) {
                return catalog::fold(n.title).find(wanted) != std::string::npos;
            })) {
            return i;
        }
    }
    // These names are matched case by case on the raw title, unlike the wanted text, which is
    // folded on both sides.
    for (const char* name : {"TBM", "TaM"}) {
        if (auto i = first_with(
                [&](const catalog::Network& n) { return n.title.find(name) != std::string::npos; })) {
            return i;
        }
    }
    return 0;
}

// Joining the lists lets a rule outrank the list order: a timetable network whose title has the
// wanted text wins over a live "TBM". The id is returned, not the position.
std::optional<std::string> default_network_id(const std::vector<catalog::Network>& live,
                                              const std::vector<catalog::Network>& timetables,
                                              const std::optional<std::string>& kvn_network) {
    // The rules of default_network over the live list, then the timetable list, rule by rule.
    std::vector<catalog::Network> both;
    both.reserve(live.size() + timetables.size());
    both.insert(both.end(), live.begin(), live.end());
    both.insert(both.end(), timetables.begin(), timetables.end());
    if (both.empty()) {
        return std::nullopt;
    }
    auto choice = default_network(both, kvn_network);
    if (!choice) {
        return std::nullopt;
    }
    // default_network ends with the first entry: that is the first live network when there is one.
    return both[*choice].id;
}

// The wait doubles with each failure up to three: a refresh of 10 s gives 20, 40, then 80 s, all
// subject to kMaxBackoffSecs. Bounding the count first keeps the exponent small however long the
// failures last.
double backoff_secs(std::uint64_t refresh_secs, std::uint32_t failures) {
    double factor = std::ldexp(1.0, static_cast<int>(std::min<std::uint32_t>(failures, 3)));
    return std::min(static_cast<double>(refresh_secs) * factor, kMaxBackoffSecs);
}

double mono_secs(MonoTime t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

double wall_now() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // A clock set before 1970 gives 0.0, which apply_vehicles takes as an unusable clock and then
    // skips the age test.
    if (ns < 0) {
        return 0.0;
    }
    return static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9;
}

std::size_t App::entry_count() const {
    return networks.size() + timetables.size();
}

// One index runs over both lists, live entries first: with 3 live networks, index 4 is
// timetables[1]. The index is not checked here, so callers keep it below entry_count().
const catalog::Network& App::entry(std::size_t index) const {
    return index < networks.size() ? networks[index] : timetables[index - networks.size()];
}

const catalog::Network* App::selected_network() const {
    if (!network_index || *network_index >= entry_count()) {
        return nullptr;
    }
    return &entry(*network_index);
}

// The key depends on whether another entry of either list maps to the same cache file name. The
// entry itself is left out of the search, as it would match its own name.
std::string App::archive_key(std::size_t index) const {
    const catalog::Network& n = entry(index);
    const std::string name = gtfs::cache_file_name(n.id);
    bool shared = false;
    for (std::size_t i = 0; i < entry_count() && !shared; ++i) {
        shared = i != index && gtfs::cache_file_name(entry(i).id) == name;
    }
    return gtfs::archive_cache_key(n.id, n.gtfs_url.value_or(""), shared);
}

namespace {

// The ids of the live entries, then of the timetable entries: the positions of select_network.
std::vector<std::string> entry_ids(const std::vector<catalog::Network>& live,
                                   const std::vector<catalog::Network>& timetables) {
    std::vector<std::string> ids;
    ids.reserve(live.size() + timetables.size());
    for (const auto* list : {&live, &timetables}) {
        for (const catalog::Network& n : *list) {
            ids.push_back(n.id);
        }
    }
    return ids;
}

// Where the entry at old_index of old_ids stands in new_ids: the entry with the same id and the same
// rank among those with that id, else the first with that id; nothing when no entry has the id.
std::optional<std::size_t> same_entry(const std::vector<std::string>& old_ids, std::size_t old_index,
                                      const std::vector<std::string>& new_ids) {
    const std::string& id = old_ids[old_index];
    std::size_t rank = 0;
    // The rank counts earlier entries with the same id. For ids a, b, a and old index 2 it is 1,
    // so the second a of the new list is taken, or the only one if just one is left.
    for (std::size_t i = 0; i < old_index; ++i) {
        rank += old_ids[i] == id ? 1 : 0;
    }
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < new_ids.size(); ++i) {
        if (new_ids[i] != id) {
            continue;
        }
        if (!first) {
            first = i;
        }
        if (rank == 0) {
            return i;
        }
        --rank;
    }
    return first;
}

}  // namespace

// The callback holds its own copy of ctx and no pointer to App, so a job can keep it without
// depending on this object's lifetime.
Repaint App::repaint_fn() const {
    return [handle = ctx] { handle.request_repaint(); };
}

void App::drain(MonoTime now_mono, double now_wall) {
    for (Msg& m : rx.drain()) {
        handle(std::move(m), now_mono, now_wall);
    }
}

// Apart from the catalog lists, each message carries the generation its job was started with. One
// from an earlier selection is dropped before it changes any state.
void App::handle(Msg message, MonoTime now_mono, double now_wall) {
    if (auto* m = std::get_if<msg::Networks>(&message)) {
        if (m->result) {
            // The ids are read before the lists are replaced, because network_index is a position
            // in the old lists.
            std::vector<std::string> ids_before = entry_ids(networks, timetables);
            // An empty list does not replace the one in hand, so a poor answer cannot wipe the
            // choice of networks.
            if (!m->result->empty()) {
                networks = std::move(*m->result);
                add_network_texts(data_glyphs, networks);
            }
            if (!m->timetables.empty()) {
                timetables = std::move(m->timetables);
            }
            // The selection follows its entry into the new lists.
            if (network_index && *network_index < ids_before.size()) {
                // Timetable positions start after the live list, so two more live networks shift
                // each of them by two. When the entry is gone the index becomes empty and
                // ensure_selection picks again.
                network_index = same_entry(ids_before, *network_index, entry_ids(networks, timetables));
            }
            catalog_status = Status::ready();
            ensure_selection(now_mono);
        } else if (networks.empty()) {
            catalog_status = Status::failed(m->result.err());
        }
        return;
    }
    if (auto* m = std::get_if<msg::Vehicles>(&message)) {
        // This return comes before fetching is cleared: a late answer for the former network must
        // not allow a second fetch beside the one now running.
        if (m->generation != generation) {
            return;
        }
        fetching = false;
        // The schedule part is read whatever the result, so delays and calendar cover are updated
        // even when the poll itself failed.
        if (m->schedule) {
            calendar_uncovered = !m->schedule->calendar_covers;
            if (m->schedule->delays_polled) {
                if (m->schedule->delay_error) {
                    delay_status = Status::failed(*m->schedule->delay_error);
                } else {
                    delay_status = Status::ready();
                    last_delays = now_mono;
                }
            }
        }
        if (m->result) {
            // The glyph texts are taken before the reports are moved into apply_vehicles below.
            // When the worker prepared them, the reports need not be walked again.
            if (m->prepared) {
                data_glyphs.add_text(m->prepared->extra_glyphs);
            } else {
                add_report_texts(data_glyphs, *m->result);
            }
            apply_vehicles(std::move(*m->result), now_wall, m->prepared ? &*m->prepared : nullptr);
            live_status = Status::ready();
            last_update = now_mono;
            failures = 0;
            next_poll = now_mono + std::chrono::seconds(refresh_secs);
        } else {
            ++failures;
            // The first two failures leave the status alone while vehicles can still be shown;
            // with an empty table the first failure shows at once.
            if (failures >= 3 || vehicles.empty()) {
                live_status = Status::failed(m->result.err());
            }
            // The count is already raised here, so the first failure at a refresh of 10 s waits 20
            // s, not 10 s, unless the cap is lower.
            next_poll = now_mono + std::chrono::duration_cast<MonoClock::duration>(
                                       std::chrono::duration<double>(backoff_secs(refresh_secs, failures)));
        }
        return;
    }
    if (auto* m = std::get_if<msg::Static>(&message)) {
        if (m->generation != generation) {
            return;
        }
        download_progress.reset();
        if (m->result) {
            static_data = std::move(*m->result);
            if (static_data) {
                add_static_texts(data_glyphs, *static_data);
            }
            static_status = Status::ready();
        } else {
            static_status = Status::failed(m->result.err());
        }
        return;
    }
    if (auto* m = std::get_if<msg::Progress>(&message)) {
        // Progress that arrives after the load has ended is ignored, or it would bring back the
        // value the Static message has just reset.
        if (m->generation == generation && static_status.is_loading()) {
            download_progress = m->progress;
        }
        return;
    }
    if (auto* m = std::get_if<msg::Schedule>(&message)) {
        if (m->generation != generation) {
            return;
        }
        if (m->result) {
            schedule = std::move(*m->result);
            // The timetable is what the first poll waits for, so that poll is made due now; min
            // keeps a time that is already past.
            next_poll = std::min(next_poll, now_mono);
        } else {
            live_status = Status::failed(m->result.error());
        }
        return;
    }
    if (auto* m = std::get_if<msg::Paths>(&message)) {
        if (m->generation != generation) {
            return;
        }
        // A missing table becomes an empty one, so that code dereferencing paths needs no null
        // test. It is stored before the loop because shape_id looks ids up in it.
        paths = m->paths ? std::move(m->paths) : std::make_shared<const motion::Paths>();
        std::shared_ptr<const motion::Paths> table = paths;
        for (auto& [key, vehicle] : vehicles) {
            // Vehicles that were placed before the paths came are matched to them now; those
            // without a known shape are attached with none. The reference points into the table,
            // so it holds only while that table lives.
            std::optional<motion::ShapeRef> shape;
            if (auto id = shape_id(vehicle.report)) {
                auto it = table->find(*id);
                if (it != table->end()) {
                    shape = motion::ShapeRef{it->first, &it->second};
                }
            }
            vehicle.attach(shape, *table, now_wall);
        }
        paths_ready = true;
        return;
    }
}

// One fetch runs at a time: start_fetch sets fetching, and a Vehicles message of the current
// generation or clear_network_state clears it.
void App::poll_if_due(MonoTime now_mono) {
    // A timetable network is polled once its timetable is read, so that its first poll shows every
    // running trip.
    if (network && !fetching && now_mono >= next_poll && (!timetable_positions || schedule)) {
        start_fetch();
    }
}

void App::start_fetch() {
    const catalog::Network* n = selected_network();
    if (n == nullptr) {
        return;
    }
    if (timetable_positions) {
        if (!schedule) {
            return;
        }
        fetching = true;
        // poll_basis runs only when there is a job to take it, as each call uses up a token and
        // hands over the spent reports.
        if (jobs.schedule_poll) {
            jobs.schedule_poll(tx, schedule, n->trip_update_feeds, schedule_clock, poll_basis(), generation,
                               repaint_fn());
        }
        return;
    }
    fetching = true;
    if (jobs.poll) {
        jobs.poll(tx, archive_key(*network_index), n->vehicle_feeds, poll_basis(), generation, repaint_fn());
    }
}

// When several entries share the id, the first is selected, live entries before timetable ones.
void App::select_network(const std::string& id, MonoTime now_mono) {
    for (std::size_t i = 0; i < entry_count(); ++i) {
        if (entry(i).id == id) {
            select_network(i, now_mono);
            return;
        }
    }
    // An id outside the catalog: nothing is selected, nothing polled, until the catalog has it.
    if (network_index || network != id) {
        // A repeated call with the same unknown id does not get here, so it does not raise the
        // generation or clear the state again.
        network_index.reset();
        network = id;
        clear_network_state(now_mono);
        timetable_positions = false;
    }
}

// Selecting the current index again does nothing; ensure_selection empties network_index first
// when it needs the loads to start.
void App::select_network(std::size_t index, MonoTime now_mono) {
    if (index >= entry_count() || network_index == index) {
        return;
    }
    network_index = index;
    network = entry(index).id;
    // This comes before the loads below: it raises the generation they are tagged with, and it
    // cancels the download of the former network, which must not hit the new one.
    clear_network_state(now_mono);
    const catalog::Network& n = entry(index);
    timetable_positions = index >= networks.size();
    if (n.gtfs_url) {
        static_status = Status::loading();
        if (timetable_positions) {
            // Without trip update feeds the delay status stays idle, since no delay answer will
            // come to end a loading state.
            if (!n.trip_update_feeds.empty()) {
                delay_status = Status::loading();
            }
            if (jobs.schedule_load) {
                jobs.schedule_load(tx, archive_key(index), *n.gtfs_url, generation, repaint_fn());
            }
        } else if (jobs.static_load) {
            jobs.static_load(tx, archive_key(index), *n.gtfs_url, generation, repaint_fn());
        }
    }
}

void App::clear_network_state(MonoTime now_mono) {
    // Answers of jobs still running for the former network now carry an old generation, and handle
    // drops them.
    ++generation;
    vehicles.clear();
    // One step is enough however many vehicles went: the counter is only compared for equality
    // with basis_removed_, and a difference stops the pointers in basis_vehicles_ from being
    // followed.
    ++vehicles_removed_;
    // Styles are looked up by vehicle address, so they go with the table; a new vehicle could
    // otherwise land on an old address and take its style.
    styles.clear();
    ++vehicles_version;
    debug_trace.clear();
    static_data.reset();
    paths = std::make_shared<const motion::Paths>();
    paths_ready = false;
    static_status = Status::idle();
    live_status = Status::loading();
    failures = 0;
    fetching = false;
    last_update.reset();
    next_poll = now_mono;
    fitted = false;
    selected_line.reset();
    selected_vehicle.reset();
    schedule.reset();
    delay_status = Status::idle();
    last_delays.reset();
    calendar_uncovered = false;
    followed.reset();
    download_progress.reset();
    if (jobs.cancel_download) {
        jobs.cancel_download();
    }
}

void App::ensure_selection(MonoTime now_mono) {
    if (networks.empty() && timetables.empty()) {
        return;
    }
    if (selected_network() != nullptr) {
        // An entry is selected but neither status has left idle, so its loads were never started.
        // Emptying the index gets past the same-index test in select_network.
        if (static_status.is_idle() && live_status.is_idle()) {
            std::size_t index = *network_index;
            network_index.reset();
            select_network(index, now_mono);
        }
        return;
    }
    // A restored id selects the first entry that has it.
    if (network) {
        for (std::size_t i = 0; i < entry_count(); ++i) {
            if (entry(i).id == *network) {
                select_network(i, now_mono);
                return;
            }
        }
    }
    // A restored id that no entry has gives way to the default, whose id then replaces it in
    // network.
    std::optional<std::string> id = default_network_id(networks, timetables, env.network);
    if (!id) {
        return;
    }
    network.reset();
    select_network(*id, now_mono);
}

// The basis is what a worker needs to place the next reports without touching App. Its token lets
// apply_vehicles tell whether a prepared batch belongs to the latest basis.
PollBasis App::poll_basis() {
    PollBasis basis{static_data, paths, {}, ++basis_token_, std::move(spent_reports_)};
    // A vector that was moved from has unspecified content, so it is cleared to a known empty
    // state.
    spent_reports_.clear();
    // The table is walked node by node: while no vehicle has left it since the previous basis, that
    // basis's order names the vehicles read next, which are asked for ahead of time. The two lists
    // trade places, so that neither is allocated again.
    basis_vehicles_.swap(previous_basis_);
    // After a removal the old pointers may dangle, so the length becomes 0 and none is followed.
    // Additions move no vehicle.
    const std::size_t ahead = basis_removed_ == vehicles_removed_ ? previous_basis_.size() : 0;
    basis_removed_ = vehicles_removed_;
    basis_vehicles_.clear();
    basis_vehicles_.reserve(vehicles.size());
    basis.vehicles.reserve(vehicles.size());
    std::size_t index = 0;
    for (auto& [key, v] : vehicles) {
        // The test adds instead of subtracting, as ahead - 8 would wrap around for a short list.
        // With 20 earlier vehicles, requests are made at index 0 to 11.
        if (index + kFieldsAhead < ahead) {
            previous_basis_[index + kFieldsAhead]->prefetch_fields();
        }
        ++index;
        // Both lists grow together, so position i names the same vehicle in each; the basis_index
        // of a prepared report relies on it.
        basis.vehicles.push_back({key, v.path_in(*paths), v.along, v.pos});
        basis_vehicles_.push_back(&v);
    }
    return basis;
}

// Each report updates its vehicle or adds one, then vehicles absent from the batch are swept. Work
// the worker prepared is used only where the state it saw still holds; the return value counts the
// placements computed here instead.
std::size_t App::apply_vehicles(std::vector<gtfsrt::VehicleReport> reports, double now,
                                const PreparedPoll* prepared) {
    ++vehicles_version;
    const std::uint64_t batch = ++batches_;
    bool clock_usable = now > 0.0;
    auto now_secs = static_cast<std::uint64_t>(clock_usable ? std::floor(now) : 0.0);
    std::shared_ptr<const motion::Paths> table = paths;
    // A batch prepared against tables since replaced is worked out here whole.
    if (prepared != nullptr && (prepared->paths != table || prepared->data != static_data ||
                                prepared->reports.size() != reports.size())) {
        // Past this point a kept batch has as many entries as reports, so prepared->reports[i] is
        // valid for each i.
        prepared = nullptr;
    }
    // The latest basis's vehicles stand for key lookups while none has left the table since.
    const bool by_index =
        prepared != nullptr && prepared->basis_token == basis_token_ && basis_removed_ == vehicles_removed_;
    // Call this only when by_index holds, since it reads prepared unchecked. An index past the
    // basis means the worker found no vehicle for the report.
    auto vehicle_of = [&](std::size_t i) -> motion::Vehicle* {
        const std::size_t b = prepared->reports[i].basis_index;
        return b < basis_vehicles_.size() ? basis_vehicles_[b] : nullptr;
    };
    std::size_t placed_here = 0;
    std::size_t seen = 0;  // distinct vehicles of the table in this batch
    for (std::size_t i = 0; i < reports.size(); ++i) {
        gtfsrt::VehicleReport& report = reports[i];
        // The vehicles come in no order in memory: those updated next are asked for ahead of time.
        if (by_index && i + kFieldsAhead < reports.size()) {
            if (const motion::Vehicle* ahead = vehicle_of(i + kFieldsAhead)) {
                ahead->prefetch_whole();
            }
        }
        if (by_index && i + kPathAhead < reports.size()) {
            if (const motion::Vehicle* ahead = vehicle_of(i + kPathAhead)) {
                ahead->prefetch_path();
                ahead->prefetch_texts();
            }
            for (const std::string* text :
                 {&reports[i + kPathAhead].trip_id, &reports[i + kPathAhead].route_id}) {
                __builtin_prefetch(text->data());
            }
        }
        // The overflow test guards the addition. Subtracting instead would wrap for a timestamp
        // ahead of the clock and drop a fresh report as old. The vehicle of a skipped report
        // counts as absent from the batch.
        if (clock_usable && report.timestamp && *report.timestamp <= UINT64_MAX - kMaxReportAgeSecs &&
            *report.timestamp + kMaxReportAgeSecs < now_secs) {
            continue;
        }
        const PreparedReport* ready = prepared != nullptr ? &prepared->reports[i] : nullptr;
        const PathEntry* entry =
            ready != nullptr ? ready->shape : trip_path(static_data.get(), *table, report);
        std::optional<motion::ShapeRef> shape;
        if (entry != nullptr) {
            shape = motion::ShapeRef{entry->first, &entry->second};
        }
        const motion::Path* path = entry != nullptr ? &entry->second : nullptr;
        motion::Vehicle* known = by_index ? vehicle_of(i) : nullptr;
        if (known != nullptr && known->report.key != report.key) {
            known = nullptr;  // not the poll the batch was prepared for
        }
        // The key lookup also finds a vehicle added earlier in this batch, which the basis cannot
        // know: of two reports with one new key, the first inserts and the second updates.
        if (known == nullptr) {
            auto found = vehicles.find(report.key);
            known = found != vehicles.end() ? &found->second : nullptr;
        }
        if (known != nullptr) {
            motion::Vehicle& v = *known;
            // The vehicle must be as the worker saw it: an earlier report of this batch may have moved it.
            std::optional<double> window;
            // The distance along the path helps only on the same path; after a change of path the
            // report is placed without it.
            if (path != nullptr && v.path_in(*table) == path) {
                window = v.along;
            }
            motion::Placement placed;
            // If the worker placed a report from 1200 m and an earlier report of this batch has
            // moved the vehicle to 1260 m, the placement is worked out again. Two empty windows
            // count as equal.
            if (ready != nullptr && ready->window_m == window) {
                placed = ready->placed;
            } else {
                placed = motion::place_report(report, path, window);
                ++placed_here;
            }
            const gtfsrt::VehicleReport& last = v.report;
            // The comparison must precede update, which gets the new report and would leave
            // nothing to compare with.
            if (last.route_id != report.route_id || last.trip_id != report.trip_id) {
                styles.forget(&v);
            }
            v.update(report, shape, placed, *table, now);
        } else {
            motion::Placement placed;
            // A new vehicle has no distance along a path yet, so a placement made with a window
            // does not fit it.
            if (ready != nullptr && !ready->window_m) {
                placed = ready->placed;
            } else {
                placed = motion::place_report(report, path, std::nullopt);
                ++placed_here;
            }
            // The key is copied first because the same call moves the report it comes from.
            std::string key = report.key;
            known = &vehicles.emplace(std::move(key), motion::Vehicle(std::move(report), shape, placed, now))
                         .first->second;
            known->bind_paths(table);
        }
        // The mark counts a vehicle once however many reports it has: three reports over two keys
        // give 2, which can be compared with the table size.
        if (known->batch != batch) {
            known->batch = batch;
            ++seen;
        }
    }
    // The previous reports, now in `reports`, are let go of by the next poll's worker.
    spent_reports_ = std::move(reports);
    // Nothing to sweep when every vehicle was in the batch: none is missing, none has been for long.
    if (seen != vehicles.size()) {
        for (auto it = vehicles.begin(); it != vehicles.end();) {
            motion::Vehicle& v = it->second;
            const bool in_batch = v.batch == batch;
            // A trip the timetable no longer runs has ended: it is not waited for like a live vehicle.
            if (timetable_positions && !in_batch) {
                it = vehicles.erase(it);
                ++vehicles_removed_;
                continue;
            }
            // Only the first batch without the vehicle stamps the time, so the wait runs from when
            // it was first missed.
            if (!v.missing_since && !in_batch) {
                v.missing_since = now;
            }
            if (v.missing_since && now - *v.missing_since >= kMissingRemoveSecs) {
                styles.forget(&v);
                it = vehicles.erase(it);
                ++vehicles_removed_;
            } else {
                ++it;
            }
        }
    }
    if (env.debug) {
        auto [speeds, poll] = debug_summary(now);
        std::fprintf(stderr, "%s\n%s\n", speeds.c_str(), poll.c_str());
        std::fflush(stderr);
        // The top speed starts afresh after each printed summary, while debug_jumps is left as it
        // is.
        debug_max_speed = 0.0;
    }
    if (selected_vehicle && !vehicles.contains(*selected_vehicle)) {
        selected_vehicle.reset();
    }
    if (!following()) {
        followed.reset();
    }
    return placed_here;
}

std::pair<std::string, std::string> App::debug_summary(double now) const {
    std::string speeds = core::fill_all(texts::kDebugSpeedLine, format_number("%.0f", debug_max_speed),
                                        std::to_string(debug_jumps));
    std::size_t moving = 0;
    std::size_t attached = 0;
    double total = 0.0;
    std::string samples = "[";
    std::size_t sampled = 0;
    for (const auto& [key, v] : vehicles) {
        if (v.speed > 0.3) {
            ++moving;
        }
        if (v.shape_id) {
            ++attached;
        }
        total += v.speed;
        if (sampled < 3) {
            // Each sample sets the speed beside the metres the vehicle is predicted to cover from
            // its position by five seconds from now. The cosine undoes the map's stretching: at
            // latitude 60 a map distance counts half the metres it does at the equator.
            geo::World later = v.position(*paths, now + 5.0).point;
            double d = geo::length(later - v.pos) * geo::kEarthCircumferenceM *
                       std::cos(v.report.lat * geo::kDegToRad);
            if (sampled > 0) {
                samples += ", ";
            }
            samples.push_back('"');
            samples +=
                core::fill_all(texts::kDebugSample, format_number("%.0f", v.speed), format_number("%.0f", d));
            samples.push_back('"');
            ++sampled;
        }
    }
    samples += "]";
    // Dividing by at least 1 gives an empty table a mean of 0.0 instead of NaN.
    double mean = total / static_cast<double>(std::max<std::size_t>(vehicles.size(), 1));
    std::string poll =
        core::fill_all(texts::kDebugPollLine, std::to_string(vehicles.size()), std::to_string(moving),
                       std::to_string(attached), format_number("%.1f", mean), samples);
    return {speeds, poll};
}

void App::save(Settings& store) {
    // A screenshot run leaves the stored settings untouched.
    if (screenshot) {
        return;
    }
    if (network) {
        store.set_string("network", *network);
    }
    store.set_uint("refresh_secs", refresh_secs);
}

LineStyle App::style_for(const motion::Vehicle& vehicle) const {
    return style_for_report(static_data.get(), vehicle.report);
}

const LineStyle& App::line_style(const motion::Vehicle& vehicle) {
    return styles.get(&vehicle, static_data, vehicle.report);
}

const std::vector<LineEntry>& App::line_entries() {
    KeptLines& k = kept_lines_;
    // Static data can be replaced without a new vehicles_version, so it is compared on its own;
    // line styles depend on it.
    if (!k.valid || k.vehicles_version != vehicles_version || k.vehicle_count != vehicles.size() ||
        k.data != static_data) {
        std::vector<const LineStyle*> of_vehicles;
        of_vehicles.reserve(vehicles.size());
        k.styles.clear();
        k.styles.reserve(vehicles.size());
        for (const auto& [key, v] : vehicles) {
            // The addresses are kept across further lookups and in kept_lines_, so styles must not
            // move while these lists are in use.
            const LineStyle* s = &line_style(v);
            of_vehicles.push_back(s);
            k.styles.emplace_back(&v, s);
        }
        k.entries = collect_lines(of_vehicles);
        k.vehicles_version = vehicles_version;
        k.vehicle_count = vehicles.size();
        k.data = static_data;
        k.valid = true;
    }
    return k.entries;
}

const std::vector<App::VehicleStyle>& App::vehicle_styles() {
    // The call is made for its side effect: it refreshes the styles together with the entries when
    // either is out of date.
    line_entries();
    return kept_lines_.styles;
}

// No static data, an unknown trip and an empty headsign all give nothing, so a caller never gets
// an empty text.
std::optional<std::string> App::headsign(const gtfsrt::VehicleReport& report) const {
    if (!static_data) {
        return std::nullopt;
    }
    const gtfs::Trip* trip = static_data->trip(report.trip_id);
    if (trip == nullptr || static_data->headsign(*trip).empty()) {
        return std::nullopt;
    }
    return std::string(static_data->headsign(*trip));
}

std::optional<std::string> App::shape_id(const gtfsrt::VehicleReport& report) const {
    if (!static_data) {
        return std::nullopt;
    }
    const gtfs::Trip* trip = static_data->trip(report.trip_id);
    if (trip == nullptr || static_data->shape_id(*trip).empty()) {
        return std::nullopt;
    }
    const std::string_view id = static_data->shape_id(*trip);
    // An id counts only once the path table has it, so every vehicle is without a shape until the
    // Paths message has been handled.
    if (!paths || paths->find(id) == paths->end()) {
        return std::nullopt;
    }
    return std::string(id);
}

}  // namespace korvane::app
