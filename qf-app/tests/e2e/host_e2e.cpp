// The app host end to end: a real window with a test page set and a check
// module, started through run_app.
//
// Run without arguments it is the driver: it starts the app (this program
// with "--app --hidden") in a private home, waits for the page's findings,
// starts a second copy, waits for the first to come forward and close, and
// checks the exit, its timing and the saved settings. It prints what it saw
// and exits 0 only when every check held.

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qf/app/app_builder.hpp"
#include "qf/app/embedded.hpp"
#include "qf/ctx.hpp"
#include "qf/json_text.hpp"
#include "qf/log.hpp"

QF_DECLARE_EMBEDDED(host_check_pages)

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qf::Json;

// ---------------------------------------------------------------------------
// The app side

std::string base64(const std::vector<std::uint8_t>& bytes) {
    static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Three bytes form 24 bits, read as four groups of six. Missing bytes count as zero and their
    // characters become "=": the single byte 0x4D gives the groups 19 and 16, so "TQ==".
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t(bytes[i]) << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                                (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += k[(n >> 18) & 63];
        out += k[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? k[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? k[n & 63] : '=';
    }
    return out;
}

// Writes every finding as one JSON line for the driver.
class Findings {
public:
    explicit Findings(fs::path path) : m_path(std::move(path)) {}
    // Each line carries the monotonic clock in ms, which the driver shares.
    void add(Json line) {
        line["at"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
        std::lock_guard lock(m_lock);
        // The stream lives for this statement only, so the line is flushed and the file closed
        // before the lock is released. The driver can therefore read each finding while the app is
        // still running.
        std::ofstream(m_path, std::ios::app) << line.dump() << "\n";
    }

private:
    std::mutex m_lock;
    fs::path m_path;
};

// The app's side of the checks. The page reports findings through "check:report", has events sent
// back to itself through "check:emit" and tests binary arguments through "check:echo". The module
// adds what it sees of the windows to the same findings file.
class CheckModule final : public qf::Module {
public:
    CheckModule(std::shared_ptr<qf::Ctx> ctx, std::shared_ptr<Findings> findings)
        : m_ctx(std::move(ctx)), m_findings(std::move(findings)) {
        // The main window opens hidden; it is shown only when a second copy
        // asks, and then the page is told to finish.
        m_windows = m_ctx->events->subscribe("@window", [findings = m_findings, ctx = m_ctx](const Json& args) {
            // Each window word is written down with its arguments as they came, such as
            // ["main","show"]; window_word_seen compares with exactly that shape.
            findings->add(Json{{"name", "window"}, {"ok", true}, {"detail", args}});
            if (args.size() == 2 && args[0] == "main" && args[1] == "show") ctx->events->emit("check:finish", nullptr);
        });
    }
    std::string name() const override { return "check"; }
    std::vector<std::string> channels() const override { return {"check:echo", "check:emit", "check:report"}; }

    // Two events sent as soon as the main window exists, while its page is
    // still loading: the host holds them until the page says it is ready.
    qf::Task<qf::Result<void>> start() override {
        // The wait runs on its own thread so that start returns at once. It lasts at most 2000 * 5
        // ms = 10 s, after which the events are sent even if no window has opened. The thread is
        // detached, so it holds its own share of the context.
        std::thread([ctx = m_ctx] {
            for (int i = 0; i < 2000 && !ctx->host->is_window_open("main"); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ctx->events->emit("check:early", Json::array({"first"}));
            ctx->events->emit("check:early", Json::array({"second"}));
        }).detach();
        co_return qf::Result<void>{};
    }

    // Anything that isn't a report or an emit is treated as the echo, so a new channel needs its
    // own branch before that part.
    qf::Task<qf::Result<Json>> handle(std::string channel, qf::Args args, std::string sender) override {
        if (channel == "check:report") {
            Json line = qf::arg_at(args, 0);
            // The sender is set here and not by the page, so the driver can trust that it names
            // the window the call came from.
            line["sender"] = sender;
            m_findings->add(line);
            co_return Json(nullptr);
        }
        if (channel == "check:emit") {
            // The event goes to the calling window alone, with the first argument as its channel
            // and the second as its content.
            m_ctx->events->emit_to({sender}, qf::arg_text(args, 0), qf::arg_at(args, 1));
            co_return Json(nullptr);
        }
        std::vector<std::uint8_t> bytes;
        const Json& first = qf::arg_at(args, 0);
        // Binary arguments arrive beside the JSON: {"$bytes": 0} stands for the first blob. An
        // index past the end leaves bytes empty, and the answer then shows size 0.
        if (first.is_object() && first.contains("$bytes") && first["$bytes"].is_number_unsigned()) {
            const auto index = first["$bytes"].get<std::size_t>();
            if (index < args.blobs->size()) bytes = (*args.blobs)[index];
        }
        const auto size = bytes.size();
        // The reversed order shows that the bytes were really read: 1, 2, 3 comes back as 3, 2, 1
        // under "$b64".
        std::reverse(bytes.begin(), bytes.end());
        Json sizes = Json::array();
        for (const auto& b : *args.blobs) sizes.push_back(b.size());
        co_return Json{{"reversed", {{"$b64", base64(bytes)}}}, {"size", size}, {"text", qf::arg_text(args, 1)},
                       {"sizes", sizes}, {"args", args.values}};
    }

private:
    std::shared_ptr<qf::Ctx> m_ctx;
    std::shared_ptr<Findings> m_findings;
    qf::Subscription m_windows;
};

// Exit code 2 means that the report path is missing from the environment, 1 that the app couldn't
// start, and 0 that run_app ended without an error. The driver expects 0 from the second copy too.
int run_app_copy() {
    const char* report = std::getenv("HOST_CHECK_REPORT");
    if (!report) return 2;
    auto findings = std::make_shared<Findings>(report);
    auto pages = qf::app::embedded::host_check_pages();
    // A page set without preload.js is allowed and gives an empty preload text.
    const auto* preload = qf::app::find_embedded(pages, "preload.js");
    qf::app::AppBuilder builder(pages, preload ? std::string(preload->bytes) : std::string());
    auto made = qf::app::run_app(qf::make_app_info("Host Check", "hostcheck", "0.0.1"), std::move(builder),
                                 [findings](std::shared_ptr<qf::Ctx> ctx) {
                                     return std::vector<std::shared_ptr<qf::Module>>{
                                         std::make_shared<CheckModule>(ctx, findings)};
                                 });
    if (!made) {
        qf::log("app", qf::fill("Host Check couldn't start: {}", made.error()));
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The driver

struct Child {
    pid_t pid = -1;
    std::optional<int> exit_code;  // set once it has ended
};

// Starts a program with this process's environment, in which the entries of env replace those of
// the same name. args must not be empty, and its first entry must be a path, since posix_spawn
// doesn't search PATH. The result is -1 if the start failed.
pid_t spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
            const fs::path& log) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto name = entry.substr(0, entry.find('='));
        // Names about to be set again are left out first, so that the child never sees two values
        // for one of them. The two self-test switches are dropped as well, so a value set around
        // the driver doesn't reach the app.
        if (env.count(name) || name == "QF_SELFTEST" || name == "QX_SELFTEST") continue;
        env_text.push_back(entry);
    }
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The pointers lead into env_text, so it has to be complete by now; a later push_back could
    // move the strings and leave the pointers dangling.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The order matters: stderr is opened on the log first and stdout is then made a copy of it.
    // The other way round, stdout would go to the driver's own stderr.
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for the process to end, at most `limit`; its exit code, or none.
std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        // WNOHANG makes waitpid return 0 while the process still runs, which is what lets the loop
        // reach its time limit.
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        // An end by signal is given as 128 plus its number, as shells do: SIGKILL, number 9, gives
        // 137. It can't be taken for the clean exit 0.
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // An error, such as a process that was already waited for, gives the same empty result as
        // running out of time.
        if (r < 0) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

// Reads the whole file anew on each call. A missing file gives an empty list, and a line that
// isn't valid JSON is skipped, so a line caught half-written is simply picked up by a later poll.
std::vector<Json> read_findings(const fs::path& path) {
    std::vector<Json> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (auto j = qf::parse_json_strict(line)) out.push_back(*j);
    }
    return out;
}

// The first finding of that name counts; later ones with the same name are not looked at.
std::optional<Json> finding(const fs::path& path, const std::string& name) {
    for (auto& f : read_findings(path))
        if (f.value("name", "") == name) return f;
    return std::nullopt;
}

bool wait_for_finding(const fs::path& path, const std::string& name, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (finding(path, name)) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// The whole detail must match, so a word about another window or one with extra arguments doesn't
// count.
bool window_word_seen(const fs::path& path, const std::string& word) {
    for (auto& f : read_findings(path))
        if (f.value("name", "") == "window" && f["detail"] == Json::array({"main", word})) return true;
    return false;
}

int drive(const std::string& self) {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/qf-host-check-XXXXXX";
    if (!::mkdtemp(tmpl)) return 2;
    const fs::path root = tmpl;
    // The run folder is then narrowed to its owner, as the XDG rules demand of a runtime folder.
    for (const char* sub : {"home", "config", "cache", "data", "run"}) fs::create_directories(root / sub);
    ::chmod((root / "run").c_str(), 0700);
    const fs::path report = root / "findings.jsonl", log = root / "app.log", second_log = root / "second.log";
    // Both copies get this same environment, so they share one home, one runtime folder and one
    // report file, and neither touches the user's own settings.
    const std::map<std::string, std::string> env = {
        {"HOME", (root / "home").string()},          {"XDG_CONFIG_HOME", (root / "config").string()},
        {"XDG_CACHE_HOME", (root / "cache").string()}, {"XDG_DATA_HOME", (root / "data").string()},
        {"XDG_RUNTIME_DIR", (root / "run").string()},  {"HOST_CHECK_REPORT", report.string()},
    };

    std::vector<std::pair<std::string, bool>> checks;
    const auto started = std::chrono::steady_clock::now();
    // A failed check is noted and the run goes on, so one run shows everything that went wrong;
    // the verdict is formed at the end.
    auto check = [&](const std::string& name, bool ok, const std::string& detail) {
        checks.emplace_back(name, ok);
        const auto s = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        std::cout << (ok ? "ok   " : "FAIL ") << name << (detail.empty() ? "" : ": " + detail)
                  << qf::fill(" ({} ms)", s.count()) << std::endl;
    };

    const pid_t first = spawn({self, "--app", "--hidden"}, env, log);
    if (first < 0) {
        std::cout << "FAIL couldn't start the app\n";
        return 1;
    }
    // If this times out, the checks below still run and show which findings did arrive.
    const bool done = wait_for_finding(report, "checks-done", 60s);
    check("page ran its checks", done, done ? "" : "no word from the page in 60 s");
    for (const char* name : {"invoke-blob", "invoke-error", "events-after-ready", "blobs-and-views", "listeners",
                             "shim-facts", "navigation-refused"}) {
        // A finding must exist, say ok and come from the main window. An absent ok or sender falls
        // back to a value that fails the check.
        auto f = finding(report, name);
        check(name, f && f->value("ok", false) && f->value("sender", "") == "main", f ? f->dump() : "not reported");
    }

    // A second copy asks the first to come forward and ends.
    const bool shown_before = window_word_seen(report, "show");
    const auto second_started = std::chrono::steady_clock::now();
    // The second copy writes to its own log, because the first copy's log is searched for exact
    // lines further down.
    const pid_t second = spawn({self, "--app"}, env, second_log);
    const auto second_exit = second < 0 ? std::nullopt : wait_for_exit(second, 15s);
    const auto second_took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - second_started);
    // An empty optional is not equal to 0, so a copy that never started or never ended fails here.
    check("second copy ended with 0", second_exit == 0,
          second_exit ? qf::fill("exit {} after {} ms", *second_exit, second_took.count()) : "still running");
    // The test for a positive pid matters: kill with -1 would signal every process this user may
    // signal.
    if (second > 0 && !second_exit) ::kill(second, SIGKILL);
    bool shown = false;
    // Looks for up to 100 * 50 ms = 5 s, as the word may be written after the second copy has
    // ended.
    for (int i = 0; i < 100 && !shown; ++i) {
        shown = window_word_seen(report, "show");
        std::this_thread::sleep_for(50ms);
    }
    check("first copy came forward", !shown_before && shown, shown_before ? "was shown before it was asked" : "");

    // The page then saves a setting and closes the main window: the app
    // quits through its sequence, well inside the watchdog's time.
    const bool closing = wait_for_finding(report, "closing", 20s);
    // closing is tested first in both places, because the finding is dereferenced without another
    // look.
    check("page saved a setting and closed", closing && finding(report, "closing")->value("ok", false),
          closing ? finding(report, "closing")->dump() : "not reported");
    const auto first_exit = wait_for_exit(first, 10s);
    const auto exit_at = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // The time runs from the page's own "closing" line to the moment the exit was seen, both on
    // the monotonic clock. Closing at 1000 ms and an exit seen at 3500 ms give 2500 ms, within the
    // limit. Without that line the time is 0, but the check above has then failed already.
    const auto took = std::chrono::milliseconds(
        closing ? exit_at.count() - finding(report, "closing")->value("at", std::int64_t(0)) : 0);
    std::ifstream log_in(log);
    const std::string log_text((std::istreambuf_iterator<char>(log_in)), std::istreambuf_iterator<char>());
    // The line break directly after the 4000 characters is what proves the cut: one character more
    // would break the match.
    const std::string long_line = "[page] main: warn: " + std::string(4000, 'y') + "\n";
    check("page log lines cut to 4000", log_text.find(long_line) != std::string::npos, "");
    check("a listener's failure reached the log", log_text.find("a listener that fails") != std::string::npos, "");
    // This rests on the wording of the log message; if that text changes, the search has to change
    // with it, or a forced quit would go unnoticed here.
    const bool watchdog = log_text.find("quitting took too long") != std::string::npos;
    check("quit within 4.7 s with exit 0", first_exit == 0 && took < 4700ms && !watchdog,
          first_exit ? qf::fill("exit {} after {} ms{}", *first_exit, took.count(), watchdog ? ", by the watchdog" : "")
                     : "still running");
    if (!first_exit) ::kill(first, SIGKILL);

    // Read after the wait for the first copy, so a save made while quitting is included. The
    // folder name is the display name given to make_app_info.
    const auto settings = qf::read_json_object(root / "config" / "Host Check" / "settings.json");
    check("pending setting saved", settings && settings->value("hostCheckMark", "") == "saved-on-close",
          settings ? "" : settings.error());

    bool all = true;
    for (const auto& [name, ok] : checks) all = all && ok;
    if (!all) std::cout << "--- app log ---\n" << log_text << "--- end ---\n";
    std::error_code ec;
    // The folder is kept after a failure so that its logs and findings can be read. With the error
    // code form, trouble in removing it neither throws nor changes the verdict.
    if (all) fs::remove_all(root, ec);
    std::cout << (all ? "PASS" : "FAIL") << " host end to end\n";
    return all ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--app") == 0) return run_app_copy();
    std::error_code ec;
    // The link gives the program's full path, which spawn needs; argv[0] is the fallback and may
    // be a bare name that only a PATH search would find.
    const auto self = fs::read_symlink("/proc/self/exe", ec);
    return drive(ec ? std::string(argv[0]) : self.string());
}
