/*
 * Answers the channel calls of the gadget pages. A channel name leads to a member coroutine, which
 * checks its arguments, runs its store work on the blocking pool and shapes a JSON reply; handle
 * then adds the ok flag or the error text. Printing a guide spans several calls: paper opens a
 * window and waits, that window fetches its gadget through sheet and reports through drawn, and
 * the report wakes the waiting print. Those calls meet in m_paper_jobs, which is touched only
 * under m_paper_lock.
 */
#include <gadgets/module.hpp>

#include <exception>
#include <system_error>
#include <utility>

#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <qf/file_dialog.hpp>
#include <qf/json_text.hpp>
#include <qf/log.hpp>
#include <qf/pdf_footer.hpp>
#include <qf/runtime.hpp>
#include <qf/words.hpp>

#include <gadgets/answer.hpp>
#include <gadgets/guides.hpp>
#include <gadgets/intake.hpp>
#include <gadgets/jobs.hpp>
#include <gadgets/new_gadget.hpp>
#include <gadgets/prompt.hpp>
#include <gadgets/ready_start.hpp>

#include "record_rules.hpp"

namespace gadgets {
namespace fs = std::filesystem;
using qf::Json;
using qf::Result;
using qf::Task;

namespace {

constexpr std::string_view k_tag = "gadgets";

Json object_with(const char* key, Json value) {
    Json out = Json::object();
    out[key] = std::move(value);
    return out;
}

// The list is wrapped in an object because finish_gadgets_answer replaces any other kind of value
// with an empty object, and a bare array would be lost there.
Json list_of(std::vector<Json> items) {
    Json list = Json::array();
    for (auto& item : items) list.push_back(std::move(item));
    return object_with("list", std::move(list));
}

// An error passes through unchanged. On success the record is moved under "gadget", the key that
// prompt and paper read back.
Result<Json> gadget_answer(Result<Gadget> gadget) {
    if (!gadget) return qf::fail(gadget.error());
    return object_with("gadget", std::move(*gadget));
}

// A JSON string as it is; anything else is the empty text.
std::string text_or_empty(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// What a crashed job or start tells the log.
std::string crash_words(std::exception_ptr error) {
    // Rethrowing is how the type behind an exception_ptr is found. The last handler takes thrown
    // values that don't derive from std::exception, such as an int.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an exception that isn't a standard one";
    }
}

bool same_file(const fs::path& a, const fs::path& b) {
    // canonical resolves symbolic links and fails for a path that doesn't exist, so a target not
    // yet on disk counts as a different file. Each path has its own error code, so a success on
    // one can't hide a failure on the other.
    std::error_code ec_a, ec_b;
    const fs::path ca = fs::canonical(a, ec_a), cb = fs::canonical(b, ec_b);
    return !ec_a && !ec_b && ca == cb;
}

// Runs fn on the blocking pool. A job that ends by throwing (a fault of
// ours, not the person's) is logged and answers the one generic sentence.
template <class R, class F>
Task<R> run_guarded(qf::Runtime& runtime, F fn) {
    std::exception_ptr crashed;
    // The result needs a value before the try block; starting as a failure means it can never look
    // like a success the job didn't give.
    R outcome = qf::fail(std::string(k_job_crashed));
    try {
        auto task = qf::run_blocking(runtime, std::move(fn));
        outcome = co_await std::move(task);
    } catch (...) {
        crashed = std::current_exception();
    }
    if (crashed) {
        qf::log(k_tag, qf::fill("a job crashed: {}", crash_words(crashed)));
        co_return qf::fail(std::string(k_job_crashed));
    }
    co_return outcome;
}

// The platform's shell and clipboard calls wait on the desktop (up to its
// own limit), so they run on the blocking pool, never on a runtime worker.
template <class F>
Task<std::invoke_result_t<F&>> on_pool(qf::Runtime& runtime, F fn) {
    // There is no catch here, unlike in run_guarded: an exception that comes out of the await goes
    // on to the calling coroutine.
    auto task = qf::run_blocking(runtime, std::move(fn));
    co_return co_await std::move(task);
}

}  // namespace

// Turns success and failure alike into an object for the page, so an error reaches it as {"ok":
// false, "error": "..."} inside a successful Result. On success "ok" is set last and replaces a
// member of that name; an answer that isn't an object becomes just {"ok": true}.
Json finish_gadgets_answer(Result<Json> outcome) {
    if (outcome) {
        Json answer = outcome->is_object() ? std::move(*outcome) : Json::object();
        answer["ok"] = true;
        return answer;
    }
    Json failed = Json::object();
    failed["ok"] = false;
    failed["error"] = qf::reword_for_platform(qf::WordingPlatform::windows, outcome.error());
    return failed;
}

// Wants a non-empty string as the first argument and gives back its own copy, which jobs can carry
// to another thread. Whether such a gadget exists is left to the store.
Result<std::string> gadget_id_arg(const qf::Args& args) {
    const Json& id = qf::arg_at(args, 0);
    if (!id.is_string() || id.get_ref<const std::string&>().empty()) return qf::fail(std::string(k_which_gadget));
    return id.get<std::string>();
}

bool drew_something(const Json& count) {
    // The reader keeps a number written with a fraction or an exponent as a
    // floating-point value.
    if (count.is_number_unsigned()) return count.get<std::uint64_t>() > 0;
    return count.is_number_integer() && count.get<std::int64_t>() > 0;
}

// The constructor makes this the store's root, and show_folder opens it.
fs::path gadgets_folder(const qf::AppPaths& paths) {
    return qf::app_documents_folder(paths, paths.documents) / "Gadgets";
}

fs::path guides_folder(const qf::AppPaths& paths) {
    return qf::app_documents_folder(paths, paths.documents) / "Guides";
}

// The later initialisers read m_ctx and m_options, since the parameters have been moved from by
// then. Members are initialised in the order the class declares them, so these two must stay
// declared ahead of m_store and m_fetcher. A fetcher given in the options takes the place of the
// web one.
GadgetsModule::GadgetsModule(std::shared_ptr<qf::Ctx> ctx, GadgetsModuleOptions options)
    : m_ctx(std::move(ctx)),
      m_options(std::move(options)),
      m_store(std::make_shared<GadgetStore>(gadgets_folder(m_ctx->paths), m_ctx->notes, m_options.writer)),
      m_fetcher(m_options.fetcher ? m_options.fetcher : new_web_fetcher(m_ctx->info, m_ctx->paths)) {}

std::span<const GadgetsModule::Channel> GadgetsModule::channel_table() {
    // Static because the returned span only points at the array; an ordinary local would be gone
    // when the caller reads it.
    static const Channel table[] = {
        {"gadgets:list", &GadgetsModule::list},
        {"gadgets:new", &GadgetsModule::make_new},
        {"gadgets:open", &GadgetsModule::open},
        {"gadgets:save", &GadgetsModule::save},
        {"gadgets:remove", &GadgetsModule::remove},
        {"gadgets:copy", &GadgetsModule::copy},
        {"gadgets:prompt", &GadgetsModule::prompt},
        {"gadgets:answer", &GadgetsModule::answer},
        {"gadgets:ready", &GadgetsModule::ready},
        {"gadgets:add-ready", &GadgetsModule::add_ready},
        {"gadgets:shopping", &GadgetsModule::shopping},
        {"gadgets:paper", &GadgetsModule::paper},
        {"gadgets:guides", &GadgetsModule::guides},
        {"gadgets:guide", &GadgetsModule::guide},
        {"gadgets:sheet", &GadgetsModule::sheet},
        {"gadgets:drawn", &GadgetsModule::drawn},
        {"gadgets:show-folder", &GadgetsModule::show_folder},
    };
    return table;
}

// Gives the bare outcome with its error still an error; handle is the step that turns it into the
// page's ok-or-error object.
Task<Result<Json>> GadgetsModule::dispatch_gadgets(std::string channel, qf::Args args, std::string sender) {
    auto task = dispatch(std::move(channel), std::move(args), std::move(sender));
    co_return co_await std::move(task);
}

Task<Result<Json>> GadgetsModule::handle(std::string channel, qf::Args args, std::string sender) {
    auto task = dispatch_gadgets(std::move(channel), std::move(args), std::move(sender));
    Result<Json> outcome = co_await std::move(task);
    co_return finish_gadgets_answer(std::move(outcome));
}

// The way to the store for the channel coroutines. The job runs on the blocking pool, so it must
// own what it captures, and what it returns must not point into the store. If it throws,
// run_guarded answers with the generic failure.
Task<Result<Json>> GadgetsModule::run_job(std::function<Result<Json>(GadgetStore&)> job) {
    // The job holds its own handle to the store, so the store outlives it
    // whatever happens to the call.
    auto work = [store = m_store, job = std::move(job)]() { return job(*store); };
    auto task = run_guarded<Result<Json>>(*m_ctx->runtime, std::move(work));
    co_return co_await std::move(task);
}

// ---- start ----------------------------------------------------------------

Task<Result<void>> GadgetsModule::start() {
    auto task = start_gadgets();
    co_return co_await std::move(task);
}

Task<Result<void>> GadgetsModule::start_gadgets() {
    // Pages may load a gadget's cover picture, and nothing else of the
    // gadget folders.
    m_ctx->file_roots->add_file_filter(
        [store = m_store](const fs::path& path) { return is_cover_file(store->root(), path); });

    const StartWork work = start_work(*m_ctx->settings);
    if (work == StartWork::nothing) co_return Result<void>{};

    // The job captures its own handles instead of this. It needs to tell only two cases apart,
    // because "nothing" has already returned: seed, or else upgrade.
    auto job = [store = m_store, settings = m_ctx->settings, notes = m_ctx->notes, work]() -> Result<void> {
        if (work == StartWork::seed) return seed_ready_made(*store, *settings);
        return upgrade_ready_made(*store, *settings, *notes);
    };
    auto task = run_guarded<Result<void>>(*m_ctx->runtime, std::move(job));
    co_return co_await std::move(task);
}

// ---- the gadget channels ----------------------------------------------------

Task<Result<Json>> GadgetsModule::list(qf::Args, std::string) {
    auto task = run_job([](GadgetStore& store) -> Result<Json> { return list_of(list_task(store)); });
    co_return co_await std::move(task);
}

Task<Result<Json>> GadgetsModule::make_new(qf::Args args, std::string) {
    const Json& first = qf::arg_at(args, 0);
    // Anything but an object becomes an empty form, which new_gadget reads as no video, no name
    // and a null "want".
    Json form = first.is_object() ? first : Json::object();
    // The lookups block until their shared deadline at the latest, so the
    // whole of it runs on the pool; the store takes its lock itself.
    auto task = run_job([form = std::move(form), fetcher = m_fetcher](GadgetStore& store) {
        return new_gadget(store, *fetcher, form);
    });
    co_return co_await std::move(task);
}

Task<Result<Json>> GadgetsModule::open(qf::Args args, std::string) {
    auto id = gadget_id_arg(args);
    if (!id) co_return qf::fail(id.error());
    auto task = run_job([id = *id](GadgetStore& store) { return gadget_answer(open_task(store, id)); });
    co_return co_await std::move(task);
}

Task<Result<Json>> GadgetsModule::save(qf::Args args, std::string) {
    // Passed on as it came; save_task refuses a record without a text id or a list of parts.
    Json record = qf::arg_at(args, 0);
    auto task = run_job([record = std::move(record)](GadgetStore& store) { return gadget_answer(save_task(store, record)); });
    co_return co_await std::move(task);
}

Task<Result<Json>> GadgetsModule::remove(qf::Args args, std::string) {
    auto id = gadget_id_arg(args);
    if (!id) co_return qf::fail(id.error());
    // The return type is spelled out because the two returns, a failure and a Json, have different
    // types and could not be deduced. Success has nothing to tell, so the empty object ends up as
    // {"ok": true}.
    auto task = run_job([id = *id, platform = m_ctx->platform](GadgetStore& store) -> Result<Json> {
        auto removed = remove_task(store, id, *platform);
        if (!removed) return qf::fail(removed.error());
        return Json::object();
    });
    co_return co_await std::move(task);
}

Task<Result<Json>> GadgetsModule::copy(qf::Args args, std::string) {
    auto id = gadget_id_arg(args);
    if (!id) co_return qf::fail(id.error());
    // copy_task takes the new "name" and "material" from this second argument.
    Json options = qf::arg_at(args, 1);
    auto task = run_job([id = *id, options = std::move(options)](GadgetStore& store) {
        return gadget_answer(copy_task(store, id, options));
    });
    co_return co_await std::move(task);
}

Task<Result<Json>> GadgetsModule::prompt(qf::Args args, std::string) {
    auto id = gadget_id_arg(args);
    if (!id) co_return qf::fail(id.error());
    auto task = run_job([id = *id](GadgetStore& store) { return gadget_answer(open_task(store, id)); });
    Result<Json> opened = co_await std::move(task);
    if (!opened) co_return qf::fail(opened.error());

    Json answer = Json::object();
    answer["text"] = build_prompt((*opened)["gadget"], local_date_text(m_options.now()));
    const std::string& text = answer["text"].get_ref<const std::string&>();
    // text is a reference into answer, but the capture copies the string, so the pool thread never
    // reads answer while this coroutine goes on to change it.
    auto copying = on_pool(*m_ctx->runtime, [platform = m_ctx->platform, text] { return platform->copy_text(text); });
    auto copied = co_await std::move(copying);
    // A failed copy is logged and isn't an error: the reply still carries the text, with "copied"
    // false to tell the page.
    if (!copied) qf::log(k_tag, qf::fill("the prompt couldn't be copied: {}", copied.error()));
    answer["copied"] = copied.has_value();
    co_return answer;
}

Task<Result<Json>> GadgetsModule::answer(qf::Args args, std::string) {
    auto id = gadget_id_arg(args);
    if (!id) co_return qf::fail(id.error());
    auto task = run_job([id = *id, pasted = qf::arg_text(args, 1)](GadgetStore& store) -> Result<Json> {
        auto answered = answer_task(store, id, pasted);
        if (!answered) return qf::fail(answered.error());
        // Only the gadget member is moved out of the result, so added can still be read on the
        // next line.
        Json out = object_with("gadget", std::move(answered->gadget));
        out["added"] = answered->added;
        return out;
    });
    co_return co_await std::move(task);
}

Task<Result<Json>> GadgetsModule::ready(qf::Args, std::string) {
    // list_ready needs no store, so this runs in the coroutine itself and not as a store job.
    auto listed = list_ready();
    if (!listed) co_return qf::fail(listed.error());
    co_return list_of(std::move(*listed));
}

Task<Result<Json>> GadgetsModule::add_ready(qf::Args args, std::string) {
    // The build is found and loaded before any job starts, so a wrong choice or a bad text never
    // reaches the store. Nothing looks for an earlier copy: adding the same build twice asks the
    // store for two gadgets.
    auto build = find_ready(qf::arg_at(args, 0));
    if (!build) co_return qf::fail("That ready-made build isn't there.");
    auto loaded = load_ready_made(build->text);
    if (!loaded) co_return qf::fail(loaded.error());
    auto task = run_job([record = std::move(*loaded)](GadgetStore& store) { return gadget_answer(add_task(store, record)); });
    co_return co_await std::move(task);
}

Task<Result<Json>> GadgetsModule::shopping(qf::Args, std::string) {
    auto task = run_job([](GadgetStore& store) -> Result<Json> { return list_of(shopping_task(store)); });
    co_return co_await std::move(task);
}

// ---- build guides -------------------------------------------------------------

Task<Result<Json>> GadgetsModule::paper(qf::Args args, std::string) {
    auto id = gadget_id_arg(args);
    if (!id) co_return qf::fail(id.error());
    // Picks between two results: "open" prints into the cache and shows the file, while anything
    // else keeps the PDF in the Guides folder.
    const bool to_open = text_or_empty(qf::arg_at(args, 1)) == "open";
    auto reading = run_job([id = *id](GadgetStore& store) { return gadget_answer(open_task(store, id)); });
    Result<Json> opened = co_await std::move(reading);
    if (!opened) co_return qf::fail(opened.error());
    Json gadget = std::move((*opened)["gadget"]);
    // contains comes first because [] on a changeable JSON object would add a missing "name" to
    // the gadget, and on most other kinds of value it would throw.
    const std::string name = text_or_empty(gadget.is_object() && gadget.contains("name") ? gadget["name"] : Json());

    // Worked out once, so the early look for a free name and the claim after printing use the same
    // base even if the clock moves on meanwhile.
    const std::string base = guide_base_name(qf::minute_stamp(m_options.now()), name);
    const fs::path folder = to_open ? m_ctx->paths.cache / "Guides" : guides_folder(m_ctx->paths);
    {
        std::error_code ec;
        // For a folder that is already there this returns false without an error, so only ec tells
        // whether it failed.
        fs::create_directories(folder, ec);
        if (ec)
            co_return qf::fail(
                disk_error_words(to_open ? "The PDF couldn't be made." : "The Guides folder couldn't be made.", ec));
    }
    // The name is claimed only when the PDF is written; this early look
    // spares printing a guide that could not be kept.
    if (!to_open && !free_guide_name(folder, base)) co_return qf::fail("Too many files with the same name.");

    auto printing = print_guide(std::move(gadget), name);
    Result<std::string> pdf = co_await std::move(printing);
    if (!pdf) {
        // The exact reason goes to the log; the person gets one sentence whichever step of the
        // printing failed.
        qf::log("guide", qf::fill("the PDF: {}", pdf.error()));
        co_return qf::fail("The PDF couldn't be made. Try again.");
    }

    fs::path path = folder / qf::fill("{}.pdf", base);
    if (to_open) {
        if (auto written = write_guide_file(path, *pdf); !written) co_return qf::fail(written.error());
        // With selftest_root set the PDF is still written and reported, but no viewer is started.
        if (!m_ctx->paths.selftest_root) {
            auto opening = on_pool(*m_ctx->runtime, [platform = m_ctx->platform, path] { return platform->open_path(path); });
            if (auto shown = co_await std::move(opening); !shown)
                co_return qf::fail("No app on this computer opens PDF files. Save it as a PDF instead.");
        }
    } else {
        auto claimed = claim_guide_file(folder, base, *pdf);
        if (!claimed) co_return qf::fail(claimed.error());
        // The claim decides the final name, so its path replaces the first guess and the reply
        // names the file that was really written.
        path = std::move(*claimed);
    }
    Json answer = Json::object();
    // A path's native bytes needn't be valid UTF-8, while JSON text has to be.
    answer["name"] = qf::valid_utf8_text(path.filename().native());
    answer["path"] = qf::valid_utf8_text(path.native());
    co_return answer;
}

Task<Result<std::string>> GadgetsModule::print_guide(Json gadget, std::string name) {
    // Each print gets its own label, such as "print-7" when the counter stood at 7, so guides
    // printed at the same time keep separate windows and entries. The label comes back as the
    // sender in sheet and drawn, which is how those calls find this job.
    const std::string label = qf::fill("print-{}", m_print_counter.fetch_add(1));
    auto executor = co_await asio::this_coro::executor;
    // Room for one message lets the page's report or the timeout arrive before the receive below
    // has begun. There is only one receive, so whichever comes first decides the outcome.
    auto reply = std::make_shared<Reply>(executor, 1);
    {
        // The entry has to be in place before the window opens, because the page may ask for its
        // sheet at once and would get null.
        std::lock_guard hold(m_paper_lock);
        m_paper_jobs[label] = PaperJob{std::move(gadget), reply};
    }
    m_ctx->host->open_window(label, qf::WindowOpenOptions{});

    // No answer in time counts as a page that never finished drawing.
    // The timer lives on a strand of its own: its handler and the cancel
    // below may otherwise meet on two worker threads.
    auto timer = std::make_shared<asio::steady_timer>(asio::make_strand(executor), m_options.paper_wait);
    // A cancelled wait ends with an error code and sends nothing; only a wait that ran its full
    // time sends timed_out. The handler holds reply itself, so the channel is still there if it
    // runs late.
    timer->async_wait([reply](asio::error_code ec) {
        if (!ec) reply->try_send(asio::error::timed_out, false);
    });
    // as_tuple hands the error code back as a value; without it the timeout would be thrown out of
    // the await and the clean-up below skipped.
    auto receiving = reply->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    std::tuple<asio::error_code, bool> got = co_await std::move(receiving);
    // Posted to the timer's strand, with a handle that keeps the timer alive until the cancel has
    // run.
    asio::post(timer->get_executor(), [timer] { timer->cancel(); });

    // Stands when the page reported false. A timeout replaces it with its own text, and a report
    // of true replaces it with the result of the printing.
    Result<std::string> pdf = qf::fail(std::string("the page for paper was empty"));
    if (std::get<0>(got) == asio::error::timed_out) {
        pdf = qf::fail(std::string("the page for paper never finished"));
    } else if (!std::get<0>(got) && std::get<1>(got)) {
        qf::PdfOptions options;
        options.footer = std::make_shared<const qf::PageFooter>(qf::new_page_footer(name));
        auto printing = m_ctx->host->print_to_pdf(label, options);
        pdf = co_await std::move(printing);
    }
    // Whatever happened, the window and its entry go.
    m_ctx->host->close_window(label);
    {
        std::lock_guard hold(m_paper_lock);
        // From here on a late sheet call with this label gets null and a late drawn call does
        // nothing.
        m_paper_jobs.erase(label);
    }
    co_return pdf;
}

// Gives a copy made under the lock, so the caller can use it after the entry is erased and the
// page can ask again. An unknown label gives null, not an error.
Json GadgetsModule::sheet_for(const std::string& label) {
    std::lock_guard hold(m_paper_lock);
    auto it = m_paper_jobs.find(label);
    return it == m_paper_jobs.end() ? Json() : it->second.gadget;
}

void GadgetsModule::report_drawn(const std::string& label, bool drawn) {
    std::shared_ptr<Reply> reply;
    {
        std::lock_guard hold(m_paper_lock);
        auto it = m_paper_jobs.find(label);
        if (it == m_paper_jobs.end()) return;
        // Moving the handle out leaves the entry's own empty, so a second report from the same
        // window sends nothing. print_guide keeps a handle too, so the channel outlives this call.
        reply = std::move(it->second.reply);
    }
    // Sent after the lock is released, because the print this wakes takes the same lock to erase
    // its entry.
    if (reply) reply->try_send(asio::error_code(), drawn);
}

Task<Result<Json>> GadgetsModule::sheet(qf::Args, std::string sender) {
    // The window that asks picks the job, not an argument, so a page gets the gadget its own
    // window was opened for, or null if it isn't a print window.
    co_return object_with("gadget", sheet_for(sender));
}

Task<Result<Json>> GadgetsModule::drawn(qf::Args args, std::string sender) {
    // A count that isn't above zero is reported too: it ends the print at once as an empty page
    // instead of leaving it to wait for the timer.
    report_drawn(sender, drew_something(qf::arg_at(args, 0)));
    co_return Json::object();
}

Task<Result<Json>> GadgetsModule::guides(qf::Args, std::string) {
    co_return list_of(list_guides(guides_folder(m_ctx->paths)));
}

Task<Result<Json>> GadgetsModule::guide(qf::Args args, std::string) {
    const std::string name = text_or_empty(qf::arg_at(args, 0));
    const std::string what = text_or_empty(qf::arg_at(args, 1));
    const fs::path path = guides_folder(m_ctx->paths) / name;
    {
        std::error_code ec;
        // The ending is compared in lower case, so "Lamp.PDF" passes. The name is judged before
        // is_regular_file, so the disk isn't asked about a refused one; a missing file gets the
        // same answer.
        const bool pdf = qf::plain_file_name(name) && qf::lower_text(name).ends_with(".pdf");
        if (!pdf || !fs::is_regular_file(path, ec)) co_return qf::fail("That guide isn't there any more.");
    }

    if (what == "remove") {
        auto trashing = on_pool(*m_ctx->runtime, [platform = m_ctx->platform, path] { return platform->move_to_trash(path); });
        if (auto trashed = co_await std::move(trashing); !trashed)
            co_return qf::fail(qf::fill("The guide couldn't go to the Trash. {}", trashed.error()));
    } else if (what == "open") {
        auto opening = on_pool(*m_ctx->runtime, [platform = m_ctx->platform, path] { return platform->open_path(path); });
        if (auto opened = co_await std::move(opening); !opened)
            co_return qf::fail("No app on this computer opens PDF files.");
    } else if (what == "show") {
        auto showing = on_pool(*m_ctx->runtime, [platform = m_ctx->platform, path] { return platform->show_in_folder(path); });
        co_await std::move(showing);
    } else if (what == "copy") {
        qf::FileDialogOptions options =
            qf::add_file_filter(qf::new_file_dialog_options("Save a copy of the guide"), "PDF", {"pdf"});
        options.start = m_ctx->paths.documents / name;
        auto asking = m_ctx->host->save_file_dialog("main", options);
        std::optional<fs::path> chosen = co_await std::move(asking);
        // Closing the dialog is no failure: the page gets "canceled" along with "ok" true.
        if (!chosen) co_return object_with("canceled", true);
        // copy_file reports an error when source and target are the same file, so choosing the
        // guide itself counts as done without copying.
        if (!same_file(*chosen, path)) {
            std::error_code ec;
            fs::copy_file(path, *chosen, fs::copy_options::overwrite_existing, ec);
            if (ec) co_return qf::fail(disk_error_words("The copy couldn't be saved.", ec));
        }
    } else {
        co_return qf::fail("Partwise doesn't know how to do that.");
    }
    co_return Json::object();
}

Task<Result<Json>> GadgetsModule::show_folder(qf::Args, std::string) {
    std::error_code ec;
    // Made first, so there is a folder to open even before the first gadget has been stored.
    fs::create_directories(m_store->root(), ec);
    if (ec) co_return qf::fail(disk_error_words("The Gadgets folder couldn't be made.", ec));
    auto opening = on_pool(*m_ctx->runtime, [platform = m_ctx->platform, root = m_store->root()] { return platform->open_path(root); });
    if (auto opened = co_await std::move(opening); !opened) co_return qf::fail(opened.error());
    co_return Json::object();
}

std::shared_ptr<qf::Module> new_gadgets_module(std::shared_ptr<qf::Ctx> ctx) {
    // No options are passed, so the constructor's defaults apply.
    return std::make_shared<GadgetsModule>(std::move(ctx));
}

}  // namespace gadgets
