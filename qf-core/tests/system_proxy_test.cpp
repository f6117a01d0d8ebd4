/*
 * Runs lists of proxy answers through usable_proxy and compares the one address it picks, or none
 * for a direct connection.
 */
#include "qf/system_proxy.hpp"

#include <gtest/gtest.h>

namespace {

TEST(UsableProxy, TakesTheFirstAnswerAClientCanUse) {
    struct Case {
        std::vector<std::string> answers;
        std::optional<std::string> want;  // nothing: connect directly
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{"direct://"}, std::nullopt},
        {{"direct://", "http://proxy:3128"}, std::nullopt},
        {{"http://proxy:3128", "direct://"}, "http://proxy:3128"},
        {{"https://user:pw@proxy:443"}, "https://user:pw@proxy:443"},
        {{"socks://proxy:1080"}, "socks5h://proxy:1080"},
        {{"socks5://proxy:1080"}, "socks5h://proxy:1080"},
        {{"socks4a://proxy:1080"}, "socks4a://proxy:1080"},
        {{"socks4://proxy:1080"}, "socks4://proxy:1080"},
        {{"ftp://proxy:21", "not an answer", "http://second:8080"}, "http://second:8080"},
        {{"ftp://proxy:21"}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.answers) shown += a + " ";
        EXPECT_EQ(qf::usable_proxy(c.answers), c.want) << shown;
    }
}

}  // namespace
