#pragma once
// The one logging function of the app. Each line is "[tag] message": it goes
// to standard error and into an in-memory ring of the latest lines, which the
// self-test reads back. No levels, no file, no time stamps.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

// The most recent log lines, oldest first, bounded so memory stays flat
// however long the app runs.
class LogRing {
public:
    static constexpr std::size_t k_capacity = 500;

    void add(std::string line);
    std::vector<std::string> lines() const;

    // The process-wide ring: made on first use, never freed, so logging
    // from static destructors and late threads stays safe.
    static LogRing& instance();

private:
    mutable std::mutex m_lock;
    std::deque<std::string> m_lines;
};

// Callable from any thread at any time.
void log(std::string_view tag, std::string_view message);

// A copy of the kept lines, oldest first.
std::vector<std::string> recent_log_lines();

// Puts /dev/null on any of the standard descriptors 0, 1 and 2 that is
// closed (a program started without them), so the next file the app opens
// can't take descriptor 2 and receive the log lines. Runs once by itself
// when the program loads; calling it again is harmless.
void keep_standard_streams_open();

}  // namespace qf
