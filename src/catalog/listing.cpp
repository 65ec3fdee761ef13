// Walks the dataset listing in place in one simdjson DOM and keeps the networks with live vehicle positions.
#include "catalog/listing.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include <simdjson.h>

#include "catalog/fold.hpp"
#include "catalog/limits.hpp"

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

// The value as a string, or empty when it is not one.
std::string_view as_str(element e) {
    std::string_view out;
    if (e.get(out) != simdjson::SUCCESS) {
        return {};
    }
    return out;
}

// Lower-cased comparison with an ASCII lower-case name. Only ASCII capitals lower-case to the letters of
// "gtfs" and "gtfs-rt" (the Kelvin sign gives a "k" they lack), so this equals lower-casing fully first.
bool lower_equals(std::string_view s, std::string_view lower_ascii) {
    if (s.size() != lower_ascii.size()) {
        return false;
    }
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + ('a' - 'A'));
        }
        if (c != lower_ascii[i]) {
            return false;
        }
    }
    return true;
}

// Answers true only the first time each key's bit is asked for, so that the first of a repeated key wins.
struct FirstSeen {
    unsigned seen = 0;

    bool operator()(unsigned bit) {
        if ((seen & bit) != 0) {
            return false;
        }
        seen |= bit;
        return true;
    }
};

// The fields of a resource that are read, found in one walk over its keys (the first of a repeated key
// wins, as with a lookup); a value of the wrong type counts as missing.
struct ResourceFields {
    std::string_view url;
    std::string_view format;
    std::string_view title;
    std::string_view type;
    bool available = true;
    std::optional<array> features;
};

ResourceFields read_resource(object res) {
    ResourceFields f;
    FirstSeen first;
    for (simdjson::dom::key_value_pair kv : res) {
        std::string_view k = kv.key;
        if (k == "url") {
            if (first(1)) {
                f.url = as_str(kv.value);
            }
        } else if (k == "format") {
            if (first(2)) {
                f.format = as_str(kv.value);
            }
        } else if (k == "is_available") {
            bool flag = true;
            if (first(4) && kv.value.get(flag) == simdjson::SUCCESS) {
                f.available = flag;
            }
        } else if (k == "title") {
            if (first(8)) {
                f.title = as_str(kv.value);
            }
        } else if (k == "type") {
            if (first(16)) {
                f.type = as_str(kv.value);
            }
        } else if (k == "features") {
            array a;
            if (first(32) && kv.value.get(a) == simdjson::SUCCESS) {
                f.features = a;
            }
        }
    }
    return f;
}

bool has_vehicle_positions(const std::optional<array>& features) {
    if (!features) {
        return false;
    }
    for (element e : *features) {
        if (as_str(e) == "vehicle_positions") {
            return true;
        }
    }
    return false;
}

struct Candidate {
    std::string_view url;
    std::string_view title;
    bool main;
};

int score(const Candidate& c) {
    int s = c.main ? 2 : 0;
    if (detail::lower(c.title).find("modifi") != std::string::npos) {
        s -= 3;
    }
    return s;
}

struct Resources {
    std::vector<std::string> feeds;
    std::optional<std::string> gtfs_url;
};

// Feeds in listing order without duplicates and the best GTFS archive. Most datasets have no live feed,
// so archives are only scored once a feed is found; candidates is scratch space kept between datasets.
Resources pick_resources(array resources, std::vector<Candidate>& candidates, const Limits& limits) {
    Resources out;
    candidates.clear();
    for (element r : resources) {
        object res;
        if (r.get(res) != simdjson::SUCCESS) {
            continue;
        }
        ResourceFields f = read_resource(res);
        if (f.url.empty() || !f.available || !url_fits(f.url, limits)) {
            continue;
        }
        if (lower_equals(f.format, "gtfs")) {
            candidates.push_back({f.url, f.title, f.type == "main"});
        } else if (lower_equals(f.format, "gtfs-rt") && out.feeds.size() < limits.feeds &&
                   has_vehicle_positions(f.features) &&
                   std::find(out.feeds.begin(), out.feeds.end(), f.url) == out.feeds.end()) {
            out.feeds.emplace_back(f.url);
        }
    }
    if (out.feeds.empty() || candidates.empty()) {
        return out;
    }
    const Candidate* best = &candidates.front();
    int best_score = score(*best);
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        int s = score(candidates[i]);
        if (s > best_score) {
            best = &candidates[i];
            best_score = s;
        }
    }
    out.gtfs_url = std::string(best->url);
    return out;
}

// The search words as they are gathered, bounded as they grow: a character is at most 4 bytes, so
// max_bytes holds the kept characters and the words past it are never copied.
struct Words {
    std::string text;
    std::size_t max_bytes = 0;

    bool full() const { return text.size() >= max_bytes; }
    void add(std::string_view w) {
        text.append(cut_bytes(w, max_bytes > text.size() ? max_bytes - text.size() : 0));
    }
};

void append_word(Words& words, std::string_view w) {
    words.add(" ");
    words.add(w);
}

// Every non-empty name of the elements of a name list (covered areas, offers, legal owners).
void append_names(Words& words, const std::optional<array>& list) {
    if (!list) {
        return;
    }
    for (element e : *list) {
        if (words.full()) {
            return;
        }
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

// The fields of a dataset that are read, found in one walk over its keys.
struct DatasetFields {
    std::string_view id;
    std::string_view title;
    std::optional<array> resources;
    std::optional<array> covered_area;
    std::optional<array> offers;
    std::optional<array> legal_owners;
};

DatasetFields read_fields(object dataset) {
    DatasetFields f;
    FirstSeen first;
    auto list = [](element e, std::optional<array>& out) {
        array a;
        if (e.get(a) == simdjson::SUCCESS) {
            out = a;
        }
    };
    for (simdjson::dom::key_value_pair kv : dataset) {
        std::string_view k = kv.key;
        if (k == "id") {
            if (first(1)) {
                f.id = as_str(kv.value);
            }
        } else if (k == "title") {
            if (first(2)) {
                f.title = as_str(kv.value);
            }
        } else if (k == "resources") {
            if (first(4)) {
                list(kv.value, f.resources);
            }
        } else if (k == "covered_area") {
            if (first(8)) {
                list(kv.value, f.covered_area);
            }
        } else if (k == "offers") {
            if (first(16)) {
                list(kv.value, f.offers);
            }
        } else if (k == "legal_owners") {
            if (first(32)) {
                list(kv.value, f.legal_owners);
            }
        }
    }
    return f;
}

std::optional<Network> read_dataset(object dataset, std::vector<Candidate>& candidates,
                                    const Limits& limits) {
    DatasetFields f = read_fields(dataset);
    if (!f.resources) {
        return std::nullopt;
    }
    Resources picked = pick_resources(*f.resources, candidates, limits);
    if (picked.feeds.empty()) {
        return std::nullopt;
    }
    std::string_view area_name;
    std::string_view area_type;
    if (f.covered_area && f.covered_area->size() > 0) {
        object first;
        if (f.covered_area->at(0).get(first) == simdjson::SUCCESS) {
            area_name = cut_chars(str(first, "nom"), limits.text_chars);
            area_type = str(first, "type");
        }
    }
    Network n;
    n.id = std::string(cut_bytes(f.id, limits.id_bytes));
    n.title = std::string(cut_chars(f.title, limits.text_chars));
    n.area = std::string(area_name);
    n.vehicle_feeds = std::move(picked.feeds);
    n.gtfs_url = std::move(picked.gtfs_url);

    Words words{{}, limits.keywords_chars * 4};
    words.add(n.title);
    append_word(words, area_name);
    append_names(words, f.covered_area);
    append_names(words, f.offers);
    append_names(words, f.legal_owners);
    n.keywords =
        std::string(cut_chars(fold(cut_chars(words.text, limits.keywords_chars)), limits.keywords_chars));
    n.city = std::string(cut_chars(city_for(area_name, area_type, n.short_name()), limits.text_chars));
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

Result<std::vector<Network>> parse(std::string bytes, const Limits& limits) {
    // The reader needs readable bytes past the end; padding the body in place spares a copy of a listing
    // that is tens of megabytes (the string usually has the room already).
    const std::size_t size = bytes.size();
    bytes.append(simdjson::SIMDJSON_PADDING, ' ');
    bytes.resize(size);
    simdjson::dom::parser parser;
    element root;
    auto padded = simdjson::padded_string_view(bytes.data(), size, bytes.capacity());
    if (auto err = parser.parse(padded).get(root); err != simdjson::SUCCESS) {
        return Err{simdjson::error_message(err), own_code(OwnErr::ListingUnreadable)};
    }
    array datasets;
    if (root.get(datasets) != simdjson::SUCCESS) {
        return Err{std::string(kBadFormat), own_code(OwnErr::ListingUnreadable)};
    }
    std::vector<Network> networks;
    std::vector<Candidate> candidates;
    for (element d : datasets) {
        object dataset;
        if (d.get(dataset) != simdjson::SUCCESS) {
            continue;
        }
        if (auto n = read_dataset(dataset, candidates, limits)) {
            networks.push_back(std::move(*n));
        }
    }
    sort_networks(networks);
    return networks;
}

}  // namespace korvane::catalog
