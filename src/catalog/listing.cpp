// Walks the dataset listing once, in place, with simdjson's On Demand reader, and keeps the networks with
// live vehicle positions.
#include "catalog/listing.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include <simdjson.h>
#include <sys/mman.h>
#include <unistd.h>

#include "catalog/fold.hpp"
#include "catalog/limits.hpp"
#include "core/parallel.hpp"

namespace korvane::catalog {

namespace od = simdjson::ondemand;

namespace {

constexpr std::string_view kBadFormat = "format inattendu";

static_assert(kReadPadding >= simdjson::SIMDJSON_PADDING);

// The walk stops at the first fault of the reader; a value of the wrong type is no fault, only missing.
struct Fault {
    simdjson::error_code code = simdjson::SUCCESS;

    bool failed() const { return code != simdjson::SUCCESS; }
    // False (and the fault kept) for a fault of the document; true for success and for a wrong type.
    bool ok(simdjson::error_code e) {
        if (e == simdjson::SUCCESS || e == simdjson::INCORRECT_TYPE) {
            return true;
        }
        code = e;
        return false;
    }
};

// Whether text holds a backslash, eight bytes looked at together: listing strings are short, and most of
// them are looked at.
bool has_backslash(std::string_view text) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kLows = 0x7F7F7F7F7F7F7F7F;
    auto block_has = [&text](std::size_t at) {
        std::uint64_t v;
        std::memcpy(&v, text.data() + at, 8);
        v ^= kOnes * '\\';
        return (~(((v & kLows) + kLows) | v | kLows)) != 0;
    };
    if (text.size() >= 8) {
        // The last bytes are the end of the block that ends with the text.
        for (std::size_t at = 0; at + 8 < text.size(); at += 8) {
            if (block_has(at)) {
                return true;
            }
        }
        return block_has(text.size() - 8);
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            return true;
        }
    }
    return false;
}

// White space as JSON has it (narrower than core::is_space).
bool is_json_space(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// The text of a string token as it stands in the listing (the token runs up to the next structural
// character, so white space may follow its closing quote), when it holds no escape; nullopt otherwise.
// Listings rarely escape anything: their strings are read where they are, not unescaped into the reader's
// buffer. The reader has checked the whole text as UTF-8 already.
std::optional<std::string_view> plain_string(std::string_view token) {
    while (!token.empty() && is_json_space(token.back())) {
        token.remove_suffix(1);
    }
    if (token.size() < 2 || token.front() != '"' || token.back() != '"') {
        return std::nullopt;
    }
    token = token.substr(1, token.size() - 2);
    if (has_backslash(token)) {
        return std::nullopt;
    }
    return token;
}

// The value as a string (seen in the listing or in the reader's buffer, valid for the whole walk), or empty
// when it is not one.
std::string_view as_str(Fault& fault, od::value v) {
    if (auto plain = plain_string(v.raw_json_token())) {
        return *plain;  // left unread: the walk steps over it
    }
    std::string_view out;
    auto e = v.get_string().get(out);
    fault.ok(e);
    return e == simdjson::SUCCESS ? out : std::string_view();
}

// The offset of the first quote or backslash from at, which must come before the end of the text: eight
// bytes are looked at together (reading up to seven past it, which the reader's padding allows).
std::size_t first_quote_or_backslash(const char* at) {
    static_assert(std::endian::native == std::endian::little, "the first byte found is the lowest");
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kLows = 0x7F7F7F7F7F7F7F7F;
    auto zero_bytes = [](std::uint64_t t) { return ~(((t & kLows) + kLows) | t | kLows); };
    for (std::size_t off = 0;; off += 8) {
        std::uint64_t v;
        std::memcpy(&v, at + off, 8);
        const std::uint64_t found = zero_bytes(v ^ (kOnes * '"')) | zero_bytes(v ^ (kOnes * '\\'));
        if (found != 0) {
            return off + static_cast<std::size_t>(std::countr_zero(found)) / 8;
        }
    }
}

// The key of a field: as it stands in the listing when it holds no escape (keys are short and plain),
// else unescaped by the reader.
simdjson::error_code key_of(od::field& field, std::string_view& key) {
    const char* raw = field.key().raw();  // just past the opening quote; the closing one is known to follow
    std::size_t len = first_quote_or_backslash(raw);
    if (raw[len] == '"') {
        key = std::string_view(raw, len);
        return simdjson::SUCCESS;
    }
    return field.unescaped_key().get(key);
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

// key == lit, with the length known at compile time so that the comparison is inlined (keys are compared
// several times per object).
template <std::size_t N>
bool is(std::string_view key, const char (&lit)[N]) {
    return key.size() == N - 1 && std::memcmp(key.data(), lit, N - 1) == 0;
}

// Calls on_field(key, value) for each field of an object, in order; false on a fault of the document.
template <class OnField>
bool for_fields(Fault& fault, od::object object, OnField&& on_field) {
    for (auto item : object) {
        od::field field;
        if (!fault.ok(std::move(item).get(field))) {
            return false;
        }
        std::string_view key;
        if (!fault.ok(key_of(field, key))) {
            return false;
        }
        on_field(key, field.value());
        if (fault.failed()) {
            return false;
        }
    }
    return !fault.failed();
}

// Calls on_element(value) for each element of an array; false on a fault of the document.
template <class OnElement>
bool for_elements(Fault& fault, od::array array, OnElement&& on_element) {
    for (auto item : array) {
        od::value v;
        if (!fault.ok(std::move(item).get(v))) {
            return false;
        }
        on_element(v);
        if (fault.failed()) {
            return false;
        }
    }
    return !fault.failed();
}

bool get_object(Fault& fault, od::value v, od::object& out) {
    auto e = v.get_object().get(out);
    fault.ok(e);
    return e == simdjson::SUCCESS;
}

bool get_array(Fault& fault, od::value v, od::array& out) {
    auto e = v.get_array().get(out);
    fault.ok(e);
    return e == simdjson::SUCCESS;
}

struct Candidate {
    std::string_view url;
    std::string_view title;
    bool main;
};

// Whether the lower-cased title holds "modifi". Only two characters past ASCII lower-case to ASCII letters:
// U+212A to "k", which "modifi" lacks, and U+0130 to "i" followed by U+0307, which can only end the match.
// So the title is searched as it is, ASCII letters in either case.
bool mentions_change(std::string_view title) {
    constexpr std::string_view kStem = "modif";
    auto lower_ascii = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
    for (std::size_t at = 0; at + kStem.size() < title.size(); ++at) {
        std::size_t k = 0;
        while (k < kStem.size() && lower_ascii(title[at + k]) == kStem[k]) {
            ++k;
        }
        if (k < kStem.size()) {
            continue;
        }
        const std::string_view rest = title.substr(at + kStem.size());
        if (lower_ascii(rest[0]) == 'i' || rest.substr(0, 2) == "\u0130") {
            return true;
        }
    }
    return false;
}

int score(const Candidate& c) {
    int s = c.main ? 2 : 0;
    if (mentions_change(c.title)) {
        s -= 3;
    }
    return s;
}

// The display city of a network depends on its area name alone, or on its short name alone when the area
// gives none (see city_for); listings hold many networks of one city, so each city is made, bounded and
// folded once per listing and the networks refer to it by number.
struct CitySource {
    std::string_view text;  // the area name, or the short name
    bool from_area;
};

// A city source kept in the table: its own copy of the text, as the text read may be gone with the part of
// the listing it was read from.
struct KeptCitySource {
    std::string text;
    bool from_area;
};

struct CitySourceHash {
    using is_transparent = void;
    std::size_t operator()(const CitySource& c) const {
        return std::hash<std::string_view>{}(c.text) ^ static_cast<std::size_t>(c.from_area);
    }
    std::size_t operator()(const KeptCitySource& c) const { return (*this)(CitySource{c.text, c.from_area}); }
};

struct CitySourceEqual {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        return a.from_area == b.from_area && std::string_view(a.text) == std::string_view(b.text);
    }
};

struct Cities {
    std::unordered_map<KeptCitySource, std::uint32_t, CitySourceHash, CitySourceEqual> index;
    std::vector<std::string> city;  // by number
    std::vector<std::string> folded;

    void clear() {
        index.clear();
        city.clear();
        folded.clear();
    }
    // The number of the city of a network.
    std::uint32_t of(std::string_view area_name, std::string_view area_type, std::string_view short_name,
                     const Limits& limits) {
        const bool from_area =
            !area_name.empty() && area_type != "pays" && area_type != "region" && area_type != "departement";
        const CitySource source{from_area ? area_name : short_name, from_area};
        if (auto it = index.find(source); it != index.end()) {
            return it->second;
        }
        const auto number = static_cast<std::uint32_t>(city.size());
        index.emplace(KeptCitySource{std::string(source.text), from_area}, number);
        std::string& c = city.emplace_back(city_for(area_name, area_type, short_name));
        c.resize(cut_chars(c, limits.text_chars).size());
        folded.push_back(fold(c));
        return number;
    }
};

// The order of a network: its folded city, then its folded short name, then its place in the listing. The
// folded names are kept one after the other in a text shared by all keys of a list, so that taking a key
// allocates nothing of its own.
struct SortKey {
    std::uint32_t city;    // number in Cities
    std::size_t name_end;  // the name is [previous key's name_end, name_end) of the shared text
};

struct SortKeys {
    std::string text;
    std::vector<SortKey> keys;  // in listing order

    void clear() {
        text.clear();
        keys.clear();
    }
    void add(std::uint32_t city, std::string_view folded_name) {
        text.append(folded_name);
        keys.push_back({city, text.size()});
    }
    std::string_view name(std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : keys[i - 1].name_end;
        return std::string_view(text).substr(begin, keys[i].name_end - begin);
    }
};

// A part of the listing read by one thread: a run of whole elements of the top-level array, [begin, end)
// of the listing (the commas between them included, none before or after), and what was made of it.
struct Chunk {
    std::size_t begin = 0;
    std::size_t end = 0;
    Listing networks;
    SortKeys keys;            // one per live network made, in order; city numbers are the worker's
    SortKeys timetable_keys;  // one per timetable network made
    std::size_t worker = 0;
    simdjson::error_code fault = simdjson::SUCCESS;  // of the whole reader, or of the walk
};

// What the walk keeps between datasets so that reading one allocates nothing but its network.
struct Scratch {
    Cities cities;
    std::vector<std::string_view> feeds;
    std::vector<std::string_view> trip_feeds;
    std::vector<Candidate> candidates;
    // Names of the covered areas, offers and legal owners, in listing order, for the search words.
    std::vector<std::string_view> names[3];
    std::string words;
    std::string folded;  // room for the folded search words (see detail::fold_into)
};

// One resource: a feed appended to the dataset's feeds (listing order, no duplicates) or an archive kept as a
// candidate. The first of a repeated key wins; a value of the wrong type counts as missing.
void read_resource(Fault& fault, od::object res, Scratch& s, const Limits& limits) {
    std::string_view url;
    std::string_view format;
    std::string_view title;
    std::string_view type;
    bool available = true;
    bool vehicle_positions = false;
    bool trip_updates = false;
    FirstSeen first;
    for_fields(fault, res, [&](std::string_view k, od::value v) {
        if (is(k, "url")) {
            if (first(1)) {
                url = as_str(fault, v);
            }
        } else if (is(k, "format")) {
            if (first(2)) {
                format = as_str(fault, v);
            }
        } else if (is(k, "is_available")) {
            bool flag = true;
            if (first(4)) {
                auto e = v.get_bool().get(flag);
                if (fault.ok(e) && e == simdjson::SUCCESS) {
                    available = flag;
                }
            }
        } else if (is(k, "title")) {
            if (first(8)) {
                title = as_str(fault, v);
            }
        } else if (is(k, "type")) {
            if (first(16)) {
                type = as_str(fault, v);
            }
        } else if (is(k, "features")) {
            od::array a;
            if (first(32) && get_array(fault, v, a)) {
                for_elements(fault, a, [&](od::value e) {
                    std::string_view feature = as_str(fault, e);
                    vehicle_positions = vehicle_positions || feature == "vehicle_positions";
                    trip_updates = trip_updates || feature == "trip_updates";
                });
            }
        }
    });
    if (fault.failed() || url.empty() || !available || !url_fits(url, limits)) {
        return;
    }
    if (lower_equals(format, "gtfs")) {
        s.candidates.push_back({url, title, type == "main"});
    } else if (lower_equals(format, "gtfs-rt") && s.feeds.size() < limits.feeds && vehicle_positions &&
               std::find(s.feeds.begin(), s.feeds.end(), url) == s.feeds.end()) {
        s.feeds.push_back(url);
    } else if (lower_equals(format, "gtfs-rt") && !vehicle_positions && trip_updates &&
               s.trip_feeds.size() < limits.feeds &&
               std::find(s.trip_feeds.begin(), s.trip_feeds.end(), url) == s.trip_feeds.end()) {
        s.trip_feeds.push_back(url);
    }
}

// The best archive among the candidates: the highest score, the earliest on equal scores.
std::optional<std::string> best_archive(const std::vector<Candidate>& candidates) {
    if (candidates.empty()) {
        return std::nullopt;
    }
    const Candidate* best = &candidates.front();
    if (candidates.size() == 1) {
        return std::string(best->url);  // the only one: no title to look at
    }
    int best_score = score(*best);
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        int sc = score(candidates[i]);
        if (sc > best_score) {
            best = &candidates[i];
            best_score = sc;
        }
    }
    return std::string(best->url);
}

// Every non-empty name of one element of a name list, in the order nom, nom_commercial, nom_aom, name
// (the first of a repeated key wins); for the first covered area also its name and type.
void read_names(Fault& fault, od::object o, std::vector<std::string_view>& names, std::string_view* area_name,
                std::string_view* area_type) {
    std::string_view found[4];
    std::string_view type;
    FirstSeen first;
    for_fields(fault, o, [&](std::string_view k, od::value v) {
        const int i = is(k, "nom")              ? 0
                      : is(k, "nom_commercial") ? 1
                      : is(k, "nom_aom")        ? 2
                      : is(k, "name")           ? 3
                                                : -1;
        if (i >= 0) {
            if (first(1u << i)) {
                found[i] = as_str(fault, v);
            }
            return;
        }
        if (area_type != nullptr && is(k, "type") && first(16)) {
            type = as_str(fault, v);
        }
    });
    for (std::string_view w : found) {
        if (!w.empty()) {
            names.push_back(w);
        }
    }
    if (area_name != nullptr) {
        *area_name = found[0];
        *area_type = type;
    }
}

// The names of a list (covered areas, offers, legal owners); the area is taken from the first element.
void read_name_list(Fault& fault, od::array list, std::vector<std::string_view>& names,
                    std::string_view* area_name, std::string_view* area_type) {
    bool first_element = true;
    for_elements(fault, list, [&](od::value e) {
        const bool is_first = first_element;
        first_element = false;
        od::object o;
        if (get_object(fault, e, o)) {
            read_names(fault, o, names, is_first ? area_name : nullptr, is_first ? area_type : nullptr);
        }
    });
}

// The search words as they are gathered, bounded as they grow: a character is at most 4 bytes, so
// max_bytes holds the kept characters and the words past it are never copied.
void add_words(std::string& words, std::size_t max_bytes, std::string_view w) {
    words.append(cut_bytes(w, max_bytes > words.size() ? max_bytes - words.size() : 0));
}

void append_word(std::string& words, std::size_t max_bytes, std::string_view w) {
    add_words(words, max_bytes, " ");
    add_words(words, max_bytes, w);
}

// One dataset, walked once: its network, made in place at the end of its list, when it has a live vehicle
// feed (a live network), or else when it has a usable archive and timetables are wanted (a timetable
// network).
void read_dataset(Fault& fault, od::object dataset, Scratch& s, const Limits& limits, bool want_timetables,
                  Chunk& made) {
    std::string_view id;
    std::string_view title;
    std::string_view area_name;
    std::string_view area_type;
    bool has_resources = false;
    s.feeds.clear();
    s.trip_feeds.clear();
    s.candidates.clear();
    for (auto& list : s.names) {
        list.clear();
    }
    FirstSeen first;
    for_fields(fault, dataset, [&](std::string_view k, od::value v) {
        od::array a;
        if (is(k, "id")) {
            if (first(1)) {
                id = as_str(fault, v);
            }
        } else if (is(k, "title")) {
            if (first(2)) {
                title = as_str(fault, v);
            }
        } else if (is(k, "resources")) {
            if (first(4) && get_array(fault, v, a)) {
                has_resources = true;
                for_elements(fault, a, [&](od::value r) {
                    od::object res;
                    if (get_object(fault, r, res)) {
                        read_resource(fault, res, s, limits);
                    }
                });
            }
        } else if (is(k, "covered_area")) {
            if (first(8) && get_array(fault, v, a)) {
                read_name_list(fault, a, s.names[0], &area_name, &area_type);
            }
        } else if (is(k, "offers")) {
            if (first(16) && get_array(fault, v, a)) {
                read_name_list(fault, a, s.names[1], nullptr, nullptr);
            }
        } else if (is(k, "legal_owners")) {
            if (first(32) && get_array(fault, v, a)) {
                read_name_list(fault, a, s.names[2], nullptr, nullptr);
            }
        }
    });
    const bool timetable = s.feeds.empty();
    if (fault.failed() || !has_resources || (timetable && (s.candidates.empty() || !want_timetables))) {
        return;
    }
    area_name = cut_chars(area_name, limits.text_chars);
    title = cut_chars(title, limits.text_chars);
    Network& n = (timetable ? made.networks.timetables : made.networks.live).emplace_back();
    n.id = std::string(cut_bytes(id, limits.id_bytes));
    n.title = std::string(title);
    n.area = std::string(area_name);
    n.vehicle_feeds.assign(s.feeds.begin(), s.feeds.end());
    n.gtfs_url = best_archive(s.candidates);
    if (timetable) {
        n.trip_update_feeds.assign(s.trip_feeds.begin(), s.trip_feeds.end());
    }

    // The folded short name, the sort key, is the end of the folded title: folding goes character by
    // character, and a kind prefix is whole characters. The texts are seen in the listing, which outlives
    // the walk, not in the network, which moves as its list grows.
    const std::string_view short_name = short_name_view(title);
    const std::string_view kind_prefix = title.substr(0, title.size() - short_name.size());
    std::size_t words_bytes = title.size() + 1 + area_name.size();
    for (const auto& list : s.names) {
        for (std::string_view w : list) {
            words_bytes += 1 + w.size();
        }
    }
    std::string& out = s.folded;
    std::size_t name_begin = 0;
    std::size_t name_end = 0;
    std::size_t end = 0;
    if (words_bytes <= limits.keywords_chars) {
        // No more bytes than the characters kept, so nothing is cut: each word is folded straight in (folding
        // goes character by character, and every word is whole characters).
        name_begin = detail::fold_into(out, 0, kind_prefix);
        name_end = detail::fold_into(out, name_begin, short_name);
        out[name_end] = ' ';  // the slack past the end holds it
        end = detail::fold_into(out, name_end + 1, area_name);
        for (const auto& list : s.names) {
            for (std::string_view w : list) {
                out[end] = ' ';
                end = detail::fold_into(out, end + 1, w);
            }
        }
    } else {
        const std::size_t max_bytes = limits.keywords_chars * 4;
        s.words.clear();
        add_words(s.words, max_bytes, title);
        append_word(s.words, max_bytes, area_name);
        for (const auto& list : s.names) {
            for (std::string_view w : list) {
                append_word(s.words, max_bytes, w);
            }
        }
        end = detail::fold_into(out, 0, cut_chars(s.words, limits.keywords_chars));
        // The words may be cut inside the title: its short name is folded on its own, past them.
        name_begin = end;
        name_end = detail::fold_into(out, name_begin, short_name);
    }
    n.keywords.assign(cut_chars(std::string_view(out).substr(0, end), limits.keywords_chars));
    const std::uint32_t city = s.cities.of(area_name, area_type, short_name, limits);
    n.city = s.cities.city[city];
    (timetable ? made.timetable_keys : made.keys)
        .add(city, std::string_view(out).substr(name_begin, name_end - name_begin));
}

// The rank of each text among the distinct texts given, in byte order: equal texts get equal ranks, so the
// networks are then ordered by comparing numbers. Listings hold many networks of one city.
std::vector<std::uint32_t> ranks(const std::vector<std::string_view>& texts) {
    std::unordered_map<std::string_view, std::uint32_t> index;
    std::vector<std::string_view> distinct;
    std::vector<std::uint32_t> of(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto [it, added] = index.try_emplace(texts[i], static_cast<std::uint32_t>(distinct.size()));
        if (added) {
            distinct.push_back(texts[i]);
        }
        of[i] = it->second;
    }
    std::vector<std::uint32_t> order(distinct.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(),
              [&distinct](std::uint32_t a, std::uint32_t b) { return distinct[a] < distinct[b]; });
    std::vector<std::uint32_t> rank_of(distinct.size());
    for (std::uint32_t r = 0; r < order.size(); ++r) {
        rank_of[order[r]] = r;
    }
    for (std::uint32_t& v : of) {
        v = rank_of[v];
    }
    return of;
}

// The rank of each city among the cities the workers met, by folded text: cities that fold alike rank
// alike. By worker, then by the worker's own city number.
std::vector<std::vector<std::uint32_t>> city_ranks(const std::vector<const Cities*>& cities) {
    std::vector<std::string_view> folded;
    for (const Cities* c : cities) {
        folded.insert(folded.end(), c->folded.begin(), c->folded.end());
    }
    const std::vector<std::uint32_t> all = ranks(folded);
    std::vector<std::vector<std::uint32_t>> by_worker;
    std::size_t at = 0;
    for (const Cities* c : cities) {
        by_worker.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                               all.begin() + static_cast<std::ptrdiff_t>(at + c->folded.size()));
        at += c->folded.size();
    }
    return by_worker;
}

// The listing positions of the networks in their order: by city rank, then name rank, then position (as a
// stable sort would). The three numbers are packed into one when they fit, which sorts fastest.
std::vector<std::uint32_t> sorted_positions(const std::vector<std::uint32_t>& city_of,
                                            const std::vector<std::uint32_t>& name_of) {
    const std::size_t count = city_of.size();
    std::uint32_t top_city = 0;
    for (std::uint32_t c : city_of) {
        top_city = std::max(top_city, c);
    }
    const auto position_bits = static_cast<int>(std::bit_width(count));
    const auto city_bits = static_cast<int>(std::bit_width(top_city));
    std::vector<std::uint32_t> positions(count);
    if (city_bits + 2 * position_bits <= 64) {
        std::vector<std::uint64_t> keys(count);
        for (std::size_t i = 0; i < count; ++i) {
            keys[i] = (((std::uint64_t{city_of[i]} << position_bits) | name_of[i]) << position_bits) | i;
        }
        std::sort(keys.begin(), keys.end());
        const std::uint64_t mask = (std::uint64_t{1} << position_bits) - 1;
        for (std::size_t i = 0; i < count; ++i) {
            positions[i] = static_cast<std::uint32_t>(keys[i] & mask);
        }
        return positions;
    }
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keys(count);
    for (std::size_t i = 0; i < count; ++i) {
        keys[i] = {(std::uint64_t{city_of[i]} << 32) | name_of[i], static_cast<std::uint32_t>(i)};
    }
    std::sort(keys.begin(), keys.end());
    for (std::size_t i = 0; i < count; ++i) {
        positions[i] = keys[i].second;
    }
    return positions;
}

// Has the system map the pages of [data, data + bytes) now, `threads` threads sharing them, so that the
// thread that fills them then meets no page fault; pages only partly inside are left alone. Does nothing
// where the system cannot.
void populate(void* data, std::size_t bytes, std::size_t threads) {
#ifdef MADV_POPULATE_WRITE
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto from = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto to = (reinterpret_cast<std::uintptr_t>(data) + bytes) / page * page;
    constexpr std::uintptr_t kWorthAThread = 4 << 20;
    if (to <= from) {
        return;
    }
    const std::size_t parts = std::clamp<std::size_t>((to - from) / kWorthAThread, 1, threads);
    const std::uintptr_t part = ((to - from) / parts + page - 1) / page * page;
    core::run_workers(parts, [&](std::size_t i) {
        const std::uintptr_t begin = from + i * part;
        const std::uintptr_t end = std::min(to, begin + part);
        if (begin < end) {
            (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
        }
    });
#else
    (void)data;
    (void)bytes;
    (void)threads;
#endif
}

// One list's networks, taken from the chunks (in listing order, each with the keys taken while reading it)
// and put in order, stably. Each network is moved once, straight to its place; the one a few places
// ahead is fetched early, as they are read from all over the chunks.
std::vector<Network> in_order(std::vector<std::unique_ptr<Chunk>>& chunks, bool timetables,
                              const std::vector<std::vector<std::uint32_t>>& city_rank, std::size_t threads) {
    std::size_t count = 0;
    for (const auto& chunk : chunks) {
        count += (timetables ? chunk->networks.timetables : chunk->networks.live).size();
    }
    std::vector<Network*> from;
    std::vector<std::string_view> names;
    std::vector<std::uint32_t> city_of;
    from.reserve(count);
    names.reserve(count);
    city_of.reserve(count);
    for (auto& chunk : chunks) {
        std::vector<Network>& list = timetables ? chunk->networks.timetables : chunk->networks.live;
        const SortKeys& keys = timetables ? chunk->timetable_keys : chunk->keys;
        const std::vector<std::uint32_t>& rank = city_rank[chunk->worker];
        for (std::size_t i = 0; i < list.size(); ++i) {
            from.push_back(&list[i]);
            names.push_back(keys.name(i));
            city_of.push_back(rank[keys.keys[i].city]);
        }
    }
    const std::vector<std::uint32_t> positions = sorted_positions(city_of, ranks(names));
    constexpr std::size_t kAhead = 8;
    constexpr std::size_t kLine = 64;
    std::vector<Network> out;
    out.reserve(count);
    populate(out.data(), count * sizeof(Network), threads);
    for (std::size_t i = 0; i < count; ++i) {
        if (i + kAhead < count) {
            const char* next = reinterpret_cast<const char*>(from[positions[i + kAhead]]);
            for (std::size_t line = 0; line < sizeof(Network); line += kLine) {
                __builtin_prefetch(next + line);
            }
        }
        out.push_back(std::move(*from[positions[i]]));
    }
    return out;
}

// The whole-document reader's description of what is wrong with a listing the walk could not read. The
// walk does not look inside what it skips, so the reader answers for the whole text, as it would have.
std::string reader_error(std::string_view text, simdjson::error_code walk_fault) {
    simdjson::dom::parser reader;
    auto e = reader.parse(text.data(), text.size()).error();
    return simdjson::error_message(e != simdjson::SUCCESS ? e : walk_fault);
}

// The datasets of an array, read in order into made; stops at the first fault of the document.
void read_datasets(Fault& fault, od::array datasets, Scratch& s, const Limits& limits, bool timetables,
                   Chunk& made) {
    for_elements(fault, datasets, [&](od::value d) {
        od::object dataset;
        if (get_object(fault, d, dataset)) {
            read_dataset(fault, dataset, s, limits, timetables, made);
        }
    });
}

// The top-level array of the listing in text (padded in bytes), or the failure of a listing without one.
std::optional<Err> top_array(od::parser& parser, const std::string& bytes, std::string_view text,
                             od::document& doc, od::array& datasets) {
    Fault fault;
    if (!fault.ok(parser.iterate(bytes.data(), text.size(), bytes.capacity()).get(doc))) {
        return Err{reader_error(text, fault.code), own_code(OwnErr::ListingUnreadable)};
    }
    auto top = doc.get_array().get(datasets);
    if (top == simdjson::INCORRECT_TYPE) {
        // Only a well-formed document whose top level is not an array is "format inattendu".
        simdjson::dom::parser reader;
        if (reader.parse(text.data(), text.size()).error() != simdjson::SUCCESS) {
            return Err{reader_error(text, top), own_code(OwnErr::ListingUnreadable)};
        }
        return Err{std::string(kBadFormat), own_code(OwnErr::ListingUnreadable)};
    }
    if (!fault.ok(top)) {
        return Err{reader_error(text, fault.code), own_code(OwnErr::ListingUnreadable)};
    }
    return std::nullopt;
}

// The failure of a walk that met a fault, or that ended before the end of the listing (anything after the
// array is trailing content).
std::optional<Err> walk_failure(const Fault& fault, od::document& doc, std::string_view text) {
    if (fault.failed() || doc.current_location().error() != simdjson::OUT_OF_BOUNDS) {
        return Err{reader_error(text, fault.failed() ? fault.code : simdjson::TRAILING_CONTENT),
                   own_code(OwnErr::ListingUnreadable)};
    }
    return std::nullopt;
}

// One thread's part of the reading: a whole-document reader and a walking one for parts of the listing,
// the copy of the part it reads, and the scratch space of the walk.
struct Worker {
    simdjson::dom::parser checker;
    od::parser parser;
    std::string part;
    Scratch scratch;
};

// Reads a chunk of the listing text as the array its elements make, from a copy with brackets around it,
// into the chunk's networks: the whole-document reader first checks the copy as a whole (which the walk,
// stepping over what it does not read, does not), then the walk reads it. Stops at the first fault.
void read_chunk(Worker& w, std::size_t worker, Chunk& chunk, std::string_view text, const Limits& limits,
                bool timetables) {
    chunk.worker = worker;
    std::string& part = w.part;
    part.clear();
    part.reserve(chunk.end - chunk.begin + 2 + simdjson::SIMDJSON_PADDING);
    part.push_back('[');
    part.append(text.substr(chunk.begin, chunk.end - chunk.begin));
    part.push_back(']');
    Fault fault;
    od::document doc;
    od::array datasets;
    if (auto checked = w.checker.parse(part.data(), part.size(), false).error();
        checked != simdjson::SUCCESS) {
        chunk.fault = checked;
        return;
    }
    if (fault.ok(w.parser.iterate(part.data(), part.size(), part.capacity()).get(doc))) {
        const auto top = doc.get_array().get(datasets);
        if (top != simdjson::SUCCESS) {
            fault.code = top;
        } else {
            read_datasets(fault, datasets, w.scratch, limits, timetables, chunk);
            if (!fault.failed() && doc.current_location().error() != simdjson::OUT_OF_BOUNDS) {
                fault.code = simdjson::TRAILING_CONTENT;
            }
        }
    }
    chunk.fault = fault.code;
}

// Where a listing may be cut into parts read side by side, found without reading it: the first byte inside
// the top-level array, then, about every `every` bytes, the opening brace of what looks like the start of
// an element: the first element's opening (its brace and first key, as listings write every dataset
// alike) after a comma that follows a closing brace. The same text can stand inside an element or a
// string; but when every part, in brackets, is a whole valid document, the listing is one too, and each
// cut is where an element starts (a JSON text reads only one way). Also where the array closes. Nothing
// when the listing does not start that way.
struct Cuts {
    std::vector<std::size_t> at;
    std::size_t close = 0;  // the array's closing bracket
};

std::optional<Cuts> find_cuts(std::string_view text, std::size_t every) {
    std::size_t open = 0;
    while (open < text.size() && is_json_space(text[open])) {
        ++open;
    }
    std::size_t close = text.size();
    while (close > open && is_json_space(text[close - 1])) {
        --close;
    }
    if (open >= text.size() || text[open] != '[' || close < open + 2 || text[close - 1] != ']') {
        return std::nullopt;
    }
    --close;
    std::size_t first = open + 1;
    while (first < close && is_json_space(text[first])) {
        ++first;
    }
    std::size_t quote = first + 1;
    while (quote < close && is_json_space(text[quote])) {
        ++quote;
    }
    if (quote >= close || text[first] != '{' || text[quote] != '"') {
        return std::nullopt;
    }
    constexpr std::size_t kLongestKey = 64;
    const std::size_t key_end = text.substr(0, close).find_first_of("\"\\", quote + 1);
    if (key_end == std::string_view::npos || text[key_end] != '"' || key_end - quote > kLongestKey) {
        return std::nullopt;
    }
    const std::string_view head = text.substr(first, key_end + 1 - first);
    Cuts cuts{{open + 1}, close};
    const std::string_view inside = text.substr(0, close);
    for (std::size_t from = first + every; from < close;) {
        const std::size_t hit = inside.find(head, from);
        if (hit == std::string_view::npos) {
            break;
        }
        std::size_t back = hit;
        while (back > first && is_json_space(text[back - 1])) {
            --back;
        }
        const bool comma = back > first && text[back - 1] == ',';
        if (comma) {
            --back;
            while (back > first && is_json_space(text[back - 1])) {
                --back;
            }
        }
        if (comma && back > first && text[back - 1] == '}') {
            cuts.at.push_back(hit);
            from = hit + every;
        } else {
            from = hit + 1;
        }
    }
    return cuts;
}

// Where the part that ends before cut `at` ends: at the comma before it.
std::size_t end_before(std::string_view text, std::size_t at) {
    while (text[at - 1] != ',') {
        --at;
    }
    return at - 1;
}

// The two lists of the networks the chunks hold (in listing order), each put in order.
Listing gathered(std::vector<std::unique_ptr<Chunk>>& chunks, const std::vector<const Cities*>& cities,
                 bool timetables, std::size_t threads) {
    const auto city_rank = city_ranks(cities);
    Listing listing;
    // The two lists are put in order side by side.
    core::run_workers(timetables ? 2 : 1, [&](std::size_t list) {
        const std::size_t share = !timetables ? threads : list == 0 ? threads / 2 : threads - threads / 2;
        (list == 0 ? listing.live : listing.timetables) =
            in_order(chunks, list == 1, city_rank, std::max<std::size_t>(share, 1));
    });
    return listing;
}

}  // namespace

struct ListingParser::Reader {
    od::parser parser;                             // the whole listing
    std::vector<std::unique_ptr<Worker>> workers;  // one per thread, kept from one listing to the next
    std::size_t threads = 1;
    std::size_t chunk_bytes = ListingParser::kChunkBytes;

    Worker& worker(std::size_t i) {
        while (workers.size() <= i) {
            workers.push_back(std::make_unique<Worker>());
        }
        return *workers[i];
    }
};

ListingParser::ListingParser()
    : ListingParser(std::min<std::size_t>(core::usable_cpus(), kMaxThreads), kChunkBytes) {}
ListingParser::ListingParser(std::size_t threads, std::size_t chunk_bytes)
    : reader_(std::make_unique<Reader>()) {
    reader_->threads = std::max<std::size_t>(threads, 1);
    reader_->chunk_bytes = std::max<std::size_t>(chunk_bytes, 1);
}
ListingParser::~ListingParser() = default;
ListingParser::ListingParser(ListingParser&&) noexcept = default;
ListingParser& ListingParser::operator=(ListingParser&&) noexcept = default;

Result<std::vector<Network>> ListingParser::parse(std::string bytes, const Limits& limits) {
    // The timetable networks would be dropped at once: they are not made.
    Result<Listing> listing = read(std::move(bytes), limits, false);
    if (!listing) {
        return listing.err();
    }
    return std::move(listing->live);
}

Result<Listing> ListingParser::parse_listing(std::string bytes, const Limits& limits) {
    return read(std::move(bytes), limits, true);
}

Result<Listing> ListingParser::read(std::string bytes, const Limits& limits, bool timetables) {
    // The reader needs readable bytes past the end; padding the body in place spares a copy of a listing
    // that is tens of megabytes (the string usually has the room already).
    const std::size_t size = bytes.size();
    bytes.append(simdjson::SIMDJSON_PADDING, ' ');
    bytes.resize(size);
    const std::string_view text(bytes.data(), size);
    Reader& r = *reader_;
    std::optional<Cuts> cuts;
    if (r.threads > 1 && size / r.chunk_bytes >= 2) {
        cuts = find_cuts(text, r.chunk_bytes);
    }
    // One walk of the listing, reading each dataset where it is.
    auto in_place = [&]() -> Result<Listing> {
        od::document doc;
        od::array datasets;
        if (auto failed = top_array(r.parser, bytes, text, doc, datasets)) {
            return *failed;
        }
        Worker& w = r.worker(0);
        w.scratch.cities.clear();
        std::vector<std::unique_ptr<Chunk>> whole;
        whole.push_back(std::make_unique<Chunk>());
        Fault fault;
        read_datasets(fault, datasets, w.scratch, limits, timetables, *whole[0]);
        if (auto failed = walk_failure(fault, doc, text)) {
            return *failed;
        }
        Listing listing = gathered(whole, {&w.scratch.cities}, timetables, r.threads);
        w.scratch.cities.clear();
        return listing;
    };
    if (!cuts || cuts->at.size() < 2) {
        return in_place();
    }

    // The parts between the cuts are read side by side. A listing that is not valid throughout, or whose
    // walk meets a fault, is read again in one walk, which alone says how a listing fails.
    const std::vector<std::size_t>& at = cuts->at;
    std::vector<std::unique_ptr<Chunk>> chunks;
    for (std::size_t i = 0; i < at.size(); ++i) {
        auto& chunk = *chunks.emplace_back(std::make_unique<Chunk>());
        chunk.begin = at[i];
        chunk.end = i + 1 < at.size() ? end_before(text, at[i + 1]) : cuts->close;
    }
    const std::size_t threads = std::min(r.threads, chunks.size());
    for (std::size_t i = 0; i < threads; ++i) {
        r.worker(i).scratch.cities.clear();
    }
    auto read_side_by_side = [&](const std::vector<Chunk*>& todo) {
        std::atomic<std::size_t> next{0};
        core::run_workers(std::min(threads, todo.size()), [&](std::size_t worker) {
            for (std::size_t i = next++; i < todo.size(); i = next++) {
                read_chunk(*r.workers[worker], worker, *todo[i], text, limits, timetables);
            }
        });
    };
    std::vector<Chunk*> all;
    for (auto& chunk : chunks) {
        all.push_back(chunk.get());
    }
    read_side_by_side(all);
    // A wrong cut leaves the parts on either side of it invalid: each run of failed parts is read again
    // as one, unless it is long (the copy of a part, and the whole-document reader's record of it, grow
    // with it).
    constexpr std::size_t kLongestRun = 8;
    std::vector<std::unique_ptr<Chunk>> parts;
    std::vector<Chunk*> again;
    bool long_run = false;
    for (std::size_t i = 0; i < chunks.size();) {
        if (chunks[i]->fault == simdjson::SUCCESS) {
            parts.push_back(std::move(chunks[i++]));
            continue;
        }
        std::size_t j = i + 1;
        while (j < chunks.size() && chunks[j]->fault != simdjson::SUCCESS) {
            ++j;
        }
        long_run = long_run || j - i > kLongestRun;
        auto& joined = *parts.emplace_back(std::make_unique<Chunk>());
        joined.begin = chunks[i]->begin;
        joined.end = chunks[j - 1]->end;
        joined.fault = simdjson::UNINITIALIZED;  // until it is read
        again.push_back(&joined);
        i = j;
    }
    chunks.clear();
    auto forget_cities = [&] {
        for (std::size_t i = 0; i < threads; ++i) {
            r.workers[i]->scratch.cities.clear();
        }
    };
    if (!again.empty() && parts.size() > 1 && !long_run) {
        read_side_by_side(again);
    }
    const bool all_read = std::all_of(parts.begin(), parts.end(), [](const std::unique_ptr<Chunk>& part) {
        return part->fault == simdjson::SUCCESS;
    });
    if (!all_read) {
        forget_cities();
        parts.clear();
        return in_place();
    }
    std::vector<const Cities*> cities;
    for (std::size_t i = 0; i < threads; ++i) {
        cities.push_back(&r.workers[i]->scratch.cities);
    }
    Listing listing = gathered(parts, cities, timetables, threads);
    forget_cities();
    return listing;
}

Result<std::vector<Network>> parse(std::string bytes, const Limits& limits) {
    return ListingParser().parse(std::move(bytes), limits);
}

Result<Listing> parse_listing(std::string bytes, const Limits& limits) {
    return ListingParser().parse_listing(std::move(bytes), limits);
}

}  // namespace korvane::catalog
