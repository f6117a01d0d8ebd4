/*
 * Takes the pages' requests: POSTs under /__ipc/ go to modules, host channels or the test handler,
 * and the rest are served as files. Messages wait in a queue per window label, whose draining flag
 * lets one thread at a time take from it, so they start in order of arrival. A small call that
 * finds its queue idle is tried on the calling thread; otherwise drain takes it on the runtime's
 * executor and starts a task for what has to be waited for. Answers may therefore arrive in
 * another order than the requests.
 */
#include "qf/app/transport.hpp"

#include <atomic>
#include <deque>
#include <exception>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

#include "qf/ctx.hpp"
#include "qf/file_roots.hpp"
#include "qf/log.hpp"
#include "qf/module.hpp"

namespace qf::app {

namespace {

constexpr std::string_view k_ipc_prefix = "/__ipc/";
// The largest message tried at once on the thread that asked: decoding it
// there must cost the UI less than a trip to a worker and back.
constexpr std::size_t k_most_at_once = 16384;
constexpr std::string_view k_local_file_prefix = "/__file/";

bool has_prefix(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

// The way back to the webview for one request. A request nobody answered by
// the time its last holder lets go (its queue or task went away with the
// runtime) still gets an error rather than hanging the page.
class Reply {
public:
    Reply(PageDone done, std::string app_name) : m_done(std::move(done)), m_app_name(std::move(app_name)) {}
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() {
        if (!m_answered.exchange(true))
            m_done(page_response(200, "application/json", answer_document(qf::fail(qf::fill("{} is closing.", m_app_name)))));
    }
    // Whoever flips the flag first sends, so m_done runs once even if two threads get here
    // together; the destructor goes through the same flag.
    void answer(PageResponse response) {
        if (!m_answered.exchange(true)) m_done(std::move(response));
    }

private:
    PageDone m_done;
    std::string m_app_name;
    std::atomic<bool> m_answered{false};
};

struct PageTransport::Message {
    std::string channel;
    std::string body;
    std::shared_ptr<Reply> reply;  // none for "x-qf-send"
    std::optional<Args> args;      // decoded already, when it was tried at once
};

// The lock guards waiting and draining. While draining is true somebody has undertaken to empty
// the queue, so a newcomer only appends. It may go back to false only under the lock and with
// nothing waiting, or a message would be left with nobody to take it.
struct PageTransport::Queue {
    std::string label;
    std::mutex lock;
    std::deque<Message> waiting;
    bool draining = false;
};

// The query goes first, then the prefix: "/__ipc/notes?x=1" becomes "/__ipc/notes" and then
// "notes", which is decoded. A path without the prefix gives none.
std::optional<std::string> ipc_channel_of(std::string_view path) {
    if (auto q = path.find('?'); q != std::string_view::npos) path = path.substr(0, q);
    if (path.size() < k_ipc_prefix.size() || !has_prefix(path, k_ipc_prefix)) return std::nullopt;
    return percent_decode_path(path.substr(k_ipc_prefix.size()));
}

std::string answer_document(const Result<Json>& answer) {
    Json doc = Json::object();
    if (answer) doc["ok"] = *answer;
    else doc["error"] = answer.error();
    // With the replace handler, invalid UTF-8 in an answer becomes a replacement character; the
    // default handler would throw, and Reply's destructor calls this too.
    return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

PageTransport::PageTransport(TransportLinks links) : m_links(std::move(links)) {
    m_app_name = m_links.ctx ? m_links.ctx->info.name : std::string();
    // A resolver given by the caller wins. The default one captures the roots and not this, so the
    // copy handed to the blocking pool doesn't depend on the transport.
    if (!m_links.open_local && m_links.ctx && m_links.ctx->file_roots) {
        m_links.open_local = [roots = m_links.ctx->file_roots](std::string_view path) {
            return resolve_local_file(*roots, path);
        };
    }
}

PageTransport::~PageTransport() = default;

void PageTransport::serve(PageRequest request, PageDone done) {
    if (request.path.empty()) request.path = "/";
    auto channel = ipc_channel_of(request.path);
    // Any other method on an /__ipc/ path falls through to the page files below.
    if (channel && request.method == "POST") {
        // Only pages of our own origin in our own windows may call modules.
        if (!request.from_app_page) {
            qf::log("ipc", qf::fill("{}: a page off the app's origin asked for {}", request.sender_label, *channel));
            done(page_response(403, "text/plain", std::string()));
            return;
        }
        auto reply = std::make_shared<Reply>(std::move(done), m_app_name);
        // A one-way message is answered before it runs. With its reply gone, finish can only log
        // an error, and the page never learns of it.
        if (request.header("x-qf-send")) {
            reply->answer(page_response(200, "application/json", "{}"));
            reply.reset();
        }
        // From here on the message owns the reply, so try_now has to look at message.reply.
        // Channels starting with '$' are left to drain, where handle_now deals with them.
        Message message{std::move(*channel), std::move(request.body), std::move(reply), std::nullopt};
        // A small module call may be answered here and now, but only in its
        // turn: when nothing of its window waits before it. The queue counts
        // as draining meanwhile, so whatever comes in keeps behind it.
        const bool try_now = message.reply && message.body.size() <= k_most_at_once &&
                             !message.channel.starts_with('$');
        std::shared_ptr<Queue> queue;
        bool start = false;
        bool now = false;
        {
            // The map's lock is taken first and the queue's inside it; keep that order, as the
            // reverse elsewhere could deadlock.
            std::lock_guard lock(m_queues_lock);
            auto it = m_queues.find(request.sender_label);
            if (it == m_queues.end()) {
                auto made = std::make_shared<Queue>();
                made->label = request.sender_label;
                it = m_queues.emplace(request.sender_label, std::move(made)).first;
            }
            queue = it->second;
            std::lock_guard qlock(queue->lock);
            if (try_now && !queue->draining && queue->waiting.empty()) {
                // The message isn't queued in this case: it stays in the local variable for the
                // try below.
                now = queue->draining = true;
            } else {
                queue->waiting.push_back(std::move(message));
                // Only the call that turns draining on posts a drain, so a queue never has two at
                // once.
                if (!queue->draining) start = queue->draining = true;
            }
        }
        if (now) {
            // The try runs with neither lock held, so other messages can be queued during it. If A
            // can't be answered and B came in meanwhile, waiting holds B; A goes back to the
            // front, giving A, B.
            if (!answer_at_once(message, queue->label)) {
                std::lock_guard qlock(queue->lock);
                queue->waiting.push_front(std::move(message));
            }
            // When something waits, draining stays true across the handover to drain, so no other
            // request can slip in and be tried ahead of it.
            std::lock_guard qlock(queue->lock);
            if (queue->waiting.empty()) queue->draining = false;
            else start = true;
        }
        // The captured pointer keeps the transport alive until the drain has run, which requires
        // that the transport itself is owned by a shared_ptr.
        if (start) asio::post(m_links.ctx->runtime->executor(), [self = shared_from_this(), queue] { self->drain(queue); });
        return;
    }
    // The app's own page files are in memory: answered at once, on the
    // thread that asked, with no trip to a worker and back. Only a person's
    // files ("/__file/…") need the pool for blocking work.
    if (!has_prefix(request.path, k_local_file_prefix)) {
        PageResponse response;
        try {
            response = serve_page_file(request, *m_links.pages, m_links.open_local);
        } catch (const std::exception& e) {
            qf::log("page", qf::fill("{} couldn't be served: {}", request.path, e.what()));
            response = page_response(500, "text/plain", std::string());
        }
        done(std::move(response));
        return;
    }
    // The job takes copies of what it needs and moves the request in, because serve has returned
    // by the time it runs.
    asio::post(m_links.ctx->runtime->blocking_pool(),
               [pages = m_links.pages, open_local = m_links.open_local, request = std::move(request),
                done = std::move(done)] {
                   PageResponse response;
                   try {
                       response = serve_page_file(request, *pages, open_local);
                   } catch (const std::exception& e) {
                       qf::log("page", qf::fill("{} couldn't be served: {}", request.path, e.what()));
                       response = page_response(500, "text/plain", std::string());
                   }
                   done(std::move(response));
               });
}

// Only the map lets go of the queue. A drain under way holds its own pointer and still works off
// what waits, while the label's next message makes a new queue that keeps no order with the old
// one.
void PageTransport::drop_request_queue(const std::string& label) {
    std::lock_guard lock(m_queues_lock);
    m_queues.erase(label);
}

std::size_t PageTransport::queue_count() const {
    std::lock_guard lock(m_queues_lock);
    return m_queues.size();
}

namespace {

// A message that waits for a module or the self-test goes on as a task of
// its own, so it holds back none of its window's later messages.
Task<Result<Json>> await_message(std::shared_ptr<const RegistrySlot> registry, TestCommandHandler test,
                                 std::string channel, Args args, std::string label, std::string app_name) {
    try {
        if (channel == k_test_channel) co_return co_await test(std::move(args));
        co_return co_await route_message(std::move(registry), std::move(channel), std::move(args), std::move(label));
    } catch (const std::exception& e) {
        qf::log("ipc", qf::fill("{}: {} failed: {}", label, channel, e.what()));
    }
    co_return qf::fail(qf::fill("{} didn't answer {}.", app_name, channel));
}

// The parameters are taken by value because the coroutine goes on after drain has moved to the
// next message, when references into it would dangle.
Task<void> run_waiting(std::shared_ptr<PageTransport> self, std::shared_ptr<const RegistrySlot> registry,
                       TestCommandHandler test, std::string channel, Args args, std::string label,
                       std::string app_name, std::function<void(const Result<Json>&)> finish) {
    auto answer = co_await await_message(std::move(registry), std::move(test), channel, std::move(args), label,
                                         std::move(app_name));
    finish(answer);
    (void)self;
}

}  // namespace

// None means that the message has to go on as a task. A '$' channel other than the test one always
// gets its answer here, if only the error at the end, so it never reaches the modules.
std::optional<Result<Json>> PageTransport::handle_now(const std::string& channel, const Args& args,
                                                      const std::string& label) {
    if (channel.empty() || channel.front() != '$') return std::nullopt;
    if (channel == k_test_channel && m_links.test_commands) return std::nullopt;
    if (m_links.channels)
        if (auto answered = answer_host_channel(*m_links.channels, channel, args, label)) return answered;
    return qf::fail(qf::fill("{} isn't one of {}'s.", channel, m_app_name));
}

// The same route as drain's, but without queue or Reply: the caller awaits the result and keeps
// any order it needs itself.
Task<Result<Json>> PageTransport::handle_page_message(std::string channel, std::string body, std::string label) {
    auto args = decode_message(body);
    if (!args) co_return qf::fail(args.error());
    if (auto now = handle_now(channel, *args, label)) co_return std::move(*now);
    co_return co_await await_message(m_links.ctx->registry, m_links.test_commands, std::move(channel),
                                     std::move(*args), std::move(label), m_app_name);
}

// True means the message is finished, also when it couldn't be decoded or the call threw, so a
// failed call isn't run a second time. False means the caller must queue it again.
bool PageTransport::answer_at_once(Message& message, const std::string& label) {
    auto args = decode_message(message.body);
    if (!args) {
        finish(message, label, qf::fail(args.error()));
        return true;
    }
    std::optional<Result<Json>> answer;
    try {
        answer = route_at_once(m_links.ctx->registry.get(), message.channel, *args, label);
    } catch (const std::exception& e) {
        qf::log("ipc", qf::fill("{}: {} failed: {}", label, message.channel, e.what()));
        answer = qf::fail(qf::fill("{} didn't answer {}.", m_app_name, message.channel));
    }
    if (!answer) {
        // Kept so that drain needn't decode the body again.
        message.args = std::move(*args);
        return false;
    }
    finish(message, label, *answer);
    return true;
}

void PageTransport::finish(Message& message, const std::string& label, const Result<Json>& answer) {
    if (!answer) qf::log("ipc", qf::fill("{}: {}: {}", label, message.channel, answer.error()));
    if (message.reply) message.reply->answer(page_response(200, "application/json", answer_document(answer)));
}

void PageTransport::drain(std::shared_ptr<Queue> queue) {
    for (;;) {
        Message message;
        {
            std::lock_guard lock(queue->lock);
            // The emptiness check and the clearing of the flag share one lock. Between two
            // separate ones, a message could be queued that sees draining still true, starts no
            // drain and stays there.
            if (queue->waiting.empty()) {
                queue->draining = false;
                return;
            }
            message = std::move(queue->waiting.front());
            queue->waiting.pop_front();
        }
        auto args = message.args ? Result<Args>(std::move(*message.args)) : decode_message(message.body);
        if (!args) {
            finish(message, queue->label, qf::fail(args.error()));
            continue;
        }
        if (auto now = handle_now(message.channel, *args, queue->label)) {
            finish(message, queue->label, *now);
            continue;
        }
        // The task's finish callback shares the message, and with it the reply. If the runtime
        // drops the task unfinished, the last holder goes and Reply's destructor answers the page.
        auto shared = std::make_shared<Message>(std::move(message));
        auto done = [self = shared_from_this(), shared, label = queue->label](const Result<Json>& answer) {
            self->finish(*shared, label, answer);
        };
        // Nothing waits for the task here: the loop goes straight on to the next message.
        asio::co_spawn(m_links.ctx->runtime->executor(),
                       run_waiting(shared_from_this(), m_links.ctx->registry, m_links.test_commands, shared->channel,
                                   std::move(*args), queue->label, m_app_name, std::move(done)),
                       asio::detached);
    }
}

}  // namespace qf::app
