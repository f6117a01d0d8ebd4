// Print to PDF and page pictures. The toolkit work (the print operation, the
// snapshot) runs on the UI thread; the two Host operations wait for it on
// the runtime without holding a lock, each wait bounded.

#include "print.hpp"

#include <cairo.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "qf/app/shim.hpp"
#include "qf/app/window_host.hpp"
#include "qf/log.hpp"
#include "qf/pdf_footer.hpp"
#include "qf/testing.hpp"

namespace qf::app {

namespace gtk {

// Loaded on the first call and kept; a script that can't be found becomes an empty text.
const std::string& before_print_script() {
    static const std::string script(shim_script("before-print.js").value_or(std::string_view()));
    return script;
}

std::string file_printer_name() {
    // GTK's file backend names its printer with this text through its own
    // translations, so under another language the English name finds nothing.
    return g_dgettext("gtk30", "Print to File");
}

// Each call gives a fresh random name, so prints running at the same time don't share a file.
std::filesystem::path new_pdf_temp_path() {
    std::random_device random;
    std::array<unsigned char, 16> b{};
    for (auto& byte : b) byte = static_cast<unsigned char>(random() & 0xFF);
    // These two lines set the version and variant bits of a random UUID: 0xA7 in byte 6 becomes
    // 0x47, and 0x3C in byte 8 becomes 0xBC.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static constexpr char k_hex[] = "0123456789abcdef";
    std::string uuid;
    for (std::size_t i = 0; i < b.size(); ++i) {
        // A hyphen before bytes 4, 6, 8 and 10 gives groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) uuid += '-';
        uuid += k_hex[b[i] >> 4];
        uuid += k_hex[b[i] & 0x0F];
    }
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    // The lookup fails when, for instance, TMPDIR names a folder that isn't there.
    if (ec) folder = "/tmp";
    return folder / fill("qf-pdf-{}.pdf", uuid);
}

namespace {

// One print in flight; freed when the operation finishes.
struct PrintJob {
    // Keeps the operation alive after `start_pdf_print` has returned, since the printing goes on
    // without it.
    glib::Ref<WebKitPrintOperation> op;
    std::filesystem::path path;
    std::shared_ptr<PdfResultSlot> slot;
    // Set by the "failed" handler and read by the "finished" one; empty means no failure was
    // reported.
    std::optional<std::string> error;
};

// An empty file is no error here; `on_print_finished` turns it into one.
Result<std::string> read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(fill("The PDF file {} couldn't be read.", path.string()));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail(fill("The PDF file {} couldn't be read.", path.string()));
    return bytes;
}

// WebKit sends "finished" after "failed" too, so this only notes the reason. Delivering here or
// freeing the job would leave the second handler with a dead pointer.
void on_print_failed(WebKitPrintOperation*, GError* error, gpointer data) {
    glib::assert_ui_thread("the print");
    auto* job = static_cast<PrintJob*>(data);
    job->error = error && error->message ? error->message : "The PDF wasn't made.";
}

void on_print_finished(WebKitPrintOperation*, gpointer data) {
    auto* job = static_cast<PrintJob*>(data);
    // A reported failure wins over whatever was written to the file.
    Result<std::string> outcome = job->error ? Result<std::string>(fail(*job->error)) : read_whole(job->path);
    if (outcome && outcome->empty()) outcome = fail("The PDF wasn't made.");
    std::error_code ignored;
    // Removed on failure as well, when the file may never have been made, so an error here means
    // nothing.
    std::filesystem::remove(job->path, ignored);
    job->slot->deliver(std::move(outcome));
    // Done while `job->op` still holds the operation and before the job is deleted, so no later
    // signal can reach freed memory.
    g_signal_handlers_disconnect_by_data(job->op.get(), job);
    // The operation is still at work while it says it has finished; it is
    // let go of on a later turn of the loop.
    glib::post_to_ui([op = std::make_shared<glib::Ref<WebKitPrintOperation>>(std::move(job->op))] { op->reset(); });
    delete job;
}

// Turns the caller's inches into points: 8.5 by 11 inches become 612 by 792.
constexpr double k_points_per_inch = 72.0;

}  // namespace

// Must run on the UI thread. It returns before the PDF exists; the outcome comes through `slot`,
// at once when there is no page and otherwise from `on_print_finished`.
void start_pdf_print(UiWindow& w, const std::filesystem::path& path, const PdfOptions& options,
                     std::shared_ptr<PdfResultSlot> slot) {
    if (!w.view) {
        log("host", "no PDF of the page: the window has no page");
        slot->deliver(fail("The PDF wasn't made (the window has no page)."));
        return;
    }
    // This lives in the page's own settings rather than in the print job, so it is set anew for
    // each print.
    webkit_settings_set_print_backgrounds(webkit_web_view_get_settings(w.view), options.background);

    glib::Ref<GtkPrintSettings> settings(gtk_print_settings_new());
    gtk_print_settings_set_printer(settings.get(), file_printer_name().c_str());
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    // The output setting takes a URI, and the conversion needs an absolute path.
    glib::Text uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri.get());
    const GtkPageOrientation orientation =
        options.landscape ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT;
    gtk_print_settings_set_orientation(settings.get(), orientation);

    // The paper keeps the caller's width and height; landscape only turns it.
    glib::Ref<GtkPageSetup> setup(gtk_page_setup_new());
    GtkPaperSize* paper = gtk_paper_size_new_custom("qf-paper", "Paper", options.paper_width * k_points_per_inch,
                                                    options.paper_height * k_points_per_inch, GTK_UNIT_POINTS);
    gtk_page_setup_set_paper_size(setup.get(), paper);
    // The page setup has made its own copy.
    gtk_paper_size_free(paper);
    // The same orientation goes into both the settings and the page setup, so the two can't
    // disagree.
    gtk_page_setup_set_orientation(setup.get(), orientation);
    gtk_page_setup_set_top_margin(setup.get(), options.margin_top, GTK_UNIT_INCH);
    gtk_page_setup_set_right_margin(setup.get(), options.margin_right, GTK_UNIT_INCH);
    gtk_page_setup_set_bottom_margin(setup.get(), options.margin_bottom, GTK_UNIT_INCH);
    gtk_page_setup_set_left_margin(setup.get(), options.margin_left, GTK_UNIT_INCH);

    // From here the job belongs to the signal handlers, and `on_print_finished` deletes it.
    auto* job = new PrintJob{glib::Ref<WebKitPrintOperation>(webkit_print_operation_new(w.view)), path,
                             std::move(slot), std::nullopt};
    webkit_print_operation_set_print_settings(job->op.get(), settings.get());
    webkit_print_operation_set_page_setup(job->op.get(), setup.get());
    g_signal_connect(job->op.get(), "failed", G_CALLBACK(glib::guarded<&on_print_failed>), job);
    g_signal_connect(job->op.get(), "finished", G_CALLBACK(glib::guarded<&on_print_finished>), job);
    // Prints without a dialog, so the printer, format and target must all be in the settings by
    // now. The handlers are connected first so that no outcome is missed.
    webkit_print_operation_print(job->op.get());
}

namespace {

struct PictureJob {
    std::shared_ptr<PdfResultSlot> slot;
};

// Cairo hands the picture over in pieces, so each is added to the end. The length counts, as PNG
// data may hold zero bytes.
cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes the job back from the C callback, so it is freed on each way out.
    std::unique_ptr<PictureJob> job(static_cast<PictureJob*>(data));
    glib::Error error;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, error.out());
    if (!surface) {
        job->slot->deliver(fail(error.message("the page couldn't be captured")));
        return;
    }
    std::string png;
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface, append_png, &png);
    // The surface is the caller's to free, and the encoded bytes no longer need it.
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        job->slot->deliver(fail(cairo_status_to_string(status)));
    else
        job->slot->deliver(std::move(png));
}

}  // namespace

void capture_page_picture(UiWindow& w, std::shared_ptr<PdfResultSlot> slot) {
    if (!w.view) {
        log("host", "no picture of the page: the window has no page");
        return;  // the slot goes, so the waiting task sees the channel closed
    }
    // Captures only the part of the page in view, not what would have to be scrolled to.
    webkit_web_view_get_snapshot(w.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 glib::guarded<&on_snapshot>, new PictureJob{std::move(slot)});
}

}  // namespace gtk

namespace {

using namespace std::chrono_literals;
using Outcome = Result<std::string>;

// Both limits count from when the work has started, so the wait for the start comes on top.
constexpr auto k_pdf_wait = 60s;
constexpr auto k_picture_wait = 20s;

// Starts `work` (window, slot) for the window of `label` on the UI thread
// and waits at most `limit` for what it puts into the slot; the start
// itself is awaited for at most the toolkit's usual 10 s.
template <class Work>
Task<Outcome> window_job(WindowHost& host, std::string label, Work work, std::chrono::steady_clock::duration limit,
                         std::string_view none_came_back) {
    if (!host.attached()) co_return fail(fill("There's no window called {}.", label));
    // The slot travels to the UI thread while the channel stays here; they are the two ends of one
    // answer.
    auto made = glib::new_answer<Outcome>();
    auto outcome = co_await std::move(made);
    auto start = glib::on_ui([label, slot = std::move(outcome.slot), work = std::move(work)]() mutable {
        // Looked up on the UI thread right before use, because the window may have closed since
        // the call was made.
        gtk::UiWindow* w = gtk::find_window(label);
        if (!w) return false;
        work(*w, std::move(slot));
        return true;
    });
    auto started = co_await std::move(start);
    // Covers both a UI thread that didn't answer in time and a label without a window.
    if (!started.value_or(false)) co_return fail(fill("There's no window called {}.", label));
    auto wait = glib::receive_within<Outcome>(outcome.channel, limit);
    auto got = co_await std::move(wait);
    // Either the limit passed or the slot was dropped unanswered, as `capture_page_picture` does
    // without a page.
    if (!got) co_return fail(fill(none_came_back, label));
    co_return std::move(*got);
}

// `label` and `options` are references, so the caller must keep them alive until the task ends;
// `print_to_pdf` holds both in its own frame. The work makes its own temp path, so a late print
// from an earlier try can't touch this one's file.
Task<Outcome> print_once(WindowHost& host, const std::string& label, const PdfOptions& options) {
    auto work = [options](gtk::UiWindow& w, std::shared_ptr<gtk::PdfResultSlot> s) {
        gtk::start_pdf_print(w, gtk::new_pdf_temp_path(), options, std::move(s));
    };
    auto job = window_job(host, label, std::move(work), k_pdf_wait, "No PDF of {} came back.");
    co_return co_await std::move(job);
}

// Anything but a whole number above zero counts as no words: a failed script, a missing "words", a
// negative number or a fraction such as 3.0. The caller then takes the PDF as it is.
bool page_has_words(const Result<Json>& settled) {
    if (!settled || !settled->is_object()) return false;
    const auto it = settled->find("words");
    if (it == settled->end()) return false;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>() > 0;
    if (it->is_number_integer()) return it->get<std::int64_t>() > 0;
    return false;
}

}  // namespace

Task<Result<std::string>> WindowHost::print_to_pdf(std::string label, PdfOptions options) {
    // Keeps the host alive while the task is suspended.
    auto self = shared_from_this();
    // A self-test writes every print down and still prints the page.
    if (auto fake = fake_host()) fake->record_print(label, options);
    const auto footer = options.footer;
    auto executor = co_await asio::this_coro::executor;
    // At most three prints: with `reprints` at 0 or 1 a wordless PDF is made again, and at 2 it is
    // kept as it came.
    for (int reprints = 0;; ++reprints) {
        auto settle = eval_and_wait(label, gtk::before_print_script(), 10s);
        auto settled = co_await std::move(settle);
        // A page that didn't settle is printed all the same; without its word count, though, an
        // empty PDF isn't retried.
        if (!settled) log("host", fill("{}: not settled before the print: {}", label, settled.error()));
        const bool has_words = page_has_words(settled);

        auto print = print_once(*this, label, options);
        auto pdf = co_await std::move(print);
        // Only a PDF without words is tried again; a print that failed ends the task at once.
        if (!pdf) co_return pdf;
        if (has_words && reprints <= 1 && count_pdf_words(*pdf) == 0) {
            log("host", fill("{}: the PDF had no words though the page does; printing it again ({})", label,
                             reprints + 1));
            // Gives the page a moment before it is settled and printed anew, without blocking the
            // thread.
            asio::steady_timer pause(executor, 300ms);
            co_await pause.async_wait(asio::use_awaitable);
            continue;
        }
        // The numbers go on last, after the words were counted, so a footer can't make an empty
        // print look full.
        if (!footer) co_return pdf;
        co_return add_page_numbers(*pdf, *footer);
    }
}

Task<Result<std::string>> WindowHost::page_picture(std::string label) {
    auto self = shared_from_this();
    // The slot type is the one used for PDFs, but the bytes delivered are a PNG.
    auto work = [](gtk::UiWindow& w, std::shared_ptr<gtk::PdfResultSlot> s) {
        gtk::capture_page_picture(w, std::move(s));
    };
    auto job = window_job(*this, std::move(label), std::move(work), k_picture_wait, "No picture of {} came back.");
    co_return co_await std::move(job);
}

}  // namespace qf::app
