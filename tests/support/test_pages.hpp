#pragma once
// What a window-host test needs of a page: just enough of the page shim for
// a window to say it is ready and for evaluations to come back, and a page
// server that answers the shim's calls the way the transport would.

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qf/app/shell.hpp"
#include "qf/app/window_host.hpp"

namespace qf::test {

inline constexpr const char* k_test_shim = R"JS((function (boot) {
const call = (channel, args) => fetch('/__ipc/' + encodeURIComponent(channel),
                                      { method: 'POST', body: JSON.stringify(args || []) });
Object.defineProperty(window, '__qf', { value: Object.freeze({
  deliver: () => {},
  answer: (id, ok, value) => call('$eval', [id, ok, value]),
  play: () => {},
}) });
document.addEventListener('DOMContentLoaded', () => setTimeout(() => call('$ready', []), 0));
(function () {)JS";

// Serves `page` for the paths in `paths` (for every path when there are
// none; the others are not found). "$ready" and "$eval" reach the host; every
// call is answered null from another thread, as the transport answers.
class TestPageServer : public qf::app::PageServer {
public:
    TestPageServer(std::string page, std::vector<std::string> paths = {})
        : m_page(std::move(page)), m_paths(std::move(paths)) {}

    std::weak_ptr<qf::app::WindowHost> host;

    void serve(qf::app::PageRequest request, qf::app::PageDone done) override {
        auto h = host.lock();
        if (request.path.starts_with("/__ipc/") && h) {
            const std::string channel = request.path.substr(7);
            Json args = Json::parse(request.body, nullptr, false);
            if (channel == "%24ready")
                h->page_ready(request.sender_label);
            else if (channel == "%24eval" && args.is_array() && args.size() == 3)
                h->settle_eval(request.sender_label, args[0].get<std::uint64_t>(), args[1], args[2]);
            std::thread([done] { done(qf::app::PageResponse{200, "application/json", {}, "{\"ok\":null}"}); }).detach();
            return;
        }
        bool known = m_paths.empty();
        for (const auto& p : m_paths) known = known || p == request.path;
        if (known)
            done(qf::app::PageResponse{200, "text/html", {}, m_page});
        else
            done(qf::app::PageResponse{404, "text/plain", {}, "no"});
    }

private:
    std::string m_page;
    std::vector<std::string> m_paths;
};

}  // namespace qf::test
