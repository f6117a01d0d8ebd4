#include <gadgets/product_modules.hpp>

#include <gadgets/module.hpp>

namespace gadgets {

std::vector<std::shared_ptr<qf::Module>> product_modules(std::shared_ptr<qf::Ctx> ctx) {
    return {new_gadgets_module(std::move(ctx))};
}

}  // namespace gadgets
