/*
 * Drives the event bus, the note list and the busy flags against a RecordingHost, which keeps what
 * would go to pages so a test can read it back with sent(). An emit has two outlets: the host,
 * unless the channel starts with @ or the bus is closed, and the callbacks subscribed to that
 * channel. Both get the value as a JSON array of arguments. A subscription lasts as long as its
 * Subscription object, so tests hold that object while they expect calls. The threaded tests pin
 * down what end() promises while emits are running.
 */
#include "qf/events.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "support/recording_host.hpp"

namespace {

using qf::Json;
using qf::testing::RecordingHost;
using namespace std::chrono_literals;

// The host has to stay declared before the bus: members are initialised in declaration order and
// the bus is built from the host.
struct Bus {
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    std::shared_ptr<qf::EventBus> bus = qf::new_event_bus(host);
};

TEST(EventBus, PageDeliveryAndArguments) {
    struct Case {
        const char* what;
        // The channel is used for both the subscription and the emit, so the subscriber hears it
        // in each case, pages or not.
        std::string channel;
        Json value;
        bool close_first;
        bool to_pages;
        // Expected argument list, the same for the page and the subscriber. An array value is
        // spread, so [1, 2] gives two arguments, while [[1]] gives the single argument [1].
        Json args;
    };
    const std::vector<Case> cases = {
        {"null: no arguments", "settings:changed", nullptr, false, true, Json::array()},
        {"array: its elements", "settings:changed", Json::array({1, 2}), false, true, Json::array({1, 2})},
        {"object: one argument", "settings:changed", Json{{"a", 1}}, false, true, Json::array({Json{{"a", 1}}})},
        {"nested array stays one argument", "x", Json::array({Json::array({1})}), false, true,
         Json::array({Json::array({1})})},
        {"@ channels never reach a page", "@power", "sleep", false, false, Json::array({"sleep"})},
        {"closed bus: subscribers only", "settings:changed", "v", true, false, Json::array({"v"})},
        {"empty channel goes to pages", "", 1, false, true, Json::array({1})},
    };
    for (const auto& c : cases) {
        // A fresh bus for each case keeps one case's close() and recorded sends out of the next.
        Bus b;
        std::vector<Json> heard;
        auto sub = b.bus->subscribe(c.channel, [&](const Json& args) { heard.push_back(args); });
        // Closing after subscribing shows that close() cuts off the pages but leaves existing
        // subscriptions working.
        if (c.close_first) b.bus->close();
        b.bus->emit(c.channel, c.value);

        auto sent = b.host->sent();
        if (c.to_pages) {
            // This has to be an ASSERT: with nothing sent, reading sent[0] below would be
            // undefined behaviour.
            ASSERT_EQ(sent.size(), 1u) << c.what;
            // A plain emit carries no label; emit_to fills one in for each target.
            EXPECT_FALSE(sent[0].label.has_value()) << c.what;
            EXPECT_EQ(sent[0].channel, c.channel) << c.what;
            EXPECT_EQ(sent[0].args, c.args) << c.what;
        } else {
            EXPECT_TRUE(sent.empty()) << c.what;
        }
        ASSERT_EQ(heard.size(), 1u) << c.what;
        EXPECT_EQ(heard[0], c.args) << c.what;
    }
}

// The host gets one entry per label, 1 + 2 = 3 here, while a subscriber is called once per
// emit_to, so twice.
TEST(EventBus, EmitToSendsOncePerLabelInOrder) {
    Bus b;
    int heard = 0;
    auto sub = b.bus->subscribe("updates:changed", [&](const Json&) { ++heard; });
    b.bus->emit_to({"main"}, "updates:changed", Json{{"state", "idle"}});
    b.bus->emit_to({"main", "guide"}, "updates:changed", nullptr);
    // The @ rule holds for emit_to as well. This call adds no fourth entry, and the subscriber
    // listens on another channel, so its count stays at 2.
    b.bus->emit_to({"main"}, "@tray", nullptr);

    auto sent = b.host->sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].label, "main");
    EXPECT_EQ(sent[0].args, Json::array({Json{{"state", "idle"}}}));
    EXPECT_EQ(sent[1].label, "main");
    EXPECT_EQ(sent[2].label, "guide");
    EXPECT_EQ(heard, 2) << "subscribers hear each emit once, whatever the labels";
}

// Ids come from one counter for the whole bus, not one per channel: "d" gets 2 after two
// subscriptions on "c". Callbacks on a channel run in the order they subscribed.
TEST(EventBus, SubscriptionsOrderIdsAndEnding) {
    Bus b;
    std::vector<std::string> calls;
    auto first = b.bus->subscribe("c", [&](const Json&) { calls.push_back("first"); });
    auto second = b.bus->subscribe("c", [&](const Json&) { calls.push_back("second"); });
    auto other = b.bus->subscribe("d", [&](const Json&) { calls.push_back("other"); });
    EXPECT_EQ(first.id(), 0u);
    EXPECT_EQ(second.id(), 1u);
    EXPECT_EQ(other.id(), 2u);

    b.bus->emit("c", nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));

    calls.clear();
    first.end();
    b.bus->emit("c", nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"second"}));

    // Moving a subscription keeps it; dropping the moved-to object ends it.
    calls.clear();
    {
        // The emit inside this block reaches the moved-to object and records "second". Leaving the
        // block destroys it, so the emit after the block records nothing and the list still has
        // one entry.
        qf::Subscription moved = std::move(second);
        EXPECT_FALSE(second.active());
        b.bus->emit("c", nullptr);
    }
    b.bus->emit("c", nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"second"}));
    // The next id is 3 although earlier subscriptions have ended, so numbers aren't handed out
    // again. The temporary ends with this statement.
    EXPECT_EQ(b.bus->subscribe("c", [](const Json&) {}).id(), 3u);
}

TEST(EventBus, CallbacksMayChangeSubscriptionsWhileCalled) {
    Bus b;
    int self_calls = 0;
    int added_calls = 0;
    // Both objects are declared ahead of the callback because it captures them by reference. They
    // are filled in later, and the callback first runs at the emit, when self is already assigned.
    qf::Subscription self;
    qf::Subscription added;
    self = b.bus->subscribe("c", [&](const Json&) {
        ++self_calls;
        self.end();  // must not dead-lock on its own call
        // Storing the result in the outer variable keeps the new subscription alive; a local one
        // would end when the callback returns.
        added = b.bus->subscribe("c", [&](const Json&) { ++added_calls; });
        b.bus->emit("other", nullptr);  // and may emit
    });
    b.bus->emit("c", nullptr);
    EXPECT_EQ(self_calls, 1);
    EXPECT_EQ(added_calls, 0) << "a subscription added during a dispatch misses that event";

    // The second emit finds self ended and added in place, so only added_calls goes up.
    b.bus->emit("c", nullptr);
    EXPECT_EQ(self_calls, 1);
    EXPECT_EQ(added_calls, 1);
}

// Ending a subscription while its callback runs on another thread waits for
// that call, so the owner can free what the callback uses right after.
TEST(EventBus, EndingWaitsForACallOnAnotherThread) {
    // The steps are forced by two promises: the callback reports that it has started, then blocks
    // until the test releases it. In between, another thread tries to end the subscription.
    Bus b;
    struct Owner {
        std::atomic<int> calls{0};
        std::atomic<bool> finished{false};
    };
    // On the heap so the test can free it while the bus is still alive, as a real owner would.
    auto owner = std::make_unique<Owner>();
    std::promise<void> entered;
    std::promise<void> release;
    auto release_f = release.get_future().share();
    // Only the first call may signal and block, since a second set_value() on the same promise
    // throws.
    bool first = true;

    auto sub = std::make_unique<qf::Subscription>(b.bus->subscribe("c", [&, o = owner.get()](const Json&) {
        o->calls++;
        if (first) {
            first = false;
            entered.set_value();
            release_f.wait();
            // Set as the last act of the callback. Seeing it true once the reset is back proves
            // the call ran to its end first.
            o->finished = true;
        }
    }));

    std::thread emitter([&] { b.bus->emit("c", nullptr); });
    // Without this wait the subscription could end before the callback starts, and there would be
    // no running call to wait for.
    entered.get_future().wait();

    // Ending runs on its own thread because it blocks; done here, the test could never reach the
    // release below.
    auto ended = std::async(std::launch::async, [&] { sub.reset(); });
    EXPECT_EQ(ended.wait_for(50ms), std::future_status::timeout) << "ending must wait for the running call";
    release.set_value();
    ASSERT_EQ(ended.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(owner->finished);
    emitter.join();

    // Copied out first, because the owner is gone by the time the count is checked.
    const int calls = owner->calls;
    owner.reset();  // what the callback touched is gone now
    b.bus->emit("c", nullptr);
    EXPECT_EQ(calls, 1);
}

TEST(EventBus, ManyThreadsEmitWhileSubscriptionsComeAndGo) {
    Bus b;
    std::atomic<bool> stop{false};
    std::vector<std::thread> emitters;
    // The @ prefix keeps these tight emit loops away from the host, so its record doesn't grow
    // with them.
    for (int i = 0; i < 3; ++i)
        emitters.emplace_back([&] {
            while (!stop) b.bus->emit("@c", nullptr);
        });
    int late_calls = 0;
    for (int i = 0; i < 200; ++i) {
        // Each round has its own counter, so a call that outlives its subscription would hit that
        // round's freed memory.
        auto counter = std::make_unique<std::atomic<int>>(0);
        auto sub = b.bus->subscribe("@c", [c = counter.get()](const Json&) { (*c)++; });
        std::this_thread::yield();
        sub.end();
        // Once end() is back no call may start or still be running: the
        // count stays, and freeing what the handler uses is safe (a late
        // call would touch freed memory, which the sanitizer build reports).
        const int at_end = counter->load();
        std::this_thread::yield();
        if (counter->load() != at_end) ++late_calls;
        counter.reset();
    }
    // Must come before the joins, as the emitters loop until they see it.
    stop = true;
    for (auto& t : emitters) t.join();
    EXPECT_EQ(late_calls, 0);
}

TEST(AppNotes, KeepsNotesAndSendsThemOnceConnected) {
    Bus b;
    qf::AppNotes notes;
    notes.add_note("before");
    EXPECT_TRUE(b.host->sent().empty());

    notes.connect(b.bus);
    // If this replaced the first bus, "after" would go to the other host and b.host would have
    // recorded nothing.
    notes.connect(qf::new_event_bus(std::make_shared<RecordingHost>()));  // ignored: set once
    notes.add_note("after");
    auto sent = b.host->sent();
    // One entry, not two: connecting doesn't replay the note added earlier. That note is still
    // kept and comes out of take_notes(), which also empties the list.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].channel, "app:note");
    EXPECT_EQ(sent[0].args, Json::array({"after"}));

    EXPECT_EQ(notes.take_notes(), (std::vector<std::string>{"before", "after"}));
    EXPECT_TRUE(notes.take_notes().empty());
}

TEST(BusyFlags, ChangesAreCountedOnlyWhenTheValueChanges) {
    qf::BusyFlags flags;
    struct Step {
        std::string name;
        bool on;
        // Running total after the step, not the change made by it. Turning off a name that was
        // never on leaves it at 3.
        std::uint64_t changes;
    };
    const std::vector<Step> steps = {
        {"install", true, 1}, {"install", true, 1}, {"export", true, 2},
        {"install", false, 3}, {"install", false, 3}, {"never", false, 3},
    };
    for (const auto& s : steps) {
        flags.set_busy_flag(s.name, s.on);
        EXPECT_EQ(flags.changes(), s.changes) << s.name << (s.on ? " on" : " off");
    }
    EXPECT_EQ(flags.busy_flags().names, (std::set<std::string>{"export"}));
    flags.mark_quitting();
    // Quitting counts as one change however often it is marked, so the total goes from 3 to 4.
    flags.mark_quitting();
    EXPECT_EQ(flags.changes(), 4u);
    EXPECT_TRUE(flags.busy_flags().quitting);
}

TEST(BusyFlags, WatcherWakesOnChangeOnly) {
    qf::BusyFlags flags;
    asio::io_context io;
    auto watch = flags.watch(io.get_executor());
    std::vector<qf::BusyState> seen;
    asio::co_spawn(
        io,
        [&]() -> qf::Task<void> {
            // Takes two wake-ups and then finishes. The coroutine moves on only while io is being
            // run, so the test decides when it can see a change.
            for (int i = 0; i < 2; ++i) seen.push_back(co_await watch->changed());
        },
        asio::detached);

    // Lets the coroutine start and reach its first wait. An empty list afterwards shows that the
    // initial state isn't reported as a change.
    io.run_for(20ms);
    EXPECT_TRUE(seen.empty());

    flags.set_busy_flag("a", true);
    // Had this repeat woken the watcher, the loop would have used up its second turn before the
    // quit below.
    flags.set_busy_flag("a", true);  // no change, no second wake-up
    io.run_for(20ms);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].names, (std::set<std::string>{"a"}));

    // From another thread, as the quit does it.
    std::thread([&] { flags.mark_quitting(); }).join();
    io.run_for(1s);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[1].quitting);
}

}  // namespace
