/*
 * Turns an ordered list of proxy answers into one proxy URL, or nullopt when "direct" comes first
 * or no scheme is known.
 */
#include "qf/system_proxy.hpp"

#include <string_view>

namespace qf {

std::optional<std::string> usable_proxy(const std::vector<std::string>& answers) {
    for (const std::string& answer : answers) {
        const auto colon = answer.find("://");
        if (colon == std::string::npos) continue;
        const std::string_view scheme(answer.data(), colon);
        const std::string_view rest = std::string_view(answer).substr(colon);
        if (scheme == "direct") return std::nullopt;
        if (scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a") return answer;
        if (scheme == "socks" || scheme == "socks5") return "socks5h" + std::string(rest);
    }
    return std::nullopt;
}

}  // namespace qf
