// Short names and display cities of networks.
#include "catalog/network.hpp"

#include <algorithm>
#include <array>

#include "catalog/fold.hpp"

namespace korvane::catalog {
namespace {

constexpr std::array<std::string_view, 9> kKindPrefixes = {
    "Réseau urbain et périurbain ",
    "Réseau urbain et scolaire ",
    "Réseau urbain et interurbain ",
    "Réseau urbain et TAD zonal ",
    "Réseau interurbain et TAD zonal ",
    "Réseau urbain ",
    "Réseau interurbain ",
    "Réseau scolaire ",
    "Réseau ",
};

constexpr std::array<std::string_view, 17> kAreaPrefixes = {
    "Communauté d'agglomération ",
    "Communauté de communes ",
    "Communauté urbaine ",
    "Communauté d'agglo ",
    "Agglomération ",
    "Métropole ",
    "Agglo ",
    "CA ",
    "CC ",
    "CU ",
    "CARENE ",
    "du ",
    "de la ",
    "de l'",
    "des ",
    "de ",
    "d'",
};

constexpr std::array<std::string_view, 6> kAreaSuffixes = {
    " Métropole", " Agglomération", " Agglo", " L'Agglo", " Communauté", " Métropole Méditerranée",
};

constexpr std::string_view kDash = " - ";

std::string_view before_dash(std::string_view s) {
    auto pos = s.find(kDash);
    return pos == std::string_view::npos ? s : s.substr(0, pos);
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    if (s.find(from) == std::string::npos) {
        return;  // the usual case: no copy
    }
    std::string out;
    out.reserve(s.size());
    std::size_t start = 0;
    for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, start)) {
        out.append(s, start, pos - start);
        out.append(to);
        start = pos + from.size();
    }
    out.append(s, start);
    s = std::move(out);
}

struct LoweredPrefix {
    std::size_t bytes;
    std::string lowered;
};

const std::array<LoweredPrefix, kAreaPrefixes.size()>& lowered_area_prefixes() {
    static const std::array<LoweredPrefix, kAreaPrefixes.size()> table = [] {
        std::array<LoweredPrefix, kAreaPrefixes.size()> t;
        for (std::size_t i = 0; i < kAreaPrefixes.size(); ++i) {
            t[i] = {kAreaPrefixes[i].size(), detail::lower(kAreaPrefixes[i])};
        }
        return t;
    }();
    return table;
}

// One pass of prefix then suffix removal on a view of the name; false when nothing was removed (every
// removal shortens the name, so a pass that removes nothing leaves it as it was).
bool area_pass(std::string_view& name) {
    bool changed = false;
    for (const LoweredPrefix& prefix : lowered_area_prefixes()) {
        if (auto rest = detail::strip_lowered_prefix(name, prefix.bytes, prefix.lowered)) {
            name = detail::trim_space_front(*rest);
            changed = true;
            break;
        }
    }
    for (std::string_view suffix : kAreaSuffixes) {
        if (name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix) {
            std::string_view rest = detail::trim_space(name.substr(0, name.size() - suffix.size()));
            if (!rest.empty()) {
                name = rest;
                changed = true;
            }
        }
    }
    return changed;
}

}  // namespace

namespace detail {

std::optional<std::string_view> strip_prefix_ci(std::string_view name, std::string_view prefix) {
    if (prefix.size() >= name.size()) {
        return std::nullopt;
    }
    std::string want = lower(prefix);
    return strip_lowered_prefix(name, prefix.size(), want);
}

std::optional<std::string_view> strip_lowered_prefix(std::string_view name, std::size_t prefix_bytes,
                                                     std::string_view want) {
    if (prefix_bytes >= name.size()) {
        return std::nullopt;
    }
    // Lower-case the name character by character until the lowered text covers the lowered prefix, so the
    // cut can be checked against the name's own character boundaries. Each character is compared as it is
    // lowered; only the characters past ASCII are lowered into a buffer, small enough to need no memory of
    // its own.
    std::size_t matched = 0;  // bytes of lowered text so far, all equal to want's
    std::size_t used = 0;
    std::string piece;
    while (matched < want.size() && used < name.size()) {
        auto lead = static_cast<unsigned char>(name[used]);
        if (lead < 0x80) {
            const char c = lead >= 'A' && lead <= 'Z' ? static_cast<char>(lead + ('a' - 'A')) : name[used];
            if (want[matched] != c) {
                return std::nullopt;
            }
            ++matched;
            ++used;
            continue;
        }
        std::size_t len = 1;
        if (lead >= 0xF0) {
            len = 4;
        } else if (lead >= 0xE0) {
            len = 3;
        } else if (lead >= 0xC0) {
            len = 2;
        }
        len = std::min(len, name.size() - used);
        piece.clear();
        append_lower(piece, name.substr(used, len));
        used += len;
        const std::size_t n = std::min(piece.size(), want.size() - matched);
        if (want.compare(matched, n, piece, 0, n) != 0) {
            return std::nullopt;
        }
        matched += piece.size();
    }
    if (matched != want.size() || used != prefix_bytes) {
        return std::nullopt;
    }
    return name.substr(used);
}

}  // namespace detail

std::string_view short_name_view(std::string_view title) {
    for (std::string_view prefix : kKindPrefixes) {
        if (title.substr(0, prefix.size()) == prefix) {
            return title.substr(prefix.size());
        }
    }
    return title;
}

std::string short_name_of(std::string_view title) {
    return std::string(short_name_view(title));
}

std::string Network::short_name() const {
    return short_name_of(title);
}

std::string city_for(std::string_view area_name, std::string_view area_type, std::string_view short_name) {
    if (area_name.empty() || area_type == "pays" || area_type == "region" || area_type == "departement") {
        std::string city(detail::trim_space(before_dash(short_name)));
        detail::upper_first_in_place(city);
        return city;
    }
    // The name is cut as a view: a city is taken for every network of the listing, and only the city itself
    // is stored. A copy is made first only when quotes must go, which names seldom have.
    std::string cleaned;
    std::string_view name = area_name;
    if (name.find('"') != std::string_view::npos || name.find("\u00AB") != std::string_view::npos ||
        name.find("\u00BB") != std::string_view::npos || name.find("\u2019") != std::string_view::npos) {
        cleaned = std::string(area_name);
        replace_all(cleaned, "\"", "");
        replace_all(cleaned, "\u00AB", "");
        replace_all(cleaned, "\u00BB", "");
        replace_all(cleaned, "\u2019", "'");
        name = cleaned;
    }
    name = detail::trim_space(name);
    if (name.find(kDash) != std::string_view::npos) {
        name = detail::trim_space(before_dash(name));
    }
    while (area_pass(name)) {
    }
    if (name.empty()) {
        return std::string(area_name);
    }
    std::string city(name);
    detail::upper_first_in_place(city);
    return city;
}

}  // namespace korvane::catalog
