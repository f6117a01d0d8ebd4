#pragma once
// Modules own named page channels; the registry maps every channel to
// exactly one owner; the router hands each page message to it.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qf/args.hpp"
#include "qf/common.hpp"
#include "qf/set_once.hpp"

namespace qf {

// All logic behind the pages. A module is built with the Ctx and keeps it.
// `handle` may run for several messages at once; a module guards its own
// state. Error texts are one plain sentence for the person and reach the
// page unchanged.
class Module {
public:
    virtual ~Module() = default;

    virtual std::string name() const = 0;
    // Fixed, in a fixed order.
    virtual std::vector<std::string> channels() const = 0;
    virtual Task<Result<void>> start();
    virtual Task<Result<Json>> handle(std::string channel, Args args, std::string sender) = 0;
    // The answer to a call that needs no waiting and no blocking work, given
    // on the caller's thread, so the page that asked is answered without a
    // trip to the runtime and back (the transport asks from the UI thread).
    // It must answer what `handle` would, and must not block, wait or take
    // long. None, the default: the call goes to `handle`.
    virtual std::optional<Result<Json>> answer_at_once(const std::string& channel, const Args& args,
                                                       const std::string& sender);
    virtual Task<void> stop();
};

// A module whose channels are one table of name -> member handler. Both
// `channels()` and `handle()` come from that table, so no channel can be
// declared without an answer or answered without being declared. `Self`
// gives the table as `static std::span<const Channel> channel_table()`:
//
//     class NotesModule : public qf::TableModule<NotesModule> {
//         static std::span<const Channel> channel_table() {
//             static constexpr Channel table[] = {{"notes:list", &NotesModule::list}};
//             return table;
//         }
//         Task<Result<Json>> list(Args args, std::string sender);
//     };
template <class Self>
class TableModule : public Module {
public:
    using Handler = Task<Result<Json>> (Self::*)(Args args, std::string sender);
    struct Channel {
        std::string_view name;
        Handler handler;
    };

    std::vector<std::string> channels() const final {
        std::vector<std::string> names;
        for (const Channel& channel : Self::channel_table()) names.emplace_back(channel.name);
        return names;
    }

    Task<Result<Json>> handle(std::string channel, Args args, std::string sender) override {
        auto answer = dispatch(std::move(channel), std::move(args), std::move(sender));
        co_return co_await std::move(answer);
    }

protected:
    // Runs the table's handler for `channel`. A module that shapes every
    // answer (or failure) its own way overrides `handle` around this.
    Task<Result<Json>> dispatch(std::string channel, Args args, std::string sender) {
        for (const Channel& entry : Self::channel_table()) {
            if (entry.name != channel) continue;
            Self& self = static_cast<Self&>(*this);
            auto answer = (self.*entry.handler)(std::move(args), std::move(sender));
            co_return co_await std::move(answer);
        }
        co_return fail(fill("{} doesn't know {}.", name(), channel));
    }
};

struct ModuleRegistry {
    std::vector<std::shared_ptr<Module>> modules;  // registration order
    std::unordered_map<std::string, std::size_t> owners;  // channel -> index into modules
};

using RegistrySlot = SetOnce<const ModuleRegistry>;

// Registers once; fails with "{} has two owners: {} and {}" or "the parts
// are already registered", leaving the slot as it was.
Result<void> register_modules(RegistrySlot& slot, std::vector<std::shared_ptr<Module>> modules);

// The owner of `channel` (exact comparison), or none.
std::shared_ptr<Module> find_module(const RegistrySlot& slot, std::string_view channel);

// The sender label comes from the host (the page window's label, or "@" for
// the app's own callers) and never from the message; window labels never
// begin with "@", so no page can reach an "@" channel.
Task<Result<Json>> route_message(std::shared_ptr<const RegistrySlot> slot, std::string channel, Args args,
                                 std::string sender);

// The owner's `answer_at_once` for the channel; none when the owner has no
// such answer, and for every call route_message refuses (it says why).
std::optional<Result<Json>> route_at_once(const RegistrySlot* slot, const std::string& channel, const Args& args,
                                          const std::string& sender);

}  // namespace qf
