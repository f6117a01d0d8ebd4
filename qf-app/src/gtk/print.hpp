#pragma once
// Printing a page window to PDF and taking a picture of it, on the UI
// thread, for the window host's two awaitable read-backs.

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "qf/common.hpp"
#include "qf/host.hpp"
#include "qf/glib.hpp"
#include "ui.hpp"

namespace qf::app::gtk {

using PdfResultSlot = glib::OneShot<Result<std::string>>;

// Waits in the page for fonts, images and two frames (or timers, when the
// page is hidden); answers {"words": n}, n the length of the trimmed body text.
const std::string& before_print_script();

// The name GTK gives its print-to-file printer in the person's language.
std::string file_printer_name();

// A fresh "qf-pdf-{uuid}.pdf" in the system's temporary folder.
std::filesystem::path new_pdf_temp_path();

// Prints the window's page to `path` without a dialog and delivers the
// file's bytes (deleting it) or why there are none into `slot`.
void start_pdf_print(UiWindow& w, const std::filesystem::path& path, const PdfOptions& options,
                     std::shared_ptr<PdfResultSlot> slot);

// A PNG of what the window's page shows, delivered into `slot`.
void capture_page_picture(UiWindow& w, std::shared_ptr<PdfResultSlot> slot);

}  // namespace qf::app::gtk
