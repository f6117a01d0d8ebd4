#pragma once
// The GLib toolkit shared by the Linux platform layer (qf-core/src/linux) and
// the GTK window host (qf-app/src/gtk); portable code never sees it.
//
// Handles: each owns one GLib resource and frees it in its destructor, so
// no caller writes g_object_unref, g_error_free, g_free or g_bytes_unref.
//
//   glib::Ref<GFile> file(g_file_new_for_path(p));      // takes the new reference
//   auto kept = glib::Ref<GtkWidget>::add(widget);      // adds a reference of its own
//   glib::Error error;                                   // pass error.out() to a call
//   if (!g_file_trash(file.get(), nullptr, error.out())) return fail(error.message());
//   glib::Text uri(g_file_get_uri(file.get()));          // g_free'd text; uri.str()
//   glib::Bytes bytes(g_bytes_new(data, size));
//
// The UI thread: the thread that runs the default main context's loop
// (GTK's). `mark_ui_thread` names it once, before the loop runs.
//
//   post_to_ui(fn)       queues fn on the UI thread's loop, from any thread
//                        (also from the UI thread itself: then it runs on a
//                        later turn, after what is already queued). Never
//                        runs fn on the caller's thread. A closure that never
//                        runs is still freed; an exception fn throws is
//                        caught and logged, never let into GLib.
//   run_on_ui(fn)        inline when called on the UI thread, else post_to_ui.
//   on_ui(fn, limit)     awaitable: runs fn on the UI thread and answers its
//                        value (std::optional<R>; bool for a void fn), none
//                        when fn threw, the loop dropped it or no answer came
//                        within `limit`. Inline on the UI thread. The caller
//                        awaits on its executor and never blocks a thread.
//   wait_on_ui(fn, limit) the blocking form, only for the synchronous
//                        interfaces called off the runtime (the Platform's
//                        clipboard); none at once when no UI thread is named.
//   assert_ui_thread()   debug builds: ends the process when UI-only code
//                        runs on another thread (once a UI thread is named).
//
// fn travels in a std::function, so it must be copyable, and everything it
// captures must be its own copy: after a time-out it may still run when the
// waiting caller has long gone.
//
//   // In a coroutine on the runtime:
//   auto ask = glib::on_ui([label] { return find_window(label) != nullptr; });
//   const std::optional<bool> open = co_await std::move(ask);   // none: no answer
//
//   glib::post_to_ui([weak] { if (auto self = weak.lock()) self->redraw(); });

#include <glib-object.h>
#include <glib.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <type_traits>
#include <utility>

#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "qf/common.hpp"

namespace qf::glib {

// ---- Handles -------------------------------------------------------------------

// One reference to a GObject (or anything g_object_unref frees).
template <class T>
class Ref {
public:
    Ref() = default;
    // Takes over a reference the caller owns (a "transfer full" result).
    explicit Ref(T* owned) : m_ptr(owned) {}
    // Adds a reference of its own to an object the caller only borrows.
    static Ref add(T* borrowed) {
        if (borrowed) g_object_ref(borrowed);
        return Ref(borrowed);
    }
    ~Ref() { reset(); }
    Ref(const Ref& other) : m_ptr(other.m_ptr) {
        if (m_ptr) g_object_ref(m_ptr);
    }
    Ref& operator=(const Ref& other) {
        if (this != &other) *this = Ref(other);
        return *this;
    }
    Ref(Ref&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            reset();
            m_ptr = std::exchange(other.m_ptr, nullptr);
        }
        return *this;
    }

    T* get() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    // Gives the reference to a callee that takes it over.
    T* release() { return std::exchange(m_ptr, nullptr); }
    void reset(T* owned = nullptr) {
        if (T* old = std::exchange(m_ptr, owned)) g_object_unref(old);
    }

private:
    T* m_ptr = nullptr;
};

// A GError slot: hand out() to a call, then ask whether it was set.
class Error {
public:
    Error() = default;
    explicit Error(GError* owned) : m_error(owned) {}
    ~Error() { clear(); }
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
    Error(Error&& other) noexcept : m_error(std::exchange(other.m_error, nullptr)) {}
    Error& operator=(Error&& other) noexcept {
        if (this != &other) {
            clear();
            m_error = std::exchange(other.m_error, nullptr);
        }
        return *this;
    }

    // For the call's GError** argument; an earlier error is dropped first.
    GError** out() {
        clear();
        return &m_error;
    }
    GError* get() const { return m_error; }
    explicit operator bool() const { return m_error != nullptr; }
    bool is(GQuark domain, int code) const { return m_error && g_error_matches(m_error, domain, code); }
    // The error's message, or `none` when there is no error or no message.
    std::string message(std::string_view none = "unknown error") const {
        return m_error && m_error->message ? std::string(m_error->message) : std::string(none);
    }
    void clear() {
        if (m_error) g_error_free(std::exchange(m_error, nullptr));
    }

private:
    GError* m_error = nullptr;
};

// Text the callee allocated and the caller frees with g_free.
class Text {
public:
    Text() = default;
    explicit Text(gchar* owned) : m_text(owned) {}
    ~Text() { g_free(m_text); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    Text(Text&& other) noexcept : m_text(std::exchange(other.m_text, nullptr)) {}
    Text& operator=(Text&& other) noexcept {
        if (this != &other) {
            g_free(m_text);
            m_text = std::exchange(other.m_text, nullptr);
        }
        return *this;
    }

    // For a call's gchar** out argument.
    gchar** out() {
        g_free(std::exchange(m_text, nullptr));
        return &m_text;
    }
    const gchar* get() const { return m_text; }
    explicit operator bool() const { return m_text != nullptr; }
    // The text, empty when there is none.
    std::string str() const { return m_text ? std::string(m_text) : std::string(); }

private:
    gchar* m_text = nullptr;
};

// A NULL-ended list of texts the callee allocated, freed with g_strfreev.
class TextList {
public:
    explicit TextList(gchar** owned) : m_list(owned) {}
    ~TextList() { g_strfreev(m_list); }
    TextList(const TextList&) = delete;
    TextList& operator=(const TextList&) = delete;

    explicit operator bool() const { return m_list != nullptr; }
    // The texts in order; none when there is no list.
    std::vector<std::string> strings() const {
        std::vector<std::string> out;
        if (m_list)
            for (gchar** at = m_list; *at; ++at) out.emplace_back(*at);
        return out;
    }

private:
    gchar** m_list = nullptr;
};

// One reference to a GBytes.
class Bytes {
public:
    Bytes() = default;
    explicit Bytes(GBytes* owned) : m_bytes(owned) {}
    ~Bytes() {
        if (m_bytes) g_bytes_unref(m_bytes);
    }
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    Bytes(Bytes&& other) noexcept : m_bytes(std::exchange(other.m_bytes, nullptr)) {}
    Bytes& operator=(Bytes&& other) noexcept {
        if (this != &other) {
            if (m_bytes) g_bytes_unref(m_bytes);
            m_bytes = std::exchange(other.m_bytes, nullptr);
        }
        return *this;
    }

    // A copy of `data` (GLib copies; the caller's buffer may go).
    static Bytes copy_of(std::string_view data) { return Bytes(g_bytes_new(data.data(), data.size())); }
    GBytes* get() const { return m_bytes; }
    explicit operator bool() const { return m_bytes != nullptr; }
    std::string_view view() const {
        if (!m_bytes) return {};
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(m_bytes, &size));
        return data ? std::string_view(data, size) : std::string_view();
    }

private:
    GBytes* m_bytes = nullptr;
};

// ---- The UI thread -------------------------------------------------------------

// How long on_ui and wait_on_ui wait when the caller names no limit.
inline constexpr std::chrono::steady_clock::duration k_ui_answer_limit = std::chrono::seconds(10);

// Names the calling thread as the UI thread; a later call changes nothing.
void mark_ui_thread();
// Whether a UI thread has been named.
bool has_ui_thread();
// Whether the calling thread is the UI thread.
bool on_ui_thread();

// Debug builds: logs `where` and ends the process when a UI thread is named
// and the caller is on another thread. Release builds: nothing.
void assert_ui_thread(const char* where = "UI work");

void post_to_ui(std::function<void()> fn);
void run_on_ui(std::function<void()> fn);

namespace detail {

template <class T>
using AnswerChannel = asio::experimental::concurrent_channel<void(asio::error_code, T)>;

// What the sending end and the waiting task share. The channel belongs to
// the waiting task's executor, so it may be used only while that task still
// waits: the waiting end takes it out (under the lock) when it stops waiting,
// and a sender that comes later finds none. The line itself lives as long as
// its last holder, which may be UI work that runs long after the wait.
template <class T>
struct AnswerLine {
    std::mutex lock;
    std::shared_ptr<AnswerChannel<T>> channel;
};

// The sending end of a one-shot answer, shared by everyone who may answer.
// The first value delivered is sent and later ones are dropped; when the
// last holder lets go without delivering, the channel is closed so the
// waiting task stops at once instead of running into its limit.
template <class T>
class OneShot {
public:
    using Channel = AnswerChannel<T>;

    explicit OneShot(std::shared_ptr<AnswerLine<T>> line) : m_line(std::move(line)) {}
    ~OneShot() {
        if (!m_line) return;
        std::lock_guard guard(m_line->lock);
        if (m_line->channel) m_line->channel->close();
    }
    OneShot(const OneShot&) = delete;
    OneShot& operator=(const OneShot&) = delete;

    void deliver(T value) {
        std::lock_guard lock(m_lock);
        if (!m_line) return;
        {
            std::lock_guard guard(m_line->lock);
            if (m_line->channel) m_line->channel->try_send(asio::error_code{}, std::move(value));
        }
        m_line.reset();
    }

private:
    std::mutex m_lock;
    std::shared_ptr<AnswerLine<T>> m_line;
};

// The waiting end of a one-shot answer: while it lives, senders reach the
// channel; when it goes, the channel goes with it (on the waiting side, while
// its executor is still there) and later senders touch nothing of it.
template <class T>
class AnswerWait {
public:
    AnswerWait() = default;
    explicit AnswerWait(std::shared_ptr<AnswerLine<T>> line) : m_line(std::move(line)) {}
    ~AnswerWait() { let_go(); }
    AnswerWait(AnswerWait&& other) noexcept : m_line(std::move(other.m_line)) {}
    AnswerWait& operator=(AnswerWait&& other) noexcept {
        if (this != &other) {
            let_go();
            m_line = std::move(other.m_line);
        }
        return *this;
    }
    AnswerWait(const AnswerWait&) = delete;
    AnswerWait& operator=(const AnswerWait&) = delete;

    std::shared_ptr<AnswerChannel<T>> channel() const {
        if (!m_line) return nullptr;
        std::lock_guard guard(m_line->lock);
        return m_line->channel;
    }

private:
    void let_go() {
        if (!m_line) return;
        std::shared_ptr<AnswerChannel<T>> gone;
        {
            std::lock_guard guard(m_line->lock);
            gone = std::move(m_line->channel);
        }
        m_line.reset();
    }

    std::shared_ptr<AnswerLine<T>> m_line;
};

template <class R>
using UiAnswer = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;

}  // namespace detail

// A one-shot answer that UI-thread work delivers into and a task awaits.
template <class T>
using OneShot = detail::OneShot<T>;

// A fresh one-shot answer on the current executor: the waiting end (kept by
// the task that awaits, handed to receive_within) and the shared sending end.
template <class T>
struct Answer {
    detail::AnswerWait<T> wait;
    std::shared_ptr<OneShot<T>> slot;
};

template <class T>
Task<Answer<T>> new_answer() {
    auto executor = co_await asio::this_coro::executor;
    auto line = std::make_shared<detail::AnswerLine<T>>();
    line->channel = std::make_shared<typename OneShot<T>::Channel>(executor, 1);
    auto slot = std::make_shared<OneShot<T>>(line);
    co_return Answer<T>{detail::AnswerWait<T>(line), std::move(slot)};
}

// The first value on the channel within `limit`; none when the time runs out
// or the channel closes first. Either way the senders are cut off from the
// channel once this returns.
template <class T>
Task<std::optional<T>> receive_within(detail::AnswerWait<T> wait, std::chrono::steady_clock::duration limit) {
    using namespace asio::experimental::awaitable_operators;
    auto channel = wait.channel();
    if (!channel) co_return std::nullopt;
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer deadline(executor, limit);
    constexpr auto tuple = asio::experimental::as_tuple(asio::use_awaitable);
    auto either = channel->async_receive(tuple) || deadline.async_wait(tuple);
    auto got = co_await std::move(either);
    if (got.index() != 0) co_return std::nullopt;
    auto [error, value] = std::get<0>(std::move(got));
    if (error) co_return std::nullopt;
    co_return std::optional<T>(std::move(value));
}

// Logs what a piece of UI work threw; used by the trampolines.
void log_ui_exception(const char* where) noexcept;

// A C callback for GLib (a signal handler, an idle or async-ready callback)
// that lets no exception out: `guarded<&handler>` has handler's own type;
// what handler throws is logged and a value-initialised answer returned.
//
//   g_signal_connect(widget, "destroy", G_CALLBACK(glib::guarded<&on_destroy>), data);
template <auto Handler>
struct Guarded;

template <class R, class... A, R (*Handler)(A...)>
struct Guarded<Handler> {
    static R call(A... args) noexcept {
        try {
            return Handler(args...);
        } catch (...) {
            log_ui_exception("a toolkit callback");
            if constexpr (!std::is_void_v<R>) return R{};
        }
    }
};

template <auto Handler>
inline constexpr auto guarded = &Guarded<Handler>::call;

namespace detail {
// Runs UI work for on_ui and wait_on_ui: its value (true for void work), or
// none when it threw, which is logged under `where`.
template <class R, class Value, class F>
std::optional<Value> call_caught(F& f, const char* where) {
    try {
        if constexpr (std::is_void_v<R>) {
            f();
            return true;
        } else {
            return std::optional<Value>(f());
        }
    } catch (...) {
        log_ui_exception(where);
        return std::nullopt;
    }
}
}  // namespace detail

template <class F, class R = std::invoke_result_t<F&>>
Task<detail::UiAnswer<R>> on_ui(F fn, std::chrono::steady_clock::duration limit = k_ui_answer_limit) {
    using Value = std::conditional_t<std::is_void_v<R>, bool, R>;
    auto call = [](F& f) { return detail::call_caught<R, Value>(f, "on_ui"); };
    std::optional<Value> got;
    if (on_ui_thread()) {
        got = call(fn);
    } else {
        auto made = new_answer<Value>();
        auto answer = co_await std::move(made);
        post_to_ui([slot = answer.slot, fn = std::move(fn), call]() mutable {
            if (auto value = call(fn)) slot->deliver(std::move(*value));
        });
        answer.slot.reset();
        auto wait = receive_within<Value>(std::move(answer.wait), limit);
        got = co_await std::move(wait);
    }
    if constexpr (std::is_void_v<R>)
        co_return got.has_value();
    else
        co_return got;
}

template <class F, class R = std::invoke_result_t<F&>>
detail::UiAnswer<R> wait_on_ui(F fn, std::chrono::steady_clock::duration limit = k_ui_answer_limit) {
    using Value = std::conditional_t<std::is_void_v<R>, bool, R>;
    auto call = [](F& f) { return detail::call_caught<R, Value>(f, "wait_on_ui"); };
    std::optional<Value> got;
    if (on_ui_thread()) {
        got = call(fn);
    } else if (has_ui_thread()) {
        auto promise = std::make_shared<std::promise<std::optional<Value>>>();
        auto future = promise->get_future();
        post_to_ui([promise, fn = std::move(fn), call]() mutable { promise->set_value(call(fn)); });
        if (future.wait_for(limit) == std::future_status::ready) {
            try {
                got = future.get();
            } catch (const std::future_error&) {
                // dropped by the loop without running
            }
        }
    }
    if constexpr (std::is_void_v<R>)
        return got.has_value();
    else
        return got;
}

}  // namespace qf::glib
