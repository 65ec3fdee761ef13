// korvane-inspect subcommands: the same readers as the app, printed as tables or JSON lines.
#include "peek/peek.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/error_texts.hpp"
#include "app/line_style.hpp"
#include "catalog/catalog.hpp"
#include "core/result.hpp"
#include "core/text.hpp"
#include "gtfs/archive.hpp"
#include "gtfs/load.hpp"
#include "gtfsrt/decode.hpp"
#include "gtfsrt/fetch.hpp"
#include "motion/path.hpp"
#include "net/http.hpp"

namespace korvane::inspect {

namespace {

constexpr const char* kUsage =
    "usage: korvane-inspect COMMAND [ARGS]\n"
    "\n"
    "commands:\n"
    "  catalog [FILE|URL] [--json] [--timetable]\n"
    "                                networks Korvane would list from a dataset listing\n"
    "  gtfs FILE|URL [--json] [--routes]\n"
    "                                what a GTFS archive holds, as Korvane reads it\n"
    "  rt FILE|URL... [--gtfs ARCHIVE]\n"
    "                                vehicle reports of GTFS-realtime feeds, one JSON object per line\n"
    "\n"
    "'korvane-inspect COMMAND --help' describes one command.\n";

constexpr const char* kCatalogHelp =
    "usage: korvane-inspect catalog [FILE|URL] [--json] [--timetable]\n"
    "\n"
    "Reads a dataset listing of the national access point (default: the configured listing URL,\n"
    "KVN_CATALOG_URL when set) and prints the networks Korvane would offer: city, short name, number of\n"
    "live feeds and whether a GTFS archive is known. With --json, one JSON object per network and line.\n"
    "With --timetable, the networks shown from their timetable instead (no vehicle positions): city,\n"
    "short name and number of trip-update feeds; with --json their objects list trip_update_feeds.\n";

constexpr const char* kGtfsHelp =
    "usage: korvane-inspect gtfs FILE|URL [--json] [--routes]\n"
    "\n"
    "Loads a GTFS static archive with Korvane's loader and prints the numbers of routes, trips, stops,\n"
    "shapes (paths of at least two points) and shape points, the routes by kind and the load time. With\n"
    "--json, one object with the keys routes, trips, stops, shapes, shape_points, kinds and load_ms.\n"
    "--routes lists the routes instead, with their badge label, colours and kind (with --json, one object\n"
    "per line).\n";

constexpr const char* kRtHelp =
    "usage: korvane-inspect rt FILE|URL... [--gtfs ARCHIVE]\n"
    "\n"
    "Reads GTFS-realtime feeds as one poll of Korvane would (feed numbers in argument order) and prints\n"
    "every vehicle report as one JSON object per line; absent fields are null. With --gtfs, each line\n"
    "also has the vehicle's line label, headsign, shape and distance to that shape in metres.\n";

bool is_url(std::string_view s) {
    return s.rfind("http://", 0) == 0 || s.rfind("https://", 0) == 0;
}

// Bytes of a local file or of a URL, at most limit of them. A file is read straight into the string that is
// returned, sized from the file with room to spare past its end, so that a listing is then parsed where it
// was read, never copied.
Result<std::string> read_source(const std::string& source, std::size_t limit) {
    if (is_url(source)) {
        return net::get_bytes(source, limit);
    }
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        return Err{"cannot open " + source};
    }
    auto too_large = [&source, limit] {
        return Err{"cannot read " + source + ": more than " + std::to_string(limit) + " bytes",
                   own_code(OwnErr::BodyTooLarge)};
    };
    constexpr std::size_t kChunk = 65536;
    std::string bytes;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(source, ec);
    if (!ec) {
        if (size > limit) {
            return too_large();
        }
        // The last read asks for a whole chunk past the end.
        bytes.reserve(static_cast<std::size_t>(size) + kChunk + catalog::kReadPadding);
    }
    // Read by chunks all the same: a pipe has no size, and a file may grow while it is read.
    for (;;) {
        const std::size_t at = bytes.size();
        bytes.resize(at + kChunk);
        in.read(bytes.data() + at, static_cast<std::streamsize>(kChunk));
        bytes.resize(at + static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > limit) {
            return too_large();
        }
        if (!in) {
            break;
        }
    }
    if (in.bad()) {
        return Err{"cannot read " + source};
    }
    return bytes;
}

// Columns are aligned on code points, which is close enough for the accented Latin of city names.
std::size_t display_width(std::string_view s) {
    return static_cast<std::size_t>(std::count_if(
        s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void print_table(std::ostream& out, const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (std::size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], display_width(row[i]));
        }
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) {
                line.append(widths[i] - display_width(row[i]) + 2, ' ');
            }
        }
        out << line << '\n';
    }
}

struct Options {
    std::vector<std::string> positional;
    bool json = false;
    bool routes = false;
    bool timetable = false;
    bool help = false;
    std::string gtfs;
    std::string unknown;
};

Options parse_options(std::span<const std::string> args) {
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--json") {
            o.json = true;
        } else if (a == "--routes") {
            o.routes = true;
        } else if (a == "--timetable") {
            o.timetable = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--gtfs" && i + 1 < args.size()) {
            o.gtfs = args[++i];
        } else if (a.rfind("--", 0) == 0) {
            o.unknown = a;
        } else {
            o.positional.push_back(a);
        }
    }
    return o;
}

nlohmann::json network_json(const catalog::Network& n) {
    nlohmann::json j = nlohmann::json::object();
    j["id"] = n.id;
    j["title"] = n.title;
    j["area"] = n.area;
    j["vehicle_feeds"] = n.vehicle_feeds;
    j["gtfs_url"] = n.gtfs_url ? nlohmann::json(*n.gtfs_url) : nlohmann::json(nullptr);
    j["city"] = n.city;
    j["keywords"] = n.keywords;
    j["short_name"] = n.short_name();
    return j;
}

// JSON text for a line of output; invalid UTF-8 is replaced rather than thrown on.
std::string dump(const nlohmann::json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The timetable networks of a listing, for catalog --timetable.
int cmd_timetables(const Options& o, std::ostream& out, std::ostream& err) {
    std::string source = o.positional.empty() ? catalog::listing_url() : o.positional.front();
    auto bytes = read_source(source, catalog::kListingLimit);
    if (!bytes) {
        err << "korvane-inspect: " << bytes.error() << '\n';
        return 1;
    }
    auto listing = catalog::parse_listing(std::move(*bytes));
    if (!listing) {
        err << "korvane-inspect: " << listing.error() << '\n';
        return 1;
    }
    if (o.json) {
        for (const catalog::Network& n : listing->timetables) {
            nlohmann::json j = network_json(n);
            j.erase("vehicle_feeds");
            j["trip_update_feeds"] = n.trip_update_feeds;
            out << dump(j) << '\n';
        }
        return 0;
    }
    std::vector<std::vector<std::string>> rows{{"CITY", "NETWORK", "TRIP UPDATES", "GTFS"}};
    for (const catalog::Network& n : listing->timetables) {
        rows.push_back({n.city, n.short_name(), std::to_string(n.trip_update_feeds.size()), "yes"});
    }
    print_table(out, rows);
    return 0;
}

int cmd_catalog(const Options& o, std::ostream& out, std::ostream& err) {
    if (o.help) {
        out << kCatalogHelp;
        return 0;
    }
    if (o.positional.size() > 1 || !o.unknown.empty() || o.routes || !o.gtfs.empty()) {
        err << kCatalogHelp;
        return 1;
    }
    if (o.timetable) {
        return cmd_timetables(o, out, err);
    }
    std::string source = o.positional.empty() ? catalog::listing_url() : o.positional.front();
    auto bytes = read_source(source, catalog::kListingLimit);
    if (!bytes) {
        err << "korvane-inspect: " << bytes.error() << '\n';
        return 1;
    }
    auto networks = catalog::parse(std::move(*bytes));  // read in place, not copied
    if (!networks) {
        err << "korvane-inspect: " << networks.error() << '\n';
        return 1;
    }
    if (o.json) {
        for (const catalog::Network& n : *networks) {
            out << dump(network_json(n)) << '\n';
        }
        return 0;
    }
    std::vector<std::vector<std::string>> rows{{"CITY", "NETWORK", "FEEDS", "GTFS"}};
    for (const catalog::Network& n : *networks) {
        rows.push_back(
            {n.city, n.short_name(), std::to_string(n.vehicle_feeds.size()), n.gtfs_url ? "yes" : "no"});
    }
    print_table(out, rows);
    return 0;
}

// A GTFS archive as the app's static job sees it: the first stage and the built paths.
struct LoadedGtfs {
    gtfs::StaticData data;
    gtfs::Shapes shapes;
    std::size_t shape_points = 0;
    motion::Paths paths;
    double load_ms = 0.0;
};

// A temporary cache folder for archives fetched by URL, removed when done.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() {
        std::error_code ec;
        path = std::filesystem::temp_directory_path(ec) /
               ("korvane-inspect-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ScratchDir(ScratchDir&&) = delete;
    ScratchDir& operator=(ScratchDir&&) = delete;
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

Result<LoadedGtfs> load_gtfs(const std::string& source) {
    auto start = std::chrono::steady_clock::now();
    LoadedGtfs out;
    gtfs::Deliver deliver = [&out](gtfs::StaticData data) { out.data = std::move(data); };
    Result<gtfs::Shapes> shapes = Err{""};
    if (is_url(source)) {
        ScratchDir scratch;
        shapes = gtfs::load("inspect", source, deliver, scratch.path);
    } else {
        auto archive = gtfs::Archive::open(source);
        if (!archive) {
            return Err{archive.error()};
        }
        shapes = gtfs::read_archive(*archive, deliver);
    }
    if (!shapes) {
        return Err{shapes.error()};
    }
    out.shapes = std::move(*shapes);
    for (const auto& [id, points] : out.shapes) {
        out.shape_points += points.size();
    }
    out.paths = motion::build_paths(out.shapes);
    out.load_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return out;
}

std::string hex(gtfs::Rgb c) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (std::uint8_t v : {c.r, c.g, c.b}) {
        s += kDigits[v >> 4];
        s += kDigits[v & 15];
    }
    return s;
}

int print_routes(const gtfs::StaticData& data, bool json, std::ostream& out) {
    std::vector<app::LineStyle> styles;
    styles.reserve(data.routes.size());
    for (const auto& [id, route] : data.routes) {
        gtfsrt::VehicleReport probe;
        probe.route_id = id;
        styles.push_back(app::style_for_report(&data, probe));
    }
    std::sort(styles.begin(), styles.end(), [](const app::LineStyle& a, const app::LineStyle& b) {
        return app::line_before(a, b) || (!app::line_before(b, a) && a.id < b.id);
    });
    std::vector<std::vector<std::string>> rows{{"ROUTE", "LABEL", "COLOR", "TEXT", "KIND", "NAME"}};
    for (const app::LineStyle& st : styles) {
        if (json) {
            nlohmann::json j = nlohmann::json::object();
            j["id"] = st.id;
            j["label"] = st.label;
            j["long_name"] = st.long_name;
            j["color"] = hex(st.color);
            j["text_color"] = hex(st.text_color);
            j["kind"] = app::kind_name(st.kind);
            out << dump(j) << '\n';
        } else {
            rows.push_back(
                {st.id, st.label, hex(st.color), hex(st.text_color), app::kind_name(st.kind), st.long_name});
        }
    }
    if (!json) {
        print_table(out, rows);
    }
    return 0;
}

int cmd_gtfs(const Options& o, std::ostream& out, std::ostream& err) {
    if (o.help) {
        out << kGtfsHelp;
        return 0;
    }
    if (o.positional.size() != 1 || !o.unknown.empty() || !o.gtfs.empty()) {
        err << kGtfsHelp;
        return 1;
    }
    auto loaded = load_gtfs(o.positional.front());
    if (!loaded) {
        err << "korvane-inspect: " << loaded.error() << '\n';
        return 1;
    }
    const gtfs::StaticData& data = loaded->data;
    if (o.routes) {
        return print_routes(data, o.json, out);
    }
    std::map<std::string, std::size_t> kinds;
    for (const auto& [id, route] : data.routes) {
        ++kinds[app::kind_name(route.kind)];
    }
    if (o.json) {
        nlohmann::json j = nlohmann::json::object();
        j["routes"] = data.routes.size();
        j["trips"] = data.trips.size();
        j["stops"] = data.stop_names.size();
        j["shapes"] = loaded->paths.size();
        j["shape_points"] = loaded->shape_points;
        j["kinds"] = kinds;
        j["load_ms"] = std::round(loaded->load_ms * 10.0) / 10.0;
        out << dump(j) << '\n';
        return 0;
    }
    std::vector<std::vector<std::string>> rows{
        {"routes", std::to_string(data.routes.size())},
        {"trips", std::to_string(data.trips.size())},
        {"stops", std::to_string(data.stop_names.size())},
        {"shapes", std::to_string(loaded->paths.size())},
        {"shape points", std::to_string(loaded->shape_points)},
    };
    for (const auto& [name, count] : kinds) {
        rows.push_back({"  " + name, std::to_string(count)});
    }
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.1f ms", loaded->load_ms);
    rows.push_back({"load time", ms});
    print_table(out, rows);
    return 0;
}

template <class T>
nlohmann::json optional_json(const std::optional<T>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

nlohmann::json report_json(const gtfsrt::VehicleReport& r) {
    nlohmann::json j = nlohmann::json::object();
    j["key"] = r.key;
    j["lat"] = r.lat;
    j["lon"] = r.lon;
    j["bearing"] = optional_json(r.bearing);
    j["speed"] = optional_json(r.speed);
    j["timestamp"] = optional_json(r.timestamp);
    j["trip_id"] = r.trip_id;
    j["route_id"] = r.route_id;
    j["vehicle_id"] = r.vehicle_id;
    j["label"] = r.label;
    j["stop_id"] = r.stop_id;
    j["current_status"] = optional_json(r.current_status);
    j["occupancy_status"] = optional_json(r.occupancy_status);
    return j;
}

// One poll over files and URLs alike, with the app's rules: feeds in order, partial success is success.
Result<std::vector<gtfsrt::VehicleReport>> poll(const std::vector<std::string>& sources) {
    return gtfsrt::poll_feeds(sources.size(), [&sources](std::size_t n) {
        return is_url(sources[n]) ? net::get_live(sources[n]) : read_source(sources[n], net::kLiveLimit);
    });
}

int cmd_rt(const Options& o, std::ostream& out, std::ostream& err) {
    if (o.help) {
        out << kRtHelp;
        return 0;
    }
    if (o.positional.empty() || !o.unknown.empty() || o.routes) {
        err << kRtHelp;
        return 1;
    }
    std::optional<LoadedGtfs> timetable;
    if (!o.gtfs.empty()) {
        auto loaded = load_gtfs(o.gtfs);
        if (!loaded) {
            err << "korvane-inspect: " << loaded.error() << '\n';
            return 1;
        }
        timetable = std::move(*loaded);
    }
    auto reports = poll(o.positional);
    if (!reports) {
        err << "korvane-inspect: " << core::fill("Flux indisponible : {}", reports.error()) << '\n';
        return 1;
    }
    for (const gtfsrt::VehicleReport& r : *reports) {
        nlohmann::json j = report_json(r);
        if (timetable) {
            const gtfs::StaticData& data = timetable->data;
            j["line"] = app::style_for_report(&data, r).label;
            const gtfs::Trip* trip = data.trip(r.trip_id);
            const std::string_view headsign = trip ? data.headsign(*trip) : std::string_view();
            j["headsign"] = !headsign.empty() ? nlohmann::json(headsign) : nlohmann::json(nullptr);
            auto path = trip ? timetable->paths.find(data.shape_id(*trip)) : timetable->paths.end();
            if (path != timetable->paths.end()) {
                j["shape"] = path->first;
                auto proj = path->second.project(geo::project_lat_lon(r.lat, r.lon));
                j["shape_distance_m"] = proj ? nlohmann::json(std::round(proj->distance_m * 10.0) / 10.0)
                                             : nlohmann::json(nullptr);
            } else {
                j["shape"] = nullptr;
                j["shape_distance_m"] = nullptr;
            }
        }
        out << dump(j) << '\n';
    }
    return 0;
}

}  // namespace

namespace {

int dispatch(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    if (args.empty() || args.front() == "--help" || args.front() == "-h") {
        (args.empty() ? err : out) << kUsage;
        return args.empty() ? 1 : 0;
    }
    Options o = parse_options(args.subspan(1));
    const std::string& cmd = args.front();
    if (cmd == "catalog") {
        return cmd_catalog(o, out, err);
    }
    if (cmd == "gtfs") {
        return cmd_gtfs(o, out, err);
    }
    if (cmd == "rt") {
        return cmd_rt(o, out, err);
    }
    err << "korvane-inspect: unknown command '" << cmd << "'\n" << kUsage;
    return 1;
}

}  // namespace

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    try {
        return dispatch(args, out, err);
    } catch (const std::bad_alloc&) {
        // Unwinding has given back what the command held, so the report itself has room.
        err << "korvane-inspect: " << app::french_reason(Err{"std::bad_alloc", own_code(OwnErr::OutOfMemory)})
            << '\n';
        return 1;
    }
}

}  // namespace korvane::inspect
