/*
 * Puts the built-in motion-tracker build into an empty store once, and later merges newer versions
 * of it into gadgets made from it. start_work reads two marks in the settings and says whether to
 * seed, upgrade or do nothing. Both jobs write the marks last, so work that failed is asked for
 * again the next time start_work is called. The upgrade lists the gadgets, picks out those made
 * from the build, and handles them one at a time under the store's lock. list_ready and find_ready
 * serve lookups of the builds and change nothing.
 */
#include <gadgets/ready_start.hpp>

#include <mutex>

#include <qf/log.hpp>

#include <gadgets/answer.hpp>
#include <gadgets/cards.hpp>

#include "record_rules.hpp"

namespace gadgets {
namespace {

using detail::field;

constexpr std::string_view k_motion_tracker = "motion-tracker";
// The power bank of an older version of the build, and of this one.
constexpr std::string_view k_old_power_bank = "Adafruit 4288, 5000 mAh";
constexpr std::string_view k_new_power_bank = "Nitecore NB Air, 5000 mAh";

// An unknown key gives empty text, not an error; the caller passes it on to load_ready_made.
std::string_view build_text(std::string_view key) {
    for (const auto& build : ready_made_builds())
        if (build.key == key) return build.text;
    return {};
}

// seeded is only ever turned on here: an upgrade passes false and leaves the stored mark as it
// was. The inner block lets go of the document before the save, and the answer is that of
// save_now.
qf::Result<void> write_marks(qf::JsonFile& settings, bool seeded) {
    {
        auto held = settings.lock_document();
        if (seeded) held.doc()["seeded"] = true;
        held.doc()["motionTracker"] = k_ready_made_version;
    }
    settings.schedule_save();
    return settings.save_now();
}

// A gadget counts as made from the build when it has the same video link and still lists one of
// the two power banks. Both models are accepted, so a list is recognized before and after an
// upgrade; a gadget whose owner took that part out is left alone.
bool made_from_build(const Gadget& gadget, const CleanedAnswer& build) {
    if (field(field(gadget, "video"), "url") != field(field(build, "video"), "url")) return false;
    const qf::Json& parts = field(gadget, "parts");
    if (!parts.is_array() || parts.empty()) return false;
    for (const auto& part : parts) {
        const qf::Json& model = field(part, "model");
        if (model == k_old_power_bank || model == k_new_power_bank) return true;
    }
    return false;
}

std::string text_of(const qf::Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// Whether the merge changed anything the record keeps.
bool changed_by(const Gadget& stored, const Gadget& merged) {
    // nlohmann::json keeps its keys sorted, so after this round trip a different key order doesn't
    // count as a change. Only merged is normalized here, because stored came from the store's
    // reader, which has done it already.
    return nlohmann::json::parse(normalize_gadget(merged).dump()) != nlohmann::json::parse(stored.dump());
}

// One gadget under the store lock: answers whether it changed.
qf::Result<bool> upgrade_one(GadgetStore& store, const std::string& id, const CleanedAnswer& build) {
    // The record is read again under the lock because the list it was picked from was made
    // earlier; merging into that older copy could undo an edit made since.
    std::lock_guard hold(store.lock());
    auto found = store.find_and_read(id);
    if (!found) return qf::fail(found.error());
    Gadget merged = found->record;
    merge_answer(merged, build);
    if (!changed_by(found->record, merged)) return false;
    auto saved = store.save_gadget(found->folder, found->record, merged);
    if (!saved) return qf::fail(saved.error());
    return true;
}

}  // namespace

// Carries the number of parts, not the parts themselves; a value that isn't an array counts as 0.
qf::Json ready_summary(std::string_view key, const CleanedAnswer& build) {
    const qf::Json& parts = field(build, "parts");
    qf::Json summary = qf::Json::object();
    summary["key"] = std::string(key);
    summary["name"] = field(build, "name");
    summary["about"] = field(build, "about");
    summary["parts"] = parts.is_array() ? parts.size() : 0;
    return summary;
}

qf::Result<std::vector<qf::Json>> list_ready() {
    std::vector<qf::Json> out;
    for (const auto& build : ready_made_builds()) {
        auto loaded = load_ready_made(build.text);
        // One build that can't be loaded fails the whole list.
        if (!loaded) return qf::fail(loaded.error());
        out.push_back(ready_summary(build.key, *loaded));
    }
    return out;
}

std::optional<ReadyMadeBuild> find_ready(const qf::Json& key) {
    if (!key.is_string()) return std::nullopt;
    for (const auto& build : ready_made_builds())
        if (build.key == key.get_ref<const std::string&>()) return build;
    return std::nullopt;
}

StartWork start_work(const qf::JsonFile& settings) {
    // This test comes first: without the seeded mark, the version mark isn't looked at.
    if (!settings.flag_at("/seeded")) return StartWork::seed;
    const qf::Json mark = settings.value_at("/motionTracker");
    // Only a whole number as the JSON text wrote it counts: 4.0 and "4" don't.
    const bool current = (mark.is_number_unsigned() && mark.get<std::uint64_t>() >= k_ready_made_version) ||
                         (mark.is_number_integer() && !mark.is_number_unsigned() && mark.get<std::int64_t>() >= k_ready_made_version);
    // A mark that is missing or of another type isn't current, so it leads to an upgrade.
    return current ? StartWork::nothing : StartWork::upgrade;
}

qf::Result<void> seed_ready_made(GadgetStore& store, qf::JsonFile& settings) {
    // A store that already has gadgets gets no build, only the marks. The gadget is made before
    // the marks are written, so if the program stops in between, the next run finds a gadget and
    // doesn't make a second one.
    if (gadget_cards(store).empty()) {
        auto build = load_ready_made(build_text(k_motion_tracker));
        if (!build) return qf::fail(build.error());
        if (auto made = store.create_gadget(*build, std::nullopt); !made) return qf::fail(made.error());
    }
    return write_marks(settings, true);
}

qf::Result<void> upgrade_ready_made(GadgetStore& store, qf::JsonFile& settings, qf::AppNotes& notes) {
    auto build = load_ready_made(build_text(k_motion_tracker));
    if (!build) return qf::fail(build.error());

    std::optional<std::string> first_failure;
    // One gadget's failure doesn't stop the others, but the first error is kept. It makes the
    // function fail before write_marks, so the upgrade stays due; on that later run, gadgets the
    // merge no longer changes are neither saved nor noted again.
    for (const auto& listed : store.list_gadgets()) {
        if (!made_from_build(listed.record, *build)) continue;
        auto changed = upgrade_one(store, text_of(field(listed.record, "id")), *build);
        if (!changed) {
            qf::log("gadgets", qf::fill("a gadget couldn't get the ready-made build's new list: {}", changed.error()));
            if (!first_failure) first_failure = changed.error();
            continue;
        }
        if (*changed)
            notes.add_note(qf::fill("\u201C{}\u201D has a newer list, with tools, optional parts and what a finished one "
                                    "could sell for. What you marked as ordered or have stays.",
                                    text_of(field(listed.record, "name"))));
    }
    if (first_failure) return qf::fail(*first_failure);
    return write_marks(settings, false);
}

}  // namespace gadgets
