#include <gadgets/product_modules.hpp>

namespace gadgets {

std::vector<std::shared_ptr<qf::Module>> product_modules(std::shared_ptr<qf::Ctx> ctx) {
    (void)ctx;
    return {};
}

}  // namespace gadgets
