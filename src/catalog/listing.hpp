// Reading the national access point's dataset listing into the network catalog.
#pragma once

#include <string>
#include <vector>

#include "catalog/limits.hpp"
#include "catalog/network.hpp"
#include "core/result.hpp"

namespace korvane::catalog {

// The networks of a dataset listing (a JSON array of datasets): only datasets with at least one available
// GTFS-realtime vehicle-position feed, each with its chosen GTFS archive, city and keywords, sorted by folded
// city then folded short name (stable). A syntax error gives the JSON reader's own description; a top level
// that is not an array gives "format inattendu". Bad values inside a dataset count as missing. Pure.
// Texts, URLs and feed lists are bounded by limits (see Limits). Takes the body by value so that a
// moved-in download is read in place, without a copy.
Result<std::vector<Network>> parse(std::string bytes, const Limits& limits = {});

}  // namespace korvane::catalog
