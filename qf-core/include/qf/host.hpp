#pragma once
// The window-and-page interface through which modules, the transport, the
// lifecycle code and the self-test reach windows and pages.
//
// Every operation has a neutral default (does nothing, answers none or
// false) so that small doubles override only what they use; the window host
// overrides them all.

#include <optional>
#include <string>

#include "qf/common.hpp"

namespace qf {

class Host {
public:
    virtual ~Host() = default;

    // Sets the theme of every window: "dark", "light", anything else follows
    // the computer's theme. Posted to the UI thread.
    virtual void set_theme(std::string word) { (void)word; }

    // Runs "__qf.deliver(channel, args...)" in every ready page, or in the
    // page of the window with that label; queued for pages not ready yet.
    // `args` is a JSON array of the event's arguments.
    virtual void send(std::optional<std::string> label, std::string channel, Json args) {
        (void)label;
        (void)channel;
        (void)args;
    }
};

}  // namespace qf
