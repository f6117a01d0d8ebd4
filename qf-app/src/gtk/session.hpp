#pragma once
// The desktop session as the window host uses it. UI thread only.

#include <optional>

namespace qf::app::gtk {

// The desktop portal's color-scheme preference: dark or not, none when there
// is no portal or it states no preference.
std::optional<bool> desktop_prefers_dark();

// Asks the session to keep the computer and the screen awake (on) or lets
// them sleep again (off); the last call wins, and one request is held at most.
void session_keep_awake(bool on);

}  // namespace qf::app::gtk
