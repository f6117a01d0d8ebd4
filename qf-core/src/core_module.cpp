/*
 * Serves the application's basic channels: its description, pending notes, settings and web links.
 * channel_table ties each channel name to a coroutine, and the ones that take arguments unpack
 * them and pass on to set_settings or open_url. A settings change is filtered, rewritten by hooks,
 * stored, shown to the host and then announced, in that order. The shared context supplies the
 * services, and several of them may be absent, so they are tested before use.
 */
#include "qf/core_module.hpp"

#include <algorithm>

namespace qf {

CoreModule::CoreModule(std::shared_ptr<Ctx> ctx, std::vector<SettingHook> setting_hooks, LinkFilter link_filter,
                       PatchHook patch_hook)
    : m_setting_hooks(std::move(setting_hooks)),
      m_link_filter(std::move(link_filter)),
      m_patch_hook(std::move(patch_hook)),
      m_ctx(std::move(ctx)) {}

std::span<const CoreModule::Channel> CoreModule::channel_table() {
    static constexpr Channel table[] = {
        {"app:info", &CoreModule::info},
        {"app:notes", &CoreModule::notes},
        {"settings:get", &CoreModule::get_settings},
        {"settings:set", &CoreModule::change_settings},
        {"shell:open-url", &CoreModule::open_link},
    };
    return table;
}

// Gives app:info without starting a coroutine; nullopt means the channel has no immediate answer
// and needs its handler from channel_table.
std::optional<Result<Json>> CoreModule::answer_at_once(const std::string& channel, const Args&, const std::string&) {
    if (channel == "app:info") return Result<Json>(info_value());
    return std::nullopt;
}

Json CoreModule::info_value() const {
    Json info = Json::object();
    info["name"] = m_ctx->info.name;
    info["version"] = m_ctx->version;
    info["platform"] = std::string(k_platform_word);
    info["selftest"] = m_ctx->paths.selftest_root.has_value();
    return info;
}

Task<Result<Json>> CoreModule::info(Args, std::string) { co_return info_value(); }

Task<Result<Json>> CoreModule::notes(Args, std::string) {
    Json list = Json::array();
    // Taking the notes empties the store, so a second request gets only what was added since.
    // Without a store the answer is an empty list.
    if (m_ctx->notes)
        for (auto& text : m_ctx->notes->take_notes()) list.push_back(std::move(text));
    co_return list;
}

Task<Result<Json>> CoreModule::get_settings(Args, std::string) { co_return m_ctx->settings->snapshot(); }

Task<Result<Json>> CoreModule::change_settings(Args args, std::string) {
    auto changed = set_settings(arg_at(args, 0));
    co_return co_await std::move(changed);
}

Task<Result<Json>> CoreModule::open_link(Args args, std::string) {
    auto opened = open_url(arg_text(args, 0));
    co_return co_await std::move(opened);
}

Task<Result<Json>> CoreModule::set_settings(Json value) {
    // Filtering comes first, so the setting hooks are handed only keys that got through it.
    Json patch = filter_settings_patch(value, m_ctx->info.protected_keys);

    for (const auto& hook : m_setting_hooks) {
        auto at = patch.find(hook.key);
        if (at == patch.end()) continue;
        // The key is kept only if the hook returns a replacement. A hook without a rewrite
        // function, or one that returns nothing, drops the key from the patch. Hooks run in list
        // order, so a second hook on the same key gets the first one's result.
        std::optional<Json> replacement = hook.rewrite ? hook.rewrite(*at) : std::nullopt;
        if (replacement)
            *at = std::move(*replacement);
        else
            patch.erase(at);
    }

    if (m_patch_hook) {
        Json rewritten = m_patch_hook(*m_ctx, std::move(patch));
        // An answer that isn't an object counts as an empty patch, so nothing is stored.
        patch = rewritten.is_object() ? std::move(rewritten) : Json::object();
    }

    // Taken before the patch is applied, for the event below. An empty patch skips the store but
    // still answers with these settings and still sends both events.
    Json before = m_ctx->settings->snapshot();
    Json after = before;
    if (!patch.empty()) {
        auto applied = m_ctx->settings->apply_patch(patch);
        if (!applied) co_return fail(applied.error());
        after = std::move(*applied);
    }

    auto theme = patch.find("theme");
    // Only a patch with a truthy theme touches the host, and the host gets the value as stored,
    // not as asked for. If the stored one isn't a string, "system" is used.
    if (theme != patch.end() && json_truthy(*theme) && m_ctx->host) {
        auto stored = after.find("theme");
        m_ctx->host->set_theme(stored != after.end() && stored->is_string() ? stored->get<std::string>()
                                                                             : std::string("system"));
    }

    if (m_ctx->events) {
        Json change = Json::object();
        change["before"] = std::move(before);
        change["after"] = after;
        change["patch"] = patch;
        // The "@" keeps this event among in-process subscribers, with the settings before and
        // after. The next one also goes to the host and carries only the new settings.
        m_ctx->events->emit("@settings", std::move(change));
        m_ctx->events->emit("settings:changed", Json::array({after}));
    }
    co_return after;
}

// A link that is refused answers null, like one that was opened; an error is returned only when
// there is no platform or the platform fails.
Task<Result<Json>> CoreModule::open_url(std::string link) {
    // Only web links: anything else (file:, custom schemes) could start a
    // local program through the desktop's handlers.
    if (!link.starts_with("https://")) co_return Json();
    if (m_link_filter && !m_link_filter(link)) co_return Json();
    if (!m_ctx->platform) co_return fail(fill("{} can't open links here.", m_ctx->info.name));

    auto platform = m_ctx->platform;
    // The lambda owns copies of the platform pointer and the link, so it can run elsewhere without
    // reaching into this object.
    auto open = [platform, link] { return platform->open_url(link); };
    Result<void> opened;
    if (m_ctx->runtime)
        opened = co_await run_blocking(*m_ctx->runtime, std::move(open));
    else
        opened = open();
    if (!opened) co_return fail(opened.error());
    co_return Json();
}

// Works on a copy. A value that isn't an object gives an empty patch, and erasing a key that isn't
// there does nothing.
Json filter_settings_patch(const Json& value, const std::vector<std::string>& protected_keys) {
    if (!value.is_object()) return Json::object();
    Json patch = value;
    patch.erase("aiSetup");
    for (const auto& key : protected_keys) patch.erase(key);
    return patch;
}

// aiSetup has defaults here, although filter_settings_patch removes that key from incoming
// patches.
Json default_settings() {
    Json local = Json::object();
    local["app"] = "ollama";
    local["model"] = "";
    local["vision"] = false;

    Json models = Json::object();
    models["openai"] = nullptr;
    models["anthropic"] = nullptr;
    models["gemini"] = nullptr;
    models["groq"] = nullptr;

    Json ai = Json::object();
    ai["use"] = "off";
    ai["local"] = std::move(local);
    ai["provider"] = "openai";
    ai["models"] = std::move(models);

    Json doc = Json::object();
    doc["theme"] = "system";
    doc["aiSetup"] = std::move(ai);
    return doc;
}

std::shared_ptr<JsonFile> open_settings(const AppPaths& paths, Json defaults, std::shared_ptr<AppNotes> notes) {
    auto options = new_json_file_options(std::move(notes), "Your settings");
    return open_json_file(paths.userData / "settings.json", std::move(defaults), std::move(options));
}

}  // namespace qf
