#include "qf/log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Kept in one test so the order of process-wide lines is known: the ring
// starts empty only in a fresh process.
TEST(Log, RingKeepsLatestLinesAsCopies) {
    EXPECT_TRUE(qf::recent_log_lines().empty());

    testing::internal::CaptureStderr();
    qf::log("router", "x");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[router] x\n");

    qf::log("files", "");
    qf::log("app", "two\nlines");
    auto snapshot = qf::recent_log_lines();
    ASSERT_EQ(snapshot.size(), 3u);
    EXPECT_EQ(snapshot[0], "[router] x");
    EXPECT_EQ(snapshot[1], "[files] ");
    EXPECT_EQ(snapshot[2], "[app] two\nlines");

    for (int i = 0; i < 501; ++i) qf::log("t", std::to_string(i));
    EXPECT_EQ(snapshot.size(), 3u) << "an earlier answer must not change";

    auto lines = qf::recent_log_lines();
    ASSERT_EQ(lines.size(), qf::LogRing::k_capacity);
    EXPECT_EQ(lines.front(), "[t] 1");
    EXPECT_EQ(lines.back(), "[t] 500");
}

TEST(Log, ManyThreadsKeepTheRingBounded) {
    qf::LogRing ring;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&ring] {
            for (int i = 0; i < 400; ++i) ring.add("line");
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(ring.lines().size(), qf::LogRing::k_capacity);
}

}  // namespace
