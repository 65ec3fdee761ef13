// Walks the dataset listing in place in one simdjson DOM and keeps the networks with live vehicle positions.
#include "catalog/listing.hpp"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>

#include <simdjson.h>

#include "catalog/fold.hpp"

namespace korvane::catalog {
namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

constexpr std::string_view kBadFormat = "format inattendu";

// A string field, or empty when missing or not a string.
std::string_view str(object o, std::string_view key) {
    std::string_view out;
    if (o[key].get(out) != simdjson::SUCCESS) {
        return {};
    }
    return out;
}

// An array field, or nothing when missing or not an array.
std::optional<array> arr(object o, std::string_view key) {
    array out;
    if (o[key].get(out) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    return out;
}

bool has_vehicle_positions(object resource) {
    auto features = arr(resource, "features");
    if (!features) {
        return false;
    }
    for (element f : *features) {
        std::string_view s;
        if (f.get(s) == simdjson::SUCCESS && s == "vehicle_positions") {
            return true;
        }
    }
    return false;
}

struct Resources {
    std::vector<std::string> feeds;
    std::optional<std::string> gtfs_url;
};

Resources pick_resources(array resources) {
    Resources out;
    int best = 0;
    for (element r : resources) {
        object res;
        if (r.get(res) != simdjson::SUCCESS) {
            continue;
        }
        std::string_view url = str(res, "url");
        if (url.empty()) {
            continue;
        }
        std::string format = detail::lower(str(res, "format"));
        bool available = true;
        bool flag = true;
        if (res["is_available"].get(flag) == simdjson::SUCCESS) {
            available = flag;
        }
        if (format.size() == 4) {
            if (format != "gtfs" || !available) {
                continue;
            }
            int score = str(res, "type") == "main" ? 2 : 0;
            if (detail::lower(str(res, "title")).find("modifi") != std::string::npos) {
                score -= 3;
            }
            if (!out.gtfs_url || score > best) {
                out.gtfs_url = std::string(url);
                best = score;
            }
        } else if (format == "gtfs-rt" && available && has_vehicle_positions(res) &&
                   std::find(out.feeds.begin(), out.feeds.end(), url) == out.feeds.end()) {
            out.feeds.emplace_back(url);
        }
    }
    return out;
}

void append_word(std::string& words, std::string_view w) {
    words.push_back(' ');
    words.append(w);
}

// Every non-empty name of the elements of a name list (covered areas, offers, legal owners).
void append_names(std::string& words, object dataset, std::string_view key) {
    auto list = arr(dataset, key);
    if (!list) {
        return;
    }
    for (element e : *list) {
        object o;
        if (e.get(o) != simdjson::SUCCESS) {
            continue;
        }
        for (std::string_view name_key : {"nom", "nom_commercial", "nom_aom", "name"}) {
            std::string_view w = str(o, name_key);
            if (!w.empty()) {
                append_word(words, w);
            }
        }
    }
}

std::optional<Network> read_dataset(object dataset) {
    auto resources = arr(dataset, "resources");
    if (!resources) {
        return std::nullopt;
    }
    Resources picked = pick_resources(*resources);
    if (picked.feeds.empty()) {
        return std::nullopt;
    }
    std::string_view area_name;
    std::string_view area_type;
    if (auto areas = arr(dataset, "covered_area"); areas && areas->size() > 0) {
        object first;
        if (areas->at(0).get(first) == simdjson::SUCCESS) {
            area_name = str(first, "nom");
            area_type = str(first, "type");
        }
    }
    Network n;
    n.id = std::string(str(dataset, "id"));
    n.title = std::string(str(dataset, "title"));
    n.area = std::string(area_name);
    n.vehicle_feeds = std::move(picked.feeds);
    n.gtfs_url = std::move(picked.gtfs_url);

    std::string words = n.title;
    append_word(words, area_name);
    for (std::string_view key : {"covered_area", "offers", "legal_owners"}) {
        append_names(words, dataset, key);
    }
    n.keywords = fold(words);
    n.city = city_for(area_name, area_type, n.short_name());
    return n;
}

void sort_networks(std::vector<Network>& networks) {
    struct Key {
        std::string city;
        std::string name;
        std::size_t index;
    };
    std::vector<Key> keys;
    keys.reserve(networks.size());
    for (std::size_t i = 0; i < networks.size(); ++i) {
        keys.push_back({fold(networks[i].city), fold(networks[i].short_name()), i});
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.city != b.city) {
            return a.city < b.city;
        }
        return a.name < b.name;
    });
    std::vector<Network> sorted;
    sorted.reserve(networks.size());
    for (const Key& k : keys) {
        sorted.push_back(std::move(networks[k.index]));
    }
    networks = std::move(sorted);
}

}  // namespace

Result<std::vector<Network>> parse(std::string_view bytes) {
    simdjson::dom::parser parser;
    element root;
    if (auto err = parser.parse(bytes.data(), bytes.size()).get(root); err != simdjson::SUCCESS) {
        return Err{simdjson::error_message(err)};
    }
    array datasets;
    if (root.get(datasets) != simdjson::SUCCESS) {
        return Err{std::string(kBadFormat)};
    }
    std::vector<Network> networks;
    for (element d : datasets) {
        object dataset;
        if (d.get(dataset) != simdjson::SUCCESS) {
            continue;
        }
        if (auto n = read_dataset(dataset)) {
            networks.push_back(std::move(*n));
        }
    }
    sort_networks(networks);
    return networks;
}

}  // namespace korvane::catalog
