// The command line as the kernel keeps it: /proc/self/cmdline holds the
// arguments, each ended by a NUL.

#include "qf/app/app_builder.hpp"
#include "qf/files.hpp"

namespace qf::app {

std::vector<std::string> process_arguments() {
    const std::string all = read_whole_file("/proc/self/cmdline").value_or(std::string());
    std::vector<std::string> args;
    std::size_t at = 0;
    while (at < all.size()) {
        const auto end = all.find('\0', at);
        args.push_back(all.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return args;
}

}  // namespace qf::app
