#pragma once
// A modal message box with one OK button, for a start that failed before
// any window existed.

#include <string>

namespace qf::app {

// Shows the box and waits until it is closed. Answers false, showing
// nothing, when no display can be opened.
bool show_message_box(const std::string& title, const std::string& text);

}  // namespace qf::app
