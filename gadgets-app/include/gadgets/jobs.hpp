#pragma once
// The file work behind the gadget channels. Each job runs once on the
// blocking pool, holds what it needs and ends with a value or one sentence
// for the person. The store lock serialises every job's folder work; a job
// that holds it calls only the store operations that expect it held.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qf/common.hpp>
#include <qf/platform.hpp>

#include <gadgets/answer.hpp>
#include <gadgets/gadget.hpp>
#include <gadgets/store.hpp>

namespace gadgets {

inline constexpr std::string_view k_save_missing = "The gadget couldn't be saved: something in it is missing.";

std::vector<qf::Json> list_task(GadgetStore& store);
std::vector<qf::Json> shopping_task(GadgetStore& store);
qf::Result<Gadget> create_task(GadgetStore& store, const qf::Json& record, std::optional<std::string> cover);
qf::Result<Gadget> open_task(GadgetStore& store, std::string_view id);
qf::Result<Gadget> save_task(GadgetStore& store, const qf::Json& record);
qf::Result<void> remove_task(GadgetStore& store, std::string_view id, qf::Platform& platform);
qf::Result<Gadget> copy_task(GadgetStore& store, std::string_view id, const qf::Json& options);
qf::Result<Gadget> add_task(GadgetStore& store, const CleanedAnswer& build);

}  // namespace gadgets
