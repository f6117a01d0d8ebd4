#pragma once
// The desktop session as the window host uses it. UI thread only.

namespace qf::app::gtk {

// Asks the session to keep the computer and the screen awake (on) or lets
// them sleep again (off); the last call wins, and one request is held at most.
void session_keep_awake(bool on);

}  // namespace qf::app::gtk
