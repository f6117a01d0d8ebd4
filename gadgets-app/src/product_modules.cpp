/*
 * Builds the list of modules the program runs: the gadgets module first, then the updates module,
 * both sharing one ctx, with the two hooks moved into the updates module.
 */
#include <gadgets/product_modules.hpp>

#include <qf/updates/updates_module.hpp>

#include <gadgets/module.hpp>

namespace gadgets {

std::vector<std::shared_ptr<qf::Module>> product_modules(std::shared_ptr<qf::Ctx> ctx,
                                                         qf::app::BeforeQuitHook before_quit,
                                                         qf::app::BusyReasonHook busy_reason) {
    std::vector<std::shared_ptr<qf::Module>> modules;
    modules.push_back(new_gadgets_module(ctx));
    modules.push_back(qf::updates::new_updates_module(ctx, {}, std::move(before_quit), std::move(busy_reason)));
    return modules;
}

}  // namespace gadgets
