#pragma once
// The built-in module every app of the kit has, always registered first:
// who the app is, the notes for the person, reading and changing the
// settings, opening a web link in the browser. Also the kit's default
// settings and how the settings file is opened.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qf/ctx.hpp"
#include "qf/module.hpp"

namespace qf {

// Gets the value a page wants to store under `key`; answers the value to
// store instead, or nothing to take the key out of the patch.
struct SettingHook {
    std::string key;
    std::function<std::optional<Json>(const Json& value)> rewrite;
};

// A further yes/no before "shell:open-url" opens a link.
using LinkFilter = std::function<bool(const std::string& link)>;

// Rewrites a page's settings patch; anything but an object empties it.
using PatchHook = std::function<Json(const Ctx& ctx, Json patch)>;

class CoreModule : public TableModule<CoreModule> {
public:
    CoreModule(std::shared_ptr<Ctx> ctx, std::vector<SettingHook> setting_hooks = {},
               LinkFilter link_filter = {}, PatchHook patch_hook = {});

    std::string name() const override { return "core"; }
    // "app:info" reads only what is fixed at start.
    std::optional<Result<Json>> answer_at_once(const std::string& channel, const Args& args,
                                               const std::string& sender) override;

private:
    friend class TableModule<CoreModule>;
    static std::span<const Channel> channel_table();

    Task<Result<Json>> info(Args args, std::string sender);
    Json info_value() const;
    Task<Result<Json>> notes(Args args, std::string sender);
    Task<Result<Json>> get_settings(Args args, std::string sender);
    Task<Result<Json>> change_settings(Args args, std::string sender);
    Task<Result<Json>> open_link(Args args, std::string sender);

    Task<Result<Json>> set_settings(Json value);
    Task<Result<Json>> open_url(std::string link);

    std::vector<SettingHook> m_setting_hooks;
    LinkFilter m_link_filter;
    PatchHook m_patch_hook;
    std::shared_ptr<Ctx> m_ctx;
};

// A copy of `value` without "aiSetup" and the protected keys, the order of
// the rest kept; an empty object when `value` is not an object.
Json filter_settings_patch(const Json& value, const std::vector<std::string>& protected_keys);

// {"theme": "system", "aiSetup": {...}}.
Json default_settings();

// "settings.json" in the userData folder over `defaults`; notices about the
// file become app notes under the label "Your settings". Never fails.
std::shared_ptr<JsonFile> open_settings(const AppPaths& paths, Json defaults, std::shared_ptr<AppNotes> notes);

}  // namespace qf
