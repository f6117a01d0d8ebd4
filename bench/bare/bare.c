/* The floor the app is measured against: a plain GTK3 + WebKitGTK window
 * that registers its page scheme the way the app does (secure and
 * CORS-enabled), loads one small page from it and answers the page's POSTs
 * to "/__ipc/<channel>" with JSON on the UI thread.
 *
 *     bench_bare WORKLOAD
 *
 * The page runs the workload (the same script the app's side runs, see
 * workloads.js) and reports its figures by posting them to "/__ipc/bench";
 * they are printed as one line "bench {json}" and the program ends. */

#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

#include "bare_page.h"

static const char *k_scheme = "bare";

static void answer(WebKitURISchemeRequest *request, const char *type, const char *text, gsize size) {
    GInputStream *stream = g_memory_input_stream_new_from_data(g_memdup2(text, size), (gssize)size, g_free);
    WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, (gint64)size);
    webkit_uri_scheme_response_set_status(response, 200, NULL);
    webkit_uri_scheme_response_set_content_type(response, type);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

static GString *read_body(WebKitURISchemeRequest *request) {
    GString *body = g_string_new(NULL);
    GInputStream *stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream) return body;
    char buffer[65536];
    for (;;) {
        gssize got = g_input_stream_read(stream, buffer, sizeof buffer, NULL, NULL);
        if (got <= 0) break;
        g_string_append_len(body, buffer, got);
    }
    g_object_unref(stream);
    return body;
}

static void on_request(WebKitURISchemeRequest *request, gpointer data) {
    (void)data;
    const char *path = webkit_uri_scheme_request_get_path(request);
    if (!path) path = "/";
    if (g_str_has_prefix(path, "/__ipc/")) {
        const char *channel = path + strlen("/__ipc/");
        GString *body = read_body(request);
        if (strcmp(channel, "bench") == 0) {
            printf("bench %s\n", body->str);
            fflush(stdout);
            answer(request, "application/json", "{\"ok\":null}", 11);
            g_string_free(body, TRUE);
            gtk_main_quit();
            return;
        }
        /* Every other channel answers a small object, as "app:info" does. */
        static const char reply[] = "{\"ok\":{\"name\":\"bare\",\"version\":\"0.0.0\",\"platform\":\"win32\"}}";
        answer(request, "application/json", reply, sizeof reply - 1);
        g_string_free(body, TRUE);
        return;
    }
    if (strcmp(path, "/workloads.js") == 0) {
        answer(request, "text/javascript", (const char *)bare_workloads_js, bare_workloads_js_len);
        return;
    }
    answer(request, "text/html", (const char *)bare_index_html, bare_index_html_len);
}

static gboolean on_close(GtkWidget *window, GdkEvent *event, gpointer data) {
    (void)window, (void)event, (void)data;
    gtk_main_quit();
    return TRUE;
}

int main(int argc, char **argv) {
    const char *workload = argc > 1 ? argv[1] : "start";
    gtk_init(&argc, &argv);

    WebKitWebContext *context = webkit_web_context_new();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, k_scheme, on_request, NULL, NULL);
    WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, k_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, k_scheme);

    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1240, 800);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_close), NULL);
    GtkWidget *view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);

    char *uri = g_strdup_printf("%s://app/index.html?w=%s", k_scheme, workload);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);

    gtk_main();
    g_object_unref(context);
    return 0;
}
