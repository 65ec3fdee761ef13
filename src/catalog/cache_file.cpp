// The cache file: compact JSON written through a temporary file, read back through a strict SAX reader.
#include "catalog/cache_file.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "net/cache.hpp"

namespace korvane::catalog {
namespace {

using nlohmann::ordered_json;

// The two cache files differ only in the key and field of their feed list, and the timetable file requires
// an archive in every record.
struct Layout {
    // The JSON key of the feed list; the other layout's key counts as unknown when read.
    const char* feeds_key;
    // A pointer to member: it selects which vector of a Network the shared reader and writer work
    // on.
    std::vector<std::string> Network::*feeds;
    // When true, one record without a usable gtfs_url makes the whole read fail.
    bool needs_archive;
};
constexpr Layout kLiveLayout{"vehicle_feeds", &Network::vehicle_feeds, false};
constexpr Layout kTimetableLayout{"trip_update_feeds", &Network::trip_update_feeds, true};

// Builds networks straight from parse events, so a duplicate key or a wrong type stops the read at once.
class CacheReader : public nlohmann::json_sax<nlohmann::json> {
public:
    CacheReader(Layout layout, const Limits& limits) : layout_(layout), limits_(limits) {}

    // Filled record by record, so after a failed read it may hold the records before the fault;
    // decode_with hands it out only on success.
    std::vector<Network> networks;
    bool complete = false;

    // Null passes for gtfs_url and for unknown keys; elsewhere it stops the parse.
    bool null() override { return scalar(Kind::Null, {}); }
    // Booleans, numbers and binary values share one kind, accepted only under unknown keys. A
    // false result from any handler ends the parse.
    bool boolean(bool) override { return scalar(Kind::Other, {}); }
    bool number_integer(number_integer_t) override { return scalar(Kind::Other, {}); }
    bool number_unsigned(number_unsigned_t) override { return scalar(Kind::Other, {}); }
    bool number_float(number_float_t, const string_t&) override { return scalar(Kind::Other, {}); }
    bool string(string_t& s) override { return scalar(Kind::String, s); }
    bool binary(binary_t&) override { return scalar(Kind::Other, {}); }

    // Each accepted object pushes a key set that end_object pops, inside skipped values too, so
    // duplicate keys are caught at every depth.
    bool start_object(std::size_t) override {
        if (skip_ > 0) {
            // skip_ is the depth inside an ignored value: for "x":{"a":[1]} it goes 1, 2, 1, 0,
            // and reading resumes at 0.
            ++skip_;
            seen_.emplace_back();
            return true;
        }
        if (at_ == At::List) {
            at_ = At::Record;
            current_ = Network{};
            fields_ = 0;
            seen_.emplace_back();
            return true;
        }
        if (at_ == At::Record && field_ == Field::Unknown) {
            skip_ = 1;
            seen_.emplace_back();
            return true;
        }
        // An object at the top, among the feeds or as the value of a known field is refused.
        return false;
    }

    bool key(string_t& k) override {
        if (seen_.empty() || !seen_.back().insert(k).second) {
            return false;
        }
        // Keys inside an ignored value are checked for duplicates but not interpreted, so a nested
        // "id" cannot overwrite the record's own.
        if (skip_ > 0) {
            return true;
        }
        field_ = field_of(k);
        if (field_ != Field::Unknown) {
            // Marked at the key, before the value is seen; a value of the wrong type then stops
            // the read in scalar, start_object or start_array.
            fields_ |= bit(field_);
        }
        return true;
    }

    bool end_object() override {
        seen_.pop_back();
        if (skip_ > 0) {
            --skip_;
            field_ = Field::None;
            return true;
        }
        // City and keywords may be absent and stay empty. An absent gtfs_url is accepted by the
        // live layout alone.
        const unsigned required = bit(Field::Id) | bit(Field::Title) | bit(Field::Area) | bit(Field::Feeds);
        if ((fields_ & required) != required || (layout_.needs_archive && !current_.gtfs_url)) {
            return false;
        }
        // The moved-from current_ is replaced by a fresh Network when the next record opens.
        networks.push_back(std::move(current_));
        at_ = At::List;
        field_ = Field::None;
        return true;
    }

    bool start_array(std::size_t) override {
        if (skip_ > 0) {
            ++skip_;
            return true;
        }
        switch (at_) {
            // The outermost value must be an array; a scalar or an object there is refused.
            case At::Top:
                at_ = At::List;
                return true;
            case At::Record:
                // An empty feed list is valid, since the key has already set the field's bit.
                if (field_ == Field::Feeds) {
                    at_ = At::Feeds;
                    return true;
                }
                if (field_ == Field::Unknown) {
                    skip_ = 1;
                    return true;
                }
                return false;
            // Arrays directly in the list of records or among the feeds are refused.
            default:
                return false;
        }
    }

    bool end_array() override {
        if (skip_ > 0) {
            if (--skip_ == 0) {
                field_ = Field::None;
            }
            return true;
        }
        if (at_ == At::Feeds) {
            at_ = At::Record;
            field_ = Field::None;
            return true;
        }
        if (at_ == At::List) {
            at_ = At::Done;
            // Reached only when the outer list closes, so a text cut short leaves it false.
            complete = true;
            return true;
        }
        return false;
    }

    // Malformed JSON ends in a false result from sax_parse, not in an exception.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    // Where the reader stands: before the list, between records, in a record, in its feed list, or
    // past the end.
    enum class At { Top, List, Record, Feeds, Done };
    enum class Field { None, Id, Title, Area, Feeds, GtfsUrl, City, Keywords, Unknown };
    enum class Kind { Null, String, Other };

    // One bit per field: Id to Feeds have the values 1 to 4 and give 2, 4, 8 and 16, so the
    // required mask in end_object is 30. Reordering Field is harmless as long as it stays below
    // the width of unsigned.
    static constexpr unsigned bit(Field f) { return 1u << static_cast<unsigned>(f); }

    Field field_of(std::string_view k) const {
        if (k == "id") {
            return Field::Id;
        }
        if (k == "title") {
            return Field::Title;
        }
        if (k == "area") {
            return Field::Area;
        }
        if (k == layout_.feeds_key) {
            return Field::Feeds;
        }
        if (k == "gtfs_url") {
            return Field::GtfsUrl;
        }
        if (k == "city") {
            return Field::City;
        }
        if (k == "keywords") {
            return Field::Keywords;
        }
        return Field::Unknown;
    }

    // Takes every value that is neither object nor array. A wrong type fails the whole read, while
    // a right type beyond the limits is dropped or shortened.
    bool scalar(Kind kind, const std::string& s) {
        if (skip_ > 0) {
            return true;
        }
        if (at_ == At::Feeds) {
            if (kind != Kind::String) {
                return false;
            }
            // A feed that does not fit, or that comes after the limit is reached, is left out and
            // the read goes on.
            if (url_fits(s, limits_) && (current_.*layout_.feeds).size() < limits_.feeds) {
                (current_.*layout_.feeds).push_back(s);
            }
            return true;
        }
        if (at_ != At::Record) {
            return false;
        }
        Field f = field_;
        field_ = Field::None;
        switch (f) {
            case Field::Unknown:
                return true;
            case Field::GtfsUrl:
                if (kind == Kind::Null) {
                    current_.gtfs_url.reset();
                    return true;
                }
                if (kind != Kind::String) {
                    return false;
                }
                if (url_fits(s, limits_)) {
                    current_.gtfs_url = s;
                } else {
                    // Treated like null, which under the timetable layout makes end_object refuse
                    // the record.
                    current_.gtfs_url.reset();
                }
                return true;
            case Field::Id:
            case Field::Title:
            case Field::Area:
            case Field::City:
            case Field::Keywords:
                if (kind != Kind::String) {
                    return false;
                }
                text_field(f) = bounded(f, s);
                return true;
            // Reached by a plain value where the feed list is due.
            default:
                return false;
        }
    }

    // A text value as the listing reader would have kept it.
    std::string bounded(Field f, std::string_view s) const {
        // The id is limited in bytes, the other texts in characters: "é" counts as two against the
        // first limit and one against the others.
        switch (f) {
            case Field::Id:
                return std::string(cut_bytes(s, limits_.id_bytes));
            case Field::Keywords:
                return std::string(cut_chars(s, limits_.keywords_chars));
            default:
                return std::string(cut_chars(s, limits_.text_chars));
        }
    }

    std::string& text_field(Field f) {
        switch (f) {
            case Field::Id:
                return current_.id;
            case Field::Title:
                return current_.title;
            case Field::Area:
                return current_.area;
            case Field::City:
                return current_.city;
            // scalar passes just the five text fields, so this case stands for Keywords.
            default:
                return current_.keywords;
        }
    }

    Layout layout_;
    Limits limits_;
    At at_ = At::Top;
    Field field_ = Field::None;
    unsigned fields_ = 0;
    int skip_ = 0;
    Network current_;
    // One set of keys for each object now open, the innermost last.
    std::vector<std::set<std::string>> seen_;
};

// The failure of the last system call on what, with errno as its code.
Err os_error(const std::string& what) {
    // Saved first, because building the message may itself change errno.
    int value = errno;
    return Err{what + ": " + std::strerror(value), errno_code(value)};
}

// Writes text to path (created or truncated) and flushes it to the disk, so that the rename that follows
// never publishes a file whose blocks have not reached the disk yet.
Result<void> write_synced(const std::filesystem::path& path, std::string_view text) {
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile; the mode is reduced by the
    // process's umask.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return os_error(path.string());
    }
    // write may take less than it was given, so the written part is dropped and the rest tried
    // again; a signal before any byte was written just repeats the call.
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // The error is built before close, which could overwrite errno.
            Err err = os_error(path.string());
            ::close(fd);
            return err;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd) != 0) {
        Err err = os_error(path.string());
        ::close(fd);
        return err;
    }
    // close can still report a failed write. It is not retried, since the descriptor may already
    // belong to another file.
    if (::close(fd) != 0) {
        return os_error(path.string());
    }
    return ok();
}

}  // namespace

std::filesystem::path cache_path() {
    return net::cache_dir() / kCacheFileName;
}

namespace {

std::string encode_with(std::span<const Network> networks, const Layout& layout) {
    // The ordered variant keeps the keys in the order they are assigned below.
    ordered_json list = ordered_json::array();
    for (const Network& n : networks) {
        ordered_json o = ordered_json::object();
        o["id"] = n.id;
        o["title"] = n.title;
        o["area"] = n.area;
        o[layout.feeds_key] = n.*layout.feeds;
        // Both branches are spelled as JSON values because the conditional needs one common type;
        // a missing archive is written as null, which the reader accepts.
        o["gtfs_url"] = n.gtfs_url ? ordered_json(*n.gtfs_url) : ordered_json(nullptr);
        o["city"] = n.city;
        o["keywords"] = n.keywords;
        list.push_back(std::move(o));
    }
    // Replacing bad UTF-8 instead of throwing keeps the writer total; parsed text is valid UTF-8 anyway.
    return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::vector<Network>> decode_with(std::string_view text, const Layout& layout,
                                                const Limits& limits) {
    CacheReader reader(layout, limits);
    bool parsed = false;
    try {
        parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &reader);
    } catch (...) {
        // Whatever is thrown, running out of memory included, counts as an unreadable cache.
        return std::nullopt;
    }
    if (!parsed || !reader.complete) {
        return std::nullopt;
    }
    // The move is needed: returning a member of a local object would copy the vector.
    return std::move(reader.networks);
}

Result<void> write_with(const std::filesystem::path& file, std::span<const Network> networks,
                        const Layout& layout) {
    std::string text;
    try {
        // Encoding is finished before any file is touched, so a failure here leaves the disk as it
        // was.
        text = encode_with(networks, layout);
    } catch (const std::exception& e) {
        return Err{e.what(), own_code(OwnErr::Internal)};
    }
    std::filesystem::path part = file;
    // Replaces the extension, so "a.json" is written as "a.part" in the same folder, where a
    // rename stays within one file system and swaps the file in one step. Two caches must
    // therefore differ in more than their extension.
    part.replace_extension("part");
    if (auto written = write_synced(part, text); !written) {
        std::error_code ignored;
        // A failed clean-up is ignored so that the caller gets the error that caused it.
        std::filesystem::remove(part, ignored);
        return written;
    }
    std::error_code ec;
    std::filesystem::rename(part, file, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(part, ignored);
        return Err{ec.message(), errno_code(ec.value())};
    }
    return ok();
}

std::optional<std::vector<Network>> load_with(const std::filesystem::path& file, const Layout& layout) {
    // C stdio rather than a stream: reading a folder or a failing disk must give "absent", not an exception.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"), &std::fclose);
    if (!in) {
        return std::nullopt;
    }
    std::string text;
    char buf[65536];
    for (;;) {
        std::size_t n = std::fread(buf, 1, sizeof buf, in.get());
        text.append(buf, n);
        // A short read means the end or an error, told apart by ferror below: 100000 bytes come as
        // 65536 and 34464. A size that is an exact multiple takes one more read, of 0 bytes.
        if (n < sizeof buf) {
            break;
        }
    }
    if (std::ferror(in.get()) != 0) {
        return std::nullopt;
    }
    // Files are read with the default limits; decode_cache and decode_timetables let the caller
    // choose them.
    return decode_with(text, layout, Limits{});
}

}  // namespace

std::string encode_cache(std::span<const Network> networks) {
    return encode_with(networks, kLiveLayout);
}

std::optional<std::vector<Network>> decode_cache(std::string_view text, const Limits& limits) {
    return decode_with(text, kLiveLayout, limits);
}

Result<void> write_cache(const std::filesystem::path& file, std::span<const Network> networks) {
    return write_with(file, networks, kLiveLayout);
}

std::optional<std::vector<Network>> load_cached(const std::filesystem::path& file) {
    return load_with(file, kLiveLayout);
}

std::filesystem::path timetable_cache_path() {
    return net::cache_dir() / kTimetableFileName;
}

std::string encode_timetables(std::span<const Network> networks) {
    return encode_with(networks, kTimetableLayout);
}

// Stricter than decode_cache: a single record without a usable archive gives no result at all.
std::optional<std::vector<Network>> decode_timetables(std::string_view text, const Limits& limits) {
    return decode_with(text, kTimetableLayout, limits);
}

Result<void> write_timetables(const std::filesystem::path& file, std::span<const Network> networks) {
    return write_with(file, networks, kTimetableLayout);
}

std::optional<std::vector<Network>> load_cached_timetables(const std::filesystem::path& file) {
    return load_with(file, kTimetableLayout);
}

std::optional<std::vector<Network>> load_cached_timetables() {
    return load_with(timetable_cache_path(), kTimetableLayout);
}

std::optional<std::vector<Network>> load_cached() {
    return load_cached(cache_path());
}

bool cache_is_fresh(const std::filesystem::path& file) {
    // A file whose age cannot be told counts as stale, and so does one exactly kCacheFreshSecs
    // old.
    auto age = net::file_age(file);
    return age && *age < kCacheFreshSecs;
}

bool cache_is_fresh() {
    // Asks about the live cache; the timetable file needs the overload that takes a path.
    return cache_is_fresh(cache_path());
}

}  // namespace korvane::catalog
