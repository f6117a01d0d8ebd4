#pragma once
// The page request transport: every request of the app's page scheme comes
// here. A POST to "/__ipc/<channel>" from one of our own pages is a page
// message; everything else is a file request for the page file server.
//
// Page messages are queued per window label and started in arrival order by
// one consumer per queue. A small module call whose module answers it at
// once (Module::answer_at_once) is answered on the thread that asked, with
// no trip to the runtime, but only in its turn: when nothing of its window
// waits before it. The host's own "$" channels are answered here from
// their table (page_channels.hpp); all
// others go to route_message with the sending window's label, which the
// window host sets and no request can choose. Each message is answered
// {"ok": value} or {"error": text} with status 200, or "{}" at once when it
// carries "x-qf-send" (the page doesn't wait for it). Every request gets an
// answer, also when its queue is gone.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "qf/args.hpp"
#include "qf/common.hpp"
#include "qf/app/page_channels.hpp"
#include "qf/app/page_request.hpp"
#include "qf/app/pages.hpp"

namespace qf {
struct Ctx;
}

namespace qf::app {

// "$test": given only under a self-test root.
using TestCommandHandler = std::function<Task<Result<Json>>(Args args)>;

struct TransportLinks {
    std::shared_ptr<Ctx> ctx;  // its runtime, app name and module registry
    std::shared_ptr<const PageSet> pages;
    // Answers the host's own "$" channels (the window host).
    std::shared_ptr<PageChannels> channels;
    TestCommandHandler test_commands;
    // How "/__file/" paths are checked and opened; empty: the Ctx's FileRoots.
    LocalFileOpener open_local;
};

// The channel of a page message path ("/__ipc/" + percent-encoded channel,
// no query), or none when the path is no page message.
std::optional<std::string> ipc_channel_of(std::string_view path);

// The compact answer document: {"ok":value} or {"error":text}. Texts that
// aren't UTF-8 are written with U+FFFD.
std::string answer_document(const Result<Json>& answer);

class PageTransport final : public PageServer, public std::enable_shared_from_this<PageTransport> {
public:
    explicit PageTransport(TransportLinks links);
    ~PageTransport() override;

    // Never waits: answers at once, queues the message, or hands the file
    // request to the blocking pool.
    void serve(PageRequest request, PageDone done) override;

    // The window of that label is gone: its queue takes no new messages;
    // those already in it are still handled, and the next message under the
    // label starts a new queue.
    void drop_request_queue(const std::string& label);

    // One page message, decoded and answered (used by the queues).
    Task<Result<Json>> handle_page_message(std::string channel, std::string body, std::string label);

    // How many labels have a queue now.
    std::size_t queue_count() const;

private:
    struct Queue;
    struct Message;
    void drain(std::shared_ptr<Queue> queue);
    // Decodes the message and answers it if that takes no waiting; false
    // when it must go through its queue (then carrying its decoded Args).
    bool answer_at_once(Message& message, const std::string& label);
    void finish(Message& message, const std::string& label, const Result<Json>& answer);
    std::optional<Result<Json>> handle_now(const std::string& channel, const Args& args, const std::string& label);

    TransportLinks m_links;
    std::string m_app_name;
    mutable std::mutex m_queues_lock;
    std::map<std::string, std::shared_ptr<Queue>, std::less<>> m_queues;
};

}  // namespace qf::app
