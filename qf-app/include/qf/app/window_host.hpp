#pragma once
// The window host: the Host interface over page windows, one per label.
//
// Routing contract: every piece of window work runs on the UI thread (the
// thread that called `attach_window_host`, running the toolkit's loop).
// Posted operations return at once; answered ones are awaitable: they run
// inline on the UI thread and otherwise await it for at most 10 s (no
// answer counts as none or false), so no runtime worker ever blocks on the
// UI thread. Before the host is attached, operations do nothing and answer
// none.
// The table of windows (`WindowRegistry`) may be read from any thread; its
// lock is never held while waiting for the UI thread.
//
// No toolkit type shows here; the implementation lives in src/gtk.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qf/app/page_channels.hpp"
#include "qf/app/window_kinds.hpp"
#include "qf/common.hpp"
#include "qf/host.hpp"

namespace qf {
struct Ctx;
class FakeHost;
}

namespace qf::app {

class Shell;

// What the host is made with; never changes afterwards.
struct WindowHostConfig {
    bool selftest = false;  // the app runs under a self-test root
    WindowKinds kinds;      // from build_window_kinds
    std::string scheme;     // the page scheme word, e.g. "partwise"
    std::string shim;       // the page-side shim text
    std::string preload;    // the app's preload bridge text
    // The app's page scripts (name, text), in declaration order; run after
    // the host's own "window" script.
    std::vector<std::pair<std::string, std::string>> page_scripts;
    // The self-test helper, run last in every page (it acts only in a self-test).
    std::string selftest_script;
    bool incognito_pages = false;  // no cookies, storage or cache kept
    // Start a page process as soon as the host is attached, so the first
    // window's page needn't wait for one to start.
    bool warm_page_process = false;
    std::string icon_png;          // the windows' icon (PNG bytes); empty: none
};

// What the host needs of the running app, given once when it is attached.
struct WindowHostLinks {
    // The shared context: its event bus ("@window", "@displays"), its
    // runtime (the host's own tasks) and its self-test root (the page
    // browsers then keep their data under its "webview" folder).
    std::shared_ptr<Ctx> ctx;
    // Whether closing the main window only hides it.
    std::function<bool()> keep_running;
    // Starts the quit sequence (the main window's close, Host::quit).
    std::function<void()> start_quit;
    // A window is gone: the transport drops its request queue.
    std::function<void(const std::string& label)> window_destroyed;
};

class WindowHost final : public Host, public PageChannels, public std::enable_shared_from_this<WindowHost> {
public:
    explicit WindowHost(WindowHostConfig config);
    ~WindowHost() override;
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    // Host operations.
    void open_window(std::string label, WindowOpenOptions options) override;
    void close_window(std::string label) override;
    bool is_window_open(std::string label) override;
    Labels window_labels() override;
    Task<bool> is_window_visible(std::string label) override;
    Task<bool> is_window_minimized(std::string label) override;
    Task<bool> is_window_focused(std::string label) override;
    void focus_window(std::string label) override;
    void show_window(std::string label) override;
    void hide_window(std::string label) override;
    void raise_window(std::string label) override;
    Task<std::optional<Rect>> window_bounds(std::string label) override;
    void set_window_bounds(std::string label, Rect bounds) override;
    Task<bool> is_window_maximized(std::string label) override;
    void maximize_window(std::string label) override;
    void unmaximize_window(std::string label) override;
    Task<std::optional<Rect>> normal_window_bounds(std::string label) override;
    Task<std::optional<std::int64_t>> native_window_handle(std::string label) override;
    void set_theme(std::string word) override;
    Task<std::vector<DisplayInfo>> displays() override;
    Task<Point> cursor_position() override;
    void send(std::optional<std::string> label, std::string channel, Json args) override;
    Task<Result<Json>> eval(std::string label, std::string script) override;
    // A PNG of what the page shows, and a PDF print of the page (its footer
    // stamped when the options carry one).
    Task<Result<std::string>> page_picture(std::string label) override;
    Task<Result<std::string>> print_to_pdf(std::string label, PdfOptions options) override;
    void quit() override;

    // Styles, attention, file drags (styles.cpp).
    void set_always_on_top(std::string label, bool on) override;
    void set_everywhere(std::string label, bool on) override;
    void set_ignore_mouse(std::string label, bool on) override;
    void set_content_protected(std::string label, bool on) override;
    void request_attention(bool critical) override;
    void set_dock_visible(bool visible) override;
    void start_file_drag(std::string label, std::vector<Path> paths, Path icon) override;
    Task<bool> other_platform_window_op(std::string label, std::vector<Path> paths, std::optional<std::string> first,
                                        std::optional<std::string> second, Json further) override;
    void press_key(std::string label, EditCommand command) override;
    void keep_awake(bool on) override;

    // Menus, file windows and questions (dialogs.cpp): in a self-test the
    // FakeHost answers them and nothing is shown.
    Task<std::optional<std::string>> show_menu(std::string label, Menu items, std::optional<Point> point) override;
    Task<std::optional<Path>> choose_folder(std::string label, std::string title, std::optional<Path> start) override;
    Task<std::optional<Path>> choose_file(std::string label, std::string title, std::string type_name,
                                          std::vector<std::string> endings) override;
    Task<std::optional<Path>> save_file_dialog(std::string label, const FileDialogOptions& options) override;
    Task<std::vector<Path>> choose_files(std::string label, const FileDialogOptions& options) override;
    Task<std::size_t> ask_question(std::optional<std::string> label, Question question) override;

    // The tray icon (tray.cpp), there only for an app that declares one;
    // without it the setters change nothing, the rectangle is none (a fixed
    // one in a self-test) and the menu opens at the pointer.
    void set_tray_title(std::string text) override;
    void set_tray_icon(std::string png, bool template_image) override;
    void set_tray_tooltip(std::string text) override;
    Task<std::optional<Rect>> tray_rect() override;
    Task<std::optional<std::string>> show_tray_menu(Menu items) override;

    // The window's style members {"protected", "level", "panel", "keys",
    // "through"}; none when the window isn't there.
    Task<std::optional<Json>> window_style_flags(std::string label);
    // The real keep-awake request, also in a self-test.
    void keep_screen_awake(bool on);
    // Nothing to show or hide here: the app has no Dock icon.
    void apply_dock_visible(bool visible);

    // The host's own page channels, answered straight from the transport's
    // table. `label` is always the sending window's.
    void page_ready(const std::string& label) override;
    void drag_window(const std::string& label) override;
    void toggle_maximize(const std::string& label) override;
    void press_frame_button(const std::string& label, const std::string& word) override;
    void close_from_page(const std::string& label) override;
    void play_media(const std::string& label, std::uint64_t id) override;
    // Accepted only from the window the script was sent to.
    void settle_eval(const std::string& label, std::uint64_t id, const Json& ok, const Json& value) override;
    // Logs "page" "{label}: {level}: {text}"; kept for the self-test in
    // self-test mode.
    void log_page_line(const std::string& label, const std::string& level, const std::string& text) override;
    // The kept page lines, {"window", "level", "text"} each, oldest first.
    std::vector<Json> page_lines() const;
    // Whether mouse clicks pass through the window (false with no window).
    bool ignores_mouse(const std::string& label) const;

    // Runs a JavaScript expression in the page once it is ready (waiting up
    // to 30 s for that) and answers its value within `limit`.
    Task<Result<Json>> eval_and_wait(std::string label, std::string script, std::chrono::milliseconds limit);
    // Starts a script in the page and forgets it; with an answer id a failure
    // to start settles that evaluation.
    void run_page_script(const std::string& label, std::string script, std::optional<std::uint64_t> answer_id);
    // "@window" [label, word] to the module subscribers.
    void emit_window_event(const std::string& label, const std::string& word);

    // Set by the quit just before it ends the loop: the main window's close
    // request is no longer turned into a quit.
    void set_exiting();
    bool exiting() const;
    bool selftest() const;
    // The stand-in for dialogs and recorders; present only in a self-test.
    std::shared_ptr<FakeHost> fake_host() const;
    bool attached() const;
    // The context given when the host was attached; null before.
    std::shared_ptr<Ctx> ctx() const;
    // Stores in the window's record whether clicks pass through it;
    // false when the label has no record.
    bool keep_ignore_mouse(const std::string& label, bool on);
    const WindowKinds& kinds() const;
    // The origin the pages are served from, e.g. "partwise://localhost".
    std::string page_origin() const;

private:
    // The toolkit side's state; reached only by the window host's own files.
    struct Impl;
    friend struct WindowHostInside;
    Impl& impl() { return *m_impl; }
    std::unique_ptr<Impl> m_impl;
};

std::shared_ptr<WindowHost> new_window_host(WindowHostConfig config);

// Called once on the UI thread before the loop runs; a second call changes
// nothing.
void attach_window_host(const std::shared_ptr<WindowHost>& host, std::shared_ptr<Shell> shell, WindowHostLinks links);

}  // namespace qf::app
