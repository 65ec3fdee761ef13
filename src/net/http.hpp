// The program's only door to the network: two shared HTTP clients behind blocking fetch functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "core/result.hpp"

namespace korvane::net {

inline constexpr const char* kUserAgent = "Korvane/0.1 (desktop app; open data viewer)";
inline constexpr std::size_t kLiveLimit = 52428800;          // 50 MiB
inline constexpr std::uint64_t kDownloadLimit = 1073741824;  // 1 GiB
inline constexpr long kAgentTimeoutSecs = 60;
inline constexpr long kLiveTimeoutSecs = 12;
inline constexpr long kMaxRedirects = 10;

// Time limits of one request; a zero leaves that limit off (the client's own applies).
struct Timeouts {
    long total_secs = kAgentTimeoutSecs;  // the whole request, body included
    long connect_secs = 0;                // name resolution and connection
    long low_speed_bytes = 0;             // the request fails once fewer bytes than this per second
    long low_speed_secs = 0;              // arrive on average over this many seconds
    friend bool operator==(const Timeouts&, const Timeouts&) = default;
};

// Large bodies on slow links: given up only when under 34 bytes per second for 30 s, 15 min at most.
inline constexpr Timeouts kSlowLinkTimeouts{900, 30, 34, 30};

// Initialises the HTTP library; call once from main before any thread starts. Later calls do nothing.
void global_init();

// One GET on the shared client within timeouts (default: 60 s in all); the decoded body, or an error
// text when the request fails, the status is 400-599, or the body is longer than limit bytes. Only
// http and https URLs are accepted. A stop requested through stop ends the request within about a
// second, as a failure. Blocking; any thread.
Result<std::string> get_bytes(const std::string& url, std::size_t limit, std::stop_token stop = {},
                              const Timeouts& timeouts = {});

// One GET on the shared 12 s live client with a 50 MiB body limit; otherwise as get_bytes.
Result<std::string> get_live(const std::string& url);

// How far a download has come: bytes received, and the whole size when the server announced it.
// Called on the downloading thread, at least once a second while the transfer runs.
using Progress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// How download_to fetches.
struct DownloadOptions {
    std::uint64_t limit = kDownloadLimit;  // largest body accepted, in bytes
    Timeouts timeouts = kSlowLinkTimeouts;
    std::stop_token stop{};  // a stop ends the download within about a second (code OwnErr::Cancelled)
    Progress progress{};     // may be empty
};

// One GET on the shared client within options.timeouts, streamed to a partial file beside dest whose
// name is unique to this download (dest's stem, a unique number, ".part"), renamed over dest at the
// end: dest keeps its old content unless the whole new body arrived. A body longer than
// options.limit fails (code OwnErr::ArchiveTooLarge) as soon as it passes the limit, or before
// anything is written when the server announces its size. After any failure (time-out, cut
// connection, full disk, limit, stop) the partial file is removed.
Result<void> download_to(const std::string& url, const std::filesystem::path& dest,
                         const DownloadOptions& options = {});

// One GET on the 60 s client streamed to the open file descriptor fd (not closed, written from its
// offset), for a file the caller keeps unnamed. Fails like download_to, and with code BodyTooLarge
// (code OwnErr::ArchiveTooLarge) once the body passes limit bytes; what was written then stays for the
// caller to discard. File failures carry the errno code.
Result<void> download_to_fd(const std::string& url, int fd, std::uint64_t limit);

}  // namespace korvane::net
