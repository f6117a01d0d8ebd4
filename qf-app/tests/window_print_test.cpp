// The window host reading pages back: a real page window printed to PDF
// (with the build guides' footer, read back with pdftotext) and taken as a
// PNG picture. Uses the display in DISPLAY, else a private virtual display;
// skipped when neither can be had.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <glib.h>

#include "main_loop.hpp"
#include "run_task.hpp"
#include "programs.hpp"
#include "qf/app/shell.hpp"
#include "qf/app/window_host.hpp"
#include "qf/ctx.hpp"
#include "qf/events.hpp"
#include "qf/pdf_footer.hpp"
#include "qf/runtime.hpp"
#include "temp_dir.hpp"
#include "test_pages.hpp"
#include "virtual_display.hpp"

namespace qf::app {
namespace {

using namespace std::chrono_literals;
using qf::testing::run_task;
namespace fs = std::filesystem;
using qf::test::pump_until;

// Two sheets: the first part ends its sheet.
constexpr const char* k_two_sheets = R"(<!doctype html>
<html><head><meta charset="utf-8"><style>
  body { font: 14pt sans-serif; margin: 0; }
  .sheet { page-break-after: always; }
</style></head><body>
<div class="sheet"><h1>Front sheet</h1><p>Wire the sensor to the board.</p></div>
<div><h1>Back sheet</h1><p>Charge the battery first.</p></div>
</body></html>)";

// What a poppler tool prints for a PDF, or why it couldn't.
Result<std::string> poppler(std::vector<std::string> args) {
    // The spawn call below waits with no limit of its own, so the timeout program ends a tool that
    // hangs for 30 seconds. This also moves the tool's name to args[2], where the failure text
    // picks it up.
    args.insert(args.begin(), {"timeout", "30"});
    std::vector<gchar*> argv;
    // These pointers lead into the strings of args, so args must not change from here until the
    // spawn returns. The closing null marks the end of the list.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gint status = 0;
    GError* error = nullptr;
    // A false return means the program couldn't be run or read; a tool that ran and reported
    // failure is found later through its status.
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                      nullptr, &out, nullptr, &status, &error)) {
        // The message belongs to the error, so it is copied before the error is freed.
        std::string why = error->message;
        g_error_free(error);
        return fail(why);
    }
    std::string text = out ? out : "";
    g_free(out);
    // A tool stopped by the time limit ends here too, since timeout then exits with a nonzero
    // status.
    if (!g_spawn_check_wait_status(status, nullptr)) return fail(args[2] + " failed");
    return text;
}

// The final "-" sends the text to standard output, which is what poppler() collects.
Result<std::string> pdf_text(const fs::path& file) { return poppler({"pdftotext", "-layout", file.string(), "-"}); }

// Needs four bytes from `at` on. The cast keeps a byte such as 0xFF from turning negative and
// setting the higher bits. The bytes 00 00 02 08 give 2 * 256 + 8 = 520.
std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// The display, the shell and the temporary folder are shared by the whole suite, while each test
// gets its own host, page server, runtime and Ctx. Host tasks run on the runtime's executor, and
// the test's thread turns the UI loop until they finish.
class WindowPrintTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The display has to be there before the GTK shell is made. If there is none, s_shell
        // stays null, and SetUp skips on that.
        s_no_display = qf::test::ensure_display("1600x1000x24");
        if (!s_no_display.empty()) return;
        // The prints' temporary files go to a folder of our own, so the test
        // can see that none is left behind.
        s_temp = new qf::test::TempDir("qf-window-print");
        // Set before the shell is made, because GLib reads the temporary folder once and keeps the
        // answer.
        g_setenv("TMPDIR", s_temp->path().c_str(), TRUE);
        s_shell = new_gtk_shell();
    }

    void SetUp() override {
        if (!s_shell) GTEST_SKIP() << (s_no_display.empty() ? "no display" : s_no_display);
        WindowHostConfig config;
        WindowKind print = window_kind("print.html", "Print", 520, 380, 200, 200);
        print.button_point.reset();
        config.kinds = build_window_kinds("Test", {{"print", print}});
        config.scheme = "qfprint";
        config.shim = qf::test::k_test_shim;
        host = new_window_host(config);
        server = std::make_shared<qf::test::TestPageServer>(k_two_sheets, std::vector<std::string>{"/print.html", "/index.html"});
        server->host = host;
        s_shell->register_page_scheme(config.scheme, server);
        ctx = std::make_shared<Ctx>();
        ctx->runtime = std::make_shared<Runtime>(1, 1);
        // The event bus is built on the host, and both go into the Ctx before attach_window_host
        // passes that Ctx on.
        ctx->events = new_event_bus(host);
        ctx->host = host;
        WindowHostLinks links;
        links.ctx = ctx;
        links.keep_running = [] { return true; };
        attach_window_host(host, s_shell, links);
    }

    void TearDown() override {
        // TearDown also runs after SetUp has skipped, and then there is no host, Ctx or runtime to
        // close.
        if (!host) return;
        for (const auto& label : host->window_labels()) host->close_window(label);
        // The condition is never true, so this simply turns the UI loop for 100 ms and gives the
        // closing windows time to finish before the runtime stops.
        pump_until([] { return false; }, 100ms);
        ctx->runtime->stop();
    }

    // Runs a host task on the runtime while the UI loop turns here.
    Result<std::string> run(Task<Result<std::string>> task, std::chrono::milliseconds limit = 90s) {
        // Shared with the completion handler, because the task may finish after this function has
        // given up waiting.
        auto promise = std::make_shared<std::promise<Result<std::string>>>();
        auto future = promise->get_future();
        asio::co_spawn(ctx->runtime->executor(), std::move(task),
                       [promise](std::exception_ptr e, Result<std::string> r) {
                           // An exception in the task becomes an ordinary failure, so the test
                           // reports it rather than having it thrown out of future.get().
                           promise->set_value(e ? Result<std::string>(fail("exception")) : std::move(r));
                       });
        // Asking with a zero wait keeps the UI loop turning. Blocking on the future would stop
        // that loop, and a task that needs it could not finish.
        if (!pump_until([&] { return future.wait_for(0s) == std::future_status::ready; }, limit))
            return fail("the test waited too long");
        return future.get();
    }

    // Opens the print window and waits until its page has loaded.
    void open_print_window(ShowMode show) {
        host->open_window("print", {Rect{80, 60, 520, 380}, {}, show});
        // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
        // to end the test as well.
        ASSERT_TRUE(pump_until([&] { return host->is_window_open("print"); }, 20s));
        // The host is passed as a parameter, which the coroutine copies into its own frame. A
        // capture would live in the temporary lambda, which is gone once run() has returned, even
        // if the task is still going.
        auto loaded = run(
            [](std::shared_ptr<WindowHost> h) -> Task<Result<std::string>> {
                // An answer from the page shows that it can run scripts. The 30 seconds here are
                // shorter than the 40 given to run(), so a page that doesn't answer is reported
                // with the host's own error.
                auto r = co_await h->eval_and_wait("print", "document.title", 30s);
                if (!r) co_return fail(r.error());
                co_return std::string("loaded");
            }(host),
            40s);
        ASSERT_TRUE(loaded) << loaded.error();
    }

    // Looks directly in the suite's shared folder, so a file left by an earlier test in the same
    // run would be found too.
    static std::vector<fs::path> temp_pdfs() {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(s_temp->path()))
            if (entry.path().filename().string().starts_with("qf-pdf-")) found.push_back(entry.path());
        return found;
    }

    static inline std::shared_ptr<Shell> s_shell;
    // Empty when a display was found, otherwise the reason shown when the tests are skipped.
    static inline std::string s_no_display;
    static inline qf::test::TempDir* s_temp = nullptr;
    std::shared_ptr<WindowHost> host;
    std::shared_ptr<qf::test::TestPageServer> server;
    std::shared_ptr<Ctx> ctx;
};

TEST_F(WindowPrintTest, PrintsAHiddenWindowOnTwoPagesWithTheFooterStamped) {
    if (!qf::test::have("pdftotext")) GTEST_SKIP() << "pdftotext (poppler-utils) isn't installed";
    ASSERT_NO_FATAL_FAILURE(open_print_window(ShowMode::hidden));

    PdfOptions options;
    options.footer = std::make_shared<PageFooter>(new_page_footer("Motion tracker"));
    const auto pdf = run(host->print_to_pdf("print", options));
    ASSERT_TRUE(pdf) << pdf.error();
    ASSERT_TRUE(pdf->starts_with("%PDF-"));

    qf::test::TempDir out("qf-window-print-out");
    qf::test::write_text(out.path() / "printed.pdf", *pdf);
    const auto text = pdf_text(out.path() / "printed.pdf");
    ASSERT_TRUE(text) << text.error();
    EXPECT_NE(text->find("Front sheet"), std::string::npos) << *text;
    EXPECT_NE(text->find("Back sheet"), std::string::npos) << *text;
    EXPECT_NE(text->find("Page 1 of 2"), std::string::npos) << *text;
    EXPECT_NE(text->find("Page 2 of 2"), std::string::npos) << *text;
    // The style sheet forces one break, so two sheets are expected. This catches a third that
    // carries nothing but its footer.
    EXPECT_EQ(text->find("Page 3"), std::string::npos) << *text;
    EXPECT_TRUE(temp_pdfs().empty()) << "the print's temporary file was left behind";
}

// GTK names its file printer in the desktop's language; a print under
// another language still finds it.
TEST(WindowPrintInAnotherLanguage, PrintsUnderAGermanDesktop) {
    // The languages are set for a separate run of the test named here, and 0 means that run
    // succeeded. The name is plain text, so it must follow if that test is renamed.
    EXPECT_EQ(qf::test::run_self_again({{"LANGUAGE", "de"}, {"LC_ALL", "C.UTF-8"}},
                                       "WindowPrintTest.PrintsAHiddenWindowOnTwoPagesWithTheFooterStamped"),
              0)
        << "the print under a German desktop failed (output above)";
}

// The paper reaches the print as given; landscape only turns it.
TEST_F(WindowPrintTest, PaperAndOrientationShapeThePages) {
    if (!qf::test::have("pdfinfo")) GTEST_SKIP() << "pdfinfo (poppler-utils) isn't installed";
    ASSERT_NO_FATAL_FAILURE(open_print_window(ShowMode::hidden));
    struct Case {
        double width, height;
        bool landscape;
        const char* size;
    };
    // Paper is given in inches and a point is 1/72 inch: 8.5 * 72 = 612 and 11 * 72 = 792, swapped
    // for landscape. 8.27 * 72 = 595.44 shows as 595, and 11.69 * 72 = 841.68 as 842.
    const Case cases[] = {
        {8.5, 11, false, "612 x 792 pts"},
        {8.5, 11, true, "792 x 612 pts"},
        {8.27, 11.69, false, "595 x 842 pts"},  // the PDF rounds to whole points
    };
    qf::test::TempDir out("qf-window-print-out");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        PdfOptions options;
        options.paper_width = c.width;
        options.paper_height = c.height;
        options.landscape = c.landscape;
        // Margins take their room inside the sheet, so the expected sizes don't change with them.
        options.margin_top = options.margin_bottom = 1;
        const auto pdf = run(host->print_to_pdf("print", options));
        ASSERT_TRUE(pdf) << pdf.error();
        qf::test::write_text(out.path() / "shape.pdf", *pdf);
        const auto info = poppler({"pdfinfo", (out.path() / "shape.pdf").string()});
        ASSERT_TRUE(info) << info.error();
        // pdfinfo pads its labels to a fixed column, so the run of spaces is part of what must
        // match.
        EXPECT_NE(info->find(std::string("Page size:       ") + c.size), std::string::npos) << *info;
    }
}

TEST_F(WindowPrintTest, APictureOfAShownWindowHasTheWindowsSize) {
    ASSERT_NO_FATAL_FAILURE(open_print_window(ShowMode::shown));
    ASSERT_TRUE(pump_until([&] { return run_task(host->is_window_visible("print")); }, 10s));
    // A visible window may not have drawn its page yet, so the loop turns a little longer before
    // the picture is taken.
    pump_until([] { return false; }, 300ms);
    const auto bounds = run_task(host->window_bounds("print"));
    ASSERT_TRUE(bounds);

    const auto png = run(host->page_picture("print"), 30s);
    ASSERT_TRUE(png) << png.error();
    // 24 bytes reach just past the height: 8 of signature, 4 of chunk length, 4 of chunk type,
    // then 4 each for width and height.
    ASSERT_GE(png->size(), 24u);
    EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png->substr(12, 4), "IHDR");
    // PNG stores its sizes with the high byte first, width at offset 16 and height at 20. Equality
    // means one picture pixel for one unit of the window's bounds.
    EXPECT_EQ(big_endian(*png, 16), static_cast<std::uint32_t>(bounds->width));
    EXPECT_EQ(big_endian(*png, 20), static_cast<std::uint32_t>(bounds->height));
}

TEST_F(WindowPrintTest, AMissingWindowFailsAtOnceForBoth) {
    const auto started = std::chrono::steady_clock::now();
    const auto pdf = run(host->print_to_pdf("nowhere", PdfOptions{}), 30s);
    const auto png = run(host->page_picture("nowhere"), 30s);
    ASSERT_FALSE(pdf);
    ASSERT_FALSE(png);
    EXPECT_EQ(pdf.error(), "There's no window called nowhere.");
    EXPECT_EQ(png.error(), "There's no window called nowhere.");
    // Both calls together must end well inside the 30 seconds each may take, which shows that a
    // missing label is refused and not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

}  // namespace
}  // namespace qf::app
