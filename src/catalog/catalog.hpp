// The network catalog: where the listing comes from, and downloading it into the cache.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/cache_file.hpp"
#include "catalog/fold.hpp"
#include "catalog/listing.hpp"
#include "catalog/network.hpp"
#include "core/result.hpp"

namespace korvane::catalog {

inline constexpr std::size_t kListingLimit = 104857600;  // 100 MiB

// URL of the dataset listing: the environment variable KVN_CATALOG_URL when set and not empty, else the
// build-time access point base URL followed by "/api/datasets". Reads the environment on each call.
std::string listing_url();

// Host name of the build-time access point base URL (e.g. "transport.data.gouv.fr"), for the attribution.
std::string access_point_host();

namespace detail {

// The host part of an http(s) URL: no scheme, user information, port, path, query or fragment.
std::string host_of(std::string_view url);

}  // namespace detail

// Downloads the listing from url (default: listing_url()) with a 100 MiB limit and the slow-link time
// limits (net::kSlowLinkTimeouts), parses it and, when it yields at least one network, writes it to
// cache_file (default: cache_path()); a write failure is ignored.
// The download's or the parser's error text on failure. Blocking; run on a background thread.
Result<std::vector<Network>> fetch(const std::string& url, const std::filesystem::path& cache_file);
Result<std::vector<Network>> fetch();

// fetch for both lists, downloaded the same way: the live networks go to cache_file as fetch does, the
// timetable networks, when there are any, to timetable_file (default: timetable_cache_path()); write
// failures are ignored.
Result<Listing> fetch_listing(const std::string& url, const std::filesystem::path& cache_file,
                              const std::filesystem::path& timetable_file);
Result<Listing> fetch_listing();

}  // namespace korvane::catalog
