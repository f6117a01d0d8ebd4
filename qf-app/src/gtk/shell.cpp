// The window shell on GTK3 + WebKitGTK: the toolkit, the loop, and the app's
// page scheme. Each scheme request is handed to the PageServer with the
// label of the window whose webview made it; the answer may come from any
// thread and is finished on the UI thread. A request is always finished,
// with an error when its webview is gone or nobody answered it.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <utility>

#include "qf/app/shell.hpp"
#include "qf/app/window_kinds.hpp"
#include "qf/log.hpp"
#include "qf/url.hpp"
#include "ui.hpp"

namespace qf::app::gtk {

Ui& ui() {
    glib::assert_ui_thread("the toolkit's state");
    static Ui* state = new Ui();  // never freed: GTK outlives static destructors
    return *state;
}

UiWindow* find_window(const std::string& label) {
    auto& windows = ui().windows;
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
}

namespace {

// One scheme request until it is finished. The last copy of the server's
// `done` going away without an answer finishes it with an error.
// The request's reference is only ever let go of on the UI thread, where
// WebKit wants it touched.
class RequestBox {
public:
    using Request = std::shared_ptr<glib::Ref<WebKitURISchemeRequest>>;

    explicit RequestBox(WebKitURISchemeRequest* request)
        : m_request(new glib::Ref<WebKitURISchemeRequest>(glib::Ref<WebKitURISchemeRequest>::add(request)),
                    release_on_ui) {}
    RequestBox(const RequestBox&) = delete;
    RequestBox& operator=(const RequestBox&) = delete;

    ~RequestBox() {
        if (m_finished.exchange(true)) return;
        glib::run_on_ui(
            [request = std::move(m_request)] { finish_error(request->get(), "The page request wasn't answered."); });
    }

    // The box hands its reference to the UI work that answers, so the last
    // holder of the request is that work, on the UI thread: letting go of it
    // there is immediate and costs the UI loop no second wake-up.
    void finish(PageResponse response) {
        if (m_finished.exchange(true)) return;
        glib::run_on_ui(
            [request = std::move(m_request), response = std::move(response)] { respond(request->get(), response); });
    }

    static bool view_alive(WebKitURISchemeRequest* request) {
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
        return view && ui().view_labels.count(view) != 0;
    }

    static void finish_error(WebKitURISchemeRequest* request, const char* text) {
        glib::Error error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, text));
        webkit_uri_scheme_request_finish_error(request, error.get());
    }

    static void respond(WebKitURISchemeRequest* request, const PageResponse& response) {
        if (!view_alive(request)) {
            finish_error(request, "The window is gone.");
            return;
        }
        auto bytes = glib::Bytes::copy_of(response.body);
        glib::Ref<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
        glib::Ref<WebKitURISchemeResponse> answer(
            webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
        webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), nullptr);
        if (!response.content_type.empty())
            webkit_uri_scheme_response_set_content_type(answer.get(), response.content_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : response.headers)
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, answer.get());
    }

private:
    static void release_on_ui(glib::Ref<WebKitURISchemeRequest>* request) {
        glib::run_on_ui([request] { delete request; });
    }

    Request m_request;
    std::atomic<bool> m_finished{false};
};

// The whole request body, read straight into its string: sized at once by
// the length the request states (a large message is neither copied through
// a small buffer nor grown piece by piece), else growing by doubling.
std::string read_all(GInputStream* stream, std::size_t stated) {
    constexpr std::size_t k_first_room = 16384;
    // A stated length is a hint from the page, not a promise: never reserve
    // more than this on its word alone.
    constexpr std::size_t k_most_reserved = std::size_t{256} << 20;
    std::string body;
    if (!stream) return body;
    std::size_t room = std::clamp(stated, k_first_room, k_most_reserved);
    for (;;) {
        const std::size_t have = body.size();
        body.resize(have + room);
        gsize got = 0;
        glib::Error error;
        const bool read = g_input_stream_read_all(stream, body.data() + have, room, &got, nullptr, error.out());
        body.resize(have + got);
        if (!read || got < room) break;
        // Filled exactly: look for more in a small buffer before growing.
        char probe[4096];
        gsize more = 0;
        glib::Error probe_error;
        if (!g_input_stream_read_all(stream, probe, sizeof probe, &more, nullptr, probe_error.out()) || more == 0)
            break;
        body.append(probe, more);
        if (more < sizeof probe) break;
        room = body.size();
    }
    return body;
}

std::size_t stated_length(const PageRequest& page) {
    const auto* value = page.header("content-length");
    if (!value) return 0;
    std::size_t n = 0;
    for (char c : *value) {
        if (c < '0' || c > '9' || n > (std::size_t{1} << 40)) return 0;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    return n;
}

void collect_header(const char* name, const char* value, gpointer data) {
    auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(data);
    headers->emplace_back(ascii_lower(name ? name : ""), value ? value : "");
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    Ui& state = ui();
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    auto it = view ? state.view_labels.find(view) : state.view_labels.end();
    if (it == state.view_labels.end() || !state.server) {
        RequestBox::finish_error(request, "That page isn't one of this app's windows.");
        return;
    }
    PageRequest page;
    page.sender_label = it->second;
    const char* view_uri = webkit_web_view_get_uri(view);
    page.from_app_page = view_uri && is_on_origin(view_uri, state.origin);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    page.method = method ? method : "GET";
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view rest = uri ? uri : "";
    if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    if (auto q = rest.find('?'); q != std::string_view::npos) page.query = std::string(rest.substr(q + 1));
    const char* path = webkit_uri_scheme_request_get_path(request);
    page.path = path && *path ? path : "/";
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request))
        soup_message_headers_foreach(headers, glib::guarded<&collect_header>, &page.headers);
    glib::Ref<GInputStream> body(webkit_uri_scheme_request_get_http_body(request));
    page.body = read_all(body.get(), stated_length(page));

    auto box = std::make_shared<RequestBox>(request);
    state.server->serve(std::move(page), [box](PageResponse response) { box->finish(std::move(response)); });
}

void register_scheme(WebKitWebContext* context, const std::string& scheme) {
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), glib::guarded<&on_scheme_request>, nullptr,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

class GtkShell final : public Shell {
public:
    void register_page_scheme(const std::string& scheme, std::shared_ptr<PageServer> server) override {
        Ui& state = ui();
        state.server = std::move(server);
        if (state.scheme == scheme) return;
        state.scheme = scheme;
        state.origin = page_origin(scheme);
        if (state.context) register_scheme(state.context, scheme);
    }

    void when_loop_ready(std::function<void()> fn) override { glib::post_to_ui(std::move(fn)); }

    void run_loop() override { gtk_main(); }

    void quit_loop() override {
        glib::post_to_ui([] {
            if (gtk_main_level() > 0) gtk_main_quit();
        });
    }

    bool has_display() const override { return ui().has_display; }

    Result<void> make_tray_icon(const TrayDeclaration& declaration, TrayEventHandler on_event) override {
        return gtk::make_tray_icon(declaration, std::move(on_event));
    }
};

}  // namespace

WebKitWebContext* web_context() {
    Ui& state = ui();
    if (state.context) return state.context;
    glib::Ref<WebKitWebsiteDataManager> data;
    if (state.incognito) {
        data.reset(webkit_website_data_manager_new_ephemeral());
    } else if (state.data_folder) {
        const std::string folder = state.data_folder->string();
        const std::string cache = (*state.data_folder / "cache").string();
        data.reset(webkit_website_data_manager_new("base-data-directory", folder.c_str(), "base-cache-directory",
                                                   cache.c_str(), nullptr));
    }
    state.context = data ? webkit_web_context_new_with_website_data_manager(data.get()) : webkit_web_context_new();
    // Not the cache-less model: with no memory cache a page's scripts, which
    // the engine fetches ahead while it parses, are fetched a second time
    // one by one as the parser reaches each of them.
    webkit_web_context_set_cache_model(state.context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    if (!state.scheme.empty()) register_scheme(state.context, state.scheme);
    return state.context;
}

void warm_page_process() {
    Ui& state = ui();
    if (state.spare_view) return;
    WebKitWebContext* context = web_context();
    if (!context) return;
    glib::Ref<WebKitUserContentManager> manager(webkit_user_content_manager_new());
    state.spare_view.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager.get(), nullptr))));
    // A view starts its process with its first load; a blank one asks
    // nothing of the page scheme.
    webkit_web_view_load_uri(state.spare_view.get(), "about:blank");
}

namespace {

void add_user_script(WebKitUserContentManager* manager, const std::string& text) {
    WebKitUserScript* script =
        webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

}  // namespace

WebKitWebView* new_page_view(const std::vector<std::string>& first_scripts) {
    Ui& state = ui();
    WebKitWebView* view = nullptr;
    if (state.spare_view) {
        // The new view shares the spare's process, and takes its content
        // manager and settings with it; the spare, which has no window and
        // no scripts, goes.
        glib::Ref<WebKitWebView> spare = std::move(state.spare_view);
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", spare.get(), nullptr));
        gtk_widget_destroy(GTK_WIDGET(spare.get()));
    } else {
        WebKitWebContext* context = web_context();
        if (!context) return nullptr;
        glib::Ref<WebKitUserContentManager> manager(webkit_user_content_manager_new());
        view = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager.get(), nullptr));
    }
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    for (const auto& text : first_scripts) add_user_script(manager, text);
    return view;
}

}  // namespace qf::app::gtk

namespace qf::app {

std::shared_ptr<Shell> new_gtk_shell(const std::string& app_identifier, const std::string& display_name) {
    glib::mark_ui_thread();
    gtk::Ui& state = gtk::ui();
    // Before the toolkit starts, so every window carries the app's identity.
    if (!app_identifier.empty()) g_set_prgname(app_identifier.c_str());
    if (!display_name.empty()) g_set_application_name(display_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        log("host", "no display could be opened");
        return nullptr;
    }
    state.has_display = true;
    return std::make_shared<gtk::GtkShell>();
}

}  // namespace qf::app
