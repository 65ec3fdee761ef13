// A network to serve from one GTFS archive and the listing metadata beside it.
#include "sim/archive_tables.hpp"

#include <fstream>

#include <nlohmann/json.hpp>

namespace korvane::sim {

namespace {

// Keeps only bytes that are safe in a URL path segment.
std::string url_safe(std::string_view s) {
    // Each byte is replaced one for one, so the result is as long as the input, and a UTF-8 letter
    // of two bytes becomes two dashes.
    std::string out;
    for (char c : s) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
        out.push_back(keep ? c : '-');
    }
    return out;
}

}  // namespace

Result<SimNetwork> load_network(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return Err{"cannot read " + path.string()};
    }
    // The file is read whole here and opened again by read_tables, because the network serves the
    // original bytes as well as the parsed timetable.
    auto bytes =
        std::make_shared<std::string>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Result<schedule::Tables> tables = schedule::read_tables(path);
    if (!tables) {
        return Err{tables.error()};
    }
    SimNetwork n;
    // Defaults come first, so that the metadata below only has to override what it names:
    // "lyon.zip" starts with the id "lyon".
    n.id = url_safe(path.stem().string());
    n.title = tables->agency_name.empty() ? n.id : tables->agency_name;
    n.area = tables->agency_name;
    std::filesystem::path meta_path = path;
    meta_path.replace_extension(".json");
    std::ifstream meta_in(meta_path, std::ios::binary);
    // A missing metadata file is fine, but one that is there and does not hold a JSON object fails
    // the load.
    if (meta_in) {
        std::string text((std::istreambuf_iterator<char>(meta_in)), std::istreambuf_iterator<char>());
        // The false turns exceptions off, so bad text comes back as a discarded value.
        nlohmann::json meta = nlohmann::json::parse(text, nullptr, false);
        if (meta.is_discarded() || !meta.is_object()) {
            return Err{"metadata is not a JSON object: " + meta_path.string()};
        }
        // A missing key or a value that is not a string leaves out as it was.
        auto text_of = [&](const char* key, std::string& out) {
            auto it = meta.find(key);
            if (it != meta.end() && it->is_string()) {
                out = it->get<std::string>();
            }
        };
        // The id goes through a temporary, so an empty one keeps the archive's name.
        std::string id;
        text_of("id", id);
        if (!id.empty()) {
            n.id = url_safe(id);
        }
        text_of("title", n.title);
        text_of("area", n.area);
        text_of("area_type", n.area_type);
    }
    n.archive = std::move(bytes);
    n.timetable = std::make_shared<const schedule::Timetable>(schedule::Timetable::build(*tables));
    return n;
}

}  // namespace korvane::sim
