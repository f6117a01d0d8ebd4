#pragma once
// Installing a downloaded update: the judge of an inspected installer, the
// Windows platform (its PowerShell check and swap scripts), and this
// system's platform, whose package is a signed ".tar" that the app's own
// program inspects ("--inspect-update") and puts in place
// ("--install-update") while a detached shell script waits for the app to
// end.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qf/updates/program_runner.hpp"
#include "qf/updates/updates_module.hpp"

namespace qf::updates {

namespace fs = std::filesystem;

// The publisher's public key fingerprint this build trusts: 64 hexadecimal
// digits of the SHA-256 of the raw Ed25519 key, given at configure time.
// Empty in a build that carries none; such a copy never installs.
std::string_view pinned_publisher_key();

// Judges the inspection answer {"ok", "own", "new", "product", "version"}
// of a downloaded installer against the expected product and the feed's
// version; none when it may be installed. No answer at all means the
// inspection itself failed.
std::optional<UpdateError> judge_installer(const std::optional<Json>& answer, std::string_view product,
                                           std::string_view version);

// The PowerShell scripts, filled: the check of a downloaded installer and
// the swap that waits for the app, runs the installer and reopens the app.
std::string windows_check_script(const fs::path& installer, const fs::path& own_program);
struct SwapValues {
    fs::path log;
    fs::path go;
    std::string id;
    std::uint32_t pid = 0;
    fs::path installer;
    fs::path own_program;
};
std::string windows_swap_script(const SwapValues& values);

class WindowsUpdatePlatform final : public UpdatePlatform {
public:
    WindowsUpdatePlatform(fs::path own_program, fs::path updates_folder, std::uint32_t pid, std::string product,
                          std::shared_ptr<ProgramRunner> runner);
    FileNames file_names() const override { return {"latest.yml", ".exe"}; }
    std::optional<std::string> why_not() const override { return std::nullopt; }
    Task<std::optional<UpdateError>> check_installer(fs::path installer, FeedEntry entry) override;
    Task<std::optional<UpdateError>> start_swap(fs::path installer, std::string version) override;
    void cancel_swap(std::string version) override;

private:
    fs::path m_own_program;
    fs::path m_updates_folder;
    std::uint32_t m_pid;
    std::string m_product;
    std::shared_ptr<ProgramRunner> m_runner;
};

// The text as a single-quoted POSIX shell word.
std::string quote_shell(std::string_view text);

// Where an installed copy lives: <prefix>/versions/<version>/<program>,
// with <prefix>/current the symbolic link to the version in use and
// <prefix>/<program> the launcher that starts current/<program>.
struct InstallLayout {
    fs::path prefix;
    fs::path version_folder;
    std::string program_name;
    fs::path versions() const { return prefix / "versions"; }
    fs::path current() const { return prefix / "current"; }
    fs::path launcher() const { return prefix / program_name; }
};

// The layout around the program file, when it sits in one; `version`, when
// given, must be the version folder's name.
std::optional<InstallLayout> find_install_layout(const fs::path& own_program,
                                                 std::optional<std::string_view> version = std::nullopt);

struct ShellSwapValues {
    fs::path log;
    fs::path go;
    std::string id;
    std::uint32_t pid = 0;
    fs::path lock;
    fs::path package;
    fs::path own_program;
    fs::path start;  // what starts the new version once it is in place
};
std::string linux_swap_script(const ShellSwapValues& values);

class LinuxUpdatePlatform final : public UpdatePlatform {
public:
    // Takes the app's life lock in the updates folder, which the swap script
    // waits for; `publisher_key` is the fingerprint to trust (empty: none).
    LinuxUpdatePlatform(fs::path own_program, std::string running_version, fs::path updates_folder,
                        std::uint32_t pid, std::string product, std::string publisher_key,
                        std::shared_ptr<ProgramRunner> runner);
    ~LinuxUpdatePlatform() override;
    std::optional<std::string> why_not() const override;
    Task<std::optional<UpdateError>> check_installer(fs::path installer, FeedEntry entry) override;
    Task<std::optional<UpdateError>> start_swap(fs::path installer, std::string version) override;
    void cancel_swap(std::string version) override;

private:
    fs::path m_own_program;
    std::string m_running_version;
    fs::path m_updates_folder;
    std::uint32_t m_pid;
    std::string m_product;
    std::string m_publisher_key;
    std::shared_ptr<ProgramRunner> m_runner;
    int m_lock_fd = -1;
};

// The life lock's file in the updates folder.
fs::path life_lock_path(const fs::path& updates_folder);

struct UpdateCommandOptions {
    std::string product;        // the expected product name
    std::string publisher_key;  // the trusted fingerprint
    fs::path own_program;       // this program's file
};

// Runs "--inspect-update NEW OWN" or "--install-update FILE" when the
// arguments (the program first) ask for one, answering the exit code;
// none for any other command line.
std::optional<int> run_update_command(const std::vector<std::string>& args, const UpdateCommandOptions& options);

}  // namespace qf::updates
