#include <gio/gio.h>

#include <vector>

#include "qf/system_proxy.hpp"

namespace qf {

std::optional<std::string> system_proxy_for(const std::string& link) {
    // The default resolver belongs to GIO and is not ours to release.
    GProxyResolver* resolver = g_proxy_resolver_get_default();
    if (!resolver) return std::nullopt;
    GError* error = nullptr;
    gchar** answers = g_proxy_resolver_lookup(resolver, link.c_str(), nullptr, &error);
    if (error) g_error_free(error);
    if (!answers) return std::nullopt;
    std::vector<std::string> list;
    for (gchar** a = answers; *a; ++a) list.emplace_back(*a);
    g_strfreev(answers);
    return usable_proxy(list);
}

}  // namespace qf
