/*
 * Runs outside programs and builds the texts they are given. A blocking run spawns the program
 * with piped output, takes the first line of its standard output as JSON, then kills and reaps
 * what is left; only an object whose "ok" is true comes back, and any other outcome gives none. A
 * detached run shares the same spawning code but gets its own session and no pipes, and a side
 * thread reaps it. The remaining functions encode a PowerShell script for the command line, fill
 * named places in a template and quote text for PowerShell.
 */
#include "qf/updates/program_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include <openssl/evp.h>
#include <unicode/ustring.h>

#include "qf/file_dialog.hpp"
#include "qf/files.hpp"
#include "qf/json_text.hpp"
#include "qf/log.hpp"
#include "qf/text.hpp"

extern char** environ;

namespace qf::updates {

namespace {

using Clock = std::chrono::steady_clock;

// Counted without the line feed: 1048576 bytes and then a feed still pass, one more byte before
// the feed fails.
constexpr std::size_t k_max_line_bytes = 1048576;
constexpr std::size_t k_max_error_bytes = 4000;

std::string os_text(int error) { return std::system_category().message(error); }

// The pointers lead into the strings of `call`, so it must outlive the array and stay unchanged
// while the array is in use. The closing null marks the end of the list for exec.
std::vector<char*> argv_of(ProgramCall& call) {
    std::vector<char*> argv;
    argv.push_back(call.program.data());
    for (auto& a : call.arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// The process, its own group, and the read ends of its output pipes.
struct Started {
    // The process id is also the group id for a piped start. Both handles stay empty for a
    // detached one.
    pid_t pid = -1;
    qf::FileHandle out;
    qf::FileHandle err;
};

// Takes the call by value because argv needs writable strings that live until the spawn returns.
// On failure every pipe end opened here is closed again before the error is returned.
Result<Started> start(ProgramCall call, bool detached) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    auto cleanup = [&] {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    };
    // A program that reads its input gets the end at once instead of waiting for someone to type.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The program starts with no signal blocked and SIGPIPE doing what it
    // normally does, whatever this process's threads have set for themselves.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &pipe_only);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (detached) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // A new session takes the program out of this process's group and terminal, so signals
        // sent to those don't reach it.
        flags |= POSIX_SPAWN_SETSID;
    } else {
        // Close-on-exec keeps these ends out of other programs spawned at the same moment; a stray
        // copy of a write end would hold back the end of the output. The copies made by dup2 below
        // don't carry the flag.
        if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
            // Saved first, since close may change errno. Ends that were never opened are still -1
            // and are skipped.
            const int error = errno;
            for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
                if (fd >= 0) ::close(fd);
            cleanup();
            return qf::fail(os_text(error));
        }
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
        // A group of its own, so the kill reaches whatever it started too.
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 means the child's own id becomes its group id, which let_go counts on when it
        // signals -pid.
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);
    auto argv = argv_of(call);
    pid_t pid = -1;
    // The error number is the return value here, not errno. A program name without a slash is
    // searched for in PATH.
    const int error = ::posix_spawnp(&pid, call.program.c_str(), &actions, &attr, argv.data(), environ);
    cleanup();
    // While this process holds a write end, reading would never meet the end of the output, so
    // both go whether or not the spawn worked.
    if (!detached) {
        ::close(out_pipe[1]);
        ::close(err_pipe[1]);
    }
    if (error != 0) {
        if (!detached) {
            ::close(out_pipe[0]);
            ::close(err_pipe[0]);
        }
        return qf::fail(os_text(error));
    }
    Started s;
    s.pid = pid;
    if (!detached) {
        s.out = qf::FileHandle(out_pipe[0]);
        s.err = qf::FileHandle(err_pipe[0]);
    }
    return s;
}

// Rounds down, so 1.9 ms left gives 1, and a deadline already past gives 0, which makes poll
// return at once. The cap keeps the value inside an int and also away from negative numbers, which
// poll takes as no limit.
int millis_until(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

enum class Read { more, ended, failed };

// Does one read, so callers poll first to avoid blocking past their deadline. With a limit of 4000
// and 3990 bytes held, it asks for 10; once full, it asks for a whole buffer and drops it.
Read read_some(int fd, std::string& into, std::size_t limit) {
    char buffer[8192];
    const std::size_t room = limit > into.size() ? limit - into.size() : 0;
    const std::size_t want = std::min(room == 0 ? sizeof buffer : room, sizeof buffer);
    for (;;) {
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Read::failed;
        if (n == 0) return Read::ended;
        // Beyond the limit the bytes are read and dropped, so the program
        // never blocks on a full pipe.
        if (room > 0) into.append(buffer, static_cast<std::size_t>(std::min<std::size_t>(n, room)));
        return Read::more;
    }
}

struct FirstLine {
    std::optional<std::string> line;  // none: reading failed
    bool in_time = true;
};

// Reads standard output up to its first line feed (or its end), keeping the
// error output flowing into `errors` at the same time.
FirstLine read_first_line(Started& p, std::string& errors, bool& errors_ended, Clock::time_point deadline) {
    std::string out;
    for (;;) {
        pollfd fds[2] = {{p.out.get(), POLLIN, 0}, {p.err.get(), POLLIN, 0}};
        // After the error output has ended only standard output is polled, because a closed pipe
        // would report itself every time and make the loop spin.
        const nfds_t count = p.err.get() >= 0 ? 2 : 1;
        const int ready = ::poll(fds, count, millis_until(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return {std::nullopt, true};
        // Running out of time is kept apart from a failed read, since the caller logs it
        // differently and then skips the error output.
        if (ready == 0) return {std::nullopt, false};
        // Any event counts, not only POLLIN: a pipe closed with nothing left in it reports just a
        // hang-up, and the read then finds the end.
        if (count == 2 && fds[1].revents) {
            if (read_some(p.err.get(), errors, k_max_error_bytes) != Read::more) {
                errors_ended = true;
                p.err.reset();
            }
        }
        if (fds[0].revents) {
            // The search starts at the new bytes, so a long line arriving in many pieces isn't
            // scanned from its start each time.
            const std::size_t before = out.size();
            const Read r = read_some(p.out.get(), out, k_max_line_bytes + 1);
            if (r == Read::failed) return {std::nullopt, true};
            if (const auto feed = out.find('\n', before); feed != std::string::npos) {
                // Whatever the program wrote after the first line feed is dropped.
                out.resize(feed + 1);
                return {out, true};
            }
            if (out.size() > k_max_line_bytes) return {std::nullopt, true};
            // An end without a line feed still counts as a line, even an empty one; the parser
            // then decides.
            if (r == Read::ended) return {out, true};
        }
    }
}

// The error output to its end, at most 4000 bytes, within the wait; empty
// when it didn't end (or fill up) in time, or isn't UTF-8.
std::string read_errors(Started& p, std::string errors, bool ended, std::chrono::milliseconds wait) {
    // A fresh deadline, apart from the one for the first line. Text that has already ended or
    // filled up is returned without polling.
    const auto deadline = Clock::now() + wait;
    while (!ended && errors.size() < k_max_error_bytes) {
        pollfd fd{p.err.get(), POLLIN, 0};
        const int ready = ::poll(&fd, 1, millis_until(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return {};
        const Read r = read_some(p.err.get(), errors, k_max_error_bytes);
        if (r == Read::failed) return {};
        if (r == Read::ended) ended = true;
    }
    if (!is_valid_utf8(errors)) return {};
    return errors;
}

// Waits for the program to end within the grace, then kills its group
// (an ended program may have left children there) and reaps it.
void let_go(pid_t pid, std::chrono::milliseconds grace) {
    // A pidfd becomes readable when the process ends but doesn't reap it, which gives a wait with
    // a time limit. If it can't be opened, the grace is skipped and the kill comes at once.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd fd{pidfd, POLLIN, 0};
        const auto deadline = Clock::now() + grace;
        int ready;
        do {
            // The time left is worked out anew on each round, so interruptions don't stretch the
            // grace.
            ready = ::poll(&fd, 1, millis_until(deadline));
        } while (ready < 0 && errno == EINTR);
        ::close(pidfd);
    }
    // Until it is reaped the id can't be reused, so the group kill can
    // only reach this program and what it started.
    ::kill(-pid, SIGKILL);
    // The status isn't looked at; success is judged by the answer line alone.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Byte order marks are taken off before the white space, so one that follows a space stays and
// reaches the strict parser.
std::optional<Json> read_answer(const std::string& line) {
    if (!is_valid_utf8(line)) return std::nullopt;
    std::string_view text = line;
    while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    text = qf::trim_white(text);
    auto parsed = parse_json_strict(text);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

// Only the boolean true counts; 1, "true", a missing key or a value that isn't an object all mean
// no.
bool says_ok(const std::optional<Json>& value) {
    if (!value || !value->is_object()) return false;
    const auto it = value->find("ok");
    return it != value->end() && it->is_boolean() && it->get<bool>();
}

// Blocks its thread for up to the limit, then the wait for error output, then the grace, so it
// belongs on the pool.
std::optional<Json> run_blocking_program(ProgramCall call, std::chrono::milliseconds limit, RunnerTimings timings) {
    // Copied for the log, because the call is moved away on the next line.
    const std::string program = call.program;
    auto started = start(std::move(call), false);
    if (!started) {
        qf::log("updates", qf::fill("{}: {}", program, started.error()));
        return std::nullopt;
    }
    Started& p = *started;
    const auto deadline = Clock::now() + limit;
    std::string errors;
    bool errors_ended = false;
    const FirstLine first = read_first_line(p, errors, errors_ended, deadline);
    std::optional<Json> answer;
    if (!first.in_time) {
        qf::log("updates", qf::fill("{} took too long", program));
    } else {
        if (first.line) answer = read_answer(*first.line);
        // A missing, unreadable or refusing answer all come here, and the program's own error
        // text, cut to 600 code points, is what gets logged.
        if (!says_ok(answer)) {
            const std::string text = read_errors(p, std::move(errors), errors_ended, timings.error_output);
            const std::string shown(qf::first_code_points(qf::trim_white(text), 600));
            if (!shown.empty()) qf::log("updates", shown);
        }
    }
    // Closed before the wait: a program still writing then meets SIGPIPE or a write error and can
    // end within the grace, instead of hanging on a full pipe.
    p.out.reset();
    p.err.reset();
    let_go(p.pid, timings.grace);
    if (!says_ok(answer)) return std::nullopt;
    return answer;
}

}  // namespace

ProgramRunner::ProgramRunner(std::shared_ptr<Runtime> runtime, RunnerTimings timings)
    : m_runtime(std::move(runtime)), m_timings(timings) {}

Task<std::optional<Json>> ProgramRunner::run_program(ProgramCall call, std::chrono::milliseconds limit) {
    // The job owns its call and a copy of the timings, so it uses nothing of the runner while on
    // the pool. It moves the call out and can therefore run only once.
    auto job = [call = std::move(call), limit, timings = m_timings]() mutable {
        return run_blocking_program(std::move(call), limit, timings);
    };
    auto task = run_blocking(*m_runtime, std::move(job));
    auto answer = co_await std::move(task);
    co_return answer;
}

// True says that the program was started, not that it did its work.
bool ProgramRunner::spawn_detached(ProgramCall call) {
    const std::string program = call.program;
    auto started = start(std::move(call), true);
    if (!started) {
        qf::log("updates", qf::fill("{}: {}", program, started.error()));
        return false;
    }
    const pid_t pid = started->pid;
    // Done before the reaping thread exists, so the id still belongs to this program.
    keep_process(static_cast<std::uint32_t>(pid));
    // Reaped when it ends, so it never lingers as a zombie; never waited on.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

// -EncodedCommand takes base64 over UTF-16 with the low byte first, which spares the script any
// command-line quoting. "A" becomes the bytes 41 00 and then "QQA=".
ProgramCall powershell_command(std::string_view script) {
    // UTF-8 never turns into more UTF-16 units than it has bytes, replaced faults included, so
    // this size always fits the text and its closing zero.
    std::u16string units(script.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(units.data()), static_cast<int32_t>(units.size()), &length,
                         script.data(), static_cast<int32_t>(script.size()), 0xFFFD, nullptr, &status);
    units.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t u : units) {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    // Four characters for every three bytes begun: 2 bytes give 4 * (4 / 3) = 4. The zero that
    // EVP_EncodeBlock adds lands on the string's own terminator.
    std::string encoded(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    encoded.resize(static_cast<std::size_t>(n));
    return {"powershell.exe",
            {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-STA", "-EncodedCommand", encoded}};
}

// One pass from left to right, and inserted text is never scanned again, so a value containing
// "{{b}}" stays as it is. With a = 1, "{{a}}-{{x}}" gives "1-{{x}}".
std::string fill_template(std::string_view tmpl, const std::vector<TemplateValue>& values) {
    std::string out;
    std::size_t at = 0;
    for (;;) {
        const auto open = tmpl.find("{{", at);
        if (open == std::string_view::npos) {
            out.append(tmpl.substr(at));
            return out;
        }
        out.append(tmpl.substr(at, open - at));
        const std::string_view after = tmpl.substr(open + 2);
        const TemplateValue* match = nullptr;
        for (const auto& v : values) {
            // The closing braces must follow at once, so the name "a" doesn't match "{{ab}}". With
            // duplicate names the first in the list wins.
            if (after.starts_with(v.name) && after.substr(v.name.size()).starts_with("}}")) {
                match = &v;
                break;
            }
        }
        if (match) {
            out.append(match->text);
            at = open + 2 + match->name.size() + 2;
        } else {
            // Only the two braces are passed over, so a real place right behind them is still
            // found: with a = 1, "{{x{{a}}" gives "{{x1".
            out.append("{{");
            at = open + 2;
        }
    }
}

// Inside single quotes PowerShell expands nothing, and a doubled quote stands for one: it's
// becomes 'it''s'.
std::string quote_powershell(std::string_view text) {
    // ' and the four characters PowerShell also reads as single quotes
    // (U+2018 to U+201B, all "\xE2\x80\x98" to "\xE2\x80\x9B" in UTF-8).
    std::string out = "'";
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\'') {
            out += "''";
        } else if (text.substr(i, 2) == "\xE2\x80" && i + 2 < text.size() &&
                   static_cast<unsigned char>(text[i + 2]) >= 0x98 && static_cast<unsigned char>(text[i + 2]) <= 0x9B) {
            // The whole three-byte character is doubled. Two of its bytes are skipped below and
            // the third by the loop's own step.
            const std::string_view quote = text.substr(i, 3);
            out.append(quote);
            out.append(quote);
            i += 2;
        } else {
            out += text[i];
        }
    }
    out += "'";
    return out;
}

}  // namespace qf::updates
