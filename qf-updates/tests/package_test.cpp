// The signed package as scripts/package makes it: what the inspection says
// of it and of changed copies, and putting it in place in an installed
// layout.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "qf/updates/installer.hpp"
#include "qf/updates/package.hpp"
#include "support/package_maker.hpp"
#include "support/tar_writer.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using namespace qf::updates;
using namespace qf::test;
using qf::Json;

// Each test starts with one genuine package signed by m_key and with its three members unpacked in
// "parts". The changed copies are put together from those real bytes, so a copy differs from the
// good package only where the test changed it.
class PackageTest : public ::testing::Test {
protected:
    // The order matters: make_package reads the key file and the program, so both are written
    // first, and tar -C needs the "parts" folder to exist before it unpacks. run_capture adds a
    // test failure when a command ends with a non-zero status.
    void SetUp() override {
        m_key = make_test_key(m_temp / "keys", "publisher");
        m_other = make_test_key(m_temp / "keys", "stranger");
        write_new_program(m_temp / "new" / "partwise", "new");
        m_package = make_package(m_key, m_temp / "out", m_temp / "new" / "partwise", "0.4.0");
        fs::create_directories(m_temp / "parts");
        run_capture("tar -xf " + quote_shell(m_package.file.string()) + " -C " + quote_shell((m_temp / "parts").string()));
    }

    std::string part(const char* name) { return read_text(m_temp / "parts" / name); }

    // A package from the given member bytes.
    fs::path repack(const std::string& name, const std::string& manifest, const std::optional<std::string>& sig,
                    const std::string& payload) {
        // Passing nullopt as sig leaves the manifest.sig member out altogether, which is a
        // different case from a member that is present but holds the wrong bytes.
        std::string tar = tar_member("manifest.json", '0', manifest);
        if (sig) tar += tar_member("manifest.sig", '0', *sig);
        tar += tar_member("payload.tgz", '0', payload) + tar_end();
        const fs::path file = m_temp / "changed" / name;
        write_text(file, tar);
        return file;
    }

    // The signer as the inspection writes it: the key type, a colon and the fingerprint of 64
    // hexadecimal digits.
    std::string by(const TestKey& key) { return "ed25519:" + key.fingerprint; }

    TempDir m_temp{"qf-package"};
    TestKey m_key;
    TestKey m_other;
    MadePackage m_package;
};

TEST_F(PackageTest, TheInspectionOfAGoodPackageAndOfChangedCopies) {
    // The second path is the installed copy's own manifest. It does not exist here, which must
    // give "own" the status NotSigned with an empty signer and must not make the inspection fail.
    const auto good = inspect_update(m_package.file, m_temp / "no-such" / "manifest.json");
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ(*good, (Json{{"ok", true},
                           {"own", {{"status", "NotSigned"}, {"by", ""}}},
                           {"new", {{"status", "Valid"}, {"by", by(m_key)}}},
                           {"product", "Partwise"},
                           {"version", "0.4.0"}}));

    const std::string manifest = part("manifest.json");
    const std::string sig = part("manifest.sig");
    std::string payload = part("payload.tgz");
    std::string flipped = payload;
    // Flipping the lowest bit of the middle byte keeps the payload's length, so a size check alone
    // would miss it. The case with "x" appended covers a changed length.
    flipped[flipped.size() / 2] ^= 1;
    std::string edited = manifest;
    // Both versions are five characters long, so the edited manifest keeps its size and stays
    // well-formed JSON. If the version were not in the text, replace would get npos and throw.
    edited.replace(edited.find("0.4.0"), 5, "0.9.0");
    // A correct Ed25519 signature over the unchanged manifest, but made with the other key.
    // Ed25519 signs the message itself and not a digest of it, hence -rawin.
    const std::string other_sig = run_capture("openssl pkeyutl -sign -inkey " + quote_shell(m_other.pem.string()) +
                                              " -rawin -in " + quote_shell((m_temp / "parts" / "manifest.json").string()));
    struct Case {
        const char* what;
        fs::path file;
        const char* status;
        std::string by;
    };
    // Where a signature is present, the expected signer stays m_key even though the check fails,
    // so "by" tells which key the package claims and not that the claim held. Without a signature
    // the signer is empty, although the manifest is the genuine one.
    const std::vector<Case> cases = {
        {"the payload changed", repack("a.tar", manifest, sig, flipped), "HashMismatch", by(m_key)},
        {"the payload grew", repack("b.tar", manifest, sig, payload + "x"), "HashMismatch", by(m_key)},
        {"the manifest changed", repack("c.tar", edited, sig, payload), "HashMismatch", by(m_key)},
        {"no signature", repack("d.tar", manifest, std::nullopt, payload), "NotSigned", ""},
        {"another key's signature over it", repack("e.tar", manifest, other_sig, payload), "HashMismatch", by(m_key)},
    };
    for (const auto& c : cases) {
        const auto r = inspect_update(c.file, m_temp / "none.json");
        // A changed package still counts as a successful inspection: the verdict stands in "new",
        // and an error is kept for files that can't be read as a package.
        ASSERT_TRUE(r) << c.what << ": " << r.error();
        EXPECT_EQ((*r)["new"], (Json{{"status", c.status}, {"by", c.by}})) << c.what;
    }

    // Not a package at all: the inspection can't look.
    write_text(m_temp / "junk.tar", "not a tar");
    EXPECT_FALSE(inspect_update(m_temp / "junk.tar", m_temp / "none.json"));
    EXPECT_FALSE(inspect_update(m_temp / "missing.tar", m_temp / "none.json"));
}

TEST_F(PackageTest, TheProgramPrintsTheInspectionAsOneLine) {
    make_installed_layout(m_temp / "app", "0.3.0");
    const std::string tool = (m_temp / "app" / "versions" / "0.3.0" / "partwise").string();
    const std::string line = run_capture(quote_shell(tool) + " --inspect-update " + quote_shell(m_package.file.string()) +
                                         " " + quote_shell((m_temp / "none.json").string()));
    // Checking the ending first makes empty or cut-off output fail with the text shown, before the
    // parser sees it.
    ASSERT_TRUE(line.ends_with("}\n")) << line;
    EXPECT_EQ(Json::parse(line)["new"]["status"], "Valid");
    // The "junk" path was never created. Standard error is dropped, and "|| true" makes the status
    // zero because run_capture would fail the test on any other, so this checks what is printed
    // and not the exit status.
    EXPECT_EQ(run_capture(quote_shell(tool) + " --inspect-update " + quote_shell((m_temp / "junk").string()) + " x 2>/dev/null || true"),
              "{\"ok\":false}\n");
}

// The refusals come first and must leave the layout untouched, so they can share it with the
// successful install that follows. The last part repeats that install from the old program.
TEST_F(PackageTest, InstallingSwitchesCurrentAndKeepsTheOldVersion) {
    // The apostrophe puts a single quote into each path below the prefix, so a path placed in a
    // shell command without proper quoting would break the install.
    const fs::path prefix = m_temp / "Apps" / "Bob's";
    make_installed_layout(prefix, "0.3.0");
    // The path of the running program is all install_package gets to go by: the prefix, the
    // versions folder and the "current" link have to be found from it.
    const fs::path own = prefix / "versions" / "0.3.0" / "partwise";

    struct Refusal {
        const char* what;
        fs::path package;
        std::string key;
        const char* sentence_start;
    };
    write_new_program(m_temp / "new" / "partwise", "new");
    const auto foreign = make_package(m_key, m_temp / "foreign", m_temp / "new" / "partwise", "0.4.0", "Gadgetry");
    const auto stranger = make_package(m_other, m_temp / "stranger", m_temp / "new" / "partwise", "0.4.0");
    const auto same = make_package(m_key, m_temp / "same", m_temp / "new" / "partwise", "0.3.0");
    // Each row breaks one condition and keeps the others good. The foreign package, for example,
    // has the trusted key and a new version but the wrong product, so the sentence shows which
    // check refused it.
    const std::vector<Refusal> refusals = {
        {"another publisher", stranger.file, m_key.fingerprint, "the package is signed by \"ed25519:"},
        {"no trusted key", m_package.file, "", "this copy trusts no publisher key"},
        {"another product", foreign.file, m_key.fingerprint, "the package is for Gadgetry"},
        {"the running version", same.file, m_key.fingerprint, "version 0.3.0 is the one running"},
    };
    for (const auto& r : refusals) {
        const auto got = install_package(r.package, own, "Partwise", r.key);
        ASSERT_FALSE(got) << r.what;
        EXPECT_TRUE(got.error().starts_with(r.sentence_start)) << r.what << ": " << got.error();
        // Checked after each refusal, because three of the four packages carry version 0.4.0 and a
        // late refusal could leave that folder or a switched link behind.
        EXPECT_EQ(fs::read_symlink(prefix / "current"), "versions/0.3.0") << r.what;
        EXPECT_FALSE(fs::exists(prefix / "versions" / "0.4.0")) << r.what;
    }

    const auto installed = install_package(m_package.file, own, "Partwise", m_key.fingerprint);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, "0.4.0");
    // read_symlink gives the stored text, so this also requires a target relative to the prefix,
    // which keeps working when the whole prefix is moved.
    EXPECT_EQ(fs::read_symlink(prefix / "current"), "versions/0.4.0");
    EXPECT_TRUE(fs::exists(own)) << "the old version stays";
    EXPECT_EQ(read_text(prefix / "current" / "partwise"), read_text(m_temp / "new" / "partwise"));
    // Nothing of the work is left beside the versions.
    for (const auto& e : fs::directory_iterator(prefix / "versions"))
        EXPECT_TRUE(e.path().filename() == "0.3.0" || e.path().filename() == "0.4.0") << e.path();
    for (const auto& e : fs::directory_iterator(prefix))
        EXPECT_FALSE(e.path().filename().string().starts_with(".current")) << e.path();
    // The old program asked again must not pull the running new one away.
    const auto twice = install_package(m_package.file, own, "Partwise", m_key.fingerprint);
    // The caller is still the 0.3.0 program, so comparing the package with the running version
    // would let it through. The refusal has to come from where "current" points, which is why the
    // sentence differs from the one for the running version.
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), "version 0.4.0 is already the current one");
    EXPECT_EQ(read_text(prefix / "current" / "partwise"), read_text(m_temp / "new" / "partwise"));
    // The new version keeps its manifest, and it reads as signed.
    const auto again = inspect_update(m_package.file, prefix / "current" / "manifest.json");
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["own"], (Json{{"status", "Valid"}, {"by", by(m_key)}}));
}
