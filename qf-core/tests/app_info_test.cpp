/*
 * Checks the process-wide app identity and the rules that pick the app's folders. The identity
 * test installs several identities at once and expects a single winner, which then stays for the
 * folder tests that follow. Those share a fixture that moves the process into a temporary folder,
 * points HOME into it and clears the other variables that matter. Each test then sets the
 * variables it needs, calls find_app_paths and compares the result with paths built from the
 * temporary root.
 */
#include "qf/app_info.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

using qf::test::ScopedEnv;

class AppPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_root / "home");
        // The old working directory must be read before the change below. Being inside m_root
        // makes relative values predictable: "st" has to resolve to m_root / "st".
        m_old_cwd = fs::current_path();
        fs::current_path(m_root);
        // Cleared so that the settings of the machine running the tests can't change the expected
        // folders.
        for (const char* name : {"QF_SELFTEST", "QX_SELFTEST", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "TMPDIR"})
            m_env.set(name, std::nullopt);
        m_env.set("HOME", (m_root / "home").string());
    }
    // Runs before the members are destroyed, so the process has left the temporary folder by the
    // time m_temp goes.
    void TearDown() override {
        fs::current_path(m_old_cwd);
    }
    fs::path home() const { return m_root / "home"; }
    void write_user_dirs(const fs::path& config, const std::string& text) {
        fs::create_directories(config);
        // The unnamed stream closes at the end of this statement, so the text is in the file
        // before a test calls find_app_paths.
        std::ofstream(config / "user-dirs.dirs") << text;
    }

    // Must stay above m_root, which is initialised from it; members are built in the order they
    // are declared.
    qf::test::TempDir m_temp{"qf-app-paths"};
    fs::path m_root = m_temp.path();
    fs::path m_old_cwd;
    ScopedEnv m_env;
};

// Runs first in this program: the identity is process-wide.
TEST(AppIdentity, TestIdentityUntilTheFirstInstallWhichStays) {
    EXPECT_EQ(qf::app_info().name, "Test App");
    EXPECT_EQ(qf::app_info().identifier, "local.quillfen.test-app");
    EXPECT_EQ(qf::page_scheme(), "test-app");

    // Builds an identity without installing it. The id "partwise" gives the scheme and the end of
    // the model id, while the name "Partwise" gives the folder name.
    auto product = qf::make_app_info("Partwise", "partwise", "0.3.0");
    EXPECT_EQ(product.scheme, "partwise");
    EXPECT_EQ(product.app_user_model_id, "local.quillfen.partwise");
    EXPECT_EQ(product.folder_name, "Partwise");

    // Concurrent installs: exactly one wins and everybody answers that one.
    std::vector<std::thread> threads;
    // Sized before the threads start: each thread writes its own element, so no lock is needed and
    // the vector never reallocates under them.
    std::vector<std::string> answers(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            // i is captured by value because the loop goes on changing it while the threads run.
            answers[i] = qf::install_app_info(qf::make_app_info("App " + std::to_string(i), "a", "1")).name;
        });
    for (auto& t : threads) t.join();
    for (const auto& a : answers) EXPECT_EQ(a, answers[0]);
    // Which thread wins is open, so the checks compare with answers[0] and not with a fixed name.
    // A later install gets the winner's name back too.
    EXPECT_EQ(qf::app_info().name, answers[0]);
    EXPECT_EQ(qf::install_app_info(product).name, answers[0]);
}

TEST_F(AppPathsTest, SelfTestRootPutsEverythingUnderIt) {
    struct Case {
        const char* what;
        // std::nullopt means the variable isn't set, which is a different case from one set to
        // empty text.
        std::optional<std::string> qf, qx;
        fs::path root;
    };
    const std::vector<Case> cases = {
        {"relative QF_SELFTEST", "st", std::nullopt, m_root / "st"},
        {"empty QF_SELFTEST falls through", "", "/srv/other", "/srv/other"},
        {"QF_SELFTEST wins", (m_root / "a").string(), (m_root / "b").string(), m_root / "a"},
        {"only QX_SELFTEST, relative", std::nullopt, "x/y", m_root / "x/y"},
    };
    auto info = qf::make_app_info("Partwise", "partwise", "0.3.0");
    for (const auto& c : cases) {
        m_env.set("QF_SELFTEST", c.qf);
        m_env.set("QX_SELFTEST", c.qx);
        auto p = qf::find_app_paths(info);
        ASSERT_TRUE(p) << c.what << ": " << p.error();
        const fs::path& r = c.root;
        EXPECT_EQ(p->selftest_root, r) << c.what;
        EXPECT_EQ(p->home, r) << c.what;
        EXPECT_EQ(p->userData, r / "userData") << c.what;
        EXPECT_EQ(p->videos, r / "videos") << c.what;
        EXPECT_EQ(p->pictures, r / "pictures") << c.what;
        EXPECT_EQ(p->documents, r / "documents") << c.what;
        EXPECT_EQ(p->downloads, r / "downloads") << c.what;
        EXPECT_EQ(p->cache, r / "cache") << c.what;
        EXPECT_EQ(p->temp, r / "temp") << c.what;
        EXPECT_EQ(p->id, "partwise");
        EXPECT_EQ(qf::updates_folder(*p), r / "updates") << c.what;
        // Under a self-test root the documents folder is used directly; on the desktop a subfolder
        // with the app's name is added.
        EXPECT_EQ(qf::app_documents_folder(*p, p->documents), r / "documents") << c.what;
    }
    EXPECT_FALSE(fs::exists(m_root / "st")) << "no folder is created";
}

TEST_F(AppPathsTest, DesktopFoldersWithDefaults) {
    auto info = qf::make_app_info("Partwise", "partwise", "0.3.0");
    auto p = qf::find_app_paths(info);
    ASSERT_TRUE(p) << p.error();
    EXPECT_FALSE(p->selftest_root);
    EXPECT_EQ(p->home, home());
    EXPECT_EQ(p->userData, home() / ".config" / "Partwise");
    EXPECT_EQ(p->cache, home() / ".cache");
    // No user-dirs.dirs: the folders of those names in the home folder.
    EXPECT_EQ(p->documents, home() / "Documents");
    EXPECT_EQ(p->videos, home() / "Videos");
    EXPECT_EQ(p->temp, "/tmp");
    EXPECT_EQ(qf::updates_folder(*p), home() / ".cache" / "partwise-updater");
    // The subfolder takes the installed identity's name, not "Partwise" from the local info, so
    // the expected path asks app_info() as well.
    EXPECT_EQ(qf::app_documents_folder(*p, p->documents), home() / "Documents" / qf::app_info().name);
}

TEST_F(AppPathsTest, DesktopFoldersFromTheEnvironmentAndUserDirs) {
    const fs::path config = m_root / "cfg";
    m_env.set("XDG_CONFIG_HOME", config.string());
    m_env.set("XDG_CACHE_HOME", (m_root / "cache").string());
    m_env.set("TMPDIR", (m_root / "tmp").string());
    // The lines cover a comment, escaped quotes, spaces around the key and the equals sign, a
    // relative value, a bare $HOME, and a longer key that merely begins like a known one. The last
    // must not replace the downloads folder with "/wrong/key".
    write_user_dirs(config,
                    "# written by the desktop\n"
                    "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                    "XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n"
                    "  XDG_PICTURES_DIR = \"/media/pics\"\n"
                    "XDG_VIDEOS_DIR=\"relative/not/allowed\"\n"
                    "XDG_DOWNLOAD_DIR=\"$HOME\"\n"
                    "XDG_DOWNLOAD_DIR_X=\"/wrong/key\"\n");
    auto p = qf::find_app_paths(qf::make_app_info("Partwise", "partwise", "0.3.0"));
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->userData, config / "Partwise");
    EXPECT_EQ(p->cache, m_root / "cache");
    EXPECT_EQ(p->temp, m_root / "tmp");
    EXPECT_EQ(p->documents, home() / "My \"Docs\"");
    EXPECT_EQ(p->pictures, "/media/pics");
    EXPECT_EQ(p->videos, home() / "Videos") << "a relative value is ignored";
    EXPECT_EQ(p->downloads, home()) << "\"$HOME\" itself is kept";
}

// Unlike QF_SELFTEST, which may be relative, these variables count as unset when they are. Taken
// at its word, "cfg" would have given m_root / "cfg".
TEST_F(AppPathsTest, RelativeBaseFoldersAreIgnored) {
    m_env.set("XDG_CONFIG_HOME", "cfg");
    m_env.set("XDG_CACHE_HOME", "cache");
    m_env.set("TMPDIR", "tmp");
    write_user_dirs(home() / ".config", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
    auto p = qf::find_app_paths(qf::make_app_info("Partwise", "partwise", "0.3.0"));
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->userData, home() / ".config" / "Partwise");
    EXPECT_EQ(p->cache, home() / ".cache");
    EXPECT_EQ(p->temp, "/tmp");
    EXPECT_EQ(p->documents, home() / "Documents");
}

}  // namespace
