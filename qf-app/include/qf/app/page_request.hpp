#pragma once
// One request from a webview to the app's page scheme, and its answer.
//
// The window host (GTK side) turns each scheme request into a PageRequest
// on the UI thread and hands it to the PageServer; the server answers
// through `done`, from any thread, exactly once. The window host finishes the
// webview's request on the UI thread.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qf::app {

struct PageRequest {
    std::string method;        // "GET", "POST", ...
    std::string path;          // still percent-encoded, e.g. "/__ipc/gadgets%3Asave"
    std::string query;         // the text after "?", without it; empty when none
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
    std::string body;          // the POST body's bytes
    // Set by the window host, never taken from the request: the label of the
    // window whose webview sent it, and whether that webview's page is on the
    // app's own origin.
    std::string sender_label;
    bool from_app_page = false;

    const std::string* header(std::string_view name) const {
        for (const auto& [k, v] : headers)
            if (k == name) return &v;
        return nullptr;
    }
};

struct PageResponse {
    int status = 200;
    std::string content_type;  // e.g. "application/json"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

using PageDone = std::function<void(PageResponse)>;

class PageServer {
public:
    virtual ~PageServer() = default;
    // Called on the UI thread; must not block. `done` may run on any thread.
    virtual void serve(PageRequest request, PageDone done) = 0;
};

}  // namespace qf::app
