// A real HTTP server on 127.0.0.1 inside the test process, for tests of everything that fetches.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>

namespace korvane::test {

// Starts listening on 127.0.0.1 at a free port once setup has registered the handlers; stops and
// joins in the destructor.
class HttpServer {
public:
    explicit HttpServer(const std::function<void(httplib::Server&)>& setup);
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    HttpServer(HttpServer&&) = delete;
    HttpServer& operator=(HttpServer&&) = delete;
    ~HttpServer();

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" followed by path.
    std::string url(std::string_view path) const;

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace korvane::test
