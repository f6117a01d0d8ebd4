#pragma once
// The window shell: the UI toolkit's process-wide parts that start-up needs
// (initialising it, the page scheme, the run loop). Implemented over GTK in
// src/gtk; the portable start-up code reaches the toolkit only through this.

#include <functional>
#include <memory>
#include <string>

#include "qf/app/page_request.hpp"
#include "qf/app/tray.hpp"
#include "qf/linux_platform.hpp"

namespace qf::app {

class Shell {
public:
    virtual ~Shell() = default;
    // Registers the app's page scheme (secure, CORS-enabled) for every webview
    // made afterwards; requests go to `server`.
    virtual void register_page_scheme(const std::string& scheme, std::shared_ptr<PageServer> server) = 0;
    // Runs `fn` on the UI thread once the event loop is running.
    virtual void when_loop_ready(std::function<void()> fn) = 0;
    // Runs the event loop on the calling (main) thread until `quit_loop`.
    virtual void run_loop() = 0;
    // Ends the event loop; callable from any thread.
    virtual void quit_loop() = 0;
    // Whether a display could be opened.
    virtual bool has_display() const = 0;
    // Makes the app's tray icon (id "tray") from its declaration; `on_event`
    // is called on the UI thread for every click on it. UI thread only; the
    // reason when no icon could be made.
    virtual Result<void> make_tray_icon(const TrayDeclaration& declaration, TrayEventHandler on_event) = 0;
};

// Initialises the toolkit on the calling thread, which becomes the UI thread.
// The app's identifier names its windows to the desktop (their window class,
// which a desktop entry matches), the display name is the app's name shown
// by the desktop; empty texts leave the toolkit's own. Answers null when no
// display can be opened.
std::shared_ptr<Shell> new_gtk_shell(const std::string& app_identifier = {}, const std::string& display_name = {});

// The desktop's chooser of apps, shown on the UI thread for the platform
// layer's open_path; answers once it is up (within 10 s).
OpenWithChooser gtk_open_with_chooser();

}  // namespace qf::app
