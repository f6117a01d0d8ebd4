#pragma once
// The product's own modules, registered after the kit's core module. Start-up
// and the page channel test both take the list from here, so a module added
// here is checked against what the pages call as soon as it exists.

#include <memory>
#include <vector>

#include <qf/app/quit.hpp>
#include <qf/ctx.hpp>
#include <qf/module.hpp>

namespace gadgets {

// In registration (and start) order: "gadgets", then "updates". The quit
// hooks are the builder's, which the updater asks before it quits to
// install.
std::vector<std::shared_ptr<qf::Module>> product_modules(std::shared_ptr<qf::Ctx> ctx,
                                                         qf::app::BeforeQuitHook before_quit = {},
                                                         qf::app::BusyReasonHook busy_reason = {});

}  // namespace gadgets
