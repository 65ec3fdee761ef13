// korvane-inspect subcommands: the same readers as the app, printed as tables or JSON lines.
#include "inspect/inspect.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalog/catalog.hpp"
#include "core/result.hpp"
#include "net/http.hpp"

namespace korvane::inspect {

namespace {

constexpr const char* kUsage =
    "usage: korvane-inspect COMMAND [ARGS]\n"
    "\n"
    "commands:\n"
    "  catalog [FILE|URL] [--json]   networks Korvane would list from a dataset listing\n"
    "  gtfs FILE|URL [--json] [--routes]\n"
    "                                what a GTFS archive holds, as Korvane reads it\n"
    "  rt FILE|URL... [--gtfs ARCHIVE]\n"
    "                                vehicle reports of GTFS-realtime feeds, one JSON object per line\n"
    "\n"
    "'korvane-inspect COMMAND --help' describes one command.\n";

constexpr const char* kCatalogHelp =
    "usage: korvane-inspect catalog [FILE|URL] [--json]\n"
    "\n"
    "Reads a dataset listing of the national access point (default: the configured listing URL,\n"
    "KVN_CATALOG_URL when set) and prints the networks Korvane would offer: city, short name, number of\n"
    "live feeds and whether a GTFS archive is known. With --json, one JSON object per network and line.\n";

bool is_url(std::string_view s) {
    return s.rfind("http://", 0) == 0 || s.rfind("https://", 0) == 0;
}

// Bytes of a local file or of a URL fetched with the given limit.
Result<std::string> read_source(const std::string& source, std::size_t limit) {
    if (is_url(source)) {
        return net::get_bytes(source, limit);
    }
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        return Err{"cannot open " + source};
    }
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) {
        return Err{"cannot read " + source};
    }
    return buf.str();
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

int cmd_catalog(const Options& o, std::ostream& out, std::ostream& err) {
    if (o.help) {
        out << kCatalogHelp;
        return 0;
    }
    if (o.positional.size() > 1 || !o.unknown.empty() || o.routes || !o.gtfs.empty()) {
        err << kCatalogHelp;
        return 1;
    }
    std::string source = o.positional.empty() ? catalog::listing_url() : o.positional.front();
    auto bytes = read_source(source, catalog::kListingLimit);
    if (!bytes) {
        err << "korvane-inspect: " << bytes.error() << '\n';
        return 1;
    }
    auto networks = catalog::parse(*bytes);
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

}  // namespace

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    if (args.empty() || args.front() == "--help" || args.front() == "-h") {
        (args.empty() ? err : out) << kUsage;
        return args.empty() ? 1 : 0;
    }
    Options o = parse_options(args.subspan(1));
    const std::string& cmd = args.front();
    if (cmd == "catalog") {
        return cmd_catalog(o, out, err);
    }
    err << "korvane-inspect: unknown command '" << cmd << "'\n" << kUsage;
    return 1;
}

}  // namespace korvane::inspect
