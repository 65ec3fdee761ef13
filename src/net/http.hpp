// The program's only door to the network: two shared HTTP clients behind blocking fetch functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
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

// Initialises the HTTP library; call once from main before any thread starts. Later calls do nothing.
void global_init();

// One GET on the shared 60 s client; the decoded body, or an error text when the request fails, the
// status is 400-599, or the body is longer than limit bytes. Only http and https URLs are accepted.
// A stop requested through stop ends the request within about a second, as a failure. Blocking; any
// thread.
Result<std::string> get_bytes(const std::string& url, std::size_t limit, std::stop_token stop = {});

// One GET on the shared 12 s live client with a 50 MiB body limit; otherwise as get_bytes.
Result<std::string> get_live(const std::string& url);

// How download_to fetches.
struct DownloadOptions {
    std::uint64_t limit = kDownloadLimit;   // largest body accepted, in bytes
    long timeout_secs = kAgentTimeoutSecs;  // the whole request, body included
};

// One GET on the 60 s client streamed to dest through dest with extension ".part", renamed into place
// at the end: dest keeps its old content unless the whole new body arrived. A body longer than
// options.limit fails (code OwnErr::ArchiveTooLarge) as soon as it passes the limit, or before anything
// is written when the server announces its size. After any failure (time-out, cut connection, full
// disk, limit) the ".part" file is removed.
Result<void> download_to(const std::string& url, const std::filesystem::path& dest,
                         const DownloadOptions& options = {});

// One GET on the 60 s client streamed to the open file descriptor fd (not closed, written from its
// offset), for a file the caller keeps unnamed. Fails like download_to, and with code BodyTooLarge
// (code OwnErr::ArchiveTooLarge) once the body passes limit bytes; what was written then stays for the
// caller to discard. File failures carry the errno code.
Result<void> download_to_fd(const std::string& url, int fd, std::uint64_t limit);

}  // namespace korvane::net
