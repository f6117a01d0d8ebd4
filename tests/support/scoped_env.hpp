#pragma once
// Environment variables set for one test, put back as they were when the
// test ends, however it ends.

#include <stdlib.h>
#include <time.h>

#include <map>
#include <optional>
#include <string>

namespace qf::test {

class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() { restore(); }

    // Sets `name`, or unsets it for none; the first change keeps the value
    // to put back.
    void set(const std::string& name, std::optional<std::string> value) {
        if (!m_saved.count(name)) {
            const char* old = std::getenv(name.c_str());
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        put(name, value);
    }

    // Puts every changed variable back now.
    void restore() {
        for (const auto& [name, value] : m_saved) put(name, value);
        m_saved.clear();
    }

private:
    static void put(const std::string& name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

    std::map<std::string, std::optional<std::string>> m_saved;
};

// The local time zone pinned for one test (TZ, as "UTC" or
// "America/New_York"), with the C library told of each change.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& zone) { set(zone); }
    ~ScopedTimeZone() {
        m_env.restore();
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

    void set(const std::string& zone) {
        m_env.set("TZ", zone);
        ::tzset();
    }

private:
    ScopedEnv m_env;
};

}  // namespace qf::test
