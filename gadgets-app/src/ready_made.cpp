#include <gadgets/ready_made.hpp>

#include <string>
#include <vector>

#include <qf/app/embedded.hpp>

QF_DECLARE_EMBEDDED(gadgets_ready_made)

namespace gadgets {

namespace {

// Each build is the file "<key>.json" of gadgets-app/ready-made: a finished
// answer in the shape the prompt asks for, with the video it comes from and
// what the person wanted different. Listed here in the order offered.
constexpr std::string_view k_keys[] = {"motion-tracker"};

std::vector<ReadyMadeBuild> embedded_builds() {
    std::vector<ReadyMadeBuild> builds;
    const auto table = qf::app::embedded::gadgets_ready_made();
    for (std::string_view key : k_keys) {
        const std::string file = std::string(key) + ".json";
        if (const auto* f = qf::app::find_embedded(table, file)) builds.push_back({key, f->bytes});
    }
    return builds;
}

}  // namespace

std::span<const ReadyMadeBuild> ready_made_builds() {
    static const std::vector<ReadyMadeBuild> builds = embedded_builds();
    return builds;
}

}  // namespace gadgets
