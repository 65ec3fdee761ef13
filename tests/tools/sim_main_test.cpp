// The korvane-sim executable: command line, serving the demo, stopping on SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/listing.hpp"
#include "gtfsrt/fetch.hpp"
#include "net/http.hpp"
#include "support/temp_dir.hpp"

// Runs the built simulator as a child process and judges it from outside, by exit status, log and
// HTTP answers. spawn starts it with both output streams going to one log file, and exit_status
// then waits for it, once per process. Bad command lines end by themselves, while the serving test
// waits for the port file, sends its requests and stops the child with SIGTERM. environ passes the
// test's environment on, and POSIX leaves its declaration to the program.
extern char** environ;

namespace korvane::sim {
namespace {

pid_t spawn(const std::vector<std::string>& args, const std::filesystem::path& log) {
    std::vector<std::string> all = {KVN_SIM_EXE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The loop takes references because argv points into the strings of all, which must stay
    // unchanged until posix_spawn returns.
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Standard error joins standard output after that has been opened on the log; the actions run
    // in the order they were added.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, KVN_SIM_EXE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    return pid;
}

// Waits for the process to end, giving its exit code, 128 plus the signal number if a signal
// killed it, or -1 if waiting fails.
int exit_status(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SimMain, RefusesBadCommandLines) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{}, 2},
        {{"--help"}, 0},
        {{"--feed-error", "2", "x.zip"}, 2},
        {{"--feed-error"}, 2},
        {{"--time", "2024-13-01T00:00:00", "x.zip"}, 2},
        {{"--port", "70000", "x.zip"}, 2},
        {{"--bogus", "1", "x.zip"}, 2},
        {{"--replay", "/nonexistent/folder"}, 2},
        {{"/nonexistent/archive.zip"}, 2},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) {
            joined += a + " ";
        }
        SCOPED_TRACE(joined);
        EXPECT_EQ(exit_status(spawn(c.args, dir / "log")), c.status) << test::read_file(dir / "log");
    }
}

TEST(SimMain, ServesTheDemoAndStopsOnSigterm) {
    test::TempDir dir;
    pid_t pid = spawn({"--port-file", (dir / "port").string(), "--time", "2024-03-12T08:30:00",
                       std::string(KVN_DEMO_DIR) + "/t2c-clermont-ferrand.zip"},
                      dir / "log");
    // The port file appears, whole, once the server listens.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string port;
    // A missing or still empty file means the server is not ready yet. The deadline keeps a child
    // that died early from blocking the test.
    while (port.empty() && std::chrono::steady_clock::now() < deadline) {
        port = test::read_file(dir / "port");
        if (port.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ASSERT_FALSE(port.empty()) << test::read_file(dir / "log");
    while (!port.empty() && (port.back() == '\n')) {
        port.pop_back();
    }
    std::string base = "http://127.0.0.1:" + port;
    auto listing = net::get_bytes(base + "/api/datasets", 1 << 20);
    ASSERT_TRUE(listing) << listing.error();
    auto networks = catalog::parse(*listing);
    ASSERT_TRUE(networks && networks->size() == 1u);
    EXPECT_EQ((*networks)[0].city, "Clermont-Ferrand");
    auto reports = gtfsrt::fetch_all((*networks)[0].vehicle_feeds);
    ASSERT_TRUE(reports) << reports.error();
    EXPECT_GT(reports->size(), 100u);
    EXPECT_NE(test::read_file(dir / "log").find("listening on " + base), std::string::npos);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    // Status 0 means the signal was handled; a plain death by SIGTERM would give 128 + 15 = 143.
    EXPECT_EQ(exit_status(pid), 0);
}

}  // namespace
}  // namespace korvane::sim
