// Where the listing is fetched from, and the download that refreshes the cached catalog.
#include "catalog/catalog.hpp"

#include <cstdlib>

#include "net/http.hpp"

#ifndef KVN_ACCESS_POINT_URL
#define KVN_ACCESS_POINT_URL "https://transport.data.gouv.fr"
#endif

namespace korvane::catalog {
namespace {

std::string_view base_url() {
    std::string_view base = KVN_ACCESS_POINT_URL;
    while (!base.empty() && base.back() == '/') {
        base.remove_suffix(1);
    }
    return base;
}

}  // namespace

std::string listing_url() {
    const char* over = std::getenv("KVN_CATALOG_URL");
    if (over != nullptr && *over != '\0') {
        return over;
    }
    return std::string(base_url()) + "/api/datasets";
}

namespace detail {

std::string host_of(std::string_view url) {
    if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
        url.remove_prefix(scheme + 3);
    }
    url = url.substr(0, url.find_first_of("/?#"));
    if (auto at = url.rfind('@'); at != std::string_view::npos) {
        url.remove_prefix(at + 1);
    }
    if (!url.empty() && url.front() == '[') {
        return std::string(url.substr(0, url.find(']') + 1));
    }
    return std::string(url.substr(0, url.find(':')));
}

}  // namespace detail

std::string access_point_host() {
    return detail::host_of(base_url());
}

namespace {

// The listing is tens of megabytes: a slow link must not make it fail for ever.
Result<std::string> download_listing(const std::string& url) {
    return net::get_bytes(url, kListingLimit, {}, net::kSlowLinkTimeouts);
}

}  // namespace

Result<std::vector<Network>> fetch(const std::string& url, const std::filesystem::path& cache_file) {
    auto body = download_listing(url);
    if (!body) {
        return body.err();
    }
    auto networks = parse(std::move(*body));
    if (networks && !networks->empty()) {
        // The list is useful even when it cannot be stored; the next start simply downloads again.
        (void)write_cache(cache_file, *networks);
    }
    return networks;
}

Result<std::vector<Network>> fetch() {
    return fetch(listing_url(), cache_path());
}

Result<Listing> fetch_listing(const std::string& url, const std::filesystem::path& cache_file,
                              const std::filesystem::path& timetable_file) {
    auto body = download_listing(url);
    if (!body) {
        return body.err();
    }
    auto listing = parse_listing(std::move(*body));
    if (listing && !listing->live.empty()) {
        (void)write_cache(cache_file, listing->live);
    }
    if (listing && !listing->timetables.empty()) {
        (void)write_timetables(timetable_file, listing->timetables);
    }
    return listing;
}

Result<Listing> fetch_listing() {
    return fetch_listing(listing_url(), cache_path(), timetable_cache_path());
}

}  // namespace korvane::catalog
