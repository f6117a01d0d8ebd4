/*
 * Carries out the gadget operations behind the page channels, each on a GadgetStore and each
 * giving back a value or an error in words. Saving, removing and copying first find the gadget's
 * folder and then act on it, so they hold the store's lock across those steps. The rest pass their
 * arguments straight on. Copying reads under the lock but creates the new gadget after letting it
 * go.
 */
#include <gadgets/jobs.hpp>

#include <mutex>

#include <gadgets/cards.hpp>
#include <gadgets/clean.hpp>
#include <gadgets/video.hpp>

#include "record_rules.hpp"

namespace gadgets {

using detail::field;

std::vector<qf::Json> list_task(GadgetStore& store) { return gadget_cards(store); }

std::vector<qf::Json> shopping_task(GadgetStore& store) { return shopping_rows(store.list_gadgets()); }

qf::Result<Gadget> create_task(GadgetStore& store, const qf::Json& record, std::optional<std::string> cover) {
    return store.create_gadget(record, std::move(cover));
}

qf::Result<Gadget> open_task(GadgetStore& store, std::string_view id) { return store.open_gadget(id); }

qf::Result<Gadget> save_task(GadgetStore& store, const qf::Json& record) {
    const qf::Json& id = field(record, "id");
    // The tests run in this order because get_ref throws on a JSON value that isn't a string.
    if (!record.is_object() || !id.is_string() || id.get_ref<const std::string&>().empty() ||
        !field(record, "parts").is_array())
        return qf::fail(std::string(k_save_missing));

    // A link that is no video link is refused before anything is written;
    // the store's own cleaning keeps the canonical form.
    const qf::Json& video = field(record, "video");
    const qf::Json& url = field(video, "url");
    // Only an error stops the save here. A link that parses without error but holds no video goes
    // on to the store.
    if (auto link = parse_video_link(url.is_string() ? url.get_ref<const std::string&>() : std::string()); !link)
        return qf::fail(link.error());

    // Held from the lookup to the write, so no other holder of this lock can remove or change the
    // gadget in between.
    std::lock_guard hold(store.lock());
    auto folder = store.find_gadget(id.get_ref<const std::string&>());
    if (!folder) return qf::fail(folder.error());
    // A file gone or damaged beyond repair: the page's own record stands in,
    // so its "id" and "created" are kept.
    const Gadget stored = store.read_gadget(*folder).value_or(record);
    return store.save_gadget(*folder, stored, record);
}

qf::Result<void> remove_task(GadgetStore& store, std::string_view id, qf::Platform& platform) {
    std::lock_guard hold(store.lock());
    auto folder = store.find_gadget(id);
    if (!folder) return qf::fail(folder.error());
    if (auto trashed = platform.move_to_trash(*folder); !trashed)
        return qf::fail(qf::fill("The gadget couldn't go to the Trash. {}", trashed.error()));
    // Reached only when the move worked; after a failed move the store still knows the id.
    store.forget_gadget(id);
    return {};
}

qf::Result<Gadget> copy_task(GadgetStore& store, std::string_view id, const qf::Json& options) {
    Gadget copy;
    std::optional<std::string> cover;
    {
        // The block ends the lock before create_gadget below, since the store takes its lock
        // itself when it creates.
        std::lock_guard hold(store.lock());
        auto found = store.find_and_read(id);
        if (!found) return qf::fail(found.error());
        copy = std::move(found->record);
        copy["name"] = name_or_default(field(options, "name"));
        copy["material"] = field(options, "material");
        // Parts lose their state by becoming null, except objects in the "tools" group, which keep
        // theirs.
        if (copy["parts"].is_array())
            for (auto& part : copy["parts"])
                if (!(part.is_object() && field(part, "group") == "tools")) part["state"] = nullptr;
        if (copy["steps"].is_array())
            for (auto& step : copy["steps"])
                if (step.is_object()) step["done"] = false;
        // Read under the same lock as the record, so both come from the same state of the folder.
        cover = store.read_cover(found->folder);
    }
    return store.create_gadget(copy, std::move(cover));
}

qf::Result<Gadget> add_task(GadgetStore& store, const CleanedAnswer& build) {
    return store.create_gadget(build, std::nullopt);
}

}  // namespace gadgets
