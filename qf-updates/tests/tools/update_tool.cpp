// Stands in for the app's program in an installed layout: it answers the
// updater's two commands as the product does (trusting the key the test
// names), and started any other way it only writes down which version
// started, in the file the test names.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "qf/updates/installer.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    std::error_code ec;
    const auto own = std::filesystem::read_symlink("/proc/self/exe", ec);
    const char* key = std::getenv("QF_TEST_PUBLISHER_KEY");
    const qf::updates::UpdateCommandOptions options{"Partwise", key ? key : "", own};
    if (auto code = qf::updates::run_update_command(args, options)) return *code;
    if (const char* marker = std::getenv("QF_TEST_MARKER")) {
        if (FILE* f = std::fopen(marker, "a")) {
            std::fprintf(f, "started %s\n", own.parent_path().filename().c_str());
            std::fclose(f);
        }
    }
    return 0;
}
