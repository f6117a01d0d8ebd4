/*
 * Finds the module that owns a channel and hands it the message. register_modules builds the table
 * of owners and puts it in the slot, and both routes look channels up there through find_module.
 * route_at_once passes on what the owner can answer without waiting, while route_message awaits
 * the owner's handle and turns a refused sender or an unowned channel into a logged failure.
 */
#include "qf/module.hpp"

#include "qf/app_info.hpp"
#include "qf/log.hpp"

namespace qf {

Task<Result<void>> Module::start() { co_return Result<void>{}; }

std::optional<Result<Json>> Module::answer_at_once(const std::string&, const Args&, const std::string&) {
    return std::nullopt;
}

Task<void> Module::stop() { co_return; }

Result<void> register_modules(RegistrySlot& slot, std::vector<std::shared_ptr<Module>> modules) {
    auto registry = std::make_shared<ModuleRegistry>();
    for (std::size_t i = 0; i < modules.size(); ++i) {
        for (auto& channel : modules[i]->channels()) {
            // emplace leaves an existing entry alone, so on a clash `at` still points to the first
            // owner and the message can name both modules.
            auto [at, added] = registry->owners.emplace(channel, i);
            if (!added)
                return fail(fill("{} has two owners: {} and {}", channel, modules[at->second]->name(),
                                 modules[i]->name()));
        }
    }
    // Moved only now because the loop still reads the names; the order stays the same, so the
    // stored indexes keep fitting.
    registry->modules = std::move(modules);
    if (!slot.set(std::move(registry))) return fail("the parts are already registered");
    return {};
}

std::shared_ptr<Module> find_module(const RegistrySlot& slot, std::string_view channel) {
    const ModuleRegistry* registry = slot.get();
    if (!registry || registry->owners.empty()) return nullptr;
    auto it = registry->owners.find(std::string(channel));
    if (it == registry->owners.end()) return nullptr;
    return registry->modules[it->second];
}

Task<Result<Json>> route_message(std::shared_ptr<const RegistrySlot> slot, std::string channel, Args args,
                                 std::string sender) {
    if (channel.starts_with('@') && sender != "@") {
        log("router", fill("{} called {}, which is not for screens", sender, channel));
        co_return fail(fill("{} is not for screens.", channel));
    }
    // Held for the whole call, so the module outlives the message it serves.
    std::shared_ptr<Module> owner = slot ? find_module(*slot, channel) : nullptr;
    if (!owner) {
        const std::string& app = app_info().name;
        log("router", fill("no part of {} owns the channel {} (from {})", app, channel, sender));
        co_return fail(fill("No part of {} answers {}.", app, channel));
    }
    co_return co_await owner->handle(std::move(channel), std::move(args), std::move(sender));
}

std::optional<Result<Json>> route_at_once(const RegistrySlot* slot, const std::string& channel, const Args& args,
                                          const std::string& sender) {
    // An empty result covers a refused sender, an unowned channel and an owner without an
    // immediate answer alike; nothing is logged here.
    if (!slot || (channel.starts_with('@') && sender != "@")) return std::nullopt;
    std::shared_ptr<Module> owner = find_module(*slot, channel);
    if (!owner) return std::nullopt;
    return owner->answer_at_once(channel, args, sender);
}

}  // namespace qf
