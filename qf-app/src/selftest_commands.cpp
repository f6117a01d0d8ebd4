// The "$test" commands: the host side of the page helper `t`.
//
// Each command is a free coroutine taking its inputs by value; the table at
// the end maps the command names to them.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "qf/app/host_forms.hpp"
#include "qf/app/selftest.hpp"
#include "qf/ctx.hpp"
#include "qf/log.hpp"
#include "qf/module.hpp"
#include "qf/pdf_footer.hpp"

namespace qf::app {

namespace fs = std::filesystem;

namespace {

// Runs one named self-test command and hands back its Json answer or a failure text.
// handle_test_command looks the name up in the table, packs context, seat and arguments into a
// Call, and awaits the coroutine found there. That coroutine owns its Call, so what it reads stays
// alive while it is suspended. Some commands act on the seat's host or the event bus, others queue
// answers in the seat's fakes or read back what those recorded. Commands that use seat.fake test
// it first, because a seat may have none.
struct Call {
    std::shared_ptr<Ctx> ctx;
    SelftestSeat seat;
    Args args;  // argument 0 is the command's name
};

using Command = Task<Result<Json>> (*)(Call);

// Suspends the coroutine on its own executor instead of blocking the thread, so other work there
// can go on. An error of the wait lands in ec and is dropped: a wait that ends early just returns.
Task<void> wait_for(std::chrono::milliseconds how_long) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(how_long);
    asio::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}


// Copies the elements out. Anything but an array counts as an empty list, not as a failure.
std::vector<Json> array_arg(const Args& args, std::size_t i) {
    const Json& v = arg_at(args, i);
    if (!v.is_array()) return {};
    return std::vector<Json>(v.begin(), v.end());
}

// An empty string is still a value here; only an argument that isn't a string gives nullopt.
std::optional<std::string> optional_text_arg(const Args& args, std::size_t i) {
    const Json& v = arg_at(args, i);
    if (v.is_string()) return v.get<std::string>();
    return std::nullopt;
}

// Accepts 100 to 8000, both ends included: 100 passes, 99.5 is refused. A number written as text
// is refused too, since nothing is converted.
Result<double> size_arg(const Args& args, std::size_t i) {
    const Json& v = arg_at(args, i);
    if (!v.is_number()) return fail("not a size");
    const double n = v.get<double>();
    // The range is tested in negated form so that NaN, for which both comparisons are false, is
    // refused as well.
    if (!(n >= 100 && n <= 8000)) return fail("not a size");
    return n;
}

std::optional<fs::path> optional_path_arg(const Args& args, std::size_t i) {
    if (auto text = optional_text_arg(args, i)) return fs::path(*text);
    return std::nullopt;
}

// A page-given name as the name of a file kept under the self-test root:
// "/" becomes "-", so the file stays in its folder; names that would still
// point elsewhere ("", ".", "..", a NUL) are refused.
Result<std::string> kept_file_name(std::string name, std::string_view ending) {
    // The slashes go first, so "../x" turns into "..-x" and passes the test below. The test looks
    // at the bare name, before the ending is added; otherwise "" would slip through as ".png".
    // Example: "menu/open" with ".png" gives "menu-open.png".
    for (auto& c : name)
        if (c == '/') c = '-';
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos)
        return fail("not a file name");
    return name + std::string(ending);
}

// Writes bytes into `folder` under the root (made when missing); answers the
// file's path, or the system's words.
Result<fs::path> keep_file(const fs::path& folder, const std::string& file_name, std::string_view bytes) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(ec.message());
    const fs::path file = folder / file_name;
    // "wb" empties a file that already has this name, so a repeated name keeps the latest bytes
    // only.
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return fail(std::strerror(errno));
    const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Saved at once because fclose may set errno itself, and the write's own error is the one to
    // report.
    const int write_err = errno;
    // Buffered bytes may reach the disk only on closing, so a full disk can show up here after a
    // good fwrite. The file counts as kept only when both succeed.
    const bool closed = std::fclose(f) == 0;
    if (!wrote) return fail(std::strerror(write_err));
    if (!closed) return fail(std::strerror(errno));
    return file;
}

Result<Json> path_json(const fs::path& p) { return utf8_text_to_json(p.native()); }

// ---------------------------------------------------------------------------
// Checks and complaints

Task<Result<Json>> cmd_log(Call) {
    Json out = Json::array();
    // Log lines are raw bytes, and Json's default dump throws on text that isn't UTF-8, so each
    // line is passed through valid_utf8_text first.
    for (const auto& line : recent_log_lines()) out.push_back(valid_utf8_text(line));
    co_return out;
}

// Logs the check and records it with add_check. A failed check is still a successful command: it
// answers false, and the script goes on.
Task<Result<Json>> cmd_check(Call c) {
    const std::string name = arg_text(c.args, 1);
    const bool ok = arg_flag(c.args, 2);
    Json info = arg_at(c.args, 3);
    // "ok  " is padded to the four letters of "FAIL" so that the names line up in the log.
    std::string line = qf::fill("{} {}", ok ? "ok  " : "FAIL", name);
    // The info is logged for failures only, as compact one-line JSON, for example "FAIL title:
    // {"got":2}". The replace handler swaps bad UTF-8 for a substitute character, where the
    // default would throw and lose the check. This has to come before info is moved into
    // add_check, which gets it for passed checks too.
    if (!ok && !info.is_null()) line += ": " + info.dump(-1, ' ', false, Json::error_handler_t::replace);
    log("test", line);
    add_check(name, ok, std::move(info));
    co_return Json(ok);
}

Task<Result<Json>> cmd_errors(Call c) { co_return Json(unexpected_page_errors(c.seat)); }

Task<Result<Json>> cmd_expect_error(Call c) {
    add_expected_words(arg_text(c.args, 1));
    co_return Json(nullptr);
}

Task<Result<Json>> cmd_folder(Call c) { co_return folder_json(c.ctx->paths.selftest_root); }

// ---------------------------------------------------------------------------
// Windows and pages

Task<Result<Json>> cmd_shot(Call c) {
    const std::string window = arg_text(c.args, 1);
    const std::string name = arg_text(c.args, 2);
    auto task = c.seat.host->page_picture(window);
    auto png = co_await std::move(task);
    if (!png) co_return fail(png.error());
    if (!c.ctx->paths.selftest_root) co_return fail("not a test");
    auto file_name = kept_file_name(name, ".png");
    if (!file_name) co_return fail(file_name.error());
    auto file = keep_file(*c.ctx->paths.selftest_root / "shots", *file_name, *png);
    if (!file) co_return fail(file.error());
    co_return path_json(*file);
}

Task<Result<Json>> cmd_eval(Call c) {
    auto task = c.seat.host->eval(arg_text(c.args, 1), arg_text(c.args, 2));
    co_return co_await std::move(task);
}

Task<Result<Json>> cmd_windows(Call c) {
    auto answer = windows_answer(c.seat);
    co_return co_await std::move(answer);
}

// Opens a window that is shown unless the options say otherwise. Options that aren't an object are
// ignored as a whole, and a "show" or "query" of the wrong type is ignored by itself.
Task<Result<Json>> cmd_open(Call c) {
    const std::string label = arg_text(c.args, 1);
    const Json options = arg_at(c.args, 2);
    WindowOpenOptions open;
    open.show = ShowMode::shown;
    if (options.is_object()) {
        // Only a real false hides the window; 0, null or "false" leave it shown.
        if (const auto it = options.find("show"); it != options.end() && it->is_boolean() && !it->get<bool>())
            open.show = ShowMode::hidden;
        if (const auto it = options.find("bounds"); it != options.end()) open.bounds = rect_from_json(*it);
        if (const auto it = options.find("query"); it != options.end() && it->is_object())
            for (const auto& [key, value] : it->items())
                open.query.emplace_back(key, value.is_string() ? value.get<std::string>() : value.dump());
    }
    c.seat.host->open_window(label, std::move(open));
    co_return Json(nullptr);
}

Task<Result<Json>> cmd_close(Call c) {
    c.seat.host->close_window(arg_text(c.args, 1));
    co_return Json(nullptr);
}

// Changes the size and keeps the place: a window at 40,60 asked for 800 by 600 gets Rect{40, 60,
// 800, 600}. The present bounds are needed for x and y, so a window that isn't open fails first.
// Nothing is changed until both sizes have passed size_arg.
Task<Result<Json>> cmd_size(Call c) {
    const std::string window = arg_text(c.args, 1);
    auto asked = c.seat.host->window_bounds(window);
    const auto bounds = co_await std::move(asked);
    if (!bounds) co_return fail("that window isn't open");
    const auto width = size_arg(c.args, 2);
    if (!width) co_return fail(width.error());
    const auto height = size_arg(c.args, 3);
    if (!height) co_return fail(height.error());
    c.seat.host->set_window_bounds(window, Rect{bounds->x, bounds->y, *width, *height});
    co_return Json(nullptr);
}

// Samples the window three times: as it is, after maximizing, and after unmaximizing. The script
// gets all three to compare; nothing is judged here.
Task<Result<Json>> cmd_maximize(Call c) {
    const std::string window = arg_text(c.args, 1);
    auto host = c.seat.host;
    // Host and label are parameters, not captures: a coroutine copies its parameters into its
    // frame, while captures stay in the lambda object. The shared_ptr also keeps the host alive
    // through the three questions.
    auto state = [](std::shared_ptr<Host> h, std::string label) -> Task<Json> {
        auto maximized = h->is_window_maximized(label);
        const bool big = co_await std::move(maximized);
        auto bounds = h->window_bounds(label);
        const auto now = co_await std::move(bounds);
        auto normal = h->normal_window_bounds(label);
        const auto kept = co_await std::move(normal);
        co_return maximize_state_json(big, now, kept);
    };
    auto first = state(host, window);
    Json seen = co_await std::move(first);
    // "before" keeps only the first two entries of the state, while "during" and "after" keep the
    // whole of it.
    Json before = Json::array({seen[0], seen[1]});
    host->maximize_window(window);
    // maximize_window gives nothing to await, so the window gets 900 ms to change. A sample taken
    // at once could still show the old bounds. The same holds for the pause after unmaximizing.
    auto pause = wait_for(std::chrono::milliseconds(900));
    co_await std::move(pause);
    auto second = state(host, window);
    Json during = co_await std::move(second);
    host->unmaximize_window(window);
    auto settle = wait_for(std::chrono::milliseconds(900));
    co_await std::move(settle);
    auto third = state(host, window);
    Json after = co_await std::move(third);
    co_return Json{{"before", std::move(before)}, {"during", std::move(during)}, {"after", std::move(after)}};
}

Task<Result<Json>> cmd_tray(Call c) {
    auto asked = c.seat.host->tray_rect();
    auto rect = co_await std::move(asked);
    // Without a tray icon a self-test still gets a place where one would be.
    if (!rect && c.seat.fake) rect = Rect{1200, 0, 30, 33};
    co_return rect_to_json(rect);
}

// ---------------------------------------------------------------------------
// Channels, events, the lifecycle

Task<Result<Json>> cmd_call(Call c) {
    // The page's list becomes the message's arguments, and anything but an array is sent as no
    // arguments. The routed call's own failure becomes this command's failure.
    Json items = Json(array_arg(c.args, 2));
    auto task = route_message(c.ctx->registry, arg_text(c.args, 1), args_from_value(std::move(items)), "@");
    co_return co_await std::move(task);
}

Task<Result<Json>> cmd_emit(Call c) {
    // The payload is an array whatever the page passed: listeners get [] when it wasn't one.
    c.ctx->events->emit(arg_text(c.args, 1), Json(array_arg(c.args, 2)));
    co_return Json(nullptr);
}

Task<Result<Json>> cmd_flag(Call c) {
    c.ctx->busy->set_busy_flag(arg_text(c.args, 1), arg_flag(c.args, 2));
    co_return Json(nullptr);
}

Task<Result<Json>> cmd_quit(Call c) {
    // A local copy of the links, so the function tested below is the one called. The UI's way of
    // quitting goes first; the host is told directly only when that link isn't set.
    const auto links = selftest_links();
    if (links.quit_from_ui)
        links.quit_from_ui();
    else
        c.seat.host->quit();
    co_return Json(nullptr);
}

Task<Result<Json>> cmd_open_files(Call c) {
    const auto links = selftest_links();
    // Without the link the paths are dropped, and the answer is null either way.
    if (links.deliver_opened_files) links.deliver_opened_files(paths_from_json(arg_at(c.args, 1)));
    co_return Json(nullptr);
}

// Sends one simulated power event and answers the "@power" words heard in the following half
// second. The order matters: listen, send, wait, copy, stop listening. Subscribing after sending
// could miss words emitted straight away.
Task<Result<Json>> cmd_simulate_power(Call c) {
    struct Heard {
        std::mutex lock;
        std::vector<std::string> words;
    };
    // Shared with the callback, which holds its own reference, so the list stays valid for as long
    // as the callback exists. The mutex is there because the callback may run while this coroutine
    // reads.
    auto heard = std::make_shared<Heard>();
    Subscription sub = c.ctx->events->subscribe("@power", [heard](const Json& args) {
        const Json first = args.is_array() && !args.empty() ? args[0] : Json(nullptr);
        std::lock_guard lock(heard->lock);
        // An event whose first argument isn't a string is kept as "", so the number of words still
        // equals the number of events.
        heard->words.push_back(first.is_string() ? first.get<std::string>() : std::string());
    });
    const auto links = selftest_links();
    const std::string word = arg_text(c.args, 1);
    if (!links.simulate_power_event) co_return fail("The window that hears the computer sleep isn't there.");
    if (auto r = links.simulate_power_event(word); !r) co_return fail(r.error());
    auto pause = wait_for(std::chrono::milliseconds(500));
    co_await std::move(pause);
    std::vector<std::string> words;
    {
        // The lock is held for the copy only. Ending the subscription waits for a running
        // callback, which may itself be waiting for this lock, so calling end() inside the block
        // could deadlock.
        std::lock_guard lock(heard->lock);
        words = heard->words;
    }
    sub.end();
    Json out = Json::array();
    for (const auto& w : words) out.push_back(valid_utf8_text(w));
    co_return out;
}

// The "@power" words the modules heard since the first ask on this event
// bus, in order. The first ask starts listening and answers []: a script asks
// once, lets the system send its notices, then asks until they are there.
Task<Result<Json>> cmd_power_heard(Call c) {
    struct Words {
        std::mutex lock;
        std::vector<std::string> heard;
    };
    struct Listening {
        // Guards the fields below, while the word list has its own lock. The callback takes only
        // the list's lock, so it never waits for a command that is busy swapping subscriptions.
        std::mutex lock;
        // Used only to compare with the current bus, never dereferenced.
        const EventBus* bus = nullptr;
        std::shared_ptr<Words> words;
        Subscription subscription;
    };
    // Made with new and never deleted, so the subscription isn't ended by a destructor when the
    // program's statics are torn down.
    static auto* listening = new Listening();  // for the rest of the run
    if (!c.ctx->events) co_return Json::array();
    std::shared_ptr<Words> words;
    Subscription replaced;
    {
        std::lock_guard lock(listening->lock);
        // True on the first ask and again when the context has another bus. Either way a new,
        // empty list begins, so words from two buses don't mix.
        if (listening->bus != c.ctx->events.get()) {
            auto fresh = std::make_shared<Words>();
            replaced = std::move(listening->subscription);
            // Captures its own list instead of going through listening: a late callback from the
            // old bus then writes to the old list and can't touch the new one.
            listening->subscription = c.ctx->events->subscribe("@power", [fresh](const Json& args) {
                const Json first = args.is_array() && !args.empty() ? args[0] : Json(nullptr);
                std::lock_guard guard(fresh->lock);
                fresh->heard.push_back(first.is_string() ? first.get<std::string>() : std::string());
            });
            listening->bus = c.ctx->events.get();
            listening->words = fresh;
        }
        // Taken under the lock. The shared_ptr keeps this list alive for the reading below even if
        // another ask replaces it in the meantime.
        words = listening->words;
    }
    // Ended outside the lock: ending waits for a callback that may be running.
    replaced.end();
    Json out = Json::array();
    std::lock_guard lock(words->lock);
    // Nothing is removed, so each ask answers the whole list so far: ["a"] first, then ["a","b"]
    // once b has been heard.
    for (const auto& w : words->heard) out.push_back(valid_utf8_text(w));
    co_return out;
}

// ---------------------------------------------------------------------------
// Answers queued for the next dialogs (test mode only)

Task<Result<Json>> cmd_pick(Call c) {
    // An argument that isn't a string is queued as nullopt, which differs from queuing "". Without
    // fakes nothing is queued, and the script isn't told.
    if (c.seat.fake) c.seat.fake->queue_menu_pick(optional_text_arg(c.args, 1));
    co_return Json(nullptr);
}

// Turns the argument into a button index. A missing, zero, negative or NaN number gives 0, and
// fractions are cut off, so 2.9 gives 2.
Task<Result<Json>> cmd_answer(Call c) {
    if (c.seat.fake) {
        std::size_t button = 0;
        if (const auto n = arg_number(c.args, 1); n && *n > 0) {
            const double whole = std::trunc(*n);
            constexpr auto k_max = static_cast<double>(std::numeric_limits<std::size_t>::max());
            // Converting a double that doesn't fit is undefined, so large numbers are capped
            // first. With a 64-bit size_t the maximum, 18446744073709551615, rounds up to
            // 18446744073709551616 as a double; >= therefore also catches that value, which >
            // would let through to the cast.
            button = whole >= k_max ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(whole);
        }
        c.seat.fake->queue_question_answer(button);
    }
    co_return Json(nullptr);
}

Task<Result<Json>> cmd_save_file(Call c) {
    if (c.seat.fake) c.seat.fake->queue_save_answer(optional_path_arg(c.args, 1));
    co_return Json(nullptr);
}

Task<Result<Json>> cmd_choose_file(Call c) {
    if (c.seat.fake) c.seat.fake->queue_file_answer(optional_path_arg(c.args, 1));
    co_return Json(nullptr);
}

Task<Result<Json>> cmd_choose_folder(Call c) {
    if (c.seat.fake) c.seat.fake->queue_folder_answer(optional_path_arg(c.args, 1));
    co_return Json(nullptr);
}

Task<Result<Json>> cmd_choose_files(Call c) {
    if (c.seat.fake) c.seat.fake->queue_files_answer(paths_from_json(arg_at(c.args, 1)));
    co_return Json(nullptr);
}

Task<Result<Json>> cmd_host_save_file(Call c) {
    const auto options = file_dialog_options_from_json(arg_at(c.args, 2));
    auto task = c.seat.host->save_file_dialog(arg_text(c.args, 1), options);
    auto path = co_await std::move(task);
    // The chosen path is optional, so it takes the same conversion as the self-test root in
    // cmd_folder.
    co_return folder_json(path);
}

Task<Result<Json>> cmd_host_choose_files(Call c) {
    const auto options = file_dialog_options_from_json(arg_at(c.args, 2));
    auto task = c.seat.host->choose_files(arg_text(c.args, 1), options);
    auto paths = co_await std::move(task);
    co_return paths_to_json(paths);
}

// ---------------------------------------------------------------------------
// What the fakes wrote down

Task<Result<Json>> cmd_menus(Call c) {
    // Null means that this seat has no fakes, which a script can tell apart from an empty list of
    // menus.
    if (!c.seat.fake) co_return Json(nullptr);
    co_return json_lists_to_json(menus_answer(*c.seat.fake));
}

Task<Result<Json>> cmd_questions(Call c) {
    co_return c.seat.fake ? questions_answer(*c.seat.fake) : Json(nullptr);
}

Task<Result<Json>> cmd_file_windows(Call c) {
    co_return c.seat.fake ? file_windows_answer(*c.seat.fake) : Json(nullptr);
}

Task<Result<Json>> cmd_printed(Call c) { co_return c.seat.fake ? printed_answer(*c.seat.fake) : Json(nullptr); }

Task<Result<Json>> cmd_drags(Call c) {
    if (!c.seat.fake) co_return Json(nullptr);
    co_return file_lists_to_json(c.seat.fake->recorded_file_drags());
}

Task<Result<Json>> cmd_awake(Call c) { co_return c.seat.fake ? awake_answer(*c.seat.fake) : Json(nullptr); }

Task<Result<Json>> cmd_dock(Call c) { co_return c.seat.fake ? dock_answer(*c.seat.fake) : Json(nullptr); }

// Reads the context's platform, not the seat's fakes, so there is no seat.fake test here, nor in
// the two commands after it.
Task<Result<Json>> cmd_opened(Call c) { co_return Json(fake_platform_of(*c.ctx->platform).recorded_opened()); }

Task<Result<Json>> cmd_notices(Call c) {
    co_return pairs_to_json(fake_platform_of(*c.ctx->platform).recorded_notices());
}

Task<Result<Json>> cmd_clipboard(Call c) {
    co_return clipboard_json(fake_platform_of(*c.ctx->platform).read_fake_clipboard());
}

// ---------------------------------------------------------------------------
// The real system

Task<Result<Json>> cmd_pixel(Call c) {
    // Outside GitHub Actions the screen isn't read at all and the answer is null. It is also null
    // when no screen_pixel link is set.
    if (!github_actions_present()) co_return Json(nullptr);
    auto coordinate = [&](std::size_t i) {
        const auto n = arg_number(c.args, i);
        if (!n) return 0;
        // Cuts off the fraction, then caps at the ends of int before the cast, which is undefined
        // for values that don't fit. So -12.7 gives -12, 1e12 gives the largest int, and a missing
        // number gives 0.
        const double whole = std::trunc(*n);
        if (whole <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
        if (whole >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
        return static_cast<int>(whole);
    };
    const int x = coordinate(1);
    const int y = coordinate(2);
    const auto links = selftest_links();
    if (!links.screen_pixel) co_return Json(nullptr);
    co_return pixel_json(links.screen_pixel(x, y));
}

Task<Result<Json>> cmd_keep_awake_for_real(Call c) {
    const auto links = selftest_links();
    if (links.keep_screen_awake) links.keep_screen_awake(arg_flag(c.args, 1));
    // Gives the change 300 ms to take hold before the script goes on. The pause runs even when the
    // link isn't set.
    auto pause = wait_for(std::chrono::milliseconds(300));
    co_await std::move(pause);
    co_return Json(nullptr);
}

Task<Result<Json>> cmd_dock_for_real(Call c) {
    const Json& visible = arg_at(c.args, 1);
    const auto links = selftest_links();
    // Only a real boolean changes the dock. Anything else leaves it alone, though the pause and
    // the null answer still follow.
    if (visible.is_boolean() && links.apply_dock_visible) links.apply_dock_visible(visible.get<bool>());
    auto pause = wait_for(std::chrono::milliseconds(300));
    co_await std::move(pause);
    co_return Json(nullptr);
}

Task<Result<Json>> cmd_pick_menu(Call) { co_return Json(false); }

Task<Result<Json>> cmd_app_menu(Call) { co_return Json(nullptr); }

// ---------------------------------------------------------------------------
// PDFs

Task<Result<Json>> cmd_make_pdf(Call c) {
    const std::string window = arg_text(c.args, 1);
    PdfOptions options = pdf_options_from_json(arg_at(c.args, 2));
    auto task = c.seat.host->print_to_pdf(window, std::move(options));
    auto pdf = co_await std::move(task);
    if (!pdf) co_return fail(pdf.error());
    if (const auto keep_as = optional_text_arg(c.args, 3)) {
        if (!c.ctx->paths.selftest_root) co_return fail("not a test");
        auto file_name = kept_file_name(*keep_as, ".pdf");
        if (!file_name) co_return fail(file_name.error());
        auto file = keep_file(*c.ctx->paths.selftest_root / "pdfs", *file_name, *pdf);
        if (!file) co_return fail(file.error());
    }
    co_return make_pdf_json(*pdf);
}

const std::map<std::string, Command, std::less<>>& commands() {
    // Built on the first call and shared by later ones. A new command can't be reached until it is
    // listed here. Names match exactly, and of two entries with the same name the map would keep
    // just one, without an error.
    static const std::map<std::string, Command, std::less<>> table = {
        {"log", cmd_log},
        {"check", cmd_check},
        {"errors", cmd_errors},
        {"expect-error", cmd_expect_error},
        {"folder", cmd_folder},
        {"shot", cmd_shot},
        {"eval", cmd_eval},
        {"call", cmd_call},
        {"emit", cmd_emit},
        {"windows", cmd_windows},
        {"open", cmd_open},
        {"close", cmd_close},
        {"size", cmd_size},
        {"maximize", cmd_maximize},
        {"tray", cmd_tray},
        {"flag", cmd_flag},
        {"quit", cmd_quit},
        {"open-files", cmd_open_files},
        {"pick", cmd_pick},
        {"answer", cmd_answer},
        {"save-file", cmd_save_file},
        {"choose-file", cmd_choose_file},
        {"choose-folder", cmd_choose_folder},
        {"choose-files", cmd_choose_files},
        {"host-save-file", cmd_host_save_file},
        {"host-choose-files", cmd_host_choose_files},
        {"menus", cmd_menus},
        {"questions", cmd_questions},
        {"file-windows", cmd_file_windows},
        {"printed", cmd_printed},
        {"drags", cmd_drags},
        {"awake", cmd_awake},
        {"dock", cmd_dock},
        {"opened", cmd_opened},
        {"notices", cmd_notices},
        {"clipboard", cmd_clipboard},
        {"pixel", cmd_pixel},
        {"keep-awake-for-real", cmd_keep_awake_for_real},
        {"dock-for-real", cmd_dock_for_real},
        {"simulate-power", cmd_simulate_power},
        {"power-heard", cmd_power_heard},
        {"pick-menu", cmd_pick_menu},
        {"app-menu", cmd_app_menu},
        {"make-pdf", cmd_make_pdf},
    };
    return table;
}

}  // namespace

Task<Result<Json>> handle_test_command(std::shared_ptr<Ctx> ctx, SelftestSeat seat, Args args) {
    const Json& first = arg_at(args, 0);
    // Copied out because args is moved into the Call further down, while first may refer into it.
    // A name that isn't a string becomes "", which the table doesn't hold, so it fails like an
    // unknown command.
    const std::string name = first.is_string() ? first.get<std::string>() : std::string();
    const auto& table = commands();
    const auto it = table.find(name);
    if (it == table.end()) co_return fail(qf::fill("the self-test has no {}", name));
    // Tasks are made apart from their co_await throughout: GCC 12 may
    // destroy temporaries of an awaited full-expression twice.
    Call call{std::move(ctx), std::move(seat), std::move(args)};
    // Holds a copy of the exception's message, since what() points to text that can vanish with
    // the exception once the handler ends.
    std::optional<std::string> thrown;
    Result<Json> answer = Json(nullptr);
    try {
        // Both making the task and awaiting it are inside the try, so a std::exception from a
        // command, such as a Json type error, reaches the script as a failure text. Exceptions of
        // other types pass on to the caller.
        auto task = it->second(std::move(call));
        answer = co_await std::move(task);
    } catch (const std::exception& e) {
        thrown = e.what();
    }
    if (thrown) co_return fail(*thrown);
    co_return answer;
}

}  // namespace qf::app
