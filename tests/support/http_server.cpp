// Loopback HTTP server for tests.
#include "support/http_server.hpp"

#include <chrono>

namespace korvane::test {

// Registers the handlers and binds a free port before the listening thread starts, then polls
// until the server reports that it runs, so url() is usable once construction ends. The destructor
// stops the server, which lets the thread be joined.
HttpServer::HttpServer(const std::function<void(httplib::Server&)>& setup) {
    server_.set_keep_alive_timeout(1);
    setup(server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

HttpServer::~HttpServer() {
    server_.stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::string HttpServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace korvane::test
