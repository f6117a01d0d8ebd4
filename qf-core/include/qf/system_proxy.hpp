#pragma once
// The proxy the system's settings name for a link, in the form libcurl takes
// ("http://host:port", "socks5h://host:port"), so every HTTPS client of the
// app goes where the person's network settings send it. The lookup itself
// lives with the platform code (GIO's proxy resolver on Linux); choosing
// among its answers is plain text work.

#include <optional>
#include <string>
#include <vector>

namespace qf {

// The proxy for `link`, or nothing to connect directly. Blocks while the
// system answers; a failed lookup counts as a direct connection. The answer
// may carry a user name and password: never log it.
std::optional<std::string> system_proxy_for(const std::string& link);

// The first usable answer of a resolver, in its order: "direct://" means a
// direct connection; "http", "https", "socks4" and "socks4a" proxies pass as
// they are; "socks" and "socks5" become "socks5h", because the system's own
// SOCKS client lets the proxy resolve the name, which is what libcurl calls
// "socks5h". Answers of other kinds are skipped; none usable means direct.
std::optional<std::string> usable_proxy(const std::vector<std::string>& answers);

}  // namespace qf
