#pragma once
// The one context start-up builds and shares with every module and with the
// host. Made once and never changed: its members are never replaced, and
// every member that changes inside guards itself, so any thread reads it
// without a lock.

#include <memory>
#include <string>

#include "qf/app_info.hpp"
#include "qf/events.hpp"
#include "qf/file_roots.hpp"
#include "qf/host.hpp"
#include "qf/json_file.hpp"
#include "qf/module.hpp"
#include "qf/platform.hpp"
#include "qf/runtime.hpp"
#include "qf/secrets.hpp"

namespace qf {

struct Ctx {
    std::shared_ptr<Runtime> runtime;
    AppInfo info;
    std::string version;
    AppPaths paths;
    std::shared_ptr<JsonFile> settings;
    std::shared_ptr<EventBus> events;
    std::shared_ptr<AppNotes> notes;
    std::shared_ptr<FileRoots> file_roots;
    std::shared_ptr<Host> host;
    std::shared_ptr<Platform> platform;
    std::shared_ptr<Secrets> secrets;
    std::shared_ptr<BusyFlags> busy;
    std::shared_ptr<RegistrySlot> registry;
};

}  // namespace qf
