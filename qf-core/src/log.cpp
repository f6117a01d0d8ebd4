#include "qf/log.hpp"

#include <unistd.h>

#include <cerrno>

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
// missing or broken standard error is ignored on purpose.
void write_to_stderr(const std::string& text) {
    ssize_t r;
    do {
        r = ::write(STDERR_FILENO, text.data(), text.size());
    } while (r < 0 && errno == EINTR);
}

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
