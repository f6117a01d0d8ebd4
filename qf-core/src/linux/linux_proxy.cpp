#include <gio/gio.h>

#include "qf/glib.hpp"
#include "qf/system_proxy.hpp"

namespace qf {

std::optional<std::string> system_proxy_for(const std::string& link) {
    // The default resolver belongs to GIO and is not ours to release.
    GProxyResolver* resolver = g_proxy_resolver_get_default();
    if (!resolver) return std::nullopt;
    glib::Error error;
    glib::TextList answers(g_proxy_resolver_lookup(resolver, link.c_str(), nullptr, error.out()));
    if (!answers) return std::nullopt;
    return usable_proxy(answers.strings());
}

}  // namespace qf
