#include "qf/log.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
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

// A standard error whose reader has gone (the app started from a pipeline
// that ended) must not end the process: the line still reaches the ring.
TEST(Log, AStandardErrorNobodyReadsIsIgnored) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Made here, so no other process holds the reading end.
        int fds[2];
        if (::pipe(fds) != 0) ::_exit(2);
        ::close(fds[0]);
        ::dup2(fds[1], STDERR_FILENO);
        ::close(fds[1]);
        qf::log("app", "nobody hears this");
        const auto lines = qf::recent_log_lines();
        ::_exit(!lines.empty() && lines.back() == "[app] nobody hears this" ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Started without a standard error, the first file opened would get
// descriptor 2 and the log lines with it, into the person's document.
TEST(Log, WithoutAStandardErrorLinesNeverLandInTheAppsFiles) {
    const auto file = std::filesystem::temp_directory_path() / ("qf-log-fd-" + std::to_string(::getpid()));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(STDERR_FILENO);
        qf::keep_standard_streams_open();
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) ::_exit(2);
        if (::write(fd, "{}", 2) != 2) ::_exit(2);
        qf::log("files", "this must not reach the document");
        ::close(fd);
        ::_exit(fd == STDERR_FILENO ? 3 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the document took descriptor 2";
    std::FILE* in = std::fopen(file.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    char buf[128] = {};
    const std::size_t got = std::fread(buf, 1, sizeof buf, in);
    std::fclose(in);
    std::filesystem::remove(file);
    EXPECT_EQ(std::string(buf, got), "{}");
}

}  // namespace
