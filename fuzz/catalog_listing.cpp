// Fuzz target for the listing reader: any bytes must give networks or an error text, never a crash, and the
// networks must keep the catalog's promises and survive the cache file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "catalog/cache_file.hpp"
#include "catalog/fold.hpp"
#include "catalog/listing.hpp"
#include "core/text.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace korvane;

using korvane::fuzz::check;

}  // namespace

// Reads the same bytes with three readers: the plain parse function, a one-thread parser and a
// three-thread parser working in tiny parts. The two parsers must agree on success, on the
// networks and on the error text. What parse returned is then checked network by network and sent
// through the cache encoder and decoder, which must give it back equal. Input that parse rejects
// ends early and needs only a non-empty error text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    auto got = catalog::parse(bytes);
    // Read in parts of a few bytes by several threads, the same bytes give the same answer.
    static catalog::ListingParser one(1, catalog::ListingParser::kChunkBytes);
    // With parts of 16 bytes even a 40-byte input is cut twice, so short inputs exercise the
    // joins. Both parsers are static and serve one input after another.
    static catalog::ListingParser parts(3, 16);
    auto whole = one.parse_listing(bytes);
    auto in_parts = parts.parse_listing(bytes);
    // This has to come first: the branches below test whole alone and read in_parts on the
    // strength of it.
    check(whole.has_value() == in_parts.has_value(), "read in parts, the listing reads or fails alike");
    if (whole) {
        check(whole->live == in_parts->live && whole->timetables == in_parts->timetables,
              "read in parts, the listing gives the same networks");
    } else {
        check(whole.error() == in_parts.error(), "read in parts, the listing fails alike");
    }
    if (!got) {
        check(!got.error().empty(), "error text is not empty");
        return 0;
    }
    std::string prev_city;
    std::string prev_name;
    for (std::size_t i = 0; i < got->size(); ++i) {
        const catalog::Network& n = (*got)[i];
        check(!n.vehicle_feeds.empty(), "every network has a feed");
        for (std::size_t a = 0; a < n.vehicle_feeds.size(); ++a) {
            check(!n.vehicle_feeds[a].empty(), "feed urls are not empty");
            // Starting at a + 1 compares each pair once: for three feeds 0-1, 0-2 and 1-2.
            for (std::size_t b = a + 1; b < n.vehicle_feeds.size(); ++b) {
                check(n.vehicle_feeds[a] != n.vehicle_feeds[b], "feeds are unique");
            }
        }
        check(!n.gtfs_url || !n.gtfs_url->empty(), "a chosen archive has a url");
        for (const std::string* s : {&n.id, &n.title, &n.area, &n.city, &n.keywords}) {
            check(core::valid_utf8(*s), "texts are UTF-8");
        }
        std::string city = catalog::fold(n.city);
        std::string name = catalog::fold(n.short_name());
        if (i > 0) {
            // Folded texts are compared, and equal neighbours pass: city "a" with names "x", "x"
            // is in order, "y" then "x" is not.
            check(prev_city < city || (prev_city == city && prev_name <= name), "sorted by city then name");
        }
        prev_city = std::move(city);
        prev_name = std::move(name);
    }
    auto back = catalog::decode_cache(catalog::encode_cache(*got));
    check(back.has_value(), "the cache text of a catalog reads back");
    check(*back == *got, "the cache keeps every field");
    return 0;
}
