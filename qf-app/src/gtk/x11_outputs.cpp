// Which output the X server names primary. GDK answers the first monitor
// when the server names none, which would make some screen primary on set-ups
// that have no primary at all.

#include <gdk/gdkx.h>
#include <X11/extensions/Xrandr.h>

#include "ui.hpp"

namespace qf::app::gtk {

std::optional<std::string> x11_primary_output(GdkDisplay* display) {
    if (!display || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
    ::Display* x = GDK_DISPLAY_XDISPLAY(display);
    const ::Window root = DefaultRootWindow(x);
    const RROutput output = XRRGetOutputPrimary(x, root);
    if (output == 0) return std::nullopt;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(x, root);
    if (!resources) return std::nullopt;
    std::optional<std::string> name;
    if (XRROutputInfo* info = XRRGetOutputInfo(x, resources, output)) {
        name = std::string(info->name, static_cast<std::size_t>(info->nameLen));
        XRRFreeOutputInfo(info);
    }
    XRRFreeScreenResources(resources);
    return name;
}

}  // namespace qf::app::gtk
