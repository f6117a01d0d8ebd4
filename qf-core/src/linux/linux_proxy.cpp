// The desktop's proxy settings for an address, through GIO's resolver
// (GNOME's settings, the environment or a PAC file, whichever is in force).

#include <gio/gio.h>

#include "qf/linux_platform.hpp"

namespace qf {

std::vector<std::string> system_proxies_for(const std::string& address) {
    std::vector<std::string> out;
    GProxyResolver* resolver = g_proxy_resolver_get_default();  // not ours to free
    if (!resolver) return out;
    GError* error = nullptr;
    gchar** proxies = g_proxy_resolver_lookup(resolver, address.c_str(), nullptr, &error);
    if (error) {
        g_error_free(error);
        return out;
    }
    for (gchar** p = proxies; p && *p; ++p) out.emplace_back(*p);
    g_strfreev(proxies);
    return out;
}

}  // namespace qf
