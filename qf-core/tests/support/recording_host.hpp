/*
 * Each call is added to a list under one mutex, and the readers return copies, so a test can look
 * at the calls so far while other threads still send more.
 */
#pragma once
// A Host that writes down what it was asked to do.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qf/host.hpp"

namespace qf::testing {

class RecordingHost : public Host {
public:
    struct Sent {
        std::optional<std::string> label;
        std::string channel;
        Json args;
    };

    void set_theme(std::string word) override {
        std::lock_guard guard(m_lock);
        m_themes.push_back(std::move(word));
    }
    void send(std::optional<std::string> label, std::string channel, Json args) override {
        std::lock_guard guard(m_lock);
        m_sent.push_back({std::move(label), std::move(channel), std::move(args)});
    }

    std::vector<std::string> themes() const {
        std::lock_guard guard(m_lock);
        return m_themes;
    }
    // Returns a copy, because a reference would be read after the lock is gone.
    std::vector<Sent> sent() const {
        std::lock_guard guard(m_lock);
        return m_sent;
    }

private:
    // Mutable so that the const readers can lock it too.
    mutable std::mutex m_lock;
    std::vector<std::string> m_themes;
    std::vector<Sent> m_sent;
};

}  // namespace qf::testing
