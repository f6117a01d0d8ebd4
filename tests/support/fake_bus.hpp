#pragma once
// Desktop services of a test's own on a D-Bus bus the test started: the
// login manager, the session manager and the desktop portal's inhibit
// requests, as far as the app talks to them.
// Each runs on a thread with its own main context and a connection of its
// own, so the app sees a separate peer that owns the service's name. The
// unit tests use them in-process; the fake_services program stands them up
// for a run of the real app.

#include <gio/gio.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qf::test {

// What a service reports as it happens, one line each (the fake_services
// program prints them), such as "inhibit 1 ('shutdown', 'Partwise', 'Saving
// settings', 'delay')" and "released 1".
using ServiceEvents = std::function<void(const std::string& line)>;

// One method call a service answers, on the service's own thread.
struct BusCall {
    std::string path;
    std::string method;
    GVariant* parameters = nullptr;          // borrowed
    GDBusMethodInvocation* invocation = nullptr;  // answer it exactly once
};

// A connection of its own to the bus of `bus_type`, with the objects of
// `xml` (a node of interfaces) registered at the paths given, each path with
// one of the node's interfaces, and `name` owned (none when empty: a
// stranger on the bus). Method calls go to `handler`.
class BusService {
public:
    using Handler = std::function<void(const BusCall&)>;
    BusService(GBusType bus_type, std::string name, std::string xml,
               std::vector<std::pair<std::string, std::string>> objects, Handler handler);
    ~BusService();
    BusService(const BusService&) = delete;
    BusService& operator=(const BusService&) = delete;

    // Whether the service is on the bus (with its name); else why not.
    bool ready() const;
    std::string failure() const;
    // Sends a signal to everyone on the bus (or only to the bus name
    // `destination`) and waits until it has left. Takes over a floating
    // `parameters` (null for none).
    void emit(const std::string& path, const std::string& interface, const std::string& signal,
              GVariant* parameters, const std::string& destination = {}) const;
    // The service thread's context, for sources a handler adds.
    GMainContext* context() const { return m_context; }
    // From a handler: serves one more object of the node's interfaces at
    // `path` (false when that can't be), or takes the objects at `path` back.
    bool serve(const std::string& path, const std::string& interface);
    void withdraw(const std::string& path);
    // Ends the service's loop and thread; the destructor does it too.
    void stop();

private:
    void run();
    static void on_method_call(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method,
                               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);

    const GBusType m_bus_type;
    const std::string m_name;
    const std::string m_xml;
    const std::vector<std::pair<std::string, std::string>> m_objects;
    const Handler m_handler;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    GDBusConnection* m_connection = nullptr;
    GDBusNodeInfo* m_node = nullptr;
    std::map<std::string, std::vector<guint>> m_served;  // service thread only
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    enum class State { starting, running, failed } m_state = State::starting;
    std::string m_failure;
    std::thread m_thread;
};

// The login manager: it hands out inhibitors (a pipe's write end each) and
// tells when the holder has closed every copy of one, answers which session
// a process belongs to (always the one session below, which also takes
// Lock and Unlock calls as the screen locker would), and sends the sleep,
// shut-down, lock and unlock notices when asked.
class FakeLogin {
public:
    static constexpr const char* k_session_path = "/org/freedesktop/login1/session/_31";

    explicit FakeLogin(ServiceEvents events = {}, GBusType bus_type = G_BUS_TYPE_SYSTEM);
    ~FakeLogin();

    bool ready() const { return m_service.ready(); }
    std::string failure() const { return m_service.failure(); }
    // The arguments of every Inhibit call as GVariant prints them, in order.
    std::vector<std::string> inhibits() const;
    // Whether every copy of the inhibitor handed out at that place (from 0)
    // has been closed.
    bool released(std::size_t index) const;

    void prepare_for_sleep(bool starting) const;
    void prepare_for_shutdown(bool starting) const;
    // The Lock and Unlock notices of the session above.
    void lock_session() const;
    void unlock_session() const;
    // Any other signal, from the login manager's name.
    void send(const std::string& path, const std::string& interface, const std::string& signal,
              GVariant* parameters) const {
        m_service.emit(path, interface, signal, parameters);
    }

private:
    struct Inhibitor {
        std::string arguments;
        int read_end = -1;
        bool released = false;
    };
    struct Watch;
    void on_call(const BusCall& call);
    void answer_inhibit(const BusCall& call);
    static gboolean on_hang_up(gint fd, GIOCondition, gpointer watch);
    void report(const std::string& line) const;

    const ServiceEvents m_events;
    mutable std::mutex m_lock;
    std::vector<Inhibitor> m_inhibitors;
    BusService m_service;  // last: its thread calls into the members above
};

// The desktop's session manager as the toolkit talks to it: it registers
// the app as a client, hands out inhibit cookies (41, 42, ...), takes them
// back, and asks its clients before the session ends. Every call is written
// down as its method and printed arguments, "Uninhibit(41,)"; an Inhibit
// with the cookie it got, "... -> 41"; a client's answer with the client's
// name, "EndSessionResponse(true, '') from local.quillfen.partwise".
class FakeSessionManager {
public:
    explicit FakeSessionManager(ServiceEvents events = {}, GBusType bus_type = G_BUS_TYPE_SESSION);
    ~FakeSessionManager();

    bool ready() const { return m_service.ready(); }
    std::string failure() const { return m_service.failure(); }
    std::vector<std::string> calls() const;
    // QueryEndSession to the client: may the session end?
    void ask_before_ending() const;

private:
    void on_call(const BusCall& call);

    const ServiceEvents m_events;
    mutable std::mutex m_lock;
    std::vector<std::string> m_calls;
    std::map<std::string, std::string> m_clients;  // bus name -> the name it registered under
    unsigned m_next_cookie = 41;
    BusService m_service;  // last: its thread calls into the members above
};

// The desktop portal's inhibit interface, the road the toolkit takes on a
// desktop without a session manager it knows: each Inhibit is answered with
// a request object of its own, and closing that object ends the inhibition;
// a client that asks to monitor the session is told when the session is
// about to end and answers QueryEndResponse. Calls are written down as
// "Inhibit('', 12, {'reason': <'...'>}) -> /org/freedesktop/portal/desktop/
// request/t1", "Close() at" that path and "QueryEndResponse(...)".
class FakePortal {
public:
    explicit FakePortal(ServiceEvents events = {}, GBusType bus_type = G_BUS_TYPE_SESSION);
    ~FakePortal();

    bool ready() const { return m_service.ready(); }
    std::string failure() const { return m_service.failure(); }
    std::vector<std::string> calls() const;
    // Tells the monitoring client the session is about to end (false when
    // no client monitors it).
    bool ask_before_ending() const;

private:
    void on_call(const BusCall& call);
    std::string new_request_object();

    const ServiceEvents m_events;
    mutable std::mutex m_lock;
    std::vector<std::string> m_calls;
    unsigned m_next_request = 1;
    std::string m_monitor;          // the monitoring client's bus name
    std::string m_monitor_session;  // and the session object named for it
    BusService m_service;  // last: its thread calls into the members above
};

}  // namespace qf::test
