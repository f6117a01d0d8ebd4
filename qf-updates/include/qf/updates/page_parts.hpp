#pragma once
// The updater's page parts: the page script "qf-updates" and the style
// sheet "qf-updates.css", which a product adds to its builder.

#include "qf/app/app_builder.hpp"

namespace qf::updates {

void add_updates_page_parts(app::AppBuilder& builder);

}  // namespace qf::updates
