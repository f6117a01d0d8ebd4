/*
 * Checks, with real files, pipes and forked processes, that one copy holds the claim on a set of
 * instance names and that later copies end, wait or take over. claim_single_instance yields
 * ThisCopyRuns with a claim, ThisCopyEnds, or an error text, and the tests steer the result
 * through the claims, leaving mark and files already in the folder. Another copy is played by a
 * second call in the same process or by a forked child that reports through its exit status. Here
 * hold_leaving_mark(true) follows a claim in the same process, and a waiting copy takes over only
 * once the old claim's handles are dropped or its process has ended.
 */
#include "qf/app/single_instance.hpp"

#include "qf/app/opened_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <thread>

#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace qf::app {
namespace {

using namespace std::chrono_literals;

TEST(SipHash13, KnownValuesAndRootSuffix) {
    // Reference values of SipHash-1-3 with a zero key (as CPython computes
    // them for bytes with PYTHONHASHSEED=0): a tail, a full block, both.
    EXPECT_EQ(siphash13("a"), 0x407448d2b89b1813ULL);
    EXPECT_EQ(siphash13("abcdefgh"), 0x3f7b849c0b8e35eaULL);
    EXPECT_EQ(siphash13("/tmp/run-a/with a longer path"), 0xea5996f5a2b05b11ULL);

    // Without a root the base name stays as it is; with one, a suffix follows that depends only on
    // the path, so copies with different roots don't meet.
    EXPECT_EQ(instance_base_name("local.quillfen.partwise", std::nullopt), "local.quillfen.partwise");
    const auto a = instance_base_name("local.quillfen.partwise", std::filesystem::path("/tmp/run-a"));
    EXPECT_EQ(a, instance_base_name("local.quillfen.partwise", std::filesystem::path("/tmp/run-a")));
    EXPECT_NE(a, instance_base_name("local.quillfen.partwise", std::filesystem::path("/tmp/run-b")));
    // rfind from position 0 can match only at the start, so 0 means the name begins with the base
    // and a dot.
    EXPECT_EQ(a.rfind("local.quillfen.partwise.", 0), 0u);
    const auto hex = a.substr(std::string("local.quillfen.partwise.").size());
    EXPECT_FALSE(hex.empty());
    // The suffix is lowercase hex with no leading zero, so a 0x prefix or zero padding at the
    // front would fail.
    EXPECT_NE(hex.front(), '0');
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
}

class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override {
        m_names.folder = m_temp.path();
        m_names.base = "local.quillfen.test";
    }

    qf::test::TempDir m_temp{"qf-instance"};
    InstanceNames m_names;
};

TEST_F(SingleInstance, SecondCopyAsksTheRunningOneToShowAndEnds) {
    auto first = claim_single_instance(m_names, {});
    ASSERT_TRUE(first.has_value()) << first.error();
    // This points into first, which must stay alive and unchanged as long as runs is used.
    auto* runs = std::get_if<ThisCopyRuns>(&*first);
    ASSERT_NE(runs, nullptr);

    // Atomic because the listener thread counts while the test thread reads.
    std::atomic<int> requests{0};
    std::thread listener(listen_for_second_copy, runs->claim, [&] {
        ++requests;
        return true;
    });

    for (int i = 0; i < 2; ++i) {
        // The second copy is a call in this same process, so the lock has to conflict between two
        // claims of one process. flock on separately opened files does that; classic fcntl record
        // locks would not.
        auto second = claim_single_instance(m_names, {});
        ASSERT_TRUE(second.has_value()) << second.error();
        EXPECT_TRUE(std::holds_alternative<ThisCopyEnds>(*second));
    }
    // Started with "--hidden" it just ends, without a request.
    auto hidden = claim_single_instance(m_names, {.hidden = true});
    ASSERT_TRUE(hidden.has_value());
    EXPECT_TRUE(std::holds_alternative<ThisCopyEnds>(*hidden));

    // Waits at most 100 times 10 ms for the two requests. The extra 50 ms then gives a wrongly
    // sent third one, from the hidden copy, time to show up in the count.
    for (int i = 0; i < 100 && requests < 2; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(requests.load(), 2);

    // Shutting the claim has to come before the join, which waits until the listener has returned.
    runs->claim->shut();
    listener.join();
}

TEST_F(SingleInstance, RequestsBeforeTheListenerStartsAreKept) {
    auto first = claim_single_instance(m_names, {});
    ASSERT_TRUE(first.has_value());
    auto claim = std::get<ThisCopyRuns>(*first).claim;
    // Nobody answers yet: the second copy waits a moment, then ends.
    auto second = claim_single_instance(m_names, {.answer_wait = 100ms});
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(std::holds_alternative<ThisCopyEnds>(*second));
    // The second copy has already returned here, so this succeeds only if its request was kept in
    // the meantime.
    EXPECT_TRUE(claim->wait_for_request());
}

TEST_F(SingleInstance, SecondCopyLeavesItsFilesBeforeItAsks) {
    auto first = claim_single_instance(m_names, {});
    ASSERT_TRUE(first.has_value());
    auto claim = std::get<ThisCopyRuns>(*first).claim;
    // The test doesn't create this folder, so handing over the files has to work without it being
    // there.
    const auto handoff = m_names.folder / "opening";
    auto second = claim_single_instance(
        m_names, {.files = {"/a.png", "/b.png"}, .handoff_folder = handoff, .answer_wait = 100ms});
    ASSERT_TRUE(second.has_value());
    ASSERT_TRUE(claim->wait_for_request());
    // Nobody answered within the 100 ms, yet both files must still be there, in the order they
    // were given.
    EXPECT_EQ(read_handed_files(handoff), (std::vector<std::filesystem::path>{"/a.png", "/b.png"}));
}

TEST_F(SingleInstance, ClaimEndsWithTheProcessAndTheNextCopyRuns) {
    // A crashed or ended copy leaves its files but not its lock.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child leaves through _exit, since returning would run the rest of the tests a second
        // time. No destructor runs either, so only the end of the process frees the lock.
        auto r = claim_single_instance(m_names, {});
        ::_exit(r && std::holds_alternative<ThisCopyRuns>(*r) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    auto again = claim_single_instance(m_names, {});
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(std::holds_alternative<ThisCopyRuns>(*again));
}

TEST_F(SingleInstance, CopyStartedWhileTheRunningOneLeavesWaitsAndThenRuns) {
    // from_child tells the test that the leaving mark is held; to_child tells the child when to
    // end.
    int to_child[2], from_child[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(from_child), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto r = claim_single_instance(m_names, {});
        if (!r || !std::holds_alternative<ThisCopyRuns>(*r)) ::_exit(1);
        // The mark is set before the byte is written, so once the parent has read it the mark is
        // sure to be there.
        hold_leaving_mark(true);
        char c = 'r';
        (void)!::write(from_child[1], &c, 1);
        (void)!::read(to_child[0], &c, 1);  // leave when told
        ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(from_child[0], &c, 1), 1);
    EXPECT_TRUE(leaving_mark_held(m_names.leaving_path()));

    // launch::async forces a thread of its own; a deferred call would make wait_for return
    // deferred instead of timeout.
    auto waiting = std::async(std::launch::async, [&] { return claim_single_instance(m_names, {}); });
    EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
    (void)!::write(to_child[1], "x", 1);
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    auto r = waiting.get();
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(std::holds_alternative<ThisCopyRuns>(*r));
    int status = 0;
    ::waitpid(child, &status, 0);
    // The copy that took over holds no leaving mark of the old one.
    EXPECT_FALSE(leaving_mark_held(m_names.leaving_path()));
}

TEST_F(SingleInstance, CopyThatAsksWhileTheRunningOneStartsLeavingWaitsAndThenRuns) {
    // The running copy starts leaving after the new copy looked for the
    // leaving mark: it answers the request "leaving" instead of coming
    // forward, and the new copy takes over once it has ended.
    int claimed[2];
    // The byte is sent only after the child's claim, so the parent can't claim first and become
    // the running copy.
    ASSERT_EQ(::pipe(claimed), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto r = claim_single_instance(m_names, {});
        if (!r || !std::holds_alternative<ThisCopyRuns>(*r)) ::_exit(1);
        auto claim = std::get<ThisCopyRuns>(*r).claim;
        (void)!::write(claimed[1], "c", 1);
        if (!claim->wait_for_request()) ::_exit(1);
        // false is the "leaving" answer. The child then keeps its claim for another 300 ms, so the
        // new copy has something to wait for.
        claim->answer_request(false);
        ::usleep(300 * 1000);
        ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(claimed[0], &c, 1), 1);
    const auto started = std::chrono::steady_clock::now();
    auto r = claim_single_instance(m_names, {});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(std::holds_alternative<ThisCopyRuns>(*r));
    // The child sleeps 300 ms after answering, so a copy that really waited needs at least that
    // long; 250 ms leaves some slack.
    EXPECT_GE(took, 250ms);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Status 0 also shows that the request reached the child, which ends with 1 if the wait for it
    // fails.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SingleInstance, CopyWaitingForALeavingOneGivesUpQuietly) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto r = claim_single_instance(m_names, {});
        if (!r) ::_exit(1);
        hold_leaving_mark(true);
        ::sleep(5);
        ::_exit(0);
    }
    // No pipe here: the mark itself is polled, for up to 200 times 10 ms, so that the claim below
    // finds a leaving copy.
    for (int i = 0; i < 200 && !leaving_mark_held(m_names.leaving_path()); ++i) std::this_thread::sleep_for(10ms);
    auto r = claim_single_instance(m_names, {.leaving_wait = 200ms});
    ASSERT_TRUE(r.has_value());
    // Running out of the 200 ms is no error: the child holds on for 5 s, and this copy just ends.
    EXPECT_TRUE(std::holds_alternative<ThisCopyEnds>(*r));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

TEST_F(SingleInstance, ACleanExitRemovesTheFilesThisCopyMade) {
    auto first = claim_single_instance(m_names, {});
    ASSERT_TRUE(first.has_value()) << first.error();
    auto claim = std::get<ThisCopyRuns>(*first).claim;
    hold_leaving_mark(true);
    // symlink_status doesn't follow links, so even a dangling link left at one of these paths
    // would count as existing.
    for (const auto& p : {m_names.lock_path(), m_names.socket_path(), m_names.leaving_path()}) {
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(p))) << p;
    }

    claim->remove_own_files();
    for (const auto& p : {m_names.lock_path(), m_names.socket_path(), m_names.leaving_path()}) {
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(p))) << p;
    }
    hold_leaving_mark(false);
    // Both claim and first hold a handle, so both have to go before the next claim can run.
    claim.reset();
    first = {};

    // Files another copy made since are never this copy's to remove.
    auto next = claim_single_instance(m_names, {});
    ASSERT_TRUE(next.has_value());
    auto next_claim = std::get<ThisCopyRuns>(*next).claim;
    // The path was empty after the removal above, so this lock file was made by the new copy.
    EXPECT_TRUE(std::filesystem::exists(m_names.lock_path()));
}

// A copy that waited for a leaving one must not run on the lock file that
// copy removed at its end: a later copy would find no lock and run as well.
TEST_F(SingleInstance, ACopyWaitingForALeavingOneRunsOnTheLockThatIsThere) {
    auto first = claim_single_instance(m_names, {});
    ASSERT_TRUE(first.has_value());
    auto claim = std::get<ThisCopyRuns>(*first).claim;
    // Leaves claim as the only handle, so that the reset further down really lets the lock go.
    first = {};
    hold_leaving_mark(true);
    auto waiting = std::async(std::launch::async, [this] {
        return claim_single_instance(m_names, {.leaving_wait = 10s});
    });
    std::this_thread::sleep_for(200ms);  // it is waiting on the old lock now
    // The order matters: the files go while the other thread still waits on the old lock, and the
    // lock is freed last. The waiter then gets a lock on a file that no longer has a name, and
    // must notice that and claim the one at the path.
    claim->remove_own_files();
    hold_leaving_mark(false);
    claim.reset();  // the old copy's end lets its lock go

    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    auto second = waiting.get();
    ASSERT_TRUE(second.has_value()) << second.error();
    ASSERT_TRUE(std::holds_alternative<ThisCopyRuns>(*second));
    // If the second copy had kept the removed file's lock, this one would make a new lock file and
    // run too. Being hidden, it sends no request, which nobody here would answer.
    auto third = claim_single_instance(m_names, {.hidden = true});
    ASSERT_TRUE(third.has_value());
    EXPECT_TRUE(std::holds_alternative<ThisCopyEnds>(*third)) << "two copies would run";
}

// The running copy's lock file belongs to another user (a copy started as
// administrator): this copy can't open it, so it says so, or ends quietly
// when hidden.
TEST_F(SingleInstance, ALockFileOfAnotherUserGivesTheAdministratorSentence) {
    // Lets other users enter the folder, so that the refusal comes from the lock file itself.
    ASSERT_EQ(::chmod(m_names.folder.c_str(), 0755), 0);
    // The file is only created and never locked, so what stops the child is its permissions, not a
    // running copy.
    const int fd = ::open(m_names.lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // An ordinary user can't switch to another one, but mode 0 keeps even the owner from opening
    // the file. Root ignores the mode, so there the child changes its user instead.
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(m_names.lock_path().c_str(), 0), 0);
    }
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because after setuid the process may no longer change it.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        auto shown = claim_single_instance(m_names, {.answer_wait = 100ms});
        if (shown || shown.error() != k_started_as_administrator) ::_exit(1);
        auto hidden = claim_single_instance(m_names, {.hidden = true});
        if (!hidden || !std::holds_alternative<ThisCopyEnds>(*hidden)) ::_exit(2);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WEXITSTATUS means something only for a child that ended by itself, not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not the sentence, 2: the hidden copy didn't end, 3: no other user";
}

TEST(InstanceFolder, RuntimeFolderOrAPrivateTempFolder) {
    qf::test::ScopedEnv env;
    // mkdtemp writes the final name over the X's, so this has to be a writable array, and it holds
    // the real path afterwards.
    char tmpl[] = "/tmp/qf-run-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    env.set("XDG_RUNTIME_DIR", tmpl);
    EXPECT_EQ(instance_folder().value(), tmpl);
    // remove deletes only an empty folder, so this also relies on instance_folder having put
    // nothing in it.
    std::filesystem::remove(tmpl);
    // Set but gone, or unset: the private folder.
    auto dir = instance_folder();
    env.set("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(instance_folder().value(), dir.value());
    ASSERT_TRUE(dir.has_value()) << dir.error();
    struct stat st {};
    // lstat looks at the entry itself, so a symlink to a folder would fail the check below.
    ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // No permission bit for group or others may be set: 0700 gives 0 here, while 0755 would give
    // 055.
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

}  // namespace
}  // namespace qf::app
