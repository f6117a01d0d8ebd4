// The GLib toolkit: work reaches the UI thread only through its loop, an
// exception never leaves a GLib callback, and the awaitable answer gives up
// within its limit. This program's main thread is the UI thread.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "main_loop.hpp"
#include "qf/glib.hpp"
#include "qf/log.hpp"
#include "run_task.hpp"

namespace {

using namespace std::chrono_literals;
using qf::test::pump_until;
using qf::testing::run_task;

class Toolkit : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qf::glib::mark_ui_thread(); }
    // Drops what earlier tests left queued.
    void TearDown() override { pump_until([] { return false; }, 20ms); }
};

bool logged(const std::string& part) {
    for (const auto& line : qf::recent_log_lines())
        if (line.find(part) != std::string::npos) return true;
    return false;
}

TEST_F(Toolkit, PostedWorkRunsOnTheLoopsThreadInOrder) {
    ASSERT_TRUE(qf::glib::on_ui_thread());
    std::vector<int> order;
    std::vector<std::thread::id> where;
    std::thread worker([&] {
        EXPECT_FALSE(qf::glib::on_ui_thread());
        for (int i = 0; i < 3; ++i)
            qf::glib::post_to_ui([&, i] {
                order.push_back(i);
                where.push_back(std::this_thread::get_id());
            });
    });
    worker.join();
    // Also from the UI thread itself a post waits for the loop, behind the others.
    qf::glib::post_to_ui([&] { order.push_back(3); });
    EXPECT_TRUE(order.empty()) << "posted work ran before the loop turned";
    // run_on_ui on the UI thread runs at once.
    bool inline_ran = false;
    qf::glib::run_on_ui([&] { inline_ran = true; });
    EXPECT_TRUE(inline_ran);

    ASSERT_TRUE(pump_until([&] { return order.size() == 4; }, 5s));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    for (const auto& id : where) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(Toolkit, WhatPostedWorkThrowsStaysOutOfGLib) {
    auto kept = std::make_shared<int>(1);
    std::weak_ptr<int> watch = kept;
    bool after = false;
    qf::glib::post_to_ui([kept = std::move(kept)] { throw std::runtime_error("posted work broke on purpose"); });
    qf::glib::post_to_ui([&] { after = true; });
    qf::glib::run_on_ui([] { throw std::runtime_error("inline work broke on purpose"); });
    ASSERT_TRUE(pump_until([&] { return after; }, 5s));
    EXPECT_TRUE(logged("posted work broke on purpose"));
    EXPECT_TRUE(logged("inline work broke on purpose"));
    EXPECT_TRUE(watch.expired()) << "the closure wasn't freed after it ran";
}

int throws_from_a_callback(int) { throw std::runtime_error("callback broke on purpose"); }

TEST_F(Toolkit, GuardedCallbacksAnswerNothingWhenTheyThrow) {
    constexpr auto guarded = qf::glib::guarded<&throws_from_a_callback>;
    EXPECT_EQ(guarded(7), 0);
    EXPECT_TRUE(logged("callback broke on purpose"));
}

// What a task on another thread gets from on_ui, while the UI thread turns
// its loop; each case has its own limit.
TEST_F(Toolkit, OnUiAnswersOrGivesUp) {
    std::promise<std::optional<std::thread::id>> ran_on;
    std::promise<std::optional<int>> thrown;
    std::promise<bool> done;
    std::promise<std::optional<int>> late;
    std::atomic<bool> waiting_for_late{false};
    std::atomic<bool> loop_stopped{false};
    std::thread worker([&] {
        ran_on.set_value(run_task(qf::glib::on_ui([] { return std::this_thread::get_id(); })));
        thrown.set_value(run_task(qf::glib::on_ui([]() -> int { throw std::runtime_error("asked work broke"); })));
        done.set_value(run_task(qf::glib::on_ui([] {})));
        waiting_for_late = true;
        while (!loop_stopped) std::this_thread::yield();
        late.set_value(run_task(qf::glib::on_ui([] { return 1; }, 100ms)));
    });
    auto ran_on_answer = ran_on.get_future();
    auto thrown_answer = thrown.get_future();
    auto done_answer = done.get_future();
    auto late_answer = late.get_future();
    const bool asked_all = pump_until([&] { return waiting_for_late.load(); }, 10s);
    loop_stopped = true;
    ASSERT_TRUE(asked_all);
    // The UI thread is busy: the last question runs out of time.
    EXPECT_EQ(late_answer.wait_for(5s), std::future_status::ready);
    worker.join();
    pump_until([] { return false; }, 20ms);  // the late work runs into nobody

    EXPECT_EQ(ran_on_answer.get(), std::this_thread::get_id());
    EXPECT_EQ(thrown_answer.get(), std::nullopt);
    EXPECT_TRUE(done_answer.get());
    EXPECT_EQ(late_answer.get(), std::nullopt);
}

// The blocking form for synchronous interfaces: inline on the UI thread, a
// wait for the loop elsewhere.
TEST_F(Toolkit, WaitOnUiRunsTheWorkOnTheUiThread) {
    EXPECT_EQ(qf::glib::wait_on_ui([] { return 5; }), 5);
    std::optional<int> got;
    std::thread worker([&] { got = qf::glib::wait_on_ui([] { return 6; }, 5s); });
    ASSERT_TRUE(pump_until([&] { return got.has_value(); }, 10s));
    worker.join();
    EXPECT_EQ(got, 6);
}

TEST(Handles, OwnAndLetGoOfTheirResources) {
    GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    {
        qf::glib::Ref<GObject> owner(object);
        EXPECT_EQ(object->ref_count, 1u);
        auto extra = qf::glib::Ref<GObject>::add(object);
        qf::glib::Ref<GObject> copy = extra;
        EXPECT_EQ(object->ref_count, 3u);
        qf::glib::Ref<GObject> moved = std::move(copy);
        EXPECT_FALSE(copy);
        EXPECT_EQ(object->ref_count, 3u);
        g_object_ref(object);  // kept past the handles, to look at afterwards
    }
    EXPECT_EQ(object->ref_count, 1u);
    g_object_unref(object);

    qf::glib::Error error;
    EXPECT_FALSE(error);
    EXPECT_EQ(error.message("none"), "none");
    g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "first");
    g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_FAILED, "second");  // out() drops the first
    EXPECT_TRUE(error.is(G_IO_ERROR, G_IO_ERROR_FAILED));
    EXPECT_EQ(error.message(), "second");

    EXPECT_EQ(qf::glib::Text(g_strdup("text")).str(), "text");
    EXPECT_EQ(qf::glib::Text().str(), "");
    EXPECT_EQ(qf::glib::Bytes::copy_of(std::string("a\0b", 3)).view(), std::string_view("a\0b", 3));
}

}  // namespace
