// Reading the national access point's dataset listing into the network catalog.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "catalog/limits.hpp"
#include "catalog/network.hpp"
#include "core/result.hpp"

namespace korvane::catalog {

// The networks of a dataset listing (a JSON array of datasets): only datasets with at least one available
// GTFS-realtime vehicle-position feed, each with its chosen GTFS archive, city and keywords, sorted by folded
// city then folded short name (stable). A syntax error gives the JSON reader's own description; a top level
// that is not an array gives "format inattendu" (both with OwnErr::ListingUnreadable). Bad values inside a
// dataset count as missing. Texts, URLs and feed lists are bounded by limits (see Limits). Pure.
// Takes the body by value so that a moved-in download is read in place, without a copy.
// The listing is walked once in place: a broken structure (cut short, unbalanced, invalid UTF-8, trailing
// content) or a malformed value the catalog reads fails with the reader's description, while the inside of
// values it skips is not looked at. A large listing may first be read in parts side by side (see
// ListingParser), which gives what the walk gives.
Result<std::vector<Network>> parse(std::string bytes, const Limits& limits = {});

// Spare capacity past the end of a body that lets parse read it where it is: a body with less room is moved
// once into a larger buffer.
inline constexpr std::size_t kReadPadding = 64;

// Both lists of a dataset listing: the live networks of parse, and the timetable networks, the datasets
// with a usable GTFS archive (chosen as for live networks) and no usable vehicle-position feed, with their
// available trip-update feeds (features containing "trip_updates") in listing order without duplicates,
// named, sorted, searchable and bounded by the same rules.
struct Listing {
    std::vector<Network> live;
    std::vector<Network> timetables;
};
Result<Listing> parse_listing(std::string bytes, const Limits& limits = {});

// parse with a reader kept from one listing to the next, whose buffers (sized by the largest listing read so
// far) are reused instead of allocated again; the scratch space of the walk is kept as well. One thread at a
// time calls it. A listing of several chunks is cut, where its datasets seem to start, into parts read
// side by side; the parts are kept only when each is valid throughout (then the cuts were right) and reads
// without a fault, and the listing is walked once in place otherwise.
class ListingParser {
public:
    // Threads used at most by default (the calling one included), when the CPUs allow.
    static constexpr std::size_t kMaxThreads = 4;
    // The parts are about this many bytes of listing.
    static constexpr std::size_t kChunkBytes = 256 * 1024;

    // As many threads as the process's CPUs, at most kMaxThreads.
    ListingParser();
    // At most `threads` threads (at least one), runs of about chunk_bytes (at least one byte).
    ListingParser(std::size_t threads, std::size_t chunk_bytes);
    ~ListingParser();
    ListingParser(ListingParser&&) noexcept;
    ListingParser& operator=(ListingParser&&) noexcept;
    ListingParser(const ListingParser&) = delete;
    ListingParser& operator=(const ListingParser&) = delete;

    // What parse gives.
    Result<std::vector<Network>> parse(std::string bytes, const Limits& limits = {});
    // What parse_listing gives.
    Result<Listing> parse_listing(std::string bytes, const Limits& limits = {});

private:
    // parse_listing, with the timetable networks left out (and not made) when timetables is false.
    Result<Listing> read(std::string bytes, const Limits& limits, bool timetables);

    struct Reader;
    std::unique_ptr<Reader> reader_;
};

}  // namespace korvane::catalog
