#pragma once
// Window styles the window host also applies when it opens a window of a
// kind that asks for them. UI thread only.

#include "ui.hpp"

namespace qf::app::gtk {

void apply_always_on_top(UiWindow& w, bool on);
// An empty input shape lets every click through to what lies below; none
// gives the window its clicks back.
void apply_ignore_mouse(UiWindow& w, bool on);

}  // namespace qf::app::gtk
