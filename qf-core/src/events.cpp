/*
 * Carries events to the host and to in-process subscribers, keeps notes until they are asked for,
 * and tracks which work is busy. EventBus sends to the host first and then runs the callbacks on
 * the emitting thread; a Subscription ends its callback when it is destroyed. AppNotes stores a
 * note and also emits it if a bus is connected. BusyFlags counts its changes, and each BusyWatch
 * compares that count with the last one it saw, so a wake-up is only a hint to look again.
 * Callbacks and wake-ups run with the registry locks released.
 */
#include "qf/events.hpp"

#include <algorithm>

#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace qf {

// ---- Subscription -------------------------------------------------------

Subscription::Subscription(std::string channel, std::shared_ptr<EventBus> bus, std::uint64_t id)
    : m_channel(std::move(channel)), m_bus(std::move(bus)), m_id(id) {}

Subscription::Subscription(Subscription&& other) noexcept
    : m_channel(std::move(other.m_channel)), m_bus(std::move(other.m_bus)), m_id(other.m_id) {
    // An empty m_bus marks a subscription with nothing to end, so the source's destructor won't
    // unsubscribe the id that moved here.
    other.m_bus.reset();
}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        // The old subscription must end before its channel and id are overwritten, or its callback
        // would stay registered with nobody able to remove it.
        end();
        m_channel = std::move(other.m_channel);
        m_bus = std::move(other.m_bus);
        m_id = other.m_id;
        other.m_bus.reset();
    }
    return *this;
}

Subscription::~Subscription() { end(); }

// Once this returns, the callback isn't running on another thread and won't start again. It may
// block until a running call finishes, so don't hold a lock here that the callback needs.
void Subscription::end() {
    if (!m_bus) return;
    // The local pointer keeps the bus alive through unsubscribe, even if this was its last owner,
    // and a repeated end() finds m_bus empty.
    auto bus = std::move(m_bus);
    m_bus.reset();
    bus->unsubscribe(m_channel, m_id);
}

// ---- EventBus -----------------------------------------------------------

EventBus::EventBus(std::shared_ptr<Host> host) : m_host(std::move(host)) {}

std::shared_ptr<EventBus> new_event_bus(std::shared_ptr<Host> host) {
    return std::make_shared<EventBus>(std::move(host));
}

// Makes the argument list that receivers get: null becomes [], an array stays as it is, and 42
// becomes [42].
Json EventBus::args_of(Json value) {
    if (value.is_null()) return Json::array();
    if (value.is_array()) return value;
    Json args = Json::array();
    args.push_back(std::move(value));
    return args;
}

namespace {
// Channels that start with "@" stay inside the process; an empty name counts as a page channel.
bool page_channel(std::string_view channel) { return channel.empty() || channel.front() != '@'; }
}  // namespace

void EventBus::emit(std::string_view channel, Json value) {
    Json args = args_of(std::move(value));
    // Closing the bus stops only the sends to the host; subscribers are still called.
    if (page_channel(channel) && m_host && !closed()) m_host->send(std::nullopt, std::string(channel), args);
    dispatch_to_subscribers(channel, args);
}

void EventBus::emit_to(const std::vector<std::string>& labels, std::string_view channel, Json value) {
    Json args = args_of(std::move(value));
    if (page_channel(channel) && m_host && !closed()) {
        for (const auto& label : labels) m_host->send(label, std::string(channel), args);
    }
    // Subscribers get the event once, however many labels there are.
    dispatch_to_subscribers(channel, args);
}

// The alive test and the caller mark share one lock, so unsubscribe either stops this call or sees
// it and waits. The callback runs without that lock, which lets it end its own subscription.
void EventBus::call_entry(Entry& entry, const Json& args) {
    const auto me = std::this_thread::get_id();
    {
        std::lock_guard guard(entry.lock);
        if (!entry.alive) return;
        entry.callers.insert(me);
    }
    // Whatever the callback does, the caller mark must go, or an ending
    // subscription would wait for ever.
    struct Done {
        Entry& e;
        std::thread::id me;
        ~Done() {
            std::lock_guard guard(e.lock);
            // Erasing by iterator removes one mark only. A callback that emits on its own channel
            // enters here twice on the same thread, and the outer call's mark must stay.
            e.callers.erase(e.callers.find(me));
            e.idle.notify_all();
        }
    } done{entry, me};
    entry.callback(args);
}

void EventBus::dispatch_to_subscribers(std::string_view channel, const Json& args) {
    std::vector<std::shared_ptr<Entry>> entries;
    {
        std::lock_guard guard(m_subscribers_lock);
        auto it = m_subscribers.find(channel);
        if (it == m_subscribers.end()) return;
        // Calling from a copy lets callbacks subscribe or unsubscribe without a deadlock. An entry
        // removed meanwhile is turned away by its alive flag.
        entries = it->second;
    }
    for (const auto& entry : entries) call_entry(*entry, args);
}

Subscription EventBus::subscribe(std::string channel, EventCallback callback) {
    const std::uint64_t id = m_next_id.fetch_add(1);
    auto entry = std::make_shared<Entry>();
    entry->id = id;
    entry->callback = std::move(callback);
    {
        std::lock_guard guard(m_subscribers_lock);
        m_subscribers[channel].push_back(std::move(entry));
    }
    // shared_from_this needs a bus owned by a shared_ptr, as new_event_bus makes it. The
    // subscription in turn keeps the bus alive.
    return Subscription(std::move(channel), shared_from_this(), id);
}

void EventBus::unsubscribe(const std::string& channel, std::uint64_t id) {
    // Entries are only taken out under the list lock; the waiting comes after it is released,
    // because a running callback may need that lock to finish.
    std::vector<std::shared_ptr<Entry>> removed;
    {
        std::lock_guard guard(m_subscribers_lock);
        auto it = m_subscribers.find(channel);
        if (it == m_subscribers.end()) return;
        auto& list = it->second;
        for (auto e = list.begin(); e != list.end();) {
            if ((*e)->id == id) {
                removed.push_back(std::move(*e));
                e = list.erase(e);
            } else {
                ++e;
            }
        }
    }
    // Wait for calls running on other threads; a call on this thread is the
    // caller itself ending its own subscription and must not wait.
    const auto me = std::this_thread::get_id();
    for (auto& entry : removed) {
        std::unique_lock guard(entry->lock);
        // Set before the wait, so a dispatch that copied the list earlier can't start a new call.
        entry->alive = false;
        entry->idle.wait(guard, [&] {
            return std::all_of(entry->callers.begin(), entry->callers.end(),
                               [&](const std::thread::id& t) { return t == me; });
        });
    }
}

void EventBus::close() {
    std::unique_lock guard(m_closed_lock);
    m_closed = true;
}

bool EventBus::closed() const {
    std::shared_lock guard(m_closed_lock);
    return m_closed;
}

// ---- AppNotes -----------------------------------------------------------

void AppNotes::add_note(std::string text) {
    {
        std::lock_guard guard(m_lock);
        // Stored before it is emitted, so a page that wasn't listening can still fetch it. One
        // that was may get the same note both ways.
        m_texts.push_back(text);
    }
    std::shared_ptr<EventBus> bus;
    {
        std::lock_guard guard(m_bus_lock);
        bus = m_bus;
    }
    if (bus) bus->emit("app:note", Json::array({std::move(text)}));
}

std::vector<std::string> AppNotes::take_notes() {
    std::lock_guard guard(m_lock);
    std::vector<std::string> out;
    out.swap(m_texts);
    return out;
}

void AppNotes::connect(std::shared_ptr<EventBus> bus) {
    std::lock_guard guard(m_bus_lock);
    // The first bus stays; later ones are ignored.
    if (!m_bus) m_bus = std::move(bus);
}

// ---- BusyFlags ----------------------------------------------------------

bool toggle_busy_name(std::set<std::string>& names, const std::string& name, bool on) {
    if (on) return names.insert(name).second;
    return names.erase(name) > 0;
}

BusyState BusyFlags::busy_flags() const {
    std::shared_lock guard(m_lock);
    return m_state;
}

std::uint64_t BusyFlags::changes() const {
    std::shared_lock guard(m_lock);
    return m_changes;
}

void BusyFlags::set_busy_flag(const std::string& name, bool on) {
    bool changed;
    {
        std::unique_lock guard(m_lock);
        changed = toggle_busy_name(m_state.names, name, on);
        // The count moves under the same lock as the state, so a watcher can't see one without the
        // other. Setting a flag to the value it has wakes nobody.
        if (changed) ++m_changes;
    }
    if (changed) changed_unlocked();
}

void BusyFlags::mark_quitting() {
    bool changed;
    {
        std::unique_lock guard(m_lock);
        changed = !m_state.quitting;
        m_state.quitting = true;
        if (changed) ++m_changes;
    }
    if (changed) changed_unlocked();
}

bool BusyFlags::set_quitting(bool on) {
    bool changed;
    {
        std::unique_lock guard(m_lock);
        changed = m_state.quitting != on;
        m_state.quitting = on;
        if (changed) ++m_changes;
    }
    if (changed) changed_unlocked();
    return changed;
}

// Call this without m_lock held. Watches that are gone are dropped from the list, and the rest are
// held by strong pointers so they survive until they are woken.
void BusyFlags::changed_unlocked() {
    std::vector<std::shared_ptr<BusyWatch>> live;
    {
        std::lock_guard guard(m_watchers_lock);
        std::erase_if(m_watchers, [&](const std::weak_ptr<BusyWatch>& w) {
            auto p = w.lock();
            if (!p) return true;
            live.push_back(std::move(p));
            return false;
        });
    }
    for (auto& w : live) w->wake();
}

// The list keeps only a weak pointer, so the caller must hold the result for as long as it wants
// wake-ups. The watch refers to these flags, which must outlive it.
std::shared_ptr<BusyWatch> BusyFlags::watch(asio::any_io_executor executor) {
    auto w = std::make_shared<BusyWatch>(*this, std::move(executor));
    std::lock_guard guard(m_watchers_lock);
    m_watchers.push_back(w);
    return w;
}

BusyWatch::BusyWatch(BusyFlags& flags, asio::any_io_executor executor)
    : m_flags(flags), m_seen(flags.changes()), m_signal(std::move(executor), 1) {}

void BusyWatch::wake() {
    // A full channel already holds a wake-up; one is enough.
    (void)m_signal.try_send(asio::error_code(), 0);
}

// The count is checked before waiting, so a change made between two calls isn't lost. Changes
// merge: with 3 seen and the count at 5, one call returns the latest state and the next one waits.
// A leftover wake-up costs just one more pass.
Task<BusyState> BusyWatch::changed() {
    for (;;) {
        {
            std::shared_lock guard(m_flags.m_lock);
            if (m_flags.m_changes != m_seen) {
                m_seen = m_flags.m_changes;
                co_return m_flags.m_state;
            }
        }
        co_await m_signal.async_receive(asio::use_awaitable);
    }
}

}  // namespace qf
