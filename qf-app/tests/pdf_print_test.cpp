// Page numbers on a PDF the web view really printed. A page made for two
// sheets is printed to a file without a dialog, stamped with the build
// guides' footer and read back with pdftotext: every page must carry its
// own "Page n of 2" at the bottom, in the page's default coordinates, while
// the page's own text stays exactly where the print put it. Uses the
// display in DISPLAY, else starts a private virtual display; skipped when
// neither can be had.

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "main_loop.hpp"
#include "programs.hpp"
#include "qf/common.hpp"
#include "qf/pdf_footer.hpp"
#include "temp_dir.hpp"
#include "virtual_display.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Opens GTK on the display there is, or on a private one; empty when GTK
// is ready, else the reason to skip.
std::string open_gtk() {
    static qf::test::VirtualDisplay display("1280x1024x24");
    static const std::string why = [] {
        g_setenv("NO_AT_BRIDGE", "1", FALSE);
        if (gtk_init_check(nullptr, nullptr)) return std::string();
        std::string failed = display.start();
        if (!failed.empty()) return failed;
        g_setenv("DISPLAY", display.name().c_str(), TRUE);
        if (!gtk_init_check(nullptr, nullptr)) return std::string("the private display couldn't be opened");
        return std::string();
    }();
    return why;
}

// Two sheets' worth: a short first part that ends its sheet, then a short
// second part. Neither comes near the bottom of its sheet.
constexpr const char* k_two_sheets = R"(<!doctype html>
<html><head><meta charset="utf-8"><style>
  body { font: 14pt sans-serif; margin: 0; }
  .sheet { page-break-after: always; }
</style></head><body>
<div class="sheet"><h1>Front sheet</h1><p>Wire the sensor to the board before the case goes on.</p></div>
<div><h1>Back sheet</h1><p>Charge the battery for two hours first.</p></div>
</body></html>)";

struct Outcome {
    bool done = false;
    std::string error;  // set when the load or the print failed
};

// The printed PDF of the page in `view`, on US Letter, written to `file`
// without a dialog; or why it couldn't be had.
qf::Result<std::string> print_to_pdf(WebKitWebView* view, const fs::path& file) {
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, "Print to File");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
    GtkPageSetup* setup = gtk_page_setup_new();
    GtkPaperSize* letter = gtk_paper_size_new(GTK_PAPER_NAME_LETTER);
    gtk_page_setup_set_paper_size_and_default_margins(setup, letter);
    gtk_paper_size_free(letter);

    WebKitPrintOperation* op = webkit_print_operation_new(view);
    webkit_print_operation_set_print_settings(op, settings);
    webkit_print_operation_set_page_setup(op, setup);
    g_object_unref(settings);
    g_object_unref(setup);

    Outcome outcome;
    g_signal_connect(op, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer data) {
                         static_cast<Outcome*>(data)->error = error ? error->message : "unknown error";
                     }),
                     &outcome);
    g_signal_connect(op, "finished", G_CALLBACK(+[](WebKitPrintOperation*, gpointer data) {
                         static_cast<Outcome*>(data)->done = true;
                     }),
                     &outcome);
    webkit_print_operation_print(op);
    const bool finished = qf::test::pump_until([&] { return outcome.done; }, 60s);
    g_signal_handlers_disconnect_by_data(op, &outcome);
    g_object_unref(op);

    if (!finished) return qf::fail("the print didn't finish within 60 seconds");
    if (!outcome.error.empty()) return qf::fail("the print failed: " + outcome.error);
    std::string bytes = qf::test::read_text(file);
    if (bytes.empty()) return qf::fail("the print wrote no file");
    return bytes;
}

// What a program wrote to its standard output, or why it failed. Each run
// is cut off after 30 seconds.
qf::Result<std::string> run_program(std::vector<std::string> args) {
    args.insert(args.begin(), {"timeout", "30"});
    std::vector<gchar*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &status,
                      &error)) {
        std::string why = error->message;
        g_error_free(error);
        return qf::fail(why);
    }
    std::string text = out ? out : "";
    std::string problems = err ? err : "";
    g_free(out);
    g_free(err);
    if (!g_spawn_check_wait_status(status, &error)) {
        std::string why = std::string(error->message) + ": " + problems;
        g_error_free(error);
        return qf::fail(why);
    }
    return text;
}

struct Word {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // points, y measured down from the top
    std::string text;
};

struct Page {
    double width = 0, height = 0;
    std::vector<Word> words;
};

double number(const std::string& text) {
    double v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

// The words of every page with their boxes, as pdftotext reads them.
qf::Result<std::vector<Page>> read_words(const fs::path& file) {
    auto html = run_program({"pdftotext", "-bbox", file.string(), "-"});
    if (!html) return qf::fail("pdftotext: " + html.error());
    static const std::regex page_re(R"re(<page width="([0-9.]+)" height="([0-9.]+)">)re");
    static const std::regex word_re(
        R"re(<word xMin="([0-9.-]+)" yMin="([0-9.-]+)" xMax="([0-9.-]+)" yMax="([0-9.-]+)">([^<]*)</word>)re");
    std::vector<Page> pages;
    std::istringstream lines(*html);
    std::string line;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, m, page_re)) {
            pages.push_back(Page{number(m[1]), number(m[2]), {}});
        } else if (std::regex_search(line, m, word_re) && !pages.empty()) {
            pages.back().words.push_back(Word{number(m[1]), number(m[2]), number(m[3]), number(m[4]), m[5]});
        }
    }
    return pages;
}

std::string joined(const std::vector<Word>& words) {
    std::string text;
    for (const auto& w : words) text += (text.empty() ? "" : " ") + w.text;
    return text;
}

class PrintedPdf : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = open_gtk();
        if (!why.empty()) GTEST_SKIP() << why;
        if (!qf::test::have("pdftotext")) GTEST_SKIP() << "pdftotext (poppler-utils) isn't installed";

        m_window = gtk_offscreen_window_new();
        gtk_window_set_default_size(GTK_WINDOW(m_window), 816, 1056);
        m_view = WEBKIT_WEB_VIEW(webkit_web_view_new());
        gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
        gtk_widget_show_all(m_window);
    }

    void TearDown() override {
        if (m_window) gtk_widget_destroy(m_window);
    }

    // Loads the page and waits until it has finished loading.
    void load(const char* html) {
        Outcome outcome;
        const gulong changed = g_signal_connect(
            m_view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                if (event == WEBKIT_LOAD_FINISHED) static_cast<Outcome*>(data)->done = true;
            }),
            &outcome);
        const gulong failed = g_signal_connect(
            m_view, "load-failed",
            G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) -> gboolean {
                static_cast<Outcome*>(data)->error = error ? error->message : "unknown error";
                return FALSE;
            }),
            &outcome);
        webkit_web_view_load_html(m_view, html, nullptr);
        const bool loaded = qf::test::pump_until([&] { return outcome.done; }, 30s);
        g_signal_handler_disconnect(m_view, changed);
        g_signal_handler_disconnect(m_view, failed);
        ASSERT_TRUE(loaded) << "the page didn't load within 30 seconds";
        ASSERT_EQ(outcome.error, "") << "the page didn't load";
    }

    qf::test::TempDir m_dir{"qf-pdf-print"};
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
};

TEST_F(PrintedPdf, EveryPageGetsItsNumberAtTheBottomAndKeepsItsOwnText) {
    ASSERT_NO_FATAL_FAILURE(load(k_two_sheets));
    const auto printed = print_to_pdf(m_view, m_dir / "printed.pdf");
    ASSERT_TRUE(printed) << printed.error();
    const auto before = read_words(m_dir / "printed.pdf");
    ASSERT_TRUE(before) << before.error();
    ASSERT_EQ(before->size(), 2u) << "the page should print on exactly two sheets";

    const auto stamped = qf::add_page_numbers(*printed, qf::new_page_footer("Motion tracker"));
    ASSERT_TRUE(stamped) << stamped.error();
    qf::test::write_text(m_dir / "stamped.pdf", *stamped);
    const auto after = read_words(m_dir / "stamped.pdf");
    ASSERT_TRUE(after) << after.error();
    ASSERT_EQ(after->size(), 2u);

    const char* own_heading[] = {"Front", "Back"};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        const Page& was = (*before)[i];
        const Page& page = (*after)[i];
        EXPECT_NEAR(page.width, 612.0, 0.5);
        EXPECT_NEAR(page.height, 792.0, 0.5);

        // The footer: the bottom 40 points, its baseline 24 points up, the
        // name from the left margin, the number ending at the right margin.
        std::vector<Word> footer, rest;
        for (const auto& w : page.words) (w.y0 > page.height - 40 ? footer : rest).push_back(w);
        EXPECT_EQ(joined(footer), "Motion tracker Page " + std::to_string(i + 1) + " of 2");
        ASSERT_FALSE(footer.empty());
        EXPECT_NEAR(footer.front().x0, 36.0, 1.0);
        EXPECT_NEAR(footer.back().x1, page.width - 36.0, 1.0);
        for (const auto& w : footer) {
            EXPECT_LT(w.y0, page.height - 24.0) << w.text;
            EXPECT_GT(w.y1, page.height - 24.0) << w.text;
        }

        // Everything else is the print's own text, word for word and box for
        // box, with none of it down where the footer goes.
        ASSERT_EQ(joined(rest), joined(was.words));
        EXPECT_NE(joined(rest).find(own_heading[i]), std::string::npos) << joined(rest);
        for (std::size_t k = 0; k < rest.size(); ++k) {
            EXPECT_NEAR(rest[k].x0, was.words[k].x0, 0.01) << rest[k].text;
            EXPECT_NEAR(rest[k].y0, was.words[k].y0, 0.01) << rest[k].text;
        }
    }

    // The print shows words of its own, and the footer adds its two texts
    // on each of the two pages.
    const std::size_t shown = qf::count_pdf_words(*printed);
    EXPECT_GT(shown, 0u);
    EXPECT_EQ(qf::count_pdf_words(*stamped), shown + 4);
}

}  // namespace
