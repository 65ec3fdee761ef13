// Tests of capture mode: the KVN_WAIT value, when frames count as settled, when the image is asked
// for, and the PNG writer.
#include "app/capture.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image.h>

#include "support/temp_dir.hpp"

namespace korvane::app {
namespace {

// Drives capture mode without a window: parsing of the wait value, the settled test, the per-frame
// step and the PNG writer. The step tests pass in elapsed times by hand, so no real time goes by,
// and one Screenshot carries the state from call to call. The writer tests use a temporary folder
// and read the image back to check it.
TEST(AppCapture, WaitParsing) {
    struct Case {
        const char* value;
        std::uint64_t want;
    };
    // Only digits with at most one leading plus are accepted; everything else means no wait. The
    // last two rows both have 20 digits: the largest 64-bit value is kept, while the one that
    // overflows gives 0 rather than a clamped number.
    const Case cases[] = {{nullptr, 0},
                          {"", 0},
                          {"abc", 0},
                          {"-5", 0},
                          {"+", 0},
                          {"+10", 10},
                          {"10", 10},
                          {"45", 45},
                          {" 5", 0},
                          {"5 ", 0},
                          {"1.5", 0},
                          {"++3", 0},
                          {"0x10", 0},
                          {"007", 7},
                          {"99999999999999999999", 0},
                          {"18446744073709551615", 18446744073709551615ull}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
        EXPECT_EQ(parse_wait(c.value), c.want);
    }
}

TEST(AppCapture, SettledFrames) {
    struct Case {
        std::size_t pending;
        Status live;
        Status stat;
        bool paths_ready;
        bool want;
    };
    // Missing paths hold the capture back when both statuses are ready, but not once either has
    // failed, so a failure cannot block it. Two idle statuses do not count as settled.
    const Case cases[] = {
        {0, Status::ready(), Status::ready(), true, true},
        {0, Status::ready(), Status::ready(), false, false},
        {1, Status::ready(), Status::ready(), true, false},
        {0, Status::failed("x"), Status::idle(), false, true},
        {0, Status::ready(), Status::failed("x"), false, true},
        {0, Status::loading(), Status::ready(), true, false},
        {0, Status::idle(), Status::idle(), false, false},
        {0, Status::ready(), Status::loading(), true, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        EXPECT_EQ(capture_settled(c.pending, c.live, c.stat, c.paths_ready), c.want);
    }
}

// Runs frames at the given frame interval until the image is requested; the elapsed time then.
double request_time(bool settled, std::uint64_t wait, double frame_secs) {
    Screenshot shot;
    for (int i = 0; i < 100000; ++i) {
        // The caller counts the frame before the step sees it, so frame 1 has elapsed time 0 and
        // frame 120 has 119 * frame_secs.
        ++shot.frames;
        double elapsed = i * frame_secs;
        if (capture_step(shot, settled, wait, elapsed) == CaptureAction::Request) {
            return elapsed;
        }
    }
    // No expected time is negative, so a request that never comes fails the comparison instead of
    // looping for ever.
    return -1.0;
}

// The expected times follow from the frame steps. At 0.25 s a frame, 30.0 is not yet enough and
// 30.25 is the first time above it, while a wait of 45 is met at exactly 45.0. At 1 s a frame, the
// 120th frame comes at 119.0.
TEST(AppCapture, RequestTiming) {
    // Settled at once: the 120th frame.
    EXPECT_NEAR(request_time(true, 0, 0.01), 1.19, 1e-9);
    // Still loading: only after 30 s (strictly more).
    EXPECT_NEAR(request_time(false, 0, 0.25), 30.25, 1e-9);
    // KVN_WAIT 45 holds the capture back even though everything settled.
    EXPECT_NEAR(request_time(true, 45, 0.25), 45.0, 1e-9);
    // Slow frames: the 120-frame minimum holds even after 30 s.
    EXPECT_NEAR(request_time(false, 0, 1.0), 119.0, 1e-9);
}

TEST(AppCapture, AfterTheRequest) {
    Screenshot shot;
    // Well past the 120-frame minimum, so the first step can request the image at once.
    shot.frames = 200;
    shot.settled_frames = 40;
    ASSERT_EQ(capture_step(shot, true, 0, 2.0), CaptureAction::Request);
    EXPECT_TRUE(shot.requested);
    // Once the image has been requested, further steps must leave the settled count alone.
    std::uint32_t settled = shot.settled_frames;
    EXPECT_EQ(capture_step(shot, true, 0, 59.0), CaptureAction::Wait);
    EXPECT_EQ(shot.settled_frames, settled);
    EXPECT_EQ(capture_step(shot, true, 0, 60.0), CaptureAction::Wait);
    // The limit is on the elapsed time passed in, not on the time since the request: the request
    // came at 2.0, so only 58.5 s have gone by here.
    EXPECT_EQ(capture_step(shot, true, 0, 60.5), CaptureAction::Abort);
    shot.done->store(true);
    // A finished image wins over the time limit, which 61.0 has already passed.
    EXPECT_EQ(capture_step(shot, true, 0, 61.0), CaptureAction::Close);
}

TEST(AppCapture, WritesAnOpaquePngInANewFolder) {
    test::TempDir dir;
    auto path = dir / "a" / "b" / "shot.png";
    // Six RGBA pixels with alphas 0, 10, 128, 255, 9 and 7, so opacity has to come from the
    // writer.
    std::vector<std::uint8_t> rgba = {255, 0, 0, 0,   0, 255, 0, 10, 0, 0, 255, 128,
                                      1,   2, 3, 255, 9, 9,   9, 9,  7, 7, 7,   7};
    ASSERT_TRUE(write_capture(path, 3, 2, rgba).has_value());
    int w = 0;
    int h = 0;
    int n = 0;
    unsigned char* px = stbi_load(path.c_str(), &w, &h, &n, 4);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(px[i * 4 + 3], 255) << i;
        // The first pixel has red 255 under alpha 0; it must come back as 255, which shows that
        // colours are not multiplied by alpha.
        EXPECT_EQ(px[i * 4], rgba[static_cast<std::size_t>(i) * 4]) << i;
    }
    stbi_image_free(px);
}

TEST(AppCapture, WriteFailures) {
    test::TempDir dir;
    // 12 bytes, where a 2 by 2 RGBA image needs 16: a buffer that is too short gets the same error
    // as an empty image.
    std::vector<std::uint8_t> small(4 * 3, 0);
    auto empty = write_capture(dir / "x.png", 2, 2, small);
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error(), "image vide");

    std::vector<std::uint8_t> px(4 * 4, 0);
    // A regular file stands where the parent folder would have to be, so the path cannot be
    // created.
    test::write_file(dir / "file", "x");
    auto unwritable = write_capture(dir / "file" / "x.png", 2, 2, px);
    ASSERT_FALSE(unwritable.has_value());
    EXPECT_FALSE(unwritable.error().empty());

    // The pixels have the right size here, so the extension alone causes the refusal, and it must
    // leave no file behind.
    auto jpeg = write_capture(dir / "x.jpg", 2, 2, px);
    EXPECT_FALSE(jpeg.has_value());
    EXPECT_FALSE(std::filesystem::exists(dir / "x.jpg"));
}

}  // namespace
}  // namespace korvane::app
