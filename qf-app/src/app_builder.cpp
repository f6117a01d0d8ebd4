/*
 * Gathers what an app declares about itself into lists that are read later. Each add call moves
 * its arguments to the end of one list and returns the builder, so calls can be chained and
 * declaration order is kept. Nothing is checked here: a name given twice gives two entries. The
 * search for the hidden flag is separate and touches no builder.
 */
#include "qf/app/app_builder.hpp"

namespace qf::app {

AppBuilder::AppBuilder(EmbeddedTable pages_table, std::string preload_text)
    : pages(pages_table), preload(std::move(preload_text)) {}

AppBuilder& AppBuilder::add_window_kind(std::string name, WindowKind kind) {
    window_kinds.emplace_back(std::move(name), std::move(kind));
    return *this;
}

AppBuilder& AppBuilder::add_menu_item(std::string menu, std::string id, std::string label,
                                      std::optional<std::string> shortcut) {
    FileMenuItem item;
    item.id = std::move(id);
    item.label = std::move(label);
    item.menu = std::move(menu);
    item.shortcut = std::move(shortcut);
    menu_items.push_back(std::move(item));
    return *this;
}

AppBuilder& AppBuilder::add_page_script(std::string name, std::string script) {
    page_scripts.emplace_back(std::move(name), std::move(script));
    return *this;
}

AppBuilder& AppBuilder::add_page_file(std::string name, std::string bytes) {
    page_files.emplace_back(std::move(name), std::move(bytes));
    return *this;
}

AppBuilder& AppBuilder::add_setting_hook(std::string key, std::function<std::optional<Json>(const Json&)> hook) {
    setting_hooks.push_back(SettingHook{std::move(key), std::move(hook)});
    return *this;
}

// The whole argument must match, at any position: "--hidden=1" doesn't count.
bool has_hidden_flag(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (a == "--hidden") return true;
    return false;
}

}  // namespace qf::app
