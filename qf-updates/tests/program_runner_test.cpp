/*
 * Runs real /bin/sh scripts through ProgramRunner and checks what comes back as JSON, what reaches
 * the log and which processes are left. The Runner fixture wraps a script in a ProgramCall and
 * waits for the task, with short waiting times so that the failing cases end soon. The
 * PowerShellText tests start no program: they check how text is quoted, put into a template and
 * encoded for a PowerShell command line.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "qf/log.hpp"
#include "qf/updates/program_runner.hpp"
#include "run_task.hpp"
#include "temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using qf::Json;
using qf::updates::fill_template;
using qf::updates::ProgramCall;
using qf::updates::ProgramRunner;
using qf::updates::quote_powershell;

// The script travels as one argument after -c, so the tests need no quoting beyond what the script
// itself uses.
ProgramCall shell(std::string script) { return {"/bin/sh", {"-c", std::move(script)}}; }

// The whole line must match, prefix included. The lookup is not tied to a runner, so a test should
// look for words that no other test logs.
bool logged(const std::string& line) {
    const auto lines = qf::recent_log_lines();
    return std::find(lines.begin(), lines.end(), "[updates] " + line) != lines.end();
}

// Whether the process runs (a zombie no longer does); a kill takes a moment
// to land, so this waits up to two seconds for it to end.
bool alive(const std::string& pid_text) {
    // std::stol stops at the line feed that echo wrote after the number. It throws on empty text,
    // so callers check for that first.
    const auto stat = "/proc/" + std::to_string(std::stol(pid_text)) + "/stat";
    for (int i = 0; i < 100; ++i) {
        const std::string text = qf::test::read_text(stat);
        // The program name in the stat line stands in parentheses and may itself hold spaces or
        // parentheses, so the search is for the last one. In "1234 (sleep) S 1" it is at index 11
        // and the state letter at 13.
        const auto close = text.rfind(')');
        if (text.empty() || close == std::string::npos || text.substr(close + 2, 1) == "Z") return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class Runner : public ::testing::Test {
protected:
    // The 20 s for the task leave room for the default 5 s limit plus the two waits of 300 ms, so
    // the runner's own limit is the one that acts first.
    std::optional<Json> run(std::string script, std::chrono::milliseconds limit = 5s) {
        return qf::testing::run_task(m_runner.run_program(shell(std::move(script)), limit), 20s);
    }

    // Declared before m_runner, which is built from it: members are initialised in the order of
    // their declaration.
    std::shared_ptr<qf::Runtime> m_runtime = std::make_shared<qf::Runtime>(1, 2);
    ProgramRunner m_runner{m_runtime, {.grace = 300ms, .error_output = 300ms}};
    qf::test::TempDir m_temp{"qf-runner"};
};

TEST_F(Runner, AnswersTheFirstLineWhenItSaysOk) {
    struct Case {
        const char* why;
        std::string script;
        std::optional<Json> want;
    };
    // The raw strings leave the backslashes to the shell's printf, which turns \357\273\277 into
    // the bytes EF BB BF and \377 into FF, a byte that UTF-8 never uses. Anything but an object
    // whose "ok" is exactly true must give nullopt, so 1 is refused too.
    const Case cases[] = {
        {"later lines are ignored", R"(printf '{"ok":true,"n":1}\n{"ok":false}\nmore\n')", Json{{"ok", true}, {"n", 1}}},
        {"a byte-order mark and CR LF", R"(printf '\357\273\277{"ok":true}\r\n')", Json{{"ok", true}}},
        {"a last line without a line feed", R"(printf '  {"ok":true}  ')", Json{{"ok", true}}},
        {"ok false", R"(printf '{"ok":false}\n')", std::nullopt},
        {"ok that is only truthy", R"(printf '{"ok":1}\n')", std::nullopt},
        {"not an object", R"(printf '[true]\n')", std::nullopt},
        {"not JSON", R"(printf 'hello\n')", std::nullopt},
        {"not UTF-8", R"(printf '{"ok":true,"x":"\377"}\n')", std::nullopt},
        {"no output", "exit 0", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(run(c.script), c.want);
    }
}

TEST_F(Runner, ABadAnswerLogsTheErrorOutputTrimmedAndCut) {
    // Each of the 700 numbers from seq prints one "x", because %.0s takes its argument and shows
    // none of it.
    EXPECT_FALSE(run(R"sh(printf '{"ok":false}\n'; printf '  it broke: %s  \n' "$(printf 'x%.0s' $(seq 700))" >&2)sh"));
    // The words "it broke: " take 10 characters and 590 x's make it 600. Cutting before trimming
    // would have spent two of them on the leading spaces and left 588.
    EXPECT_TRUE(logged("it broke: " + std::string(590, 'x')));
}

TEST_F(Runner, AProgramThatSaysNothingInTimeIsKilledWithWhatItStarted) {
    const auto pids = m_temp / "pids";
    const auto started = std::chrono::steady_clock::now();
    // $! is the process id of the background sleep, written down before the shell blocks in the
    // second one. A kill that reached just the shell would leave the first sleep running.
    EXPECT_FALSE(run("sleep 30 & echo $! > " + pids.string() + "; sleep 30", 300ms));
    // Far less than the 30 s of the sleeps, so passing means that the call was ended by the limit
    // and not by the script finishing.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_TRUE(logged("/bin/sh took too long"));
    const std::string child = qf::test::read_text(pids);
    ASSERT_FALSE(child.empty());
    EXPECT_FALSE(alive(child)) << "the program's own child outlived it";
}

TEST_F(Runner, ErrorOutputThatDoesNotEndInTimeIsGivenUp) {
    // Its first line is no JSON and it keeps its error output open.
    EXPECT_FALSE(run(R"(echo nope; echo 'half a sentence' >&2; sleep 30)"));
    // The half sentence was written, but a stream that has not ended within the 300 ms is dropped
    // whole and not logged in part.
    EXPECT_FALSE(logged("half a sentence"));
}

TEST_F(Runner, TheProgramGetsSigpipeBackEvenWhenTheAppIgnoresIt) {
    ::signal(SIGPIPE, SIG_IGN);
    // An ignored signal stays ignored across exec, so the runner has to reset it for the new
    // program. The script reads its own SigIgn mask, a hexadecimal number, from /proc and sends it
    // back in the answer.
    const auto got = run(R"sh(printf '{"ok":true,"ignored":"%s"}\n' "$(sed -n 's/^SigIgn:\t//p' /proc/$$/status)")sh");
    ::signal(SIGPIPE, SIG_DFL);
    // Checked after the default handling is back, since a failed ASSERT returns at once and would
    // leave the signal ignored for later tests.
    ASSERT_TRUE(got);
    const auto ignored = std::stoull((*got)["ignored"].get<std::string>(), nullptr, 16);
    // Signal n is bit n-1 of the mask: SIGPIPE is 13 on Linux, so the bit is 0x1000.
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);
}

TEST_F(Runner, AProgramThatCantStartIsLoggedWithTheSystemsWords) {
    ProgramCall missing{"no-such-program-here", {}};
    EXPECT_FALSE(qf::testing::run_task(m_runner.run_program(missing, 1s), 10s));
    EXPECT_TRUE(logged("no-such-program-here: No such file or directory"));
    // There is no task to carry the error here, so the return value itself must tell that the
    // start failed.
    EXPECT_FALSE(m_runner.spawn_detached(missing));
}

TEST_F(Runner, ADetachedProgramRunsOnItsOwn) {
    const auto mark = m_temp / "ran";
    ASSERT_TRUE(m_runner.spawn_detached(shell("echo yes > " + mark.string())));
    const auto until = std::chrono::steady_clock::now() + 10s;
    // A detached program gives nothing to wait on, so its file is polled. The content is compared
    // because the shell creates the file empty before echo writes to it.
    while (qf::test::read_text(mark) != "yes\n" && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(qf::test::read_text(mark), "yes\n");
}

TEST(PowerShellText, QuotesEveryKindOfSingleQuote) {
    struct Case {
        const char* text;
        const char* want;
    };
    // PowerShell takes U+2018, U+2019, U+201A and U+201B as single quotes too, so each is doubled
    // with its own kind. Double quotes and $( ) have no meaning inside a single-quoted string and
    // stay as they are.
    const Case cases[] = {
        {"don't", "'don''t'"},
        {"", "''"},
        {"it\u2019s", "'it\u2019\u2019s'"},
        {"\u2018a\u201Ab\u201B", "'\u2018\u2018a\u201A\u201Ab\u201B\u201B'"},
        {"\u201Cdouble\u201D \"quotes\" stay", "'\u201Cdouble\u201D \"quotes\" stay'"},
        {"$(rm -rf /)", "'$(rm -rf /)'"},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_powershell(c.text), c.want) << c.text;
}

TEST(PowerShellText, FillsOnlyKnownPlaceholdersOnce) {
    // The value of OWN looks like a placeholder itself: it must come out as it is, which shows
    // that inserted text is not searched again.
    const std::vector<qf::updates::TemplateValue> values = {{"NEW", "a"}, {"OWN", "{{NEW}}"}};
    EXPECT_EQ(fill_template("{{NEW}}{{X}}{{NEW}}", values), "a{{X}}a");
    EXPECT_EQ(fill_template("{{OWN}}", values), "{{NEW}}");
    // The first "{{" is followed by another one before any "}}", so "{{A" stays as plain text and
    // the search goes on to find {{NEW}} behind it.
    EXPECT_EQ(fill_template("{{A{{NEW}}", values), "{{Aa");
    EXPECT_EQ(fill_template("{{NEW", values), "{{NEW");
}

TEST(PowerShellText, EncodesTheScriptAsUtf16Base64) {
    const auto call = qf::updates::powershell_command("Write-Output 'é'");
    EXPECT_EQ(call.program, "powershell.exe");
    // Six switches and the encoded script. It is asserted because the range below leaves out the
    // last argument.
    ASSERT_EQ(call.arguments.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(call.arguments.begin(), call.arguments.end() - 1),
              (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-STA",
                                        "-EncodedCommand"}));
    // "A" is 41 00 in UTF-16LE; 16 characters make 32 bytes.
    EXPECT_EQ(qf::updates::powershell_command("A").arguments.back(), "QQA=");
    // The é has to be read as one character, E9 00, and not as the two bytes it takes in UTF-8.
    EXPECT_EQ(call.arguments.back(), "VwByAGkAdABlAC0ATwB1AHQAcAB1AHQAIAAnAOkAJwA=");
}

}  // namespace
