// The self-test run: the script evaluated in the main page, the checks and
// page complaints collected, "results.json" and the exit code.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "qf/app/selftest.hpp"
#include "qf/ctx.hpp"
#include "qf/files.hpp"
#include "qf/log.hpp"

namespace qf::app {

namespace fs = std::filesystem;

namespace {

std::mutex g_links_lock;
SelftestLinks g_links;

std::mutex g_checks_lock;
std::vector<Json> g_checks;

std::mutex g_expected_lock;
std::vector<std::string> g_expected;

// The whole file, or the system's words for why it can't be read.
Result<std::string> read_text_file(const fs::path& path) {
    auto bytes = read_whole_file(path);
    if (!bytes) return fail(bytes.error().message());
    return std::move(*bytes);
}

// Pretty JSON written in place (not the atomic write: the file is read
// only after the app has ended).
std::optional<std::string> write_plain(const fs::path& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return std::string(std::strerror(errno));
    const bool wrote = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const int write_err = errno;
    const bool closed = std::fclose(f) == 0;
    if (!wrote) return std::string(std::strerror(write_err));
    if (!closed) return std::string(std::strerror(errno));
    return std::nullopt;
}

}  // namespace

void set_selftest_links(SelftestLinks links) {
    std::lock_guard lock(g_links_lock);
    g_links = std::move(links);
}

SelftestLinks selftest_links() {
    std::lock_guard lock(g_links_lock);
    return g_links;
}

// ---------------------------------------------------------------------------

void add_check(std::string name, bool ok, Json info) {
    Json entry = Json::object();
    entry["name"] = std::move(name);
    entry["ok"] = ok;
    entry["info"] = std::move(info);
    std::lock_guard lock(g_checks_lock);
    g_checks.push_back(std::move(entry));
}

std::vector<Json> checks_snapshot() {
    std::lock_guard lock(g_checks_lock);
    return g_checks;
}

void add_expected_words(std::string words) {
    std::lock_guard lock(g_expected_lock);
    g_expected.push_back(std::move(words));
}

std::vector<Json> page_errors_among(const std::vector<Json>& lines, const std::vector<std::string>& words) {
    std::vector<Json> kept;
    for (const auto& line : lines) {
        bool expected = false;
        if (!words.empty() && line.is_object()) {
            const auto it = line.find("text");
            if (it != line.end() && it->is_string()) {
                const auto& text = it->get_ref<const std::string&>();
                for (const auto& w : words)
                    if (text.find(w) != std::string::npos) {
                        expected = true;
                        break;
                    }
            }
        }
        if (!expected) kept.push_back(line);
    }
    return kept;
}

std::vector<Json> unexpected_page_errors(const SelftestSeat& seat) {
    // The expected words' lock first, then the host's own over its lines.
    std::lock_guard lock(g_expected_lock);
    const auto lines = seat.page_lines ? seat.page_lines() : std::vector<Json>{};
    return page_errors_among(lines, g_expected);
}

std::size_t failed_check_count(const std::vector<Json>& checks) {
    std::size_t failed = 0;
    for (const auto& c : checks) {
        const auto it = c.is_object() ? c.find("ok") : c.end();
        if (!c.is_object() || it == c.end() || !it->is_boolean() || !it->get<bool>()) ++failed;
    }
    return failed;
}

bool run_passed(const RunOutcome& outcome) {
    return !outcome.failure && failed_check_count(outcome.checks) == 0 && outcome.errors.empty() &&
           !outcome.checks.empty();
}

std::string run_summary(const RunOutcome& outcome) {
    return qf::fill("{} checks, {} failed, {} errors in the pages{}", outcome.checks.size(),
                failed_check_count(outcome.checks), outcome.errors.size(),
                outcome.failure ? ", " + *outcome.failure : std::string());
}

Json results_json(const RunOutcome& outcome, const std::vector<std::string>& log) {
    Json log_lines = Json::array();
    for (const auto& line : log) log_lines.push_back(valid_utf8_text(line));
    Json out = Json::object();
    out["ok"] = run_passed(outcome);
    out["failed"] = outcome.failure ? Json(valid_utf8_text(*outcome.failure)) : Json(nullptr);
    out["checks"] = Json(outcome.checks);
    out["errors"] = Json(outcome.errors);
    out["log"] = std::move(log_lines);
    return out;
}

std::string selftest_page_script(std::string_view script) {
    std::string out = "await (async (t) => {\n";
    out += script;
    out += "\n})(window.__selftest)";
    return out;
}

// ---------------------------------------------------------------------------

void start_selftest_run(std::shared_ptr<Ctx> ctx, SelftestSeat seat) {
    const char* script = std::getenv("QF_SELFTEST_RUN");
    if (!script || !ctx || !ctx->paths.selftest_root) return;
    // One strand for the run and its evaluation, so the race between the
    // script's end and the time limit is decided in one place.
    auto strand = asio::make_strand(ctx->runtime->executor());
    asio::co_spawn(strand, run_selftest(ctx, std::move(seat), script), asio::detached);
}

namespace {

struct EvalRace {
    explicit EvalRace(asio::any_io_executor ex) : timer(std::move(ex)) {}
    asio::steady_timer timer;
    std::optional<Result<Json>> answer;
};

using EvalFn = std::function<Task<Result<Json>>(std::string, std::string, std::chrono::milliseconds)>;

Task<void> evaluate_into(std::shared_ptr<EvalRace> race, EvalFn eval, std::string page_script) {
    // The task is made apart from the co_await: GCC 12 may destroy
    // temporaries of an awaited full-expression twice.
    Result<Json> answer = Json(nullptr);
    try {
        auto task = eval("main", std::move(page_script),
                         std::chrono::duration_cast<std::chrono::milliseconds>(k_selftest_time_limit));
        answer = co_await std::move(task);
    } catch (const std::exception& e) {
        answer = fail(e.what());
    }
    race->answer = std::move(answer);
    race->timer.cancel();
}

// The script's failure text, or none when it ran to its end.
Task<std::optional<std::string>> run_script(SelftestSeat seat, std::string script_path) {
    const auto started = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (std::chrono::steady_clock::time_point::max() - started > k_selftest_time_limit)
        deadline = started + k_selftest_time_limit;

    auto script = read_text_file(script_path);
    if (!script) co_return qf::fill("{}: {}", script_path, script.error());
    if (!seat.eval_and_wait) co_return std::string("there's no page to run the script in");

    auto executor = co_await asio::this_coro::executor;
    auto race = std::make_shared<EvalRace>(executor);
    // The evaluation runs as a task of its own: when the time limit passes
    // first it is dropped and its late answer ignored.
    asio::co_spawn(executor, evaluate_into(race, seat.eval_and_wait, selftest_page_script(valid_utf8_text(*script))),
                   asio::detached);
    race->timer.expires_at(deadline.value_or(std::chrono::steady_clock::time_point::max()));
    if (!race->answer) {
        asio::error_code ec;
        co_await race->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    if (!race->answer) co_return qf::fill("the script took more than {} seconds", k_selftest_time_limit.count());
    if (!*race->answer) co_return race->answer->error();
    co_return std::nullopt;
}

// Writes the results, says how the run went and starts the quit.
void finish_run(const Ctx& ctx, const SelftestSeat& seat, std::optional<std::string> failure) {
    RunOutcome outcome;
    outcome.failure = std::move(failure);
    outcome.checks = checks_snapshot();
    outcome.errors = unexpected_page_errors(seat);
    const bool passed = run_passed(outcome);
    const Json results = results_json(outcome, recent_log_lines());

    const fs::path results_path = *ctx.paths.selftest_root / "results.json";
    if (auto err = write_plain(results_path, results.dump(2, ' ', false, Json::error_handler_t::replace)))
        log("test", qf::fill("couldn't write results.json: {}", *err));

    const std::string summary = run_summary(outcome);
    log("test", qf::fill("{}: {}", passed ? "PASSED" : "FAILED", summary));
    const std::string line = qf::fill("{} {}: {}\n", passed ? "PASS" : "FAIL", ctx.info.name, summary);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);

    const int code = passed ? 0 : 1;
    const auto links = selftest_links();
    if (links.run_quit_sequence) {
        asio::post(ctx.runtime->executor(), [quit = links.run_quit_sequence, code] { quit(code); });
    } else {
        log("test", "no quit sequence to end the run with; asking the host to quit");
        if (seat.host) seat.host->quit();
    }
}

}  // namespace

Task<void> run_selftest(std::shared_ptr<Ctx> ctx, SelftestSeat seat, std::string script_path) {
    // Whatever happens to the script, the run ends with its results and the
    // quit, so a broken run never leaves the app waiting.
    std::optional<std::string> failure;
    try {
        auto task = run_script(seat, std::move(script_path));
        failure = co_await std::move(task);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    finish_run(*ctx, seat, std::move(failure));
}

}  // namespace qf::app
