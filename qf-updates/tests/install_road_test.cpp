// The whole install road on this system against a loopback HTTPS server: a
// package signed with a test key is checked for, downloaded, inspected by
// the installed program and made ready; "updates:install" starts the
// detached swap and asks the app to quit; once this process lets go of the
// app's life lock (as an ending app does), the swap puts the new version
// in place and starts it. Each refusal keeps the old version.

#include <gtest/gtest.h>

#include <unistd.h>

#include "qf/updates/installer.hpp"
#include "scoped_env.hpp"
#include "support/package_maker.hpp"
#include "support/updates_fixture.hpp"
#include "tls_test_server.hpp"

namespace fs = std::filesystem;
using namespace qf;
using namespace qf::test;

// Runs one update from feed to started program, with a real server, a real detached swap and a
// real layout on disk. serve() puts a package on the server, builds the module and gives it a
// platform that names this very process, so it comes before each test's calls to the module. The
// calls then move the module's phase, and app_ends() releases the platform that a waiting swap
// depends on. What happened is read from three places: the returned state, update.log and the
// `current` link. The marker file shows which program was started, if one was.
class InstallRoadTest : public UpdatesFixture {
protected:
    void SetUp() override {
        UpdatesFixture::SetUp();
        m_key = make_test_key(m_temp / "keys", "publisher");
        make_installed_layout(m_prefix, "0.3.0");
        // Set in this process's environment so that child processes can inherit it. The marker is
        // the file that started() polls.
        m_env.set("QF_TEST_MARKER", m_marker.string());
        m_env.set("QF_TEST_PUBLISHER_KEY", m_key.fingerprint);
    }

    // Serves the package as 0.4.0 and makes the module with the real net and
    // the installed program's platform.
    void serve(const MadePackage& package) {
        m_server.on("/updates/latest-linux.yml", {.body = package.feed});
        m_server.on("/updates/" + package.file.filename().string(), {.body = read_text(package.file)});
        updates::UpdateOptions options;
        options.feed_folder = m_server.url("") + "/updates/";
        options.test_ca_file = m_server.ca_file();
        make(std::move(options), true);
        // The platform is replaced before the first call reaches the module. The folder name and
        // the version argument must both say 0.3.0, since a mismatch makes why_not() answer
        // "platform". The pinned fingerprint is that of m_key, whichever key signed the package
        // being served.
        auto& state = *m_module->state();
        state.platform = std::make_shared<updates::LinuxUpdatePlatform>(
            m_prefix / "versions" / "0.3.0" / "partwise", "0.3.0", updates_dir(), static_cast<std::uint32_t>(::getpid()),
            "Partwise", m_key.fingerprint, std::make_shared<updates::ProgramRunner>(m_ctx->runtime));
    }

    // The output folder carries the product and the first six characters of the fingerprint, so
    // packages made for different products or keys in one test get folders of their own.
    MadePackage package(const TestKey& key, const std::string& product = "Partwise") {
        write_new_program(m_temp / "new" / "partwise", "new");
        return make_package(key, m_temp / ("out-" + product + key.fingerprint.substr(0, 6)), m_temp / "new" / "partwise",
                            "0.4.0", product);
    }

    // The app ends: its module, and with it the life lock, are let go.
    void app_ends() {
        // A weak pointer can tell that the last owner is gone without being an owner itself. It
        // has to be taken while the module still exists.
        std::weak_ptr<updates::UpdatePlatform> platform = m_module->state()->platform;
        run_task(m_module->stop());
        m_module.reset();
        ASSERT_TRUE(platform.expired()) << "something still holds the platform and its lock";
    }

    // Waits up to 30 s for the marker to hold the line.
    bool started(const std::string& line) {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            // The newline is part of the search, so a line that is only half written doesn't count
            // yet.
            if (fs::exists(m_marker) && read_text(m_marker).find(line + "\n") != std::string::npos) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Compares whole lines. Tests that know only the start of a line go through log_lines()
    // themselves.
    bool log_has(const std::string& line) {
        for (const auto& l : log_lines())
            if (l == line) return true;
        return false;
    }

    // The space and the apostrophe make each path under the prefix depend on correct shell quoting
    // in the swap.
    fs::path m_prefix = m_temp / "Apps" / "Bob's Partwise";
    fs::path m_marker = m_temp / "started.txt";
    TlsTestServer m_server{m_temp.path()};
    TestKey m_key;
    ScopedEnv m_env;
};

TEST_F(InstallRoadTest, ASignedPackageGoesInAndTheNewVersionStarts) {
    serve(package(m_key));
    const auto checked = call("updates:check");
    ASSERT_TRUE(checked);
    ASSERT_EQ((*checked)["phase"], "ready") << checked->dump() << "\n" << read_text(updates_dir() / "update.log");

    const auto installing = call("updates:install");
    ASSERT_TRUE(installing);
    EXPECT_EQ((*installing)["phase"], "installing");
    EXPECT_TRUE(log_has("installing 0.4.0: quitting so it can go in"));
    // The go-ahead holds a 36-character id. It is there from the install call on and must be gone
    // once the swap is through, which is checked further down.
    EXPECT_EQ(read_text(updates_dir() / "swap.go").size(), 36u);

    app_ends();
    // The checks below run as soon as the marker shows the new program, so they rely on the swap
    // having switched the link, logged its result and removed the go-ahead before it starts that
    // program.
    ASSERT_TRUE(started("started new")) << read_text(updates_dir() / "update.log");
    EXPECT_EQ(fs::read_symlink(m_prefix / "current"), "versions/0.4.0");
    EXPECT_TRUE(fs::exists(m_prefix / "versions" / "0.3.0" / "partwise"));
    EXPECT_TRUE(log_has("installer: waiting for " + std::to_string(::getpid())));
    EXPECT_TRUE(log_has("installer ended with 0"));
    EXPECT_FALSE(fs::exists(updates_dir() / "swap.go"));
    // A missing marker is tested first, so read_text only sees a file that exists.
    EXPECT_FALSE(fs::exists(m_marker) && read_text(m_marker).find("started 0.3.0") != std::string::npos);
}

TEST_F(InstallRoadTest, AForeignOrChangedPackageIsNeverReady) {
    struct Case {
        const char* what;
        bool other_key;
        const char* product;
        const char* note_start;
    };
    // Only the start of each note is compared, because the text after it can vary, as a
    // fingerprint does with each new key.
    const std::vector<Case> cases = {
        {"signed by another key", true, "Partwise", "download failed: the downloaded installer is signed by \"ed25519:"},
        {"for another product", false, "Gadgetry", "download failed: the downloaded installer is for Gadgetry"},
    };
    for (const auto& c : cases) {
        // The stranger's package is properly signed, but the platform still pins m_key, so the
        // signer is what gets it refused.
        const TestKey key = c.other_key ? make_test_key(m_temp / "keys", "stranger") : m_key;
        serve(package(key, c.product));
        const auto checked = call("updates:check");
        ASSERT_TRUE(checked) << c.what;
        EXPECT_EQ((*checked)["phase"], "error") << c.what;
        EXPECT_EQ((*checked)["error"], "checksum") << c.what;
        EXPECT_TRUE(log_lines().back().starts_with(c.note_start)) << c.what << ": " << log_lines().back();
        EXPECT_EQ(fs::read_symlink(m_prefix / "current"), "versions/0.3.0") << c.what;
        // The old module is let go before the next round's serve() builds another one over the
        // same updates folder.
        run_task(m_module->stop());
        m_module.reset();
    }
}

TEST_F(InstallRoadTest, APackageChangedAfterTheDownloadStaysOut) {
    serve(package(m_key));
    ASSERT_EQ((*call("updates:check"))["phase"], "ready");
    const fs::path pending = updates_dir() / "pending" / "update-0.4.0.tar";
    std::string bytes = read_text(pending);
    // Flipping one bit a third of the way in leaves the size as it was, so only a look at the
    // content can tell the difference. The download check has already passed here, which means the
    // install call has to look again.
    bytes[bytes.size() / 3] ^= 1;
    write_text(pending, bytes);

    const auto s = call("updates:install");
    EXPECT_EQ((*s)["phase"], "error");
    EXPECT_EQ((*s)["error"], "install");
    EXPECT_EQ(log_lines().back(), "install failed: the file isn't the one that was downloaded");
    EXPECT_FALSE(fs::exists(updates_dir() / "pending"));
    EXPECT_EQ(fs::read_symlink(m_prefix / "current"), "versions/0.3.0");
}

TEST_F(InstallRoadTest, AFailingInstallStepStartsTheOldAppAgain) {
    serve(package(m_key));
    ASSERT_EQ((*call("updates:check"))["phase"], "ready");
    ASSERT_EQ((*call("updates:install"))["phase"], "installing");
    // Changed while the swap waits for the app: its own check refuses it.
    // The payload's bytes follow the manifest's and the signature's blocks.
    const fs::path pending = updates_dir() / "pending" / "update-0.4.0.tar";
    std::string bytes = read_text(pending);
    // Counting blocks of 512 bytes: 0 and 1 are the manifest's header and data, 2 and 3 the
    // signature's, 4 the payload's header. Block 5 is then the payload's first data, and the
    // changed byte is 5 * 512 + 20 = 2580. This holds while manifest and signature each fit in one
    // data block.
    bytes[5 * 512 + 20] ^= 1;
    write_text(pending, bytes);

    app_ends();
    // The app has already ended when the swap refuses the package, so the swap must bring the old
    // version back or the user is left with nothing running.
    ASSERT_TRUE(started("started 0.3.0")) << read_text(updates_dir() / "update.log");
    EXPECT_TRUE(log_has("installer ended with 1"));
    bool noted = false;
    for (const auto& l : log_lines()) noted = noted || l.starts_with("installer: the package is signed by");
    EXPECT_TRUE(noted) << read_text(updates_dir() / "update.log");
    EXPECT_EQ(fs::read_symlink(m_prefix / "current"), "versions/0.3.0");
    EXPECT_FALSE(fs::exists(m_prefix / "versions" / "0.4.0"));
}

// Asks why_not() directly, with no module or server. An empty optional means the copy can install.
// The pid 1 is only a filler, as no swap is started here.
TEST_F(InstallRoadTest, ACopyOutsideItsLayoutOrWithoutAKeyCantInstall) {
    const auto own = m_prefix / "versions" / "0.3.0" / "partwise";
    auto runner = std::make_shared<updates::ProgramRunner>(m_ctx->runtime);
    struct Case {
        const char* what;
        fs::path program;
        std::string version;
        std::string key;
        std::optional<std::string> why;
    };
    const std::vector<Case> cases = {
        {"in its layout", own, "0.3.0", m_key.fingerprint, std::nullopt},
        {"no pinned key", own, "0.3.0", "", "dev"},
        {"another version's folder", own, "0.3.1", m_key.fingerprint, "platform"},
        {"a build tree", QF_UPDATE_TOOL, "0.3.0", m_key.fingerprint, "platform"},
        {"a system package", "/usr/bin/partwise", "0.3.0", m_key.fingerprint, "platform"},
    };
    for (const auto& c : cases) {
        updates::LinuxUpdatePlatform platform(c.program, c.version, updates_dir(), 1, "Partwise", c.key, runner);
        EXPECT_EQ(platform.why_not(), c.why) << c.what;
    }
}

TEST_F(InstallRoadTest, AQuitCalledOffWhileTheSwapWaitsKeepsTheAppAsItIs) {
    serve(package(m_key));
    ASSERT_TRUE(run_task(m_module->start()));  // the call-off watcher starts with the module
    ASSERT_EQ((*call("updates:check"))["phase"], "ready");
    ASSERT_EQ((*call("updates:install"))["phase"], "installing");
    // The app's quit is called off: the watcher takes the go-ahead away.
    m_ctx->busy->set_quitting(false);
    // Back to "ready", not to an error: the download is kept for a later install.
    ASSERT_TRUE(until([](const Json& s) { return s["phase"] == "ready"; }));
    EXPECT_FALSE(fs::exists(updates_dir() / "swap.go"));

    app_ends();
    // The loop only waits. The check after it decides, so a timeout fails with the log printed.
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end && !log_has("called off: the app stays open"))
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(log_has("called off: the app stays open")) << read_text(updates_dir() / "update.log");
    EXPECT_TRUE(log_has("the app stays open: the update is called off until the next Restart to update"));
    EXPECT_EQ(fs::read_symlink(m_prefix / "current"), "versions/0.3.0");
    // Checked after the swap's own closing line, because before that a missing marker would prove
    // nothing.
    EXPECT_FALSE(fs::exists(m_marker)) << "nothing is started";
}
