// HTTP clients on libcurl: pooled connections shared between threads, time-outs, limits, atomic downloads.
#include "net/http.hpp"

#include <curl/curl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <unistd.h>

namespace korvane::net {

namespace {

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// One client. libcurl cannot share a connection cache between threads that transfer at the same time,
// so each client keeps a pool of idle easy handles, each holding its own kept-alive connections: a
// request borrows one for its whole transfer and gives it back, and the next request reuses both
// handle and connection. DNS and TLS sessions are shared through a share handle, which is safe.
class Client {
public:
    // A borrowed easy handle, returned to its client's pool when the lease ends.
    class Lease {
    public:
        Lease(const Client& client, Easy easy) : client_(&client), easy_(std::move(easy)) {}
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease(Lease&&) = delete;
        Lease& operator=(Lease&&) = delete;
        ~Lease() { client_->give_back(std::move(easy_)); }

        CURL* get() const { return easy_.get(); }
        explicit operator bool() const { return easy_ != nullptr; }

    private:
        const Client* client_;
        Easy easy_;
    };

    explicit Client(long timeout_secs)
        : timeout_secs_(timeout_secs), share_(curl_share_init(), &curl_share_cleanup) {
        curl_share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, &Client::lock);
        curl_share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, &Client::unlock);
        curl_share_setopt(share_.get(), CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    Client(Client&&) = delete;
    Client& operator=(Client&&) = delete;
    ~Client() = default;

    // An easy handle with this client's settings, idle connections included when one is pooled; the
    // caller sets the URL and callbacks. Empty when libcurl cannot make a handle.
    std::unique_ptr<Lease> easy() const {
        Easy h(nullptr, &curl_easy_cleanup);
        {
            std::lock_guard lock(pool_mutex_);
            if (!idle_.empty()) {
                h = std::move(idle_.back());
                idle_.pop_back();
            }
        }
        if (h) {
            curl_easy_reset(h.get());  // keeps the handle's live connections
        } else {
            h.reset(curl_easy_init());
        }
        if (h) {
            CURL* c = h.get();
            curl_easy_setopt(c, CURLOPT_SHARE, share_.get());
            curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
            curl_easy_setopt(c, CURLOPT_TIMEOUT, timeout_secs_);
            curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
            curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
            curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
            curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        }
        return std::make_unique<Lease>(*this, std::move(h));
    }

private:
    static constexpr std::size_t kMaxIdle = 8;

    void give_back(Easy h) const {
        if (!h) {
            return;
        }
        // Callbacks and buffers of the finished request point into its stack frame.
        curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, nullptr);
        curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, nullptr);
        curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, nullptr);
        curl_easy_setopt(h.get(), CURLOPT_NOPROGRESS, 1L);
        curl_easy_setopt(h.get(), CURLOPT_XFERINFODATA, nullptr);
        std::lock_guard lock(pool_mutex_);
        if (idle_.size() < kMaxIdle) {
            idle_.push_back(std::move(h));
        }
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Client*>(self)->mutexes_[static_cast<std::size_t>(data) % kLocks].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Client*>(self)->mutexes_[static_cast<std::size_t>(data) % kLocks].unlock();
    }

    static constexpr std::size_t kLocks = CURL_LOCK_DATA_LAST;
    long timeout_secs_;
    std::unique_ptr<CURLSH, decltype(&curl_share_cleanup)> share_;
    mutable std::array<std::mutex, kLocks> mutexes_;
    mutable std::mutex pool_mutex_;
    mutable std::vector<Easy> idle_;
};

const Client& agent() {
    global_init();
    static const Client client(kAgentTimeoutSecs);
    return client;
}

const Client& live_agent() {
    global_init();
    static const Client client(kLiveTimeoutSecs);
    return client;
}

bool scheme_allowed(const std::string& url) {
    auto starts = [&](const char* prefix) {
        std::size_t n = std::strlen(prefix);
        if (url.size() < n) {
            return false;
        }
        for (std::size_t i = 0; i < n; ++i) {
            char c = url[i];
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
            if (c != prefix[i]) {
                return false;
            }
        }
        return true;
    };
    return starts("http://") || starts("https://");
}

Err unsupported_scheme() {
    return Err{"Unsupported protocol: only http and https URLs are fetched", own_code(OwnErr::SchemeRefused)};
}

// The client's own description of a failed transfer.
std::string curl_error(CURLcode code, const char* buffer) {
    if (buffer != nullptr && buffer[0] != '\0') {
        std::string text(buffer);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        return text;
    }
    return curl_easy_strerror(code);
}

// A failed transfer as an error: an HTTP status of 400-599 carries the status as its code, anything
// else libcurl's code.
Err transfer_error(CURL* h, CURLcode code, const char* buffer) {
    ErrCode err_code = curl_code(code);
    if (code == CURLE_HTTP_RETURNED_ERROR) {
        long status = 0;
        if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 400 &&
            status <= 599) {
            err_code = http_code(static_cast<int>(status));
        }
    }
    return Err{curl_error(code, buffer), err_code};
}

struct MemorySink {
    std::string body;
    std::size_t limit = 0;
    bool over_limit = false;
};

std::size_t write_memory(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<MemorySink*>(user);
    std::size_t n = size * count;
    if (sink->body.size() + n > sink->limit) {
        sink->over_limit = true;
        return 0;
    }
    sink->body.append(data, n);
    return n;
}

// Ends a transfer early once its caller asks to stop; libcurl polls it at least once a second.
int stop_requested(void* token, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::stop_token*>(token)->stop_requested() ? 1 : 0;
}

// Applies the limits that are set; the client's overall time-out stays otherwise.
void set_timeouts(CURL* h, const Timeouts& t) {
    if (t.total_secs > 0) {
        curl_easy_setopt(h, CURLOPT_TIMEOUT, t.total_secs);
    }
    if (t.connect_secs > 0) {
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, t.connect_secs);
    }
    if (t.low_speed_bytes > 0 && t.low_speed_secs > 0) {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, t.low_speed_bytes);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, t.low_speed_secs);
    }
}

Result<std::string> fetch_into_memory(const Client& client, const std::string& url, std::size_t limit,
                                      const std::stop_token& stop, const Timeouts* timeouts) {
    if (!scheme_allowed(url)) {
        return unsupported_scheme();
    }
    auto lease = client.easy();
    CURL* h = lease->get();
    if (h == nullptr) {
        return Err{curl_easy_strerror(CURLE_FAILED_INIT), curl_code(CURLE_FAILED_INIT)};
    }
    MemorySink sink;
    sink.limit = limit;
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_memory);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf.data());
    if (timeouts != nullptr) {
        set_timeouts(h, *timeouts);
    }
    if (stop.stop_possible()) {
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &stop_requested);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &stop);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }
    CURLcode code = curl_easy_perform(h);
    if (sink.over_limit) {
        return Err{curl_easy_strerror(CURLE_FILESIZE_EXCEEDED), own_code(OwnErr::BodyTooLarge)};
    }
    if (code != CURLE_OK) {
        return transfer_error(h, code, errbuf.data());
    }
    return std::move(sink.body);
}

struct FileSink {
    std::filesystem::path part;
    std::FILE* file = nullptr;
    std::string os_error;
    int os_errno = 0;
    std::array<char, 65536> buffer{};
    std::size_t used = 0;
    std::uint64_t limit = 0;
    std::uint64_t received = 0;
    bool over_limit = false;
    const DownloadOptions* options = nullptr;

    bool open() {
        std::error_code ec;
        std::filesystem::create_directories(part.parent_path(), ec);
        file = std::fopen(part.c_str(), "wb");
        if (file == nullptr) {
            fail(errno);
            return false;
        }
        return true;
    }
    bool flush() {
        if (used > 0 && std::fwrite(buffer.data(), 1, used, file) != used) {
            fail(errno);
            return false;
        }
        used = 0;
        return true;
    }
    bool close() {
        bool good = true;
        if (file != nullptr) {
            good = flush();
            if (std::fclose(file) != 0 && good) {
                fail(errno);
                good = false;
            }
            file = nullptr;
        }
        return good;
    }
    void fail(int value) {
        os_errno = value;
        os_error = std::strerror(value);
    }
    Err error() const { return Err{os_error, errno_code(os_errno)}; }
};

// Body chunks are gathered in one 64 KiB buffer and written out whenever it fills.
std::size_t write_file(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<FileSink*>(user);
    std::size_t n = size * count;
    if (n > sink->limit - sink->received) {
        sink->over_limit = true;
        return 0;
    }
    sink->received += n;
    if (sink->file == nullptr && !sink->open()) {
        return 0;
    }
    std::size_t done = 0;
    while (done < n) {
        std::size_t room = sink->buffer.size() - sink->used;
        std::size_t take = std::min(room, n - done);
        std::memcpy(sink->buffer.data() + sink->used, data + done, take);
        sink->used += take;
        done += take;
        if (sink->used == sink->buffer.size() && !sink->flush()) {
            return 0;
        }
    }
    return n;
}

// Reports progress and ends the transfer once its caller asks to stop; libcurl calls it at least
// once a second and after every piece of the body.
int download_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    const auto* sink = static_cast<const FileSink*>(user);
    if (sink->options->stop.stop_requested()) {
        return 1;
    }
    if (sink->options->progress) {
        std::optional<std::uint64_t> total;
        if (dltotal > 0) {
            total = static_cast<std::uint64_t>(dltotal);
        }
        sink->options->progress(static_cast<std::uint64_t>(std::max<curl_off_t>(dlnow, 0)), total);
    }
    return 0;
}

// dest's stem, then a number no other download of this process or any other uses, then ".part":
// two downloads to one dest never write into the same file.
std::filesystem::path part_path(const std::filesystem::path& dest) {
    static std::atomic<std::uint64_t> next{0};
    std::filesystem::path part = dest;
    part.replace_extension(std::to_string(::getpid()) + "-" + std::to_string(++next) + ".part");
    return part;
}

// Partial files of dest left by a process that ended mid-download (a closed window, a crash): their
// names are never used again, so nobody else would ever remove them. Those of live processes stay,
// and so does every other file.
void remove_abandoned_parts(const std::filesystem::path& dest) {
    const std::string stem = dest.stem().string() + ".";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dest.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name == stem + "part") {  // the one fixed name of earlier versions
            std::filesystem::remove(entry.path(), ec);
            continue;
        }
        if (name.size() <= stem.size() + 5 || !name.starts_with(stem) || !name.ends_with(".part")) {
            continue;
        }
        const std::string_view middle =
            std::string_view(name).substr(stem.size(), name.size() - stem.size() - 5);
        long pid = 0;
        auto [end, err] = std::from_chars(middle.data(), middle.data() + middle.size(), pid);
        if (err != std::errc() || end == middle.data() || end == middle.data() + middle.size() ||
            *end != '-') {
            continue;
        }
        if (pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            std::filesystem::remove(entry.path(), ec);
        }
    }
}

struct FdSink {
    int fd = -1;
    std::uint64_t limit = 0;
    std::uint64_t written = 0;
    int os_errno = 0;
    bool over_limit = false;
};

// Body chunks go straight to the descriptor, which buffers in the kernel; a short write is resumed.
std::size_t write_fd(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<FdSink*>(user);
    const std::size_t n = size * count;
    if (sink->written + n > sink->limit) {
        sink->over_limit = true;
        return 0;
    }
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(sink->fd, data + done, n - done);
        if (w < 0) {
            if (errno == EINTR) {
                continue;
            }
            sink->os_errno = errno;
            return 0;
        }
        done += static_cast<std::size_t>(w);
    }
    sink->written += n;
    return n;
}

}  // namespace

void global_init() {
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

Result<std::string> get_bytes(const std::string& url, std::size_t limit, std::stop_token stop,
                              const Timeouts& timeouts) {
    return fetch_into_memory(agent(), url, limit, stop, &timeouts);
}

Result<std::string> get_live(const std::string& url) {
    return fetch_into_memory(live_agent(), url, kLiveLimit, {}, nullptr);
}

Result<void> download_to(const std::string& url, const std::filesystem::path& dest,
                         const DownloadOptions& options) {
    if (!scheme_allowed(url)) {
        return unsupported_scheme();
    }
    auto lease = agent().easy();
    CURL* h = lease->get();
    if (h == nullptr) {
        return Err{curl_easy_strerror(CURLE_FAILED_INIT), curl_code(CURLE_FAILED_INIT)};
    }
    remove_abandoned_parts(dest);
    FileSink sink;
    sink.part = part_path(dest);
    sink.limit = options.limit;
    sink.options = &options;
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_file);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf.data());
    set_timeouts(h, options.timeouts);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &download_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &sink);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    // An announced size over the limit is refused before the body is read.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(std::min<std::uint64_t>(options.limit, INT64_MAX)));
    CURLcode code = curl_easy_perform(h);
    // Whatever went wrong, a partial body is of no use to anyone: the next attempt starts over.
    auto failed = [&sink](Err err) -> Result<void> {
        sink.close();
        std::error_code ignored;
        std::filesystem::remove(sink.part, ignored);
        return err;
    };
    if (options.stop.stop_requested() && code == CURLE_ABORTED_BY_CALLBACK) {
        return failed(Err{curl_easy_strerror(code), own_code(OwnErr::Cancelled)});
    }
    if (sink.over_limit || code == CURLE_FILESIZE_EXCEEDED) {
        return failed(Err{curl_easy_strerror(CURLE_FILESIZE_EXCEEDED), own_code(OwnErr::ArchiveTooLarge)});
    }
    if (!sink.os_error.empty()) {
        return failed(sink.error());
    }
    if (code != CURLE_OK) {
        return failed(transfer_error(h, code, errbuf.data()));
    }
    // An empty body never reached the write callback: the file is still made.
    if (sink.file == nullptr && !sink.open()) {
        return failed(sink.error());
    }
    if (!sink.close()) {
        return failed(sink.error());
    }
    std::error_code ec;
    std::filesystem::rename(sink.part, dest, ec);
    if (ec) {
        return failed(Err{ec.message(), errno_code(ec.value())});
    }
    return ok();
}

Result<void> download_to_fd(const std::string& url, int fd, std::uint64_t limit) {
    if (!scheme_allowed(url)) {
        return unsupported_scheme();
    }
    auto lease = agent().easy();
    CURL* h = lease->get();
    if (h == nullptr) {
        return Err{curl_easy_strerror(CURLE_FAILED_INIT), curl_code(CURLE_FAILED_INIT)};
    }
    FdSink sink{fd, limit};
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_fd);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf.data());
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(std::min<std::uint64_t>(limit, INT64_MAX)));
    CURLcode code = curl_easy_perform(h);
    if (sink.os_errno != 0) {
        return Err{std::strerror(sink.os_errno), errno_code(sink.os_errno)};
    }
    if (sink.over_limit || code == CURLE_FILESIZE_EXCEEDED) {
        return Err{curl_easy_strerror(CURLE_FILESIZE_EXCEEDED), own_code(OwnErr::ArchiveTooLarge)};
    }
    if (code != CURLE_OK) {
        return transfer_error(h, code, errbuf.data());
    }
    return ok();
}

}  // namespace korvane::net
