#pragma once
// Signing keys and update packages made the way a release makes them: an
// Ed25519 key from openssl and scripts/package of the source tree.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "qf/updates/installer.hpp"
#include "temp_dir.hpp"

namespace qf::test {

// The command's standard output; a failed command fails the test.
inline std::string run_capture(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "can't run " << command;
        return out;
    }
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    const int status = ::pclose(p);
    EXPECT_EQ(status, 0) << command;
    return out;
}

struct TestKey {
    std::filesystem::path pem;
    std::string fingerprint;  // 64 hexadecimal digits
};

inline std::string package_script() { return std::string(QF_SOURCE_DIR) + "/scripts/package"; }

inline TestKey make_test_key(const std::filesystem::path& folder, const std::string& name) {
    std::filesystem::create_directories(folder);
    TestKey key{folder / (name + ".pem"), {}};
    run_capture("openssl genpkey -algorithm ed25519 -out " + updates::quote_shell(key.pem.string()));
    key.fingerprint = run_capture(package_script() + " --key " + updates::quote_shell(key.pem.string()) + " --fingerprint");
    while (!key.fingerprint.empty() && key.fingerprint.back() == '\n') key.fingerprint.pop_back();
    return key;
}

// A program for a package: a shell script that writes down its start.
inline std::filesystem::path write_new_program(const std::filesystem::path& path, const std::string& word) {
    write_text(path, "#!/bin/sh\necho \"started " + word + "\" >> \"$QF_TEST_MARKER\"\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    return path;
}

struct MadePackage {
    std::filesystem::path file;
    std::string feed;  // the version file's lines that describe it
};

inline MadePackage make_package(const TestKey& key, const std::filesystem::path& out,
                                const std::filesystem::path& program, const std::string& version,
                                const std::string& product = "Partwise") {
    MadePackage made;
    made.feed = run_capture(package_script() + " --key " + updates::quote_shell(key.pem.string()) + " --out " +
                            updates::quote_shell(out.string()) + " --program " +
                            updates::quote_shell(program.string()) + " --version " + version + " --product " +
                            updates::quote_shell(product));
    made.file = out / (product + "-" + version + ".tar");
    return made;
}

// <prefix>/versions/<version>/partwise (the stand-in program), "current"
// pointing at it and the launcher beside it.
inline void make_installed_layout(const std::filesystem::path& prefix, const std::string& version) {
    namespace fs = std::filesystem;
    fs::create_directories(prefix / "versions" / version);
    fs::copy_file(QF_UPDATE_TOOL, prefix / "versions" / version / "partwise");
    fs::create_directory_symlink("versions/" + version, prefix / "current");
    write_text(prefix / "partwise", "#!/bin/sh\nexec \"$(dirname \"$0\")/current/partwise\" \"$@\"\n");
    fs::permissions(prefix / "partwise", fs::perms::owner_all);
}

}  // namespace qf::test
