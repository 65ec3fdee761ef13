// Runs the simulator inside the test process and builds small networks for it.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "sim/server.hpp"

namespace korvane::test {

// The simulator on 127.0.0.1 at a free port, served from its own thread until destroyed.
class RunningSim {
public:
    explicit RunningSim(sim::ServerOptions options) : server_(std::move(options)) {
        auto port = server_.bind(0);
        EXPECT_TRUE(port) << (port ? "" : port.error());
        thread_ = std::thread([this] { server_.run(); });
    }
    RunningSim(const RunningSim&) = delete;
    RunningSim& operator=(const RunningSim&) = delete;
    RunningSim(RunningSim&&) = delete;
    RunningSim& operator=(RunningSim&&) = delete;
    ~RunningSim() {
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return server_.base_url() + path; }
    sim::Server& server() { return server_; }

private:
    sim::Server server_;
    std::thread thread_;
};

// A clock the test moves by hand.
struct ManualClock {
    std::shared_ptr<std::atomic<double>> now = std::make_shared<std::atomic<double>>(1710228600.0);
    std::function<double()> fn() const {
        auto n = now;
        return [n] { return n->load(); };
    }
};

}  // namespace korvane::test
