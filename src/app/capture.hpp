// Capture mode: when to take the one image of the window, and how to write it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "app/status.hpp"
#include "core/result.hpp"

namespace korvane::app {

inline constexpr std::uint32_t kCaptureMinFrames = 120;
inline constexpr std::uint32_t kCaptureSettledFrames = 30;
inline constexpr double kCaptureSettleTimeoutSecs = 30.0;
inline constexpr double kCaptureGiveUpSecs = 60.0;

// State of capture mode, present only when the command line asked for a capture.
struct Screenshot {
    std::string path;
    std::chrono::steady_clock::time_point started;
    // Set by the capture callback once the file has been handled, successfully or not; shared with
    // the callback because the window shell may run it outside the frame update.
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    // Set with done once the image file is written. A capture that ends without it (a write error, a
    // window closed before, a signal) ends the process with status 1.
    std::shared_ptr<std::atomic<bool>> written = std::make_shared<std::atomic<bool>>(false);
    std::uint32_t frames = 0;
    std::uint32_t settled_frames = 0;
    bool requested = false;
};

// The value of KVN_WAIT in seconds: an unsigned decimal integer, optionally preceded by "+"; null,
// empty, signed, non-numeric or overflowing values count as 0.
std::uint64_t parse_wait(const char* value);

// What nothing-is-loading means for capture: no tile pending, the live feed answered (either way),
// and the timetable either finished with its paths or was never started or failed.
bool capture_settled(std::size_t pending_tiles, const Status& live, const Status& static_status,
                     bool paths_ready);

enum class CaptureAction {
    Close,    // the image has been handled: close the window
    Abort,    // requested long ago and never delivered: end the process with status 1
    Wait,     // keep drawing frames
    Request,  // ask the window shell for the image now
};

// One frame of capture mode (after frames has been counted): updates settled_frames and requested
// and says what to do. elapsed_secs is the monotonic time since started.
CaptureAction capture_step(Screenshot& shot, bool settled, std::uint64_t wait_secs, double elapsed_secs);

// Writes an RGBA image of width x height to path as PNG with alpha forced to 255, creating missing
// parent folders (a failure to create them is left to the write to report). Errors: "image vide"
// when rgba holds fewer than width x height pixels, the operating system's text when the file cannot
// be written, and a fixed text for an extension other than ".png".
Result<void> write_capture(const std::filesystem::path& path, int width, int height,
                           std::span<const std::uint8_t> rgba);

}  // namespace korvane::app
