/*
 * Hands out ids by forwarding straight to the qf generator.
 */
#include <gadgets/uuid.hpp>

#include <qf/uuid.hpp>

namespace gadgets {

std::string new_uuid() { return qf::new_uuid(); }

}  // namespace gadgets
