// Recording of live feed bodies (KVN_RECORD) so a session can be replayed offline.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/result.hpp"

namespace korvane::gtfsrt {

// One recording's identity, as kept in its file name.
struct RecordName {
    std::string network;
    std::size_t feed = 0;
    std::uint64_t unix_ms = 0;
};

// The network id as it appears in file names: letters, digits, '.' and '-' kept, every other byte
// replaced by '-', so an id from the catalog can never name a path outside the folder.
inline std::string record_network_part(std::string_view network_id) {
    std::string out;
    out.reserve(network_id.size());
    for (char c : network_id) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    (c == '.' && !out.empty());
        out.push_back(keep ? c : '-');
    }
    if (out.empty()) {
        out = "-";
    }
    return out;
}

// "NETWORK_FEED_MS.pb": the network part, the feed number and the UNIX time in milliseconds on 13
// digits, so names sort in time order for one network and feed.
inline std::string record_file_name(std::string_view network_id, std::size_t feed, double now) {
    double ms = std::max(0.0, std::floor(now * 1000.0));
    char buf[64];
    std::snprintf(buf, sizeof buf, "_%zu_%013llu.pb", feed, static_cast<unsigned long long>(ms));
    return record_network_part(network_id) + buf;
}

// Reads a name written by record_file_name; empty for any other name.
inline std::optional<RecordName> parse_record_file_name(std::string_view name) {
    constexpr std::string_view kExt = ".pb";
    if (name.size() <= kExt.size() || name.substr(name.size() - kExt.size()) != kExt) {
        return std::nullopt;
    }
    std::string_view stem = name.substr(0, name.size() - kExt.size());
    std::size_t b = stem.rfind('_');
    if (b == std::string_view::npos || b == 0) {
        return std::nullopt;
    }
    std::size_t a = stem.rfind('_', b - 1);
    if (a == std::string_view::npos || a == 0) {
        return std::nullopt;
    }
    RecordName out;
    out.network = std::string(stem.substr(0, a));
    std::string_view feed = stem.substr(a + 1, b - a - 1);
    std::string_view ms = stem.substr(b + 1);
    auto f = std::from_chars(feed.data(), feed.data() + feed.size(), out.feed);
    auto m = std::from_chars(ms.data(), ms.data() + ms.size(), out.unix_ms);
    if (feed.empty() || ms.empty() || f.ec != std::errc{} || f.ptr != feed.data() + feed.size() ||
        m.ec != std::errc{} || m.ptr != ms.data() + ms.size()) {
        return std::nullopt;
    }
    return out;
}

// The recording folder from KVN_RECORD; empty when the variable is unset or empty.
inline std::optional<std::filesystem::path> record_dir_from_env() {
    const char* dir = std::getenv("KVN_RECORD");
    if (dir == nullptr || *dir == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(dir);
}

// Writes one successful feed body under dir (created if needed) as record_file_name says, whole:
// through a ".part" file renamed into place. Any thread; fails with the system's error text.
inline Result<void> record_body(const std::filesystem::path& dir, std::string_view network_id,
                                std::size_t feed, double now, std::string_view body) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        return Err{ec.message(), errno_code(ec.value())};
    }
    std::filesystem::path dest = dir / record_file_name(network_id, feed, now);
    std::filesystem::path part = dest;
    part += ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
        out.close();
        if (!out) {
            std::filesystem::remove(part, ec);
            return Err{"cannot write " + part.string()};
        }
    }
    std::filesystem::rename(part, dest, ec);
    if (ec) {
        Err err{ec.message(), errno_code(ec.value())};
        std::filesystem::remove(part, ec);
        return err;
    }
    return ok();
}

}  // namespace korvane::gtfsrt
