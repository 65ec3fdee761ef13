// Capture mode: settling rules, the capture decision and the PNG writer.
#include "app/capture.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include <stb_image_write.h>

#include "app/app.hpp"
#include "app/texts.hpp"
#include "core/text.hpp"

namespace korvane::app {

// Examples: "12" and "+12" give 12, while "-5", "1.5", " 7" and "++3" give 0, so a bad setting
// means no extra wait and not an error.
std::uint64_t parse_wait(const char* value) {
    if (value == nullptr) {
        return 0;
    }
    std::string_view s(value);
    // std::from_chars accepts no leading plus sign, so a single one is dropped here; a second one
    // then fails the digit test.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
    }
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    std::uint64_t out = 0;
    // A value above the 64-bit range makes from_chars report an error, and the wait becomes 0.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (ec != std::errc() || end != s.data() + s.size()) {
        return 0;
    }
    return out;
}

bool capture_settled(std::size_t pending_tiles, const Status& live, const Status& static_status,
                     bool paths_ready) {
    if (pending_tiles != 0) {
        return false;
    }
    // A failed live feed counts as an answer, so a run without network can still settle.
    if (!live.is_ready() && !live.is_failed()) {
        return false;
    }
    // A ready timetable still waits for its paths; an idle or failed one has none to wait for.
    return (static_status.is_ready() && paths_ready) || static_status.is_idle() || static_status.is_failed();
}

// The order of the tests matters: done comes first, so an image delivered late closes the window
// even past the give-up time.
CaptureAction capture_step(Screenshot& shot, bool settled, std::uint64_t wait_secs, double elapsed_secs) {
    if (shot.done->load()) {
        return CaptureAction::Close;
    }
    if (shot.requested) {
        return elapsed_secs > kCaptureGiveUpSecs ? CaptureAction::Abort : CaptureAction::Wait;
    }
    // An unsettled frame does not reset the count, so the settled frames need not follow one
    // another.
    if (settled) {
        ++shot.settled_frames;
    }
    // Only whole seconds count towards the wait: with a wait of 5, 4.9 s elapsed gives 4 and keeps
    // waiting. Negative times become 0 first, since converting them to an unsigned integer is
    // undefined.
    double whole = elapsed_secs < 0.0 ? 0.0 : static_cast<double>(static_cast<std::uint64_t>(elapsed_secs));
    bool waited = whole >= static_cast<double>(wait_secs);
    bool ready = shot.settled_frames >= kCaptureSettledFrames || elapsed_secs > kCaptureSettleTimeoutSecs;
    if (waited && shot.frames >= kCaptureMinFrames && ready) {
        // Set before the caller sends the request, so later frames take the branch above and never
        // ask twice.
        shot.requested = true;
        return CaptureAction::Request;
    }
    return CaptureAction::Wait;
}

namespace {

// Callback for stb_image_write, which may deliver the PNG in several pieces; each is appended to
// the vector passed as context.
void append_bytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<unsigned char>*>(context);
    const auto* bytes = static_cast<const unsigned char*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

bool has_png_extension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".png";
}

}  // namespace

Result<void> write_capture(const std::filesystem::path& path, int width, int height,
                           std::span<const std::uint8_t> rgba) {
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
    }
    // The signs are tested first because a negative size would turn into a huge unsigned one. Both
    // factors are widened before multiplying so that the product does not overflow an int.
    if (width <= 0 || height <= 0 ||
        rgba.size() / 4 < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        return Err{texts::kCaptureEmpty};
    }
    if (!has_png_extension(path)) {
        return Err{"format d'image non pris en charge : " + path.extension().string()};
    }
    std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    std::vector<std::uint8_t> opaque(rgba.begin(), rgba.begin() + static_cast<std::ptrdiff_t>(count));
    for (std::size_t i = 3; i < opaque.size(); i += 4) {
        opaque[i] = 255;
    }
    // The PNG is encoded in memory before the file is opened, so a failed encoding leaves an
    // existing file untouched.
    std::vector<unsigned char> encoded;
    if (stbi_write_png_to_func(append_bytes, &encoded, width, height, 4, opaque.data(), width * 4) == 0) {
        return Err{"échec de l'encodage PNG"};
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return Err{std::strerror(errno)};
    }
    std::size_t written = std::fwrite(encoded.data(), 1, encoded.size(), f);
    // fclose may change errno, so the value left by fwrite is kept first. Buffered bytes may reach
    // the disk only in fclose, hence the check of its result too.
    int write_errno = errno;
    bool closed = std::fclose(f) == 0;
    if (written != encoded.size() || !closed) {
        return Err{std::strerror(written != encoded.size() ? write_errno : errno)};
    }
    return ok();
}

int App::exit_status() const {
    return screenshot && !screenshot->written->load() ? 1 : 0;
}

CaptureAction App::screenshot_step(std::size_t pending_tiles, MonoTime now_mono) {
    if (!screenshot) {
        return CaptureAction::Wait;
    }
    Screenshot& shot = *screenshot;
    // Frame counts and time limits advance only when a frame is drawn, so each one asks for the
    // next even without user input.
    ctx.request_repaint();
    ++shot.frames;
    bool settled = capture_settled(pending_tiles, live_status, static_status, paths_ready);
    double elapsed = std::chrono::duration<double>(now_mono - shot.started).count();
    CaptureAction action = capture_step(shot, settled, parse_wait(std::getenv("KVN_WAIT")), elapsed);
    if (action == CaptureAction::Close) {
        ctx.send_close();
    } else if (action == CaptureAction::Request) {
        // The callback holds its own copies of the path, the shared flags and the context handle,
        // and no reference to App.
        ctx.send_screenshot([path = shot.path, done = shot.done, saved = shot.written, handle = ctx](
                                int width, int height, std::vector<std::uint8_t> rgba) {
            Result<void> written = write_capture(path, width, height, rgba);
            if (!written) {
                std::fprintf(stderr, "%s\n", core::fill(texts::kCaptureImpossible, written.error()).c_str());
                std::fflush(stderr);
            } else {
                // Stored before done, so whoever sees done set also sees whether the file was
                // written, which exit_status depends on.
                saved->store(true);
            }
            done->store(true);
            handle.request_repaint();
        });
    }
    return action;
}

}  // namespace korvane::app
