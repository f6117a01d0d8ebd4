// The clipboard as other programs see it: every check reads the clipboard
// from a second process (this program started again), which only works
// while this one answers its requests from the main loop.

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main_loop.hpp"
#include "programs.hpp"
#include "qf/glib.hpp"
#include "qf/linux_platform.hpp"
#include "temp_dir.hpp"
#include "virtual_display.hpp"

namespace fs = std::filesystem;

namespace {

using qf::test::read_text;
using qf::test::self_path;

// Built before main runs, in this process and in each one started from it. A reader therefore
// can't rely on its own k_temp to find the answer file and is handed the full path in
// QF_CLIPBOARD_OUT.
const qf::test::TempDir k_temp("qf-clipboard");
// Refers into k_temp, so it has to stay below it: objects in one source file are initialised in
// the order they are written.
const fs::path& k_root = k_temp.path();

// The test's own thread is the UI thread, as the app's main thread is.
bool gtk_ready() {
    // Runs once per process, and later calls return the remembered result. The thread is marked
    // before GTK starts, and without DISPLAY GTK isn't initialised at all. gtk_init_check reports
    // a display it can't open, where gtk_init would end the program.
    static const bool ready = [] {
        qf::glib::mark_ui_thread();
        return std::getenv("DISPLAY") && gtk_init_check(nullptr, nullptr);
    }();
    return ready;
}

// In the second process: writes what the clipboard offers for the target
// ("TARGETS": the offered target names, one a line) into the answer file,
// "1" and the bytes, or "0" for nothing.
TEST(ClipboardReaderChild, Dump) {
    // read_from_outside sets both variables. In an ordinary run of the whole test program they are
    // missing, and this test steps aside.
    const char* target = std::getenv("QF_CLIPBOARD_DUMP");
    const char* out = std::getenv("QF_CLIPBOARD_OUT");
    if (!target || !out) GTEST_SKIP() << "runs only as the second process of the clipboard tests";
    ASSERT_TRUE(gtk_ready());
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    std::string answer = "0";
    if (std::string(target) == "TARGETS") {
        GdkAtom* atoms = nullptr;
        gint count = 0;
        // Turns a main loop of its own until the clipboard's owner has answered, so the owner must
        // be serving requests at that moment.
        if (gtk_clipboard_wait_for_targets(clipboard, &atoms, &count)) {
            answer = "1";
            for (gint i = 0; i < count; ++i) {
                gchar* name = gdk_atom_name(atoms[i]);
                answer += std::string(name) + "\n";
                g_free(name);
            }
            g_free(atoms);
        }
    } else {
        GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern(target, FALSE));
        // A negative length means the request failed. Zero is a real answer, an empty text, and is
        // written as a bare "1" so that the caller can tell it from nothing offered.
        if (data && gtk_selection_data_get_length(data) >= 0) {
            answer = "1";
            answer.append(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)),
                          static_cast<std::size_t>(gtk_selection_data_get_length(data)));
        }
        if (data) gtk_selection_data_free(data);
    }
    std::ofstream(out, std::ios::binary) << answer;
}

// What another program gets for the target; none when nothing is offered.
std::optional<std::string> read_from_outside(const std::string& target) {
    const fs::path out = k_root / "answer";
    // An answer left by an earlier read would otherwise pass for this one if the reader died
    // before writing.
    fs::remove(out);
    const std::string self = self_path();
    std::vector<gchar*> argv = {const_cast<gchar*>(self.c_str()),
                                const_cast<gchar*>("--gtest_filter=ClipboardReaderChild.Dump"), nullptr};
    gchar** env = g_get_environ();
    // Works on a copy of the environment, so this process's own stays unchanged. The call may move
    // the array, which is why its result is assigned back.
    env = g_environ_setenv(env, "QF_CLIPBOARD_DUMP", target.c_str(), TRUE);
    env = g_environ_setenv(env, "QF_CLIPBOARD_OUT", out.c_str(), TRUE);
    GPid pid = 0;
    GError* error = nullptr;
    // A child watch needs the child left unreaped; GLib would otherwise collect its exit status
    // itself.
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL);
    // Has to be asynchronous: the reader waits for this process to hand over the clipboard, so
    // blocking here until it exits would leave both waiting for each other.
    const gboolean started = g_spawn_async(nullptr, argv.data(), env, flags, nullptr, nullptr, &pid, &error);
    g_strfreev(env);
    if (!started) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return std::nullopt;
    }
    // Serve the clipboard until the reader is done.
    bool done = false;
    g_child_watch_add(pid, [](GPid p, gint, gpointer flag) {
        *static_cast<bool*>(flag) = true;
        g_spawn_close_pid(p);
    }, &done);
    // Turning the main loop does two jobs: it answers the reader's clipboard requests and it
    // delivers the child watch that sets done.
    EXPECT_TRUE(qf::test::pump_until([&] { return done; }, std::chrono::seconds(15)))
        << "the reading process didn't finish";
    const std::string text = read_text(out);
    // The reader writes at least one character, so an empty text means it never got as far as
    // answering. That is a failure, unlike "0", which is a valid answer.
    if (text.empty()) {
        ADD_FAILURE() << "the reading process answered nothing";
        return std::nullopt;
    }
    if (text[0] != '1') return std::nullopt;
    return text.substr(1);
}

bool offers(const std::string& target) {
    auto targets = read_from_outside("TARGETS");
    // Line breaks on both sides make this a match of whole names. Otherwise "text/plain" would be
    // found inside "text/plain;charset=utf-8".
    return targets && ("\n" + *targets).find("\n" + target + "\n") != std::string::npos;
}

// Runs the clipboard tests again on a virtual display of their own, also
// where a desktop is running, so they never take the person's clipboard.
TEST(ClipboardOnOwnDisplay, RunsTheClipboardTests) {
    if (!qf::test::have("Xvfb")) GTEST_SKIP() << "no Xvfb to make a display with";
    qf::test::VirtualDisplay display("640x480x24");
    const std::string why = display.start();
    ASSERT_EQ(why, "") << "Xvfb didn't start";
    // The last variable opens the gate in ClipboardChild::SetUp. The reader processes started
    // further down copy their parent's environment, so they reach the same display.
    EXPECT_EQ(qf::test::run_self_again(
                  {{"DISPLAY", display.name()}, {"NO_AT_BRIDGE", "1"}, {"QF_CLIPBOARD_ON_OWN_DISPLAY", "1"}},
                  "ClipboardChild.*"), 0)
        << "the clipboard tests on a virtual display failed (output above)";
}

// These tests do their work in the process started by RunsTheClipboardTests, and that process
// starts a reader of its own for each look from outside. In a direct run they are skipped.
class ClipboardChild : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("QF_CLIPBOARD_ON_OWN_DISPLAY")) GTEST_SKIP() << "runs only on a display of the test's own";
        // Comes before the platform is made, so that GTK is initialised and the UI thread marked
        // by then.
        ASSERT_TRUE(gtk_ready()) << "the display of the test's own can't be opened";
        platform = qf::new_linux_platform();
    }
    std::shared_ptr<qf::Platform> platform;
};

TEST_F(ClipboardChild, PlainText) {
    const std::string text = "Motion tracker \xE2\x80\x94 3 parts \xE2\x9C\x93";
    ASSERT_TRUE(platform->copy_text(text));
    EXPECT_EQ(platform->read_clipboard_text(), text);
    EXPECT_EQ(read_from_outside("UTF8_STRING"), text);
    EXPECT_EQ(read_from_outside("text/plain;charset=utf-8"), text);
    EXPECT_FALSE(offers("x-kde-passwordManagerHint"));

    ASSERT_TRUE(platform->copy_text(""));
    // Empty text is still offered as text: the result is an empty string, not nullopt as after
    // clear_clipboard.
    EXPECT_EQ(read_from_outside("UTF8_STRING"), "");
}

TEST_F(ClipboardChild, SensitiveTextIsMarkedForClipboardManagers) {
    ASSERT_TRUE(platform->copy_sensitive_text("hunter2"));
    EXPECT_EQ(read_from_outside("UTF8_STRING"), "hunter2");
    EXPECT_EQ(read_from_outside("x-kde-passwordManagerHint"), "secret");
    // A following plain copy carries no mark.
    ASSERT_TRUE(platform->copy_text("plain"));
    // Each copy replaces the whole set of offered targets, so the mark can't outlive the text it
    // belonged to.
    EXPECT_FALSE(offers("x-kde-passwordManagerHint"));
}

TEST_F(ClipboardChild, HtmlWithItsPlainText) {
    // The two forms are offered side by side, and the plain one is passed in separately, not
    // derived from the markup: "&amp;" in one is "&" in the other.
    ASSERT_TRUE(platform->copy_html("<b>Parts</b> &amp; wires", "Parts & wires"));
    EXPECT_EQ(read_from_outside("text/html"), "<b>Parts</b> &amp; wires");
    EXPECT_EQ(read_from_outside("UTF8_STRING"), "Parts & wires");
    EXPECT_EQ(platform->read_clipboard_text(), "Parts & wires");
}

TEST_F(ClipboardChild, FileList) {
    fs::create_directories(k_root / "guides");
    const fs::path guide = k_root / "guides" / "guide 1.pdf";
    std::ofstream(guide) << "pdf";
    // A known content to look for after the refused copies below.
    ASSERT_TRUE(platform->copy_text("before"));

    auto empty = platform->copy_files({});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "Nothing to copy.");
    const fs::path missing = k_root / "guides" / "gone.pdf";
    // One missing file refuses the whole list, though the first one exists.
    auto gone = platform->copy_files({guide, missing});
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), missing.string() + " isn't there any more.");
    EXPECT_EQ(read_from_outside("UTF8_STRING"), "before") << "a refused copy leaves the clipboard alone";

    const fs::path link = k_root / "guides" / "latest";
    fs::create_symlink(guide, link);
    const fs::path messy = k_root / "guides" / ".." / "guides" / "guide 1.pdf";
    // Paths are made canonical before they are offered: ".." is resolved and the link replaced by
    // its target. The first two entries thus become the same file, and both are kept, in the order
    // given.
    ASSERT_TRUE(platform->copy_files({messy, link, k_root / "guides"}));
    const std::string uri = "file://" + k_root.string() + "/guides/guide%201.pdf";
    const std::string folder = "file://" + k_root.string() + "/guides";
    // In text/uri-list each line ends in CRLF, the last one included. The other format starts with
    // the word "copy" and puts a bare line feed between entries, with none at the end.
    EXPECT_EQ(read_from_outside("text/uri-list"), uri + "\r\n" + uri + "\r\n" + folder + "\r\n");
    EXPECT_EQ(read_from_outside("x-special/gnome-copied-files"), "copy\n" + uri + "\n" + uri + "\n" + folder);
    EXPECT_EQ(platform->read_clipboard_text(), std::nullopt) << "a file list is no text";
}

TEST_F(ClipboardChild, PictureKeepsItsTransparency) {
    ASSERT_TRUE(platform->copy_text("before"));
    auto bad = platform->copy_image({'n', 'o', 't', ' ', 'p', 'n', 'g'});
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().empty());
    EXPECT_EQ(read_from_outside("UTF8_STRING"), "before");

    const std::string file = read_text(fs::path(QF_TEST_DATA_DIR) / "rgba16.png");
    ASSERT_FALSE(file.empty());
    ASSERT_TRUE(platform->copy_image(std::vector<std::uint8_t>(file.begin(), file.end())));
    auto png = read_from_outside("image/png");
    ASSERT_TRUE(png);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr));
    // The picture is complete once the loader is closed. The loader owns the pixbuf, so it is
    // released after the last pixel has been read.
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
    GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(picture), 2);
    EXPECT_EQ(gdk_pixbuf_get_height(picture), 1);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(picture));
    ASSERT_EQ(gdk_pixbuf_get_bits_per_sample(picture), 8);
    const guchar* px = gdk_pixbuf_get_pixels(picture);
    // Four bytes per pixel: index 3 is the first pixel's alpha, 4 + 1 = 5 the second's green and 4
    // + 3 = 7 its alpha.
    EXPECT_EQ(px[3], 0);    // fully transparent red
    EXPECT_EQ(px[5], 255);  // green
    EXPECT_EQ(px[7], 128);  // half transparent
    g_object_unref(loader);
    EXPECT_EQ(platform->read_clipboard_text(), std::nullopt) << "a picture is no text";
}

TEST_F(ClipboardChild, ClearLeavesNothingAtAll) {
    ASSERT_TRUE(platform->copy_text("to be gone"));
    ASSERT_TRUE(platform->clear_clipboard());
    EXPECT_EQ(platform->read_clipboard_text(), std::nullopt);
    EXPECT_EQ(read_from_outside("UTF8_STRING"), std::nullopt);
    EXPECT_EQ(read_from_outside("TARGETS"), std::nullopt) << "no owner is left offering anything";
}

// While the main loop runs, a call from another thread is carried out on
// the loop's thread and waited for.
TEST_F(ClipboardChild, CallsFromOtherThreadsRunOnTheMainLoop) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::atomic<bool> copied{false};
    std::optional<std::string> seen;
    std::thread worker;
    auto work = [&] {
        copied = static_cast<bool>(platform->copy_text("from a worker"));
        seen = platform->read_clipboard_text();
        // Queued after both clipboard calls have returned, and run on the loop's thread, so the
        // loop can't stop while the worker still needs it.
        g_main_context_invoke(nullptr, [](gpointer l) {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
        }, loop);
    };
    // Started from inside the loop, so the loop's thread owns the context.
    auto start = [&] { worker = std::thread(work); };
    // The callback gets the address of a local variable. That holds because this function stays
    // inside g_main_loop_run until the worker asks it to quit.
    g_idle_add([](gpointer f) {
        (*static_cast<decltype(start)*>(f))();
        return G_SOURCE_REMOVE;
    }, &start);
    g_main_loop_run(loop);
    // Besides ending the thread, the join makes it valid to read seen below, which isn't atomic.
    worker.join();
    g_main_loop_unref(loop);
    EXPECT_TRUE(copied);
    EXPECT_EQ(seen, "from a worker");
    EXPECT_EQ(read_from_outside("UTF8_STRING"), "from a worker");
}

// A call from another thread never does its GTK work there, also while the
// UI thread isn't turning its loop: it waits until the loop runs it.
TEST_F(ClipboardChild, CallsFromOtherThreadsWaitForTheLoop) {
    std::promise<bool> copied;
    auto done = copied.get_future();
    std::thread worker([&] { copied.set_value(static_cast<bool>(platform->copy_text("from a waiting worker"))); });
    // Nothing turns the main loop during these 300 ms, so a finished copy would mean the worker
    // had done the GTK work itself.
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the copy ran on the worker's own thread";
    EXPECT_TRUE(qf::test::pump_until([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                     std::chrono::seconds(10)));
    // Comes after the pumping: the worker is blocked until the loop has run its copy, so joining
    // it first would wait forever.
    worker.join();
    EXPECT_TRUE(done.get());
    EXPECT_EQ(platform->read_clipboard_text(), "from a waiting worker");
}

}  // namespace
