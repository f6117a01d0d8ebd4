#pragma once
// The session ends under the app (the computer shuts down): the modules stop
// (4 s at most), the settings are saved and our helper programs end, once
// per process; the quit sequence does not run. `done` follows that work, or
// comes at once when it ran before.

#include <functional>
#include <memory>

namespace qf {
struct Ctx;
}

namespace qf::app {

void end_session(std::shared_ptr<Ctx> ctx, std::function<void()> done);

}  // namespace qf::app
