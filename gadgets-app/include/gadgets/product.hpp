#pragma once
// What Partwise declares before it starts: its identity, window kinds, menu,
// page files and settings rules.

#include <string>
#include <vector>

#include <qf/app/app_builder.hpp>
#include <qf/app_info.hpp>

namespace gadgets {

inline constexpr const char* k_product_name = "Partwise";
inline constexpr const char* k_product_id = "partwise";
inline constexpr const char* k_product_version = "0.3.0";

// The window shell's own description of the app.
struct AppContext {
    std::string product_name;
    std::string identifier;
    std::string version;
    std::string description;
    std::string package_name;
    std::string icon_name;  // the PNG icon among the page files
};

qf::AppInfo product_info();
AppContext make_app_context();

// The builder with every declaration of the product, over the given page
// files and preload bridge.
qf::app::AppBuilder product_builder(qf::app::EmbeddedTable pages, std::string preload);

// Runs the product; answers the process's exit code.
int product_main();

}  // namespace gadgets
