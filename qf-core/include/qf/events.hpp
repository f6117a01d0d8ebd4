#pragma once
// Events between modules, the host and the pages; texts for the person
// collected since start; the watched record of work in progress.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include "qf/common.hpp"
#include "qf/host.hpp"

namespace qf {

class EventBus;

// Takes the event's arguments as a JSON array.
using EventCallback = std::function<void(const Json& args)>;

// Ends its subscription when dropped (or on `end`). Once that returns, the
// callback is not running on any other thread and will never run again, so
// the owner may free whatever the callback touches. Ending from inside the
// callback itself is allowed and does not wait for that call. Because ending
// waits for a call running elsewhere, don't end a subscription while holding
// a lock its callback takes.
class Subscription {
public:
    Subscription() = default;
    Subscription(std::string channel, std::shared_ptr<EventBus> bus, std::uint64_t id);
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();

    void end();
    const std::string& channel() const { return m_channel; }
    std::uint64_t id() const { return m_id; }
    bool active() const { return m_bus != nullptr; }

private:
    std::string m_channel;
    std::shared_ptr<EventBus> m_bus;
    std::uint64_t m_id = 0;
};

// Shared: make it with new_event_bus (subscriptions keep the bus alive).
class EventBus : public std::enable_shared_from_this<EventBus> {
public:
    explicit EventBus(std::shared_ptr<Host> host);

    // Sends to every page (unless the channel begins with "@" or the bus is
    // closed) and to the channel's subscribers. Null gives no arguments, an
    // array gives its elements, anything else is the one argument.
    void emit(std::string_view channel, Json value);
    // As `emit`, but only the pages of the listed windows, in list order.
    void emit_to(const std::vector<std::string>& labels, std::string_view channel, Json value);
    // Calls the channel's subscribers in subscription order with `args` (an array).
    void dispatch_to_subscribers(std::string_view channel, const Json& args);
    Subscription subscribe(std::string channel, EventCallback callback);

    // Set once by the quit: no page delivery afterwards; subscribers still hear.
    void close();
    bool closed() const;

    static Json args_of(Json value);

private:
    friend class Subscription;
    struct Entry {
        std::uint64_t id;
        EventCallback callback;
        std::mutex lock;
        std::condition_variable idle;
        bool alive = true;
        std::multiset<std::thread::id> callers;
    };
    void unsubscribe(const std::string& channel, std::uint64_t id);
    static void call_entry(Entry& entry, const Json& args);

    std::shared_ptr<Host> m_host;
    std::mutex m_subscribers_lock;
    std::map<std::string, std::vector<std::shared_ptr<Entry>>, std::less<>> m_subscribers;
    std::atomic<std::uint64_t> m_next_id{0};
    mutable std::shared_mutex m_closed_lock;
    bool m_closed = false;
};

std::shared_ptr<EventBus> new_event_bus(std::shared_ptr<Host> host);

// Texts for the person (a damaged file set aside, a failed save), kept until
// a page collects them; each also goes out as "app:note" once connected.
class AppNotes {
public:
    void add_note(std::string text);
    // All kept texts, oldest first; the list is left empty.
    std::vector<std::string> take_notes();
    // Fills the bus once; later calls change nothing.
    void connect(std::shared_ptr<EventBus> bus);

private:
    std::mutex m_lock;
    std::vector<std::string> m_texts;
    std::mutex m_bus_lock;
    std::shared_ptr<EventBus> m_bus;
};

struct BusyState {
    std::set<std::string> names;  // ordered by their bytes
    bool quitting = false;
    bool operator==(const BusyState&) const = default;
};

// Inserts (on) or removes (off) the name; answers whether the set changed.
bool toggle_busy_name(std::set<std::string>& names, const std::string& name, bool on);

class BusyWatch;

// The watched record of work in progress and of the quit.
class BusyFlags {
public:
    BusyState busy_flags() const;
    void set_busy_flag(const std::string& name, bool on);
    void mark_quitting();
    // Sets the quitting mark; wakes the watchers and answers true only when
    // the mark changed.
    bool set_quitting(bool on);
    // Counts the changes so far.
    std::uint64_t changes() const;

    // A watcher that wakes on the given executor after each change. It
    // refers to these flags, so it must not outlive them (the Ctx keeps
    // the flags for the life of the process).
    std::shared_ptr<BusyWatch> watch(asio::any_io_executor executor);

private:
    friend class BusyWatch;
    void changed_unlocked();

    mutable std::shared_mutex m_lock;
    BusyState m_state;
    std::uint64_t m_changes = 0;
    std::mutex m_watchers_lock;
    std::vector<std::weak_ptr<BusyWatch>> m_watchers;
};

class BusyWatch : public std::enable_shared_from_this<BusyWatch> {
public:
    BusyWatch(BusyFlags& flags, asio::any_io_executor executor);

    // Waits until the value changed since this watcher last looked (or since
    // it was made) and answers the value then.
    Task<BusyState> changed();

private:
    friend class BusyFlags;
    void wake();

    BusyFlags& m_flags;
    std::uint64_t m_seen;
    asio::experimental::concurrent_channel<void(asio::error_code, std::uint64_t)> m_signal;
};

}  // namespace qf
