/*
 * Puts a fake login manager, session manager and desktop portal on a message bus, each built on a
 * shared service with its own thread, main context and bus connection. Constructing one starts the
 * thread and waits until the objects and the name are in place, the start has failed or time is
 * up. Method calls then arrive on that thread, where the fake's handler records and answers them,
 * while tests read the records or send signals from their own thread; a lock guards the records.
 * Each fake stops its service first in its destructor, because the handler works on the fake's
 * members.
 */
#include "fake_bus.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include <gio/gunixfdlist.h>
#include <glib-unix.h>

#include "qf/glib.hpp"

namespace qf::test {

namespace {

using namespace std::chrono_literals;

// The bus daemon's answer when the name is ours alone.
constexpr guint32 k_primary_owner = 1;
// With this flag the bus refuses a taken name at once instead of putting us in a queue for it, so
// a second owner shows up as an answer other than 1.
constexpr guint32 k_do_not_queue = 4;

// A missing value prints as an empty tuple. FALSE leaves the type names out, so a lone uint32
// argument of 7 reads (7,) with the comma that GVariant puts after a single element.
std::string printed(GVariant* value) {
    if (!value) return "()";
    return glib::Text(g_variant_print(value, FALSE)).str();
}

}  // namespace

// ---- BusService ---------------------------------------------------------

BusService::BusService(GBusType bus_type, std::string name, std::string xml,
                       std::vector<std::pair<std::string, std::string>> objects, Handler handler)
    : m_bus_type(bus_type),
      m_name(std::move(name)),
      m_xml(std::move(xml)),
      m_objects(std::move(objects)),
      m_handler(std::move(handler)),
      m_context(g_main_context_new()) {
    // Started in the body rather than in the initializer list, so that the members run() uses are
    // set before the thread can touch them.
    m_thread = std::thread([this] { run(); });
    std::unique_lock guard(m_lock);
    // The condition is checked before sleeping, so a start that finished before this wait isn't
    // missed. A time-out just records the failure; the thread goes on and is joined by stop().
    if (!m_changed.wait_for(guard, 10s, [&] { return m_state != State::starting; }))
        m_failure = "the service didn't come up within 10 s";
}

BusService::~BusService() {
    stop();
    g_main_context_unref(m_context);
}

// Can be called more than once: after the first join the thread is no longer joinable and the call
// returns at once. The fakes rely on this, since they stop the service themselves and
// ~BusService() then does it again.
void BusService::stop() {
    if (!m_thread.joinable()) return;
    {
        std::unique_lock guard(m_lock);
        // A start that is still going on ends by itself; wait for it.
        m_changed.wait(guard, [&] { return m_state != State::starting; });
    }
    // run() sets the loop before it changes the state under the lock, so after the wait above the
    // pointer is settled; it is null if the start failed. The quit is queued on the context
    // because a direct quit could come before g_main_loop_run() begins and be lost, which would
    // leave the join below waiting forever.
    if (m_loop)
        g_main_context_invoke(
            m_context,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            m_loop);
    m_thread.join();
}

// Tells whether the start worked, not whether the service is still up: stop() leaves the state as
// it is.
bool BusService::ready() const {
    std::lock_guard guard(m_lock);
    return m_state == State::running;
}

std::string BusService::failure() const {
    std::lock_guard guard(m_lock);
    return m_failure;
}

void BusService::emit(const std::string& path, const std::string& interface, const std::string& signal,
                      GVariant* parameters, const std::string& destination) const {
    if (!m_connection) {
        // Callers pass a fresh floating value, which the emit call would otherwise take over.
        // Sinking and then releasing it frees it here; a value that someone else holds is left
        // with the count it had.
        if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
        return;
    }
    // A null destination sends the signal to every listener, a bus name to that one client.
    g_dbus_connection_emit_signal(m_connection, destination.empty() ? nullptr : destination.c_str(), path.c_str(),
                                  interface.c_str(), signal.c_str(), parameters, nullptr);
    // Waits until the signal is written out, so a test that goes on after emit() doesn't depend on
    // when the connection gets round to sending.
    g_dbus_connection_flush_sync(m_connection, nullptr, nullptr);
}

// GDBus hands back the pointer given at registration as self. The handler takes over the
// invocation and has to answer it exactly once, since answering is what releases it.
void BusService::on_method_call(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method,
                                GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    static_cast<BusService*>(self)->m_handler(BusCall{path, method, parameters, invocation});
}

// Has to run on the service's thread: GDBus delivers an object's calls to the context that is the
// thread's default at registration, and m_served has no lock. run() and the handlers both meet
// this. An unknown interface and a refused registration both end as id 0, which gives false.
bool BusService::serve(const std::string& path, const std::string& interface) {
    GDBusInterfaceInfo* info = m_node ? g_dbus_node_info_lookup_interface(m_node, interface.c_str()) : nullptr;
    static const GDBusInterfaceVTable k_vtable = {on_method_call, nullptr, nullptr, {}};
    const guint id =
        info ? g_dbus_connection_register_object(m_connection, path.c_str(), info, &k_vtable, this, nullptr, nullptr)
             : 0;
    if (id == 0) return false;
    m_served[path].push_back(id);
    return true;
}

void BusService::withdraw(const std::string& path) {
    const auto it = m_served.find(path);
    if (it == m_served.end()) return;
    for (const guint id : it->second) g_dbus_connection_unregister_object(m_connection, id);
    // The path may be a reference to the very key erased here, as in the clean-up loop of run(),
    // so it isn't used after this line.
    m_served.erase(it);
}

// The thread's whole life: connect, read the interfaces, serve the objects, take the name, run the
// loop, clean up. The first failure text makes the later start steps be skipped, and the clean-up
// then handles whatever had been set up so far.
void BusService::run() {
    // Comes before the connection and the objects, so that their callbacks are delivered to this
    // context and not to the default one of the test.
    g_main_context_push_thread_default(m_context);
    std::string failure;
    glib::Error error;

    glib::Text address(g_dbus_address_get_for_bus_sync(m_bus_type, nullptr, error.out()));
    if (address) {
        // A connection of its own instead of the process-wide shared one: the fake gets its own
        // unique name and can sit in the same process as the client under test, and closing it at
        // the end affects nobody else.
        m_connection = g_dbus_connection_new_for_address_sync(
            address.get(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, error.out());
    }
    if (!m_connection) failure = "no bus: " + error.message();

    if (failure.empty() && !m_xml.empty()) {
        m_node = g_dbus_node_info_new_for_xml(m_xml.c_str(), error.out());
        if (!m_node) failure = "the interfaces don't read: " + error.message();
    }
    for (const auto& [path, interface] : m_objects) {
        if (!failure.empty()) break;
        if (!serve(path, interface)) failure = "can't serve " + interface + " at " + path;
    }
    // The name is asked for after the objects are served, so a client that reacts to the name
    // appearing finds them there.
    if (failure.empty() && !m_name.empty()) {
        GVariant* reply = g_dbus_connection_call_sync(
            m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", m_name.c_str(), k_do_not_queue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, error.out());
        // Stays 0 if the call fails or takes longer than 5 s, which counts as not having the name.
        guint32 answer = 0;
        if (reply) {
            g_variant_get(reply, "(u)", &answer);
            g_variant_unref(reply);
        }
        if (answer != k_primary_owner) failure = m_name + " is someone else's on this bus";
    }

    // Made before the state is published, because stop() reads the pointer as soon as it sees that
    // the start is over.
    if (failure.empty()) m_loop = g_main_loop_new(m_context, FALSE);
    {
        std::lock_guard guard(m_lock);
        m_state = failure.empty() ? State::running : State::failed;
        // Keeps the time-out text if the constructor has already given up waiting.
        if (m_failure.empty()) m_failure = failure;
    }
    m_changed.notify_all();
    if (m_loop) {
        g_main_loop_run(m_loop);
        g_main_loop_unref(m_loop);
    }

    while (!m_served.empty()) withdraw(m_served.begin()->first);
    if (m_node) g_dbus_node_info_unref(std::exchange(m_node, nullptr));
    if (m_connection) {
        g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
        g_object_unref(std::exchange(m_connection, nullptr));
    }
    // Whatever the connection still had queued for this context runs no more.
    while (g_main_context_iteration(m_context, FALSE)) {
    }
    // The context has to be popped by the thread that pushed it, and before ~BusService() drops
    // its reference after the join.
    g_main_context_pop_thread_default(m_context);
}

// ---- FakeLogin ------------------------------------------------------------

namespace {

constexpr const char* k_login_name = "org.freedesktop.login1";
constexpr const char* k_manager_path = "/org/freedesktop/login1";
constexpr const char* k_manager = "org.freedesktop.login1.Manager";
constexpr const char* k_session = "org.freedesktop.login1.Session";

// GDBus checks incoming calls against this text and turns away unknown methods and wrong argument
// types by itself, so the handler can rely on the signatures. The h that Inhibit returns is a
// handle for a file descriptor sent along with the message.
constexpr const char* k_login_xml = R"(<node>
<interface name="org.freedesktop.login1.Manager">
  <method name="Inhibit"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="h" direction="out"/></method>
  <method name="GetSession"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
  <method name="GetSessionByPID"><arg type="u" direction="in"/><arg type="o" direction="out"/></method>
  <signal name="PrepareForSleep"><arg type="b"/></signal>
  <signal name="PrepareForShutdown"><arg type="b"/></signal>
</interface>
<interface name="org.freedesktop.login1.Session">
  <method name="Lock"/>
  <method name="Unlock"/>
  <signal name="Lock"/>
  <signal name="Unlock"/>
</interface></node>)";

}  // namespace

// Which inhibitor a hang-up source watches.
struct FakeLogin::Watch {
    FakeLogin* login;
    // An index rather than a pointer, because the list of inhibitors can move its elements when it
    // grows.
    std::size_t index;
};

// The service's thread starts while this constructor is still running and can call on_call() right
// away, so what that uses has to be ready before m_service.
FakeLogin::FakeLogin(ServiceEvents events, GBusType bus_type)
    : m_events(std::move(events)),
      m_service(bus_type, k_login_name, k_login_xml, {{k_manager_path, k_manager}, {k_session_path, k_session}},
                [this](const BusCall& call) { on_call(call); }) {}

FakeLogin::~FakeLogin() {
    // Joins the thread first. After that no call or hang-up can touch the list, so the loop below
    // needs no lock.
    m_service.stop();
    for (auto& inhibitor : m_inhibitors)
        if (inhibitor.read_end >= 0) ::close(inhibitor.read_end);
}

std::vector<std::string> FakeLogin::inhibits() const {
    std::lock_guard guard(m_lock);
    std::vector<std::string> out;
    for (const auto& inhibitor : m_inhibitors) out.push_back(inhibitor.arguments);
    return out;
}

// Counts from 0, in the order of inhibits(), whereas the reported lines count from 1. An index
// beyond the list is simply not released.
bool FakeLogin::released(std::size_t index) const {
    std::lock_guard guard(m_lock);
    return index < m_inhibitors.size() && m_inhibitors[index].released;
}

// As with the real login manager, true announces the sleep and false follows the wake-up.
void FakeLogin::prepare_for_sleep(bool starting) const {
    send(k_manager_path, k_manager, "PrepareForSleep", g_variant_new("(b)", starting));
}

void FakeLogin::prepare_for_shutdown(bool starting) const {
    send(k_manager_path, k_manager, "PrepareForShutdown", g_variant_new("(b)", starting));
}

void FakeLogin::lock_session() const { send(k_session_path, k_session, "Lock", nullptr); }

void FakeLogin::unlock_session() const { send(k_session_path, k_session, "Unlock", nullptr); }

// Called by the handlers after they have let go of m_lock, so the listener may itself call
// inhibits() or released() without a deadlock.
void FakeLogin::report(const std::string& line) const {
    if (m_events) m_events(line);
}

void FakeLogin::on_call(const BusCall& call) {
    if (call.method == "Inhibit") {
        answer_inhibit(call);
    } else if (call.method == "GetSession" || call.method == "GetSessionByPID") {
        // Whatever id or process is asked for, the answer is the one session object served here.
        g_dbus_method_invocation_return_value(call.invocation, g_variant_new("(o)", k_session_path));
    } else if (call.path == k_session_path && (call.method == "Lock" || call.method == "Unlock")) {
        // As the login manager does: the session's screen locker hears it.
        send(k_session_path, k_session, call.method, nullptr);
        g_dbus_method_invocation_return_value(call.invocation, nullptr);
    } else {
        // Answers whatever the branches above don't take, so that the caller gets an error at once
        // instead of waiting for its time-out.
        g_dbus_method_invocation_return_dbus_error(call.invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   call.method.c_str());
    }
}

// Hands the caller the write end of a pipe and keeps the read end. The caller holds its inhibitor
// for as long as it keeps that descriptor open, and the hang-up on the read end then tells that it
// has let go, even if its process has died.
void FakeLogin::answer_inhibit(const BusCall& call) {
    int fds[2];
    // Close-on-exec matters: a child process started meanwhile would inherit the write end and
    // hold back the hang-up.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        g_dbus_method_invocation_return_dbus_error(call.invocation, "org.freedesktop.DBus.Error.Failed", "no pipe");
        return;
    }
    glib::Ref<GUnixFDList> list(g_unix_fd_list_new());
    // The list takes a duplicate of the descriptor and returns its position, 0 for the first one.
    // That position, not the descriptor's number, is what goes into the reply as the handle.
    const int handle = g_unix_fd_list_append(list.get(), fds[1], nullptr);
    // From here on the caller holds the only write ends: once it has closed
    // them all, the read end hangs up.
    ::close(fds[1]);
    const std::string arguments = printed(call.parameters);
    std::size_t index = 0;
    {
        std::lock_guard guard(m_lock);
        // Taken under the same lock as the insertion, so the index is that of this entry.
        index = m_inhibitors.size();
        m_inhibitors.push_back(Inhibitor{arguments, fds[0], false});
    }
    GSource* source = g_unix_fd_source_new(fds[0], GIOCondition(G_IO_HUP | G_IO_ERR));
    // The source owns the Watch and deletes it when it is destroyed, whether or not it ever fired.
    g_source_set_callback(source, G_SOURCE_FUNC(&FakeLogin::on_hang_up), new Watch{this, index},
                          [](gpointer data) { delete static_cast<Watch*>(data); });
    // Attached to the service's context, so the hang-up is handled on the same thread as the
    // calls. The context keeps its own reference, which is why ours can be dropped next.
    g_source_attach(source, m_service.context());
    g_source_unref(source);
    // Reported before the reply goes out, so the line is there by the time the caller has its
    // descriptor.
    report("inhibit " + std::to_string(index + 1) + " " + arguments);
    g_dbus_method_invocation_return_value_with_unix_fd_list(call.invocation, g_variant_new("(h)", handle),
                                                            list.get());
}

// Fires once per inhibitor. The hang-up condition stays true after the last write end is closed,
// so a source that remained would fire again and again. Removing it also deletes the Watch, and
// the read end stays open until the destructor closes it.
gboolean FakeLogin::on_hang_up(gint, GIOCondition, gpointer data) {
    const auto* watch = static_cast<Watch*>(data);
    {
        std::lock_guard guard(watch->login->m_lock);
        watch->login->m_inhibitors[watch->index].released = true;
    }
    watch->login->report("released " + std::to_string(watch->index + 1));
    return G_SOURCE_REMOVE;
}

// ---- FakeSessionManager -------------------------------------------------------

namespace {

constexpr const char* k_manager_name = "org.gnome.SessionManager";
constexpr const char* k_client_path = "/org/gnome/SessionManager/Client1";

// Two interfaces for two objects: clients register and inhibit at the manager, then hear
// QueryEndSession on the client object and reply there with EndSessionResponse.
constexpr const char* k_session_manager_xml = R"(<node>
<interface name="org.gnome.SessionManager">
  <method name="RegisterClient"><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="o" direction="out"/></method>
  <method name="Inhibit"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="u" direction="in"/><arg type="u" direction="out"/></method>
  <method name="Uninhibit"><arg type="u" direction="in"/></method>
</interface>
<interface name="org.gnome.SessionManager.ClientPrivate">
  <method name="EndSessionResponse"><arg type="b" direction="in"/><arg type="s" direction="in"/></method>
  <signal name="QueryEndSession"><arg type="u"/></signal>
</interface></node>)";

}  // namespace

FakeSessionManager::FakeSessionManager(ServiceEvents events, GBusType bus_type)
    : m_events(std::move(events)),
      m_service(bus_type, k_manager_name, k_session_manager_xml,
                {{"/org/gnome/SessionManager", "org.gnome.SessionManager"},
                 {k_client_path, "org.gnome.SessionManager.ClientPrivate"}},
                [this](const BusCall& call) { on_call(call); }) {}

FakeSessionManager::~FakeSessionManager() { m_service.stop(); }

std::vector<std::string> FakeSessionManager::calls() const {
    std::lock_guard guard(m_lock);
    return m_calls;
}

// Sent without a destination, so every client that listens on the shared client object hears it.
void FakeSessionManager::ask_before_ending() const {
    m_service.emit(k_client_path, "org.gnome.SessionManager.ClientPrivate", "QueryEndSession",
                   g_variant_new("(u)", 0u));
}

// Records the call as one line, such as Uninhibit(7,), and adds what the fake made of it. For
// methods that return nothing the answer stays null, which GDBus sends as an empty reply.
void FakeSessionManager::on_call(const BusCall& call) {
    std::string line = call.method + printed(call.parameters);
    GVariant* answer = nullptr;
    const char* sender = g_dbus_method_invocation_get_sender(call.invocation);
    const std::string peer = sender ? sender : "";
    {
        std::lock_guard guard(m_lock);
        if (call.method == "RegisterClient") {
            // Every client shares the one client object; its answers are told
            // apart by who sends them.
            const gchar* app_id = nullptr;
            // The & form borrows the text from the parameters, so there is nothing to free; the
            // second argument is skipped.
            g_variant_get(call.parameters, "(&s&s)", &app_id, nullptr);
            // Keyed by the sender's unique bus name. Registering again from the same connection
            // replaces the earlier id.
            m_clients[peer] = app_id ? app_id : "";
            answer = g_variant_new("(o)", k_client_path);
        } else if (call.method == "Inhibit") {
            // Cookies come from a counter and are just handed out and logged; an Uninhibit is
            // recorded but not matched against them.
            const unsigned cookie = m_next_cookie++;
            answer = g_variant_new("(u)", cookie);
            line += " -> " + std::to_string(cookie);
        } else if (call.method == "EndSessionResponse") {
            const auto client = m_clients.find(peer);
            line += " from " + (client != m_clients.end() ? client->second : std::string("a stranger"));
        }
        m_calls.push_back(line);
    }
    // Outside the lock, so the listener can call calls(), and before the reply, so a caller that
    // has its answer can count on the record being there.
    if (m_events) m_events("call " + line);
    g_dbus_method_invocation_return_value(call.invocation, answer);
}

// ---- FakePortal ------------------------------------------------------------

namespace {

constexpr const char* k_portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* k_portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* k_request = "org.freedesktop.portal.Request";

// Inhibit and CreateMonitor both return the path of a request object, which is why the Request
// interface is described here although no object has it at the start.
constexpr const char* k_portal_xml = R"(<node>
<interface name="org.freedesktop.portal.Inhibit">
  <method name="Inhibit"><arg type="s" direction="in"/><arg type="u" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <method name="CreateMonitor"><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
    <arg type="o" direction="out"/></method>
  <method name="QueryEndResponse"><arg type="o" direction="in"/></method>
  <signal name="StateChanged"><arg type="o"/><arg type="a{sv}"/></signal>
</interface>
<interface name="org.freedesktop.portal.Request">
  <method name="Close"/>
  <signal name="Response"><arg type="u"/><arg type="a{sv}"/></signal>
</interface></node>)";

// The session states a monitor hears.
constexpr guint32 k_session_query_end = 2;

}  // namespace

FakePortal::FakePortal(ServiceEvents events, GBusType bus_type)
    : m_events(std::move(events)),
      m_service(bus_type, k_portal_name, k_portal_xml, {{k_portal_path, "org.freedesktop.portal.Inhibit"}},
                [this](const BusCall& call) { on_call(call); }) {}

FakePortal::~FakePortal() { m_service.stop(); }

std::vector<std::string> FakePortal::calls() const {
    std::lock_guard guard(m_lock);
    return m_calls;
}

// Goes to the client that made the latest monitor and returns false if there has been none.
bool FakePortal::ask_before_ending() const {
    std::string monitor;
    std::string session;
    {
        // Both are copied under one lock so that they belong to the same monitor; the sending,
        // which waits for the flush, happens without it.
        std::lock_guard guard(m_lock);
        monitor = m_monitor;
        session = m_monitor_session;
    }
    if (monitor.empty()) return false;
    // As the portal does, to the one client only.
    GVariantBuilder state;
    // The builder needs no clearing, because g_variant_new() below consumes it.
    g_variant_builder_init(&state, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&state, "{sv}", "screensaver-active", g_variant_new_boolean(FALSE));
    g_variant_builder_add(&state, "{sv}", "session-state", g_variant_new_uint32(k_session_query_end));
    m_service.emit(k_portal_path, "org.freedesktop.portal.Inhibit", "StateChanged",
                   g_variant_new("(oa{sv})", session.c_str(), &state), monitor);
    return true;
}

std::string FakePortal::new_request_object() {
    std::string request;
    {
        std::lock_guard guard(m_lock);
        request = std::string(k_portal_path) + "/request/t" + std::to_string(m_next_request++);
    }
    // The object is served before its path is returned, so the client can call Close as soon as it
    // has the reply. An empty text means that it couldn't be served. The lock isn't held here, as
    // it guards the counter and not the registration.
    return m_service.serve(request, k_request) ? request : std::string();
}

void FakePortal::on_call(const BusCall& call) {
    std::string line = call.method + printed(call.parameters);
    GVariant* answer = nullptr;
    if (call.method == "Inhibit" || call.method == "CreateMonitor") {
        const std::string request = new_request_object();
        if (request.empty()) {
            g_dbus_method_invocation_return_dbus_error(call.invocation, "org.freedesktop.DBus.Error.Failed",
                                                       "no request object");
            return;
        }
        if (call.method == "CreateMonitor") {
            // The session object is named as the portal names it: the
            // client's bus name without ':' and with '_' for '.', then the
            // token the client chose.
            const char* sender = g_dbus_method_invocation_get_sender(call.invocation);
            // For example, the sender :1.42 becomes 1_42, and with the token abc the path ends in
            // /session/1_42/abc.
            std::string client = sender && *sender == ':' ? sender + 1 : (sender ? sender : "");
            for (auto& c : client)
                if (c == '.') c = '_';
            GVariant* options = g_variant_get_child_value(call.parameters, 1);
            const gchar* token = nullptr;
            // The token points into options, so it has to be copied into the session path before
            // options is released. If the key is missing or isn't a text, the pointer stays null
            // and "t" is used.
            g_variant_lookup(options, "session_handle_token", "&s", &token);
            const std::string session = std::string(k_portal_path) + "/session/" + client + "/" + (token ? token : "t");
            g_variant_unref(options);
            // The lock ends with this block, before the one further down is taken. A new monitor
            // replaces the earlier one.
            std::lock_guard guard(m_lock);
            m_monitor = sender ? sender : "";
            m_monitor_session = session;
        }
        answer = g_variant_new("(o)", request.c_str());
        line += " -> " + request;
    } else if (call.method == "Close") {
        // The request ends with its inhibition.
        m_service.withdraw(call.path);
        line += " at " + call.path;
    }
    {
        std::lock_guard guard(m_lock);
        m_calls.push_back(line);
    }
    if (m_events) m_events("call " + line);
    // The answer is still null for Close and QueryEndResponse, which return nothing.
    g_dbus_method_invocation_return_value(call.invocation, answer);
}

}  // namespace qf::test
