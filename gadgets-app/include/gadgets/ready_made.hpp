#pragma once
// The finished builds that come with the app, as the JSON text of an AI
// answer plus the build's "video" and "want". Read one with load_ready_made.

#include <span>
#include <string_view>

namespace gadgets {

struct ReadyMadeBuild {
    std::string_view key;
    std::string_view text;
};

// The table, in the order the New gadget window offers it.
std::span<const ReadyMadeBuild> ready_made_builds();

}  // namespace gadgets
