/*
 * Checks that a slot takes one list of modules, that a channel has one owner, and that a message
 * goes to the module owning exactly that channel name. The echo modules answer with their own name
 * and the channel and sender they received, so an answer itself shows who handled the message.
 * Tests fill a slot first and then send through route, which runs the coroutine and hands back a
 * plain result. Refusals are compared word for word, some also against the process-wide log.
 */
#include "qf/module.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qf/app_info.hpp"
#include "qf/log.hpp"
#include "run_task.hpp"

namespace {

using qf::Args;
using qf::Json;
using qf::Result;
using qf::Task;
using qf::testing::run_task;

// Answers {"module": name, "channel": c, "sender": s}, or fails on "fail".
class EchoModule : public qf::Module {
public:
    EchoModule(std::string name, std::vector<std::string> channels)
        : m_name(std::move(name)), m_channels(std::move(channels)) {}
    std::string name() const override { return m_name; }
    std::vector<std::string> channels() const override { return m_channels; }
    // The strings and args are taken by value, so the coroutine keeps its own copies and doesn't
    // depend on the caller's variables while it is suspended.
    Task<Result<Json>> handle(std::string channel, Args args, std::string sender) override {
        (void)args;
        // The colon is part of the match: "gadgets:fail" fails here, a channel called just "fail"
        // would be echoed.
        if (channel.ends_with(":fail")) co_return qf::fail("That didn't work, sorry.");
        co_return Json{{"module", m_name}, {"channel", channel}, {"sender", sender}};
    }

private:
    std::string m_name;
    std::vector<std::string> m_channels;
};

std::shared_ptr<qf::Module> echo(std::string name, std::vector<std::string> channels) {
    return std::make_shared<EchoModule>(std::move(name), std::move(channels));
}

Result<Json> route(const std::shared_ptr<qf::RegistrySlot>& slot, std::string channel, std::string sender) {
    return run_task(qf::route_message(slot, std::move(channel), Args{}, std::move(sender)));
}

// The whole line must match, "[router] " included. The ring is shared by the process, so a hit
// proves the line was written at some time, not that the latest call wrote it.
bool logged(const std::string& line) {
    for (const auto& l : qf::recent_log_lines())
        if (l == line) return true;
    return false;
}

TEST(Registry, RefusesTwoOwnersAndKeepsTheSlotEmpty) {
    struct Case {
        const char* what;
        std::vector<std::shared_ptr<qf::Module>> modules;
        std::string error;
    };
    // The error names the earlier owner first, then the later one. A module that lists "a:b" twice
    // counts as two owners, even though both are itself.
    const std::vector<Case> cases = {
        {"two modules",
         {echo("core", {"app:info", "settings:get"}), echo("other", {"x:y", "settings:get"})},
         "settings:get has two owners: core and other"},
        {"one module twice", {echo("core", {"a:b", "a:b"})}, "a:b has two owners: core and core"},
    };
    for (const auto& c : cases) {
        qf::RegistrySlot slot;
        auto r = qf::register_modules(slot, c.modules);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
        // Channels read before the clash, such as "app:info", must not stay behind: a refused list
        // leaves the slot unfilled.
        EXPECT_FALSE(slot.filled()) << c.what;
    }
}

TEST(Registry, SecondRegistrationFailsAndTheFirstStays) {
    auto slot = std::make_shared<qf::RegistrySlot>();
    ASSERT_TRUE(qf::register_modules(*slot, {echo("core", {"app:info"})}));
    // This list has a new channel and a taken one. The error speaks of the slot being filled, not
    // of "app:info", and "late:one" must stay unknown, so nothing is merged in.
    auto again = qf::register_modules(*slot, {echo("late", {"late:one", "app:info"})});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "the parts are already registered");

    auto r = route(slot, "app:info", "main");
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["module"], "core");
    EXPECT_EQ(qf::find_module(*slot, "late:one"), nullptr);
}

TEST(Router, RefusesAndRoutes) {
    const std::string app = qf::app_info().name;
    auto slot = std::make_shared<qf::RegistrySlot>();
    ASSERT_TRUE(qf::register_modules(
        *slot, {echo("core", {"settings:get", "@internal"}), echo("gadgets", {"gadgets:save", "gadgets:fail"})}));

    struct Case {
        std::string channel, sender;
        std::string owner;  // empty: an error is expected
        std::string error;
        std::string log;
    };
    // The "@" rule comes before the search for an owner: "@" belongs to nobody, yet the answer is
    // "not for screens". Only the sender "@" gets through to "@internal". Names match by exact
    // case, so "Settings:Get" finds no owner.
    const std::vector<Case> cases = {
        {"settings:get", "main", "core", "", ""},
        {"gadgets:save", "guide", "gadgets", "", ""},
        // "@" channels are for the app's own callers only.
        {"@internal", "main", "", "@internal is not for screens.", "[router] main called @internal, which is not for screens"},
        {"@internal", "@", "core", "", ""},
        {"@settings", "@", "", "No part of " + app + " answers @settings.",
         "[router] no part of " + app + " owns the channel @settings (from @)"},
        {"@", "", "", "@ is not for screens.", ""},
        {"Settings:Get", "main", "", "No part of " + app + " answers Settings:Get.", ""},
        {"", "main", "", "No part of " + app + " answers .", ""},
        // The owner's own sentence reaches the page unchanged.
        {"gadgets:fail", "main", "", "That didn't work, sorry.", ""},
    };
    for (const auto& c : cases) {
        auto r = route(slot, c.channel, c.sender);
        if (c.owner.empty()) {
            ASSERT_FALSE(r) << c.channel;
            EXPECT_EQ(r.error(), c.error) << c.channel;
        } else {
            ASSERT_TRUE(r) << c.channel << ": " << r.error();
            EXPECT_EQ((*r)["module"], c.owner);
            EXPECT_EQ((*r)["channel"], c.channel);
            EXPECT_EQ((*r)["sender"], c.sender);
        }
        // An empty log text skips this check. It doesn't claim that the case logs nothing.
        if (!c.log.empty()) {
            EXPECT_TRUE(logged(c.log)) << c.log;
        }
    }
}

TEST(Router, BeforeRegistrationNobodyAnswers) {
    const std::string app = qf::app_info().name;
    auto slot = std::make_shared<qf::RegistrySlot>();
    // An empty slot gives the same sentence as an unknown channel, so callers need no separate
    // case for messages that come before registration.
    auto r = route(slot, "settings:get", "main");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No part of " + app + " answers settings:get.");
    EXPECT_TRUE(logged("[router] no part of " + app + " owns the channel settings:get (from main)"));

    // A registry with no channels at all is as good as none.
    ASSERT_TRUE(qf::register_modules(*slot, {echo("quiet", {})}));
    EXPECT_EQ(qf::find_module(*slot, "settings:get"), nullptr);
}

}  // namespace
