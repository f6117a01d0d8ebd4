#include "qf/log.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace qf {

void LogRing::add(std::string line) {
    std::lock_guard guard(m_lock);
    if (m_lines.size() >= k_capacity) m_lines.pop_front();
    m_lines.push_back(std::move(line));
}

std::vector<std::string> LogRing::lines() const {
    std::lock_guard guard(m_lock);
    return {m_lines.begin(), m_lines.end()};
}

LogRing& LogRing::instance() {
    static LogRing* ring = new LogRing();
    return *ring;
}

namespace {

// One write call so lines from different threads don't interleave; a
// missing or broken standard error is ignored on purpose. A standard error
// that is a pipe nobody reads any more would raise SIGPIPE and end the
// process, so the signal is held back for this thread during the write and
// the one the write raised is taken off again.
void write_to_stderr(const std::string& text) {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    // A SIGPIPE already waiting for this thread is someone else's and stays.
    const bool was_pending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    sigset_t old_mask;
    const bool blocked = ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask) == 0;

    ssize_t r;
    do {
        r = ::write(STDERR_FILENO, text.data(), text.size());
    } while (r < 0 && errno == EINTR);

    if (!blocked) return;
    if (r < 0 && errno == EPIPE && !was_pending) {
        const timespec no_wait{0, 0};
        int taken;
        do {
            taken = ::sigtimedwait(&pipe_only, nullptr, &no_wait);
        } while (taken < 0 && errno == EINTR);
    }
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
}

}  // namespace

void keep_standard_streams_open() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free descriptor is taken, which is `fd` itself unless
        // another thread got there first.
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null < 0) return;
        if (null != fd) {
            (void)::dup2(null, fd);
            ::close(null);
        } else {
            // Inherited by child programs like any standard stream.
            (void)::fcntl(fd, F_SETFD, 0);
        }
    }
}

namespace {
// Before main, so before the app opens any file of its own.
[[maybe_unused]] const bool g_streams_kept = (keep_standard_streams_open(), true);
}  // namespace

void log(std::string_view tag, std::string_view message) {
    std::string line;
    line.reserve(tag.size() + message.size() + 4);
    line += '[';
    line += tag;
    line += "] ";
    line += message;
    write_to_stderr(line + '\n');
    LogRing::instance().add(std::move(line));
}

std::vector<std::string> recent_log_lines() { return LogRing::instance().lines(); }

}  // namespace qf
