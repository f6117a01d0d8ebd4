#pragma once
// Finding programs: this test program itself, to start it again with other
// settings, and the helper programs some tests need.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace qf::test {

// The file this test program runs from; empty when it can't be told.
inline std::string self_path() {
    char self[4096] = {};
    const auto n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
}

// Where `program` is found on PATH, as the shell would find it.
inline std::optional<std::filesystem::path> find_program(std::string_view program) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto colon = rest.find(':');
        std::string_view folder = rest.substr(0, colon);
        if (folder.empty()) folder = ".";
        const std::filesystem::path candidate = std::filesystem::path(folder) / program;
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

inline bool have(std::string_view program) { return find_program(program).has_value(); }

// Runs this test program again, only the tests `filter` names, with the
// variables in `env` added to its environment and, when `wrapper` isn't
// empty, started through that command (as {"dbus-run-session", "--"}). Its
// output goes where this program's goes. Answers its exit code, or -1 when
// it couldn't be started or didn't end by itself.
inline int run_self_again(const std::vector<std::pair<std::string, std::string>>& env, const std::string& filter,
                          const std::vector<std::string>& wrapper = {}) {
    std::vector<std::string> args = wrapper;
    args.push_back(self_path());
    args.push_back("--gtest_filter=" + filter);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string_view var(*e);
        bool replaced = false;
        for (const auto& [name, value] : env)
            if (var.starts_with(name + "=")) replaced = true;
        if (!replaced) vars.emplace_back(var);
    }
    for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Starts a helper program found on PATH in the background, its output
// dropped; its process id, or 0 when it couldn't be started.
inline pid_t start_program(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : 0;
}

// Ends a program start_program started, and waits for it.
inline void end_program(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace qf::test
