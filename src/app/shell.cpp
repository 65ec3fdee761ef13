// The window shell on GLFW, Dear ImGui and OpenGL 3.3: window, frame loop, HiDPI, persistence.
#include "app/shell.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <utility>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "app/fonts.hpp"
#include "app/key_queue.hpp"
#include "app/layout_text.hpp"
#include "app/texts.hpp"
#include "core/text.hpp"

namespace korvane::app {

struct ShellHandle::State {
    std::mutex mutex;
    bool repaint = false;
    std::optional<Clock::time_point> repaint_at;
    bool close = false;
    std::vector<ScreenshotCallback> screenshots;
    std::function<void()> waker;
    std::thread::id quiet_thread;
};

ShellHandle::ShellHandle() : state_(std::make_shared<State>()) {}

namespace {

// The waker runs under the lock so that once set_waker({}) returns no thread is still inside the
// old one (the window may be gone right after).
template <class F>
void ask(const std::shared_ptr<ShellHandle::State>& state, F&& change) {
    std::lock_guard lock(state->mutex);
    change(*state);
    if (state->waker && std::this_thread::get_id() != state->quiet_thread) {
        state->waker();
    }
}

}  // namespace

void ShellHandle::request_repaint() const {
    ask(state_, [](State& s) { s.repaint = true; });
}

void ShellHandle::request_repaint_after(double secs) const {
    auto at = Clock::now() +
              std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(0.0, secs)));
    std::lock_guard lock(state_->mutex);
    if (!state_->repaint_at || at < *state_->repaint_at) {
        state_->repaint_at = at;
    }
}

void ShellHandle::send_close() const {
    ask(state_, [](State& s) { s.close = true; });
}

void ShellHandle::send_screenshot(ScreenshotCallback callback) const {
    ask(state_, [&](State& s) { s.screenshots.push_back(std::move(callback)); });
}

ShellHandle::Requests ShellHandle::take() const {
    std::lock_guard lock(state_->mutex);
    Requests r;
    r.repaint = std::exchange(state_->repaint, false);
    r.repaint_at = std::exchange(state_->repaint_at, std::nullopt);
    r.close = std::exchange(state_->close, false);
    r.screenshots = std::exchange(state_->screenshots, {});
    return r;
}

ShellHandle::Requests ShellHandle::take_repaints() const {
    std::lock_guard lock(state_->mutex);
    Requests r;
    r.repaint = std::exchange(state_->repaint, false);
    r.repaint_at = std::exchange(state_->repaint_at, std::nullopt);
    return r;
}

ShellHandle::Requests ShellHandle::take_commands() const {
    std::lock_guard lock(state_->mutex);
    Requests r;
    r.close = std::exchange(state_->close, false);
    r.screenshots = std::exchange(state_->screenshots, {});
    return r;
}

std::optional<ShellHandle::Clock::time_point> ShellHandle::next_repaint() const {
    std::lock_guard lock(state_->mutex);
    if (state_->repaint || state_->close || !state_->screenshots.empty()) {
        return Clock::now();
    }
    return state_->repaint_at;
}

void ShellHandle::set_waker(std::function<void()> waker, std::thread::id quiet_thread) const {
    std::lock_guard lock(state_->mutex);
    state_->waker = std::move(waker);
    state_->quiet_thread = quiet_thread;
}

namespace {

// The frame loop wakes at least this often, also while nothing is asked (status ages, polls, signals).
constexpr double kFallbackFrameSecs = 0.5;
constexpr int kFramesAfterInput = 2;

static_assert(kKeyRelease == GLFW_RELEASE && kKeyPress == GLFW_PRESS && kKeyRepeat == GLFW_REPEAT);

// Set by the SIGINT and SIGTERM handler, read by the frame loop. The signal may land on any thread: a
// lock-free atomic is both safe in a handler and free of data races.
std::atomic<int> g_quit_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_quit_signal(int signal) {
    g_quit_signal.store(signal, std::memory_order_relaxed);
}

// The handler only sets the flag; it resets itself, so a second signal ends the process the usual way
// should the orderly shutdown hang.
void install_quit_handlers() {
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = static_cast<int>(SA_RESETHAND);  // the C library spells it as an unsigned constant
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// What the window's callbacks leave for the frame loop (the window's user pointer).
struct WindowInput {
    int frames_after_input = 0;
    KeyQueue keys;
};

WindowInput* input_of(GLFWwindow* window) {
    return static_cast<WindowInput*>(glfwGetWindowUserPointer(window));
}

void note_input(GLFWwindow* window) {
    if (WindowInput* input = input_of(window)) {
        input->frames_after_input = kFramesAfterInput;
    }
}

// The program's own callbacks; the ImGui backend is set up without its own and is fed from here: key
// and character events go through the key queue, everything else straight to the backend. Installed once the
// backend exists; every callback is a no-op once the user pointer is cleared (before the backend shuts down).
void install_input_callbacks(GLFWwindow* window) {
    glfwSetCursorPosCallback(window, [](GLFWwindow* w, double, double) { note_input(w); });
    glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int button, int action, int mods) {
        if (input_of(w) != nullptr) {
            note_input(w);
            ImGui_ImplGlfw_MouseButtonCallback(w, button, action, mods);
        }
    });
    glfwSetScrollCallback(window, [](GLFWwindow* w, double dx, double dy) {
        if (input_of(w) != nullptr) {
            note_input(w);
            ImGui_ImplGlfw_ScrollCallback(w, dx, dy);
        }
    });
    glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
        if (WindowInput* input = input_of(w)) {
            note_input(w);
            input->keys.push({key, scancode, action, mods});
        }
    });
    glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int c) {
        if (WindowInput* input = input_of(w)) {
            note_input(w);
            input->keys.push(char_event(c));
        }
    });
    glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int focused) {
        if (input_of(w) != nullptr) {
            note_input(w);
            ImGui_ImplGlfw_WindowFocusCallback(w, focused);
        }
    });
    glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int entered) {
        if (input_of(w) != nullptr) {
            note_input(w);
            ImGui_ImplGlfw_CursorEnterCallback(w, entered);
        }
    });
    glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int, int) { note_input(w); });
    glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) { note_input(w); });
}

// Iconified, or not shown (hidden, unmapped): frames would be wasted on it.
bool window_hidden(GLFWwindow* window) {
    return glfwGetWindowAttrib(window, GLFW_ICONIFIED) != 0 || glfwGetWindowAttrib(window, GLFW_VISIBLE) == 0;
}

double secs_between(ShellHandle::Clock::time_point from, ShellHandle::Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Points per screen coordinate: GLFW already works in points on macOS; elsewhere screen
// coordinates are pixels and the monitor's content scale says how many make a point.
float ui_scale(GLFWwindow* window) {
#if defined(__APPLE__)
    (void)window;
    return 1.0f;
#else
    float sx = 1.0f;
    float sy = 1.0f;
    glfwGetWindowContentScale(window, &sx, &sy);
    return sx > 0.0f ? sx : 1.0f;
#endif
}

float pixel_scale(GLFWwindow* window) {
    int w = 0;
    int h = 0;
    int fw = 0;
    int fh = 0;
    glfwGetWindowSize(window, &w, &h);
    glfwGetFramebufferSize(window, &fw, &fh);
    float fb = (w > 0 && fw > 0) ? static_cast<float>(fw) / static_cast<float>(w) : 1.0f;
    return fb * ui_scale(window);
}

void restore_geometry(GLFWwindow* window, const Settings& store, const ShellOptions& options, float scale) {
    auto x = store.get_int("window_x");
    auto y = store.get_int("window_y");
    auto w = store.get_int("window_width");
    auto h = store.get_int("window_height");
    double min_w = options.min_width_pt * static_cast<double>(scale);
    double min_h = options.min_height_pt * static_cast<double>(scale);
    if (w && h && static_cast<double>(*w) >= min_w && static_cast<double>(*h) >= min_h && *w < 100000 &&
        *h < 100000) {
        glfwSetWindowSize(window, static_cast<int>(*w), static_cast<int>(*h));
    }
    if (x && y && std::abs(*x) < 100000 && std::abs(*y) < 100000) {
        glfwSetWindowPos(window, static_cast<int>(*x), static_cast<int>(*y));
    }
}

void store_geometry(GLFWwindow* window, Settings& store) {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    glfwGetWindowPos(window, &x, &y);
    glfwGetWindowSize(window, &w, &h);
    if (w > 0 && h > 0) {
        store.set_int("window_x", x);
        store.set_int("window_y", y);
        store.set_int("window_width", w);
        store.set_int("window_height", h);
    }
}

void save_all(ShellApp& app, GLFWwindow* window, Settings& store) {
    app.save(store);
    store_geometry(window, store);
    std::size_t size = 0;
    const char* ini = ImGui::SaveIniSettingsToMemory(&size);
    store.set_string("imgui", std::string(ini, size));
    (void)store.save(settings_file());
}

Result<void> setup_fonts(float scale, const GlyphSet* extra) {
    static Result<FontFiles> files = find_fonts();
    if (!files) {
        return Err{files.error()};
    }
    std::span<const char32_t> points;
    if (extra != nullptr) {
        points = extra->points();
    }
    return build_fonts(*ImGui::GetIO().Fonts, *files, scale, points);
}

std::uint64_t glyphs_version(const GlyphSet* extra) {
    return extra != nullptr ? extra->version() : 0;
}

// Reads the frame just rendered (before the swap), rows from the top.
std::vector<std::uint8_t> read_back_buffer(int width, int height) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    std::size_t row = static_cast<std::size_t>(width) * 4;
    std::vector<std::uint8_t> tmp(row);
    for (int y = 0; y < height / 2; ++y) {
        auto* a = pixels.data() + static_cast<std::size_t>(y) * row;
        auto* b = pixels.data() + static_cast<std::size_t>(height - 1 - y) * row;
        std::copy(a, a + row, tmp.data());
        std::copy(b, b + row, a);
        std::copy(tmp.data(), tmp.data() + row, b);
    }
    return pixels;
}

}  // namespace

int run_shell(const ShellOptions& options, const AppFactory& factory) {
    if (glfwInit() == GLFW_FALSE) {
        const char* why = nullptr;
        glfwGetError(&why);
        std::fprintf(stderr, "%s\n", core::fill(texts::kNoWindow, why != nullptr ? why : "GLFW").c_str());
        return 1;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    if (options.capture) {
        // An unattended capture must not steal the keyboard focus from the user.
        glfwWindowHint(GLFW_FOCUSED, GLFW_FALSE);
        glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_FALSE);
    }
    GLFWwindow* window =
        glfwCreateWindow(options.width_pt, options.height_pt, options.title.c_str(), nullptr, nullptr);
    if (window == nullptr) {
        const char* why = nullptr;
        glfwGetError(&why);
        std::fprintf(stderr, "%s\n", core::fill(texts::kNoWindow, why != nullptr ? why : "GLFW").c_str());
        glfwTerminate();
        return 1;
    }
    float scale = ui_scale(window);
    glfwSetWindowSizeLimits(window,
                            static_cast<int>(std::lround(options.min_width_pt * static_cast<double>(scale))),
                            static_cast<int>(std::lround(options.min_height_pt * static_cast<double>(scale))),
                            GLFW_DONT_CARE, GLFW_DONT_CARE);

    std::filesystem::path store_path = settings_file();
    Settings store = Settings::load(store_path);
    bool store_available = !store_path.empty();
    if (!options.capture) {
        restore_geometry(window, store, options, scale);
    }
    glfwMakeContextCurrent(window);
    // Outside capture mode frames follow the display; in every mode kMinFrameSecs spaces them.
    glfwSwapInterval(options.capture ? 0 : 1);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    if (!options.capture) {
        if (auto ini = store.get_string("imgui")) {
            // The settings file is outside input: only window positions and sizes reach the toolkit.
            const std::string layout = sanitize_layout(*ini);
            ImGui::LoadIniSettingsFromMemory(layout.data(), layout.size());
        }
    }
    ImGui_ImplGlfw_InitForOpenGL(window, false);
    ImGui_ImplOpenGL3_Init("#version 330 core");
    WindowInput input;
    glfwSetWindowUserPointer(window, &input);
    install_input_callbacks(window);

    ShellHandle handle;
    handle.set_waker([] { glfwPostEmptyEvent(); }, std::this_thread::get_id());
    std::unique_ptr<ShellApp> app = factory(handle, store_available ? &store : nullptr);

    // After the application, so that the letters of its cached data are baked in the same build.
    float fonts_scale = pixel_scale(window);
    std::uint64_t fonts_glyphs = glyphs_version(app->extra_glyphs());
    if (auto fonts = setup_fonts(fonts_scale, app->extra_glyphs()); !fonts) {
        std::fprintf(stderr, "%s\n", core::fill(texts::kNoFont, fonts.error()).c_str());
        handle.set_waker({});
        app.reset();
        glfwSetWindowUserPointer(window, nullptr);
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
        glfwDestroyWindow(window);
        glfwTerminate();
        return 1;
    }
    io.FontGlobalScale = 1.0f / fonts_scale;
    glfwShowWindow(window);
    g_quit_signal.store(0);
    install_quit_handlers();

    using Clock = ShellHandle::Clock;
    auto last_save = Clock::now();
    // The first seconds upload the font atlas and the first screenful of tiles, which a software GL
    // renderer does slowly: start-up, not a freeze, so they are left out.
    constexpr double kWarmUpSecs = 3.0;
    const auto loop_start = Clock::now();
    auto last_frame = Clock::now();
    // With KVN_DEBUG the longest frame (building and drawing it, not waiting for input) is printed at exit,
    // so unattended runs can show that no job ever blocks the UI thread.
    const bool debug = std::getenv("KVN_DEBUG") != nullptr;
    double longest_frame_ms = 0.0;
    while (glfwWindowShouldClose(window) == GLFW_FALSE) {
        if (g_quit_signal.load(std::memory_order_relaxed) != 0) {
            glfwSetWindowShouldClose(window, GLFW_TRUE);
            break;
        }
        // A capture must finish whatever the window's state; otherwise a window nobody sees gets no frames.
        bool hidden = !options.capture && window_hidden(window);
        auto now = Clock::now();
        double timeout = kFallbackFrameSecs;
        if (auto next = handle.next_repaint()) {
            timeout = std::min(timeout, secs_between(now, *next));
        }
        if (!hidden && input.frames_after_input > 0) {
            --input.frames_after_input;
            timeout = 0.0;
        }
        if (!hidden && input.keys.pending()) {
            // The rest of a tap: its release belongs in the very next frame.
            timeout = 0.0;
        }
        timeout = std::max(timeout, kMinFrameSecs - secs_between(last_frame, now));
        if (timeout > 0.0) {
            glfwWaitEventsTimeout(timeout);
        } else {
            glfwPollEvents();
        }
        // Input ends a wait early: still no frame sooner than kMinFrameSecs after the previous one.
        for (double left = kMinFrameSecs - secs_between(last_frame, Clock::now()); left > 0.0;
             left = kMinFrameSecs - secs_between(last_frame, Clock::now())) {
            glfwWaitEventsTimeout(left);
        }
        (void)handle.take_repaints();
        last_frame = Clock::now();
        if (g_quit_signal.load(std::memory_order_relaxed) != 0) {
            continue;
        }

        if (!options.capture && window_hidden(window)) {
            // Messages and polls go on without building the GUI.
            app->idle(handle);
            ShellHandle::Requests commands = handle.take_commands();
            for (ScreenshotCallback& callback : commands.screenshots) {
                callback(0, 0, {});
            }
            if (commands.close) {
                glfwSetWindowShouldClose(window, GLFW_TRUE);
            }
            if (store_available && secs_between(last_save, Clock::now()) >= options.auto_save_secs) {
                save_all(*app, window, store);
                last_save = Clock::now();
            }
            continue;
        }

        // A new scale, or letters the data needs that the fonts lack: rebake them between frames.
        float wanted_scale = pixel_scale(window);
        std::uint64_t wanted_glyphs = glyphs_version(app->extra_glyphs());
        if (std::fabs(wanted_scale - fonts_scale) > 0.01f || wanted_glyphs != fonts_glyphs) {
            if (setup_fonts(wanted_scale, app->extra_glyphs())) {
                ImGui_ImplOpenGL3_DestroyFontsTexture();
                ImGui_ImplOpenGL3_CreateFontsTexture();
                fonts_scale = wanted_scale;
                io.FontGlobalScale = 1.0f / fonts_scale;
            }
            // A failed build is not retried every frame: the next scale or letters try again.
            fonts_glyphs = wanted_glyphs;
        }

        // The key events this frame may take (see KeyQueue), in the order they came.
        for (const KeyEvent& e : input.keys.take_frame()) {
            if (e.action == kKeyChar) {
                ImGui_ImplGlfw_CharCallback(window, e.codepoint);
            } else {
                ImGui_ImplGlfw_KeyCallback(window, e.key, e.scancode, e.action, e.mods);
            }
        }
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        // Everything above the shell works in points: turn screen coordinates into points here.
        float s = ui_scale(window);
        if (s != 1.0f) {
            io.DisplaySize = ImVec2(io.DisplaySize.x / s, io.DisplaySize.y / s);
            io.DisplayFramebufferScale =
                ImVec2(io.DisplayFramebufferScale.x * s, io.DisplayFramebufferScale.y * s);
            if (ImGui::IsMousePosValid(&io.MousePos)) {
                io.MousePos = ImVec2(io.MousePos.x / s, io.MousePos.y / s);
            }
        }
        auto frame_start = Clock::now();
        ImGui::NewFrame();
        app->ui(handle);
        ImGui::Render();

        int fw = 0;
        int fh = 0;
        glfwGetFramebufferSize(window, &fw, &fh);
        glViewport(0, 0, fw, fh);
        glClearColor(options.clear[0], options.clear[1], options.clear[2], options.clear[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        if (std::chrono::duration<double>(frame_start - loop_start).count() > kWarmUpSecs) {
            longest_frame_ms =
                std::max(longest_frame_ms,
                         std::chrono::duration<double, std::milli>(Clock::now() - frame_start).count());
        }

        ShellHandle::Requests commands = handle.take_commands();
        for (ScreenshotCallback& callback : commands.screenshots) {
            if (fw > 0 && fh > 0) {
                callback(fw, fh, read_back_buffer(fw, fh));
            } else {
                callback(0, 0, {});
            }
        }
        glfwSwapBuffers(window);
        if (commands.close) {
            glfwSetWindowShouldClose(window, GLFW_TRUE);
        }

        if (!options.capture && store_available &&
            std::chrono::duration<double>(Clock::now() - last_save).count() >= options.auto_save_secs) {
            save_all(*app, window, store);
            last_save = Clock::now();
        }
    }
    if (!options.capture && store_available) {
        save_all(*app, window, store);
    }
    if (debug) {
        std::fprintf(stderr, "trame la plus longue %.1f ms\n", longest_frame_ms);
    }
    handle.set_waker({});
    int status = app->exit_status();
    app.reset();
    glfwSetWindowUserPointer(window, nullptr);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return status;
}

}  // namespace korvane::app
