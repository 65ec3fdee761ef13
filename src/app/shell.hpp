// The window shell: one GLFW window with Dear ImGui on OpenGL 3.3, its frame loop, settings
// persistence, and the thread-safe handle through which anything asks for frames and commands.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/glyph_set.hpp"
#include "app/settings.hpp"

namespace korvane::app {

// Receives the window image: width, height and RGBA bytes, rows from the top. UI thread.
using ScreenshotCallback = std::function<void(int width, int height, std::vector<std::uint8_t> rgba)>;

// A copyable, thread-safe context handle: repaint requests and viewport commands from any thread.
// A handle made with the default constructor belongs to no window; what is asked of it waits in
// it (tests read it back with take()).
class ShellHandle {
public:
    using Clock = std::chrono::steady_clock;

    ShellHandle();

    // Draw a frame as soon as possible.
    void request_repaint() const;
    // Draw a frame after at most secs seconds.
    void request_repaint_after(double secs) const;
    // Close the window after this frame.
    void send_close() const;
    // Read the window image after the next drawn frame and give it to callback on the UI thread.
    void send_screenshot(ScreenshotCallback callback) const;

    // What has been asked since the last take; clears it.
    struct Requests {
        bool repaint = false;
        std::optional<Clock::time_point> repaint_at;
        bool close = false;
        std::vector<ScreenshotCallback> screenshots;
    };
    Requests take() const;
    // Clears the repaint requests only (the shell, at the start of each frame).
    Requests take_repaints() const;
    // Takes the close and screenshot commands only (the shell, after drawing a frame).
    Requests take_commands() const;
    // Earliest pending repaint instant, now when an immediate repaint is pending; does not clear.
    std::optional<Clock::time_point> next_repaint() const;
    // Called whenever something is asked, to wake the frame loop, except for what quiet_thread asks:
    // that is the thread running the frame loop, which reads next_repaint() before it waits, so its own
    // requests never cut a wait short (frames stay paced).
    void set_waker(std::function<void()> waker, std::thread::id quiet_thread = {}) const;

    // Shared by every copy of a handle; defined in the shell.
    struct State;

private:
    std::shared_ptr<State> state_;
};

// The hooks the window shell calls on the application.
class ShellApp {
public:
    ShellApp() = default;
    ShellApp(const ShellApp&) = delete;
    ShellApp& operator=(const ShellApp&) = delete;
    ShellApp(ShellApp&&) = delete;
    ShellApp& operator=(ShellApp&&) = delete;
    virtual ~ShellApp() = default;

    // One frame; the ImGui frame has begun.
    virtual void ui(const ShellHandle& ctx) = 0;
    // Called instead of ui while the window is iconified or not visible (never in capture mode), at
    // least every 0.5 s and whenever a job asks for a frame; no ImGui frame is open.
    virtual void idle(const ShellHandle& ctx) { (void)ctx; }
    // Writes the application's keys into store (every auto-save period and at exit).
    virtual void save(Settings& store) = 0;
    // Letters beyond the interface's own that the fonts must carry; the shell rebakes the fonts between
    // frames whenever its version changes. Null: none.
    virtual const GlyphSet* extra_glyphs() const { return nullptr; }
    // The process exit status once the window has closed: 0 unless the application failed at what it
    // was asked to do.
    virtual int exit_status() const { return 0; }
};

struct ShellOptions {
    std::string title = "Korvane";
    int width_pt = 1280;
    int height_pt = 800;
    int min_width_pt = 820;
    int min_height_pt = 520;
    // Capture mode: the window does not take the focus, its geometry is neither restored nor
    // saved, and nothing is saved at all.
    bool capture = false;
    double auto_save_secs = 30.0;
    // Clear colour behind the panels (straight RGBA).
    float clear[4] = {8.0f / 255.0f, 8.0f / 255.0f, 8.0f / 255.0f, 180.0f / 255.0f};
};

// Builds the application once the window and the ImGui context exist: given the handle and the
// settings read at start-up (null when the store is unavailable).
using AppFactory = std::function<std::unique_ptr<ShellApp>(const ShellHandle& ctx, const Settings* store)>;

// Frames never come closer together than this, in every mode: at most 60 per second, fewer where the
// driver paces swaps to a slower display.
inline constexpr double kMinFrameSecs = 1.0 / 60.0;

// Opens the window, runs frames until it is closed, saves and returns the process exit status
// (the application's exit_status after a close; 1 with a message on stderr when the window or the
// fonts cannot be set up). SIGINT and SIGTERM close the window as the user would (the settings are
// saved outside capture mode); a second signal during the shutdown ends the process at once.
int run_shell(const ShellOptions& options, const AppFactory& factory);

}  // namespace korvane::app
