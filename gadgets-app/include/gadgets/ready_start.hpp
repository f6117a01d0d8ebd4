#pragma once
// The ready-made builds outside the channel dispatcher: the list the New
// gadget window offers, the lookup by key, and the once-per-installation
// work of the module's start: adding the motion tracker as the first gadget
// (seeding) or bringing gadgets made from an older version of it up to date.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qf/common.hpp>
#include <qf/events.hpp>
#include <qf/json_file.hpp>

#include <gadgets/ready_made.hpp>
#include <gadgets/store.hpp>

namespace gadgets {

// The version of the motion tracker build the settings' "motionTracker"
// mark records once it is applied.
inline constexpr int k_ready_made_version = 4;

// {"key", "name", "about", "parts"}: the build's cleaned name and sentence
// (null when missing) and its number of parts.
qf::Json ready_summary(std::string_view key, const qf::Json& build);

// The summary of every build in table order; fails when a build's text is
// damaged.
qf::Result<std::vector<qf::Json>> list_ready();

// The build whose key is exactly that text; none for anything else.
std::optional<ReadyMadeBuild> find_ready(const qf::Json& key);

// What the start does with the marks it finds in the settings.
enum class StartWork { seed, upgrade, nothing };
StartWork start_work(const qf::JsonFile& settings);

// Adds the build when there is no gadget yet, then writes "seeded" and
// "motionTracker" and saves the settings at once.
qf::Result<void> seed_ready_made(GadgetStore& store, qf::JsonFile& settings);

// Gives every gadget made from the build (its video link and one of the
// build's power bank models) the new list, keeping what the person did, and
// tells the person once per gadget the merge changed. A gadget that can't be
// brought up to date is logged and skipped; then the mark stays as it was,
// so the next start tries again, and the first such failure is the answer.
qf::Result<void> upgrade_ready_made(GadgetStore& store, qf::JsonFile& settings, qf::AppNotes& notes);

}  // namespace gadgets
