// The installer's judge, the Windows platform over a runner that records
// what it would start, the generated scripts, and the tar reader on
// hostile archives.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <mutex>

#include <openssl/evp.h>

#include "qf/updates/installer.hpp"
#include "qf/updates/package.hpp"
#include "run_task.hpp"
#include "support/tar_writer.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace qf::updates;
using qf::Json;
using qf::testing::run_task;
using qf::test::TempDir;
using qf::test::read_text;
using qf::test::tar_end;
using qf::test::tar_member;

namespace {

// Answers every run with the answer set and writes each call down.
class FakeRunner final : public ProgramRunner {
public:
    // The base gets no runtime. Both ways of launching a program are overridden below, so nothing
    // is really run.
    FakeRunner() : ProgramRunner(nullptr) {}
    // Empty stands for a run that gave no usable answer. The value is copied out on each run, so
    // it stays in force until a test changes it.
    std::optional<Json> answer;
    // What spawn_detached reports. The call is recorded even when this is false.
    bool starts = true;
    std::vector<ProgramCall> runs;
    // Filled together with runs, so limits[i] belongs to runs[i].
    std::vector<std::chrono::milliseconds> limits;
    std::vector<ProgramCall> spawned;

    // The call is taken by value, so the coroutine's frame owns it however late the body runs.
    qf::Task<std::optional<Json>> run_program(ProgramCall call, std::chrono::milliseconds limit) override {
        runs.push_back(std::move(call));
        limits.push_back(limit);
        co_return answer;
    }
    bool spawn_detached(ProgramCall call) override {
        spawned.push_back(std::move(call));
        return starts;
    }
};

// The script inside a PowerShell call: base64 of UTF-16LE, back to UTF-8.
std::string script_of(const ProgramCall& call) {
    // The script is the last argument, right after the -EncodedCommand switch.
    const std::string& encoded = call.arguments.back();
    std::string bytes(encoded.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                  reinterpret_cast<const unsigned char*>(encoded.data()), static_cast<int>(encoded.size()));
    // EVP_DecodeBlock counts padding as decoded zero bytes, so one byte is dropped for each "=".
    // For example "QQA=" decodes to 3 bytes, of which 2 are kept: 0x41 0x00, the letter A in
    // UTF-16LE.
    bytes.resize(static_cast<std::size_t>(n) - (encoded.ends_with("==") ? 2 : encoded.ends_with("=") ? 1 : 0));
    std::string out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // Little-endian: the low byte comes first.
        char32_t u = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        // A high surrogate needs the next unit to make one character. D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600. The extra step of 2 skips the second half, on top of the
        // loop's own step.
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
            const char32_t lo = static_cast<unsigned char>(bytes[i + 2]) | (static_cast<unsigned char>(bytes[i + 3]) << 8);
            u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
            i += 2;
        }
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            // The curly quote U+2019 used in the test paths takes this branch and comes out as E2
            // 80 99, the same bytes that the expected strings hold.
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (u >> 18));
            out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// One signature record in the shape the judge reads: a status and the signer's name.
Json who(const char* status, const char* by) { return Json{{"status", status}, {"by", by}}; }

// The defaults match the product and version that the judge is asked about, so a case spells out
// only what differs. The installed app's signature goes first, the downloaded installer's second.
Json answer(Json own, Json fresh, const char* product = "Partwise", const char* version = "1.4.2") {
    return Json{{"ok", true}, {"own", std::move(own)}, {"new", std::move(fresh)}, {"product", product}, {"version", version}};
}

// Order and spelling are compared exactly. With the encoded script behind them they make the seven
// arguments the tests count.
const std::vector<std::string> k_powershell_switches = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy",
                                                         "Bypass",     "-STA",            "-EncodedCommand"};

}  // namespace

// The installed app's own signature sets how strict the judge is. A signed app takes only an
// installer validly signed by the same signer. An unsigned app takes an unsigned one or one by a
// stranger, but still refuses a broken signature.
TEST(JudgeInstaller, TheRulesForProductVersionAndSigner) {
    const Json unsigned_own = who("NotSigned", "");
    const Json signed_a = who("Valid", "CN=Quillfen A");
    struct Case {
        const char* what;
        std::optional<Json> answer;
        std::optional<UpdateError> expected;
    };
    const std::vector<Case> cases = {
        {"no answer (didn't start, too slow, not ok)", std::nullopt,
         UpdateError{"couldn't look at the downloaded installer", ErrorCode::download}},
        {"no product", answer(unsigned_own, unsigned_own, "  "),
         UpdateError{"the downloaded installer doesn't say which app and version it is", ErrorCode::checksum}},
        {"no version", Json{{"ok", true}, {"product", "Partwise"}, {"version", 3}},
         UpdateError{"the downloaded installer doesn't say which app and version it is", ErrorCode::checksum}},
        {"another product", answer(unsigned_own, unsigned_own, "Gadgetry"),
         UpdateError{"the downloaded installer is for Gadgetry", ErrorCode::checksum}},
        {"a trailing .0 is the same version", answer(unsigned_own, who("NotSigned", ""), "Partwise", "1.4.2.0"),
         std::nullopt},
        {"a fourth part that isn't 0", answer(unsigned_own, unsigned_own, "Partwise", "1.4.2.1"),
         UpdateError{"the downloaded installer is for version 1.4.2.1", ErrorCode::checksum}},
        {"trimmed texts", answer(unsigned_own, unsigned_own, " Partwise ", " 1.4.2 "), std::nullopt},
        {"signed app, unsigned installer", answer(signed_a, who("NotSigned", "")),
         UpdateError{R"(the downloaded installer is signed by "" ("NotSigned"), not "CN=Quillfen A")",
                     ErrorCode::checksum}},
        {"signed app, installer by someone else", answer(signed_a, who("Valid", "CN=Stranger")),
         UpdateError{R"(the downloaded installer is signed by "CN=Stranger" ("Valid"), not "CN=Quillfen A")",
                     ErrorCode::checksum}},
        {"signed app, installer without a signer", answer(signed_a, Json::object()),
         UpdateError{R"(the downloaded installer is signed by null (null), not "CN=Quillfen A")", ErrorCode::checksum}},
        {"signed app, same signer", answer(signed_a, signed_a), std::nullopt},
        {"unsigned app, unsigned installer", answer(unsigned_own, who("NotSigned", "")), std::nullopt},
        {"unsigned app, installer by anyone", answer(unsigned_own, who("Valid", "CN=Stranger")), std::nullopt},
        {"unsigned app, changed installer", answer(unsigned_own, who("HashMismatch", "CN=Quillfen A")),
         UpdateError{"the downloaded installer's signature is broken", ErrorCode::checksum}},
    };
    for (const auto& c : cases) EXPECT_EQ(judge_installer(c.answer, "Partwise", "1.4.2"), c.expected) << c.what;
}

// Puts a WindowsUpdatePlatform over a FakeRunner, so its scripts and arguments can be read on a
// system without PowerShell. The platform shares the runner with the test, which sets the answer
// before a call and reads the recorded calls after it. The pid 4242 is made up and only has to
// turn up in the swap script.
class WindowsPlatformTest : public ::testing::Test {
protected:
    TempDir m_temp{"qf-win-platform"};
    std::shared_ptr<FakeRunner> m_runner = std::make_shared<FakeRunner>();
    // Paths with both kinds of quote PowerShell reads.
    fs::path m_own = m_temp / "Bob's Apps" / "Part\u2019wise.exe";
    // Declared last because its initializer uses the members above, and members are initialized in
    // the order of their declaration.
    WindowsUpdatePlatform m_platform{m_own, m_temp / "up'dates", 4242, "Partwise", m_runner};
};

TEST_F(WindowsPlatformTest, TheCheckRunsPowerShellWithTheFilledScriptForAMinute) {
    m_runner->answer = answer(who("Valid", "CN=Q"), who("Valid", "CN=Q"));
    const fs::path installer = m_temp / "pending" / "it's.exe";
    FeedEntry entry;
    entry.version = "1.4.2";
    // Both signatures are valid and by the same signer, so the judge has nothing to object to and
    // the test can look at the call itself.
    EXPECT_EQ(run_task(m_platform.check_installer(installer, entry)), std::nullopt);

    ASSERT_EQ(m_runner->runs.size(), 1u);
    const ProgramCall& call = m_runner->runs[0];
    EXPECT_EQ(call.program, "powershell.exe");
    ASSERT_EQ(call.arguments.size(), 7u);
    // Leaves out the last argument, the encoded script, which is different for each call.
    EXPECT_EQ(std::vector<std::string>(call.arguments.begin(), call.arguments.end() - 1), k_powershell_switches);
    EXPECT_EQ(m_runner->limits[0], 60s);
    const std::string script = script_of(call);
    // Template placeholders start with two braces. One left over would mean a value was never
    // filled in.
    EXPECT_EQ(script.find("{{"), std::string::npos) << script;
    EXPECT_NE(script.find(quote_powershell(installer.string())), std::string::npos);
    // The expected text is written out by hand here, so the quoting isn't only compared with
    // quote_powershell's own result. Both the straight and the curly quote are doubled, since
    // PowerShell reads either one as the end of a single-quoted string.
    EXPECT_NE(script.find("'" + (m_temp / "Bob''s Apps" / "Part\u2019\u2019wise.exe").string() + "'"), std::string::npos)
        << script;

    // A check that took too long answers nothing.
    m_runner->answer.reset();
    // The outer parentheses keep the macro from splitting the braced value at its comma.
    EXPECT_EQ(run_task(m_platform.check_installer(installer, entry)),
              (UpdateError{"couldn't look at the downloaded installer", ErrorCode::download}));
}

TEST_F(WindowsPlatformTest, TheSwapWritesItsGoAheadAndStartsTheFilledScript) {
    const fs::path installer = m_temp / "pending" / "update-1.4.2.exe";
    ASSERT_EQ(run_task(m_platform.start_swap(installer, "1.4.2")), std::nullopt);

    const fs::path go = m_temp / "up'dates" / "swap.go";
    const std::string id = read_text(go);
    ASSERT_EQ(id.size(), 36u);
    // The id is 36 characters in groups of 8-4-4-4-12, which puts the dashes at 8, 13, 18 and 23.
    // The hex digits must be lower case.
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(id[i], '-');
        else
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(id[i])) && !std::isupper(static_cast<unsigned char>(id[i])));
    }
    ASSERT_EQ(m_runner->spawned.size(), 1u);
    const ProgramCall& call = m_runner->spawned[0];
    EXPECT_EQ(call.program, "powershell.exe");
    ASSERT_EQ(call.arguments.size(), 7u);
    const std::string script = script_of(call);
    EXPECT_EQ(script.find("{{"), std::string::npos);
    EXPECT_NE(script.find("'installer: waiting for 4242'"), std::string::npos);
    EXPECT_NE(script.find("Get-Process -Id 4242"), std::string::npos);
    // The script carries the very id that the go-ahead file holds, which ties this swap to this
    // go-ahead.
    EXPECT_NE(script.find("$id = '" + id + "'"), std::string::npos);
    EXPECT_NE(script.find("$go = '" + (m_temp / "up''dates" / "swap.go").string() + "'"), std::string::npos);
    EXPECT_NE(script.find("$exe = '" + (m_temp / "Bob''s Apps" / "Part\u2019\u2019wise.exe").string() + "'"),
              std::string::npos);
    // The installer's switches have to appear in this order, each one quoted.
    EXPECT_NE(script.find("'/S', '/UPDATE', '/R'"), std::string::npos);

    m_platform.cancel_swap("1.4.2");
    EXPECT_FALSE(fs::exists(go));
    m_platform.cancel_swap("1.4.2");  // nothing there: nothing happens

    // The go-ahead was just removed, so finding it again below shows that start_swap writes it
    // before it knows whether PowerShell started, and leaves it there when that fails.
    m_runner->starts = false;
    EXPECT_EQ(run_task(m_platform.start_swap(installer, "1.4.2")),
              (UpdateError{"PowerShell didn't start", ErrorCode::install}));
    EXPECT_EQ(read_text(go).size(), 36u) << "the go-ahead stays until the next start or call-off";
}

// The curly quote means nothing to a POSIX shell, so it passes through unchanged here, unlike in
// the PowerShell script. Only the straight quote needs treatment.
TEST(LinuxSwapScript, ValuesAreQuotedForTheShellAndThePidIsDigits) {
    ShellSwapValues v{"/h/it's/update.log", "/h/it's/swap.go", "0d6e-id", 77, "/h/it's/app.lock",
                      "/h/it's/pending/update-0.4.0.tar", "/opt/Part\u2019s/versions/0.3.0/partwise",
                      "/opt/Part\u2019s/partwise"};
    const std::string script = linux_swap_script(v);
    EXPECT_EQ(script.find("{{"), std::string::npos);
    // A single-quoted shell string can't hold its own quote. The string is closed, an escaped
    // quote is added and the string is opened again, so it's becomes 'it'\''s'.
    EXPECT_NE(script.find("log='/h/it'\\''s/update.log'\n"), std::string::npos) << script;
    EXPECT_NE(script.find("exe='/opt/Part\u2019s/versions/0.3.0/partwise'\n"), std::string::npos);
    EXPECT_NE(script.find("note 'installer: waiting for 77'"), std::string::npos);
    // The wait for the app's life lock is exclusive and ends after 120 seconds at the latest.
    EXPECT_NE(script.find("flock -x -w 120 \"$lock\""), std::string::npos);
    // An empty value must still give a pair of quotes, or the word would vanish from the command
    // line.
    EXPECT_EQ(quote_shell(""), "''");
    EXPECT_EQ(quote_shell("a'b"), "'a'\\''b'");
}

// Lets a real /bin/sh judge the quoting instead of comparing text. The name holds command
// substitution in both spellings, a double quote and both kinds of single quote.
TEST(LinuxSwapScript, TheShellReadsTheQuotedValuesBackExactly) {
    TempDir temp{"qf-swap-quote"};
    const std::string hostile = (temp / "it's $(touch x) `y` \u2019 \"z\"").string();
    // The folder has to exist, because the shortened script writes update.log into it.
    fs::create_directories(hostile);
    ShellSwapValues v{fs::path(hostile) / "update.log", fs::path(hostile) / "swap.go", "id", 1,
                      fs::path(hostile) / "app.lock", "p", "e", "s"};
    // Only the assignments: the shell must end up with the very paths.
    std::string script = linux_swap_script(v);
    // Everything from the note() function on is cut away, so no waiting or installing takes place.
    // The added line writes the value of $log into the file $log names, so a badly quoted path
    // shows up as a missing file or as wrong text.
    script = script.substr(0, script.find("note()")) + "printf %s \"$log\" > \"$log\"\n";
    // The script is quoted once more, because std::system hands the command to a shell of its own
    // before the inner one sees it.
    const std::string command = "/bin/sh -c " + quote_shell(script);
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read_text(fs::path(hostile) / "update.log"), (fs::path(hostile) / "update.log").string());
    // If the substitution in the name had been run, touch would have left this file in the current
    // folder.
    EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
}

// ---- the tar reader

namespace {

// Feeds an archive held in memory to the reader. The tests make the target folder beforehand.
qf::Result<void> unpack(const std::string& archive, const fs::path& into) {
    MemorySource source(archive);
    return unpack_tar(source, into);
}

}  // namespace

TEST(UnpackTar, AGoodArchiveLandsWhole) {
    TempDir temp{"qf-untar"};
    const fs::path into = temp / "staging";
    fs::create_directory(into);
    // The type flags are 5 for a folder, 0 for a file, 2 for a symbolic link and 1 for a hard
    // link. The 700 bytes need two blocks, 512 and then 188 plus padding, so the reader must skip
    // the padding to find the next header. A symbolic link's target counts from the link's own
    // folder, so ../partwise in lib stays inside, while a hard link's target counts from the top
    // of the archive.
    const std::string archive = tar_member("./", '5') + tar_member("./partwise", '0', "#!/bin/sh\n", "", 0755) +
                                tar_member("./lib/", '5') + tar_member("./lib/data.txt", '0', std::string(700, 'd')) +
                                tar_member("./lib/alias", '2', "", "data.txt") +
                                tar_member("./lib/up", '2', "", "../partwise") +
                                tar_member("./lib/copy", '1', "", "./lib/data.txt") + tar_end();
    // The second unpack runs only if the first one failed, to fetch its message. It uses another
    // folder because the first may already hold members.
    ASSERT_TRUE(unpack(archive, into)) << unpack(archive, temp / "other").error();
    EXPECT_EQ(read_text(into / "partwise"), "#!/bin/sh\n");
    EXPECT_TRUE((fs::status(into / "partwise").permissions() & fs::perms::owner_exec) != fs::perms::none);
    EXPECT_EQ(read_text(into / "lib" / "alias"), std::string(700, 'd'));
    EXPECT_EQ(read_text(into / "lib" / "up"), "#!/bin/sh\n");
    EXPECT_EQ(read_text(into / "lib" / "copy"), std::string(700, 'd'));
}

TEST(UnpackTar, HostileMembersAreRefusedAndNothingLandsOutside) {
    struct Case {
        const char* what;
        std::string archive;
        const char* sentence_start;
    };
    // In the case of a link through a link, d/l1/../.. looks harmless as text: it goes two levels
    // down and two up. But d/l1 points to the top of the package, so the two steps up from there
    // leave it. Links on the way therefore have to be followed, not just counted.
    const std::vector<Case> cases = {
        {"an absolute name", tar_member("/tmp/evil", '0', "x") + tar_end(), "the package names a file outside"},
        {"a climbing name", tar_member("a/../../evil", '0', "x") + tar_end(), "the package names a file outside"},
        {"a bare ..", tar_member("..", '5') + tar_end(), "the package names a file outside"},
        {"a link to an absolute path", tar_member("l", '2', "", "/etc/passwd") + tar_end(),
         "the package links outside"},
        {"a link climbing out", tar_member("a/l", '2', "", "../../evil") + tar_end(), "the package links outside"},
        {"a link climbing through another link",
         tar_member("d/", '5') + tar_member("d/l1", '2', "", "..") + tar_member("l2", '2', "", "d/l1/../..") + tar_end(),
         "the package links outside"},
        {"a file written through a link inside",
         tar_member("sub/", '5') + tar_member("l", '2', "", "sub") + tar_member("l/x", '0', "x") + tar_end(),
         "the package puts a file inside a link"},
        {"a hard link out", tar_member("h", '1', "", "../evil") + tar_end(), "the package links outside"},
        {"a hard link to a link", tar_member("l", '2', "", "x") + tar_member("h", '1', "", "l") + tar_end(),
         "the package links outside"},
        {"a character device", tar_member("tty", '3') + tar_end(), "the package holds a device file"},
        {"a block device", tar_member("sda", '4') + tar_end(), "the package holds a device file"},
        {"a pipe", tar_member("fifo", '6') + tar_end(), "the package holds a device file"},
        {"a long-name record", tar_member("././@LongLink", 'L', "../../evil") + tar_end(), "the package holds a member of an unknown kind"},
        {"one name twice", tar_member("f", '0', "a") + tar_member("f", '0', "b") + tar_end(), "the package names f twice"},
        {"a link over a file", tar_member("f", '0', "a") + tar_member("f", '2', "", "g") + tar_end(),
         "the package names f twice"},
        {"a damaged header",
         [] {
             // The first header byte is the name's. Changing f to g moves the sum of the header's
             // bytes by one, so it no longer matches the stored checksum. In the cut case after
             // this, 700 bytes hold the 512-byte header and only 188 of the 600 data bytes.
             std::string a = tar_member("f", '0', "a") + tar_end();
             a[0] = 'g';
             return a;
         }(),
         "a member's header is damaged"},
        {"cut inside a member", tar_member("f", '0', std::string(600, 'a')).substr(0, 700), "the archive"},
        {"no end mark", tar_member("f", '0', "a"), "the archive has no end mark"},
    };
    for (const auto& c : cases) {
        // A fresh folder for each case, so nothing left by one archive can count against the next.
        TempDir temp{"qf-untar"};
        const fs::path into = temp / "staging";
        fs::create_directory(into);
        const auto r = unpack(c.archive, into);
        ASSERT_FALSE(r) << c.what;
        EXPECT_TRUE(r.error().starts_with(c.sentence_start)) << c.what << ": " << r.error();
        // Staging is the only entry made in the temporary folder, so whatever else lies beside it
        // was written outside the target. A name like a/../../evil would land there.
        std::size_t outside = 0;
        for (const auto& e : fs::directory_iterator(temp.path()))
            if (e.path() != into) ++outside;
        EXPECT_EQ(outside, 0u) << c.what;
        // One level higher still, where ../../evil counted from staging would end up.
        EXPECT_FALSE(fs::exists(temp.path().parent_path() / "evil")) << c.what;
    }
}

// The gzip reader is itself a source and wraps another one, so unpack_tar reads a packed archive
// the same way as a plain one. Each attempt gets its own folder, which keeps members from a failed
// one out of the next.
TEST(UnpackTar, AGzipPayloadIsReadThroughAndAForgedOneRefused) {
    TempDir temp{"qf-untar"};
    const std::string archive = tar_member("partwise", '0', "#!/bin/sh\n", "", 0755) + tar_end();
    MemorySource packed(qf::test::gzip(archive));
    GzipSource inflated(packed);
    fs::create_directory(temp / "a");
    ASSERT_TRUE(unpack_tar(inflated, temp / "a"));
    EXPECT_EQ(read_text(temp / "a" / "partwise"), "#!/bin/sh\n");

    MemorySource plain(archive);
    // A plain tar doesn't begin as gzip data does, so it must be refused rather than passed
    // through.
    GzipSource not_gzip(plain);
    fs::create_directory(temp / "b");
    EXPECT_FALSE(unpack_tar(not_gzip, temp / "b"));
    // Thirty bytes keep the gzip header, whose fixed part is 10 bytes, but lose the end of the
    // stream. An input that starts well and stops early has to fail too.
    MemorySource cut(qf::test::gzip(archive).substr(0, 30));
    GzipSource short_gzip(cut);
    fs::create_directory(temp / "c");
    EXPECT_FALSE(unpack_tar(short_gzip, temp / "c"));
}
