#pragma once
// The doubles a self-test run works with. Under a self-test root start-up
// puts a FakePlatform and a FakeSecrets into the Ctx, and the window host
// answers its dialogs from a FakeHost; a scripted run then needs nobody at
// the screen, leaves the computer as it found it, and can read back what the
// app asked for.
//
// Every double is shared by module tasks and self-test commands on several
// threads: each list has its own lock, held for one short step (append,
// take the front, copy) and never across a wait. Every snapshot hands out a
// copy.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "qf/common.hpp"
#include "qf/text.hpp"
#include "qf/file_dialog.hpp"
#include "qf/host.hpp"
#include "qf/pdf_footer.hpp"
#include "qf/platform.hpp"
#include "qf/secrets.hpp"

namespace qf {


// ---------------------------------------------------------------------------
// FakePlatform

// What the fake clipboard holds: one kind at a time, each copy replacing the
// whole value.
struct FakeClipboard {
    enum class Kind : std::uint8_t { empty, text, picture, files, sensitive_text, html };
    Kind kind = Kind::empty;
    std::string text;                           // text, sensitive text, or the HTML's plain text
    std::string html;                           // html only
    std::vector<std::uint8_t> png;              // picture only, kept as given
    std::vector<std::filesystem::path> files;  // files only, kept as given
};

// Opens nothing, starts nothing and never touches the real clipboard, trash,
// notifications or autostart entry; it writes the requests down instead.
// Its trash is a plain folder (made on first use) where trashed items are
// moved under their own name, or the name with "-2" ... "-999" behind it.
class FakePlatform final : public Platform {
public:
    explicit FakePlatform(std::filesystem::path trash_folder);

    std::type_index type_id() const override;
    Result<void> move_to_trash(const std::filesystem::path& path) override;
    void show_in_folder(const std::filesystem::path& path) override;
    // Also for a path that isn't there: the request is only written down.
    Result<void> open_path(const std::filesystem::path& path) override;
    // The text is not tested for a scheme.
    Result<void> open_url(const std::string& url) override;
    Result<void> launch(const std::filesystem::path& program,
                        const std::vector<std::filesystem::path>& files) override;
    Result<void> copy_text(const std::string& text) override;
    Result<void> copy_image(const std::vector<std::uint8_t>& png) override;
    Result<void> copy_files(const std::vector<std::filesystem::path>& paths) override;
    void notify(const std::string& title, const std::string& body) override;
    // The text of a text, sensitive-text or HTML clipboard (its plain text).
    std::optional<std::string> read_clipboard_text() override;
    Result<void> copy_sensitive_text(const std::string& text) override;
    Result<void> clear_clipboard() override;
    Result<void> copy_html(const std::string& html, const std::string& plain_text) override;
    bool starts_at_login() override;
    Result<void> set_start_at_login(bool on, const std::vector<std::string>& args) override;

    // One record per request to show, open or start something, in order:
    // {"kind": "reveal"|"open", "path"}, {"kind": "url", "url"},
    // {"kind": "app", "path", "files"}.
    void record_opened(Json record);
    std::vector<Json> recorded_opened() const;
    // (title, body) per notification, in order.
    std::vector<std::pair<std::string, std::string>> recorded_notices() const;
    FakeClipboard read_fake_clipboard() const;

    const std::filesystem::path& trash_folder() const { return m_trash; }

private:
    void set_clipboard(FakeClipboard value);

    const std::filesystem::path m_trash;
    mutable std::mutex m_opened_lock;
    std::vector<Json> m_opened;
    mutable std::mutex m_clipboard_lock;
    FakeClipboard m_clipboard;
    mutable std::mutex m_notices_lock;
    std::vector<std::pair<std::string, std::string>> m_notices;
    mutable std::mutex m_login_lock;
    bool m_starts_at_login = false;
};

// The FakePlatform behind a Platform, found by its type identity; throws
// std::logic_error("not a test's Ctx") for any other Platform.
FakePlatform& fake_platform_of(Platform& platform);

// ---------------------------------------------------------------------------
// FakeSecrets

// The secrets store over a map in memory; keys are compared as exact texts.
class FakeSecrets final : public Secrets {
public:
    Result<std::optional<std::vector<std::uint8_t>>> get_secret(const std::string& key) override;
    Result<void> set_secret(const std::string& key, const std::vector<std::uint8_t>& value) override;
    Result<void> delete_secret(const std::string& key) override;

private:
    std::mutex m_lock;
    std::map<std::string, std::vector<std::uint8_t>> m_values;
};

// ---------------------------------------------------------------------------
// FakeHost

// Stands in for the window host's dialogs in a self-test: menus, file and
// folder windows and questions are answered from queues the script fills,
// and what would change the computer (keep-awake, Dock, attention, file
// drags) is only written down, as are prints. Nothing fails: an empty queue
// answers none, an empty list or button 0. Lists only grow; queues only lose
// the entries that are taken, first in first out.
class FakeHost {
public:
    using Path = std::filesystem::path;

    struct FileWindow {
        std::string window;
        FileDialogOptions options;
    };
    struct PrintRequest {
        std::string window;
        PdfOptions options;  // the footer is copied, not shared
    };

    // Answers for the next dialogs, in the order they will be taken.
    void queue_menu_pick(std::optional<std::string> id);
    void queue_question_answer(std::size_t button);
    void queue_folder_answer(std::optional<Path> path);
    void queue_file_answer(std::optional<Path> path);
    void queue_save_answer(std::optional<Path> path);
    void queue_files_answer(std::vector<Path> paths);  // empty: cancel

    // In place of the host's dialogs. Each writes its request down (where it
    // keeps one) and takes its answer under one hold of the lock, so a
    // snapshot never shows an answer taken for a request not yet written.
    std::optional<std::string> fake_show_menu(const std::vector<MenuItem>& items);
    // Shares the menus record and the pick queue with fake_show_menu.
    std::optional<std::string> fake_show_tray_menu(const std::vector<MenuItem>& items);
    std::optional<Path> fake_choose_folder();
    std::optional<Path> fake_choose_file();
    std::optional<Path> fake_save_file_dialog(const std::string& window, const FileDialogOptions& options);
    std::vector<Path> fake_choose_files(const std::string& window, const FileDialogOptions& options);
    // A queued index is answered as it is, even beyond the last button.
    std::size_t fake_ask_question(const Question& question);
    bool fake_other_platform_window_op() const { return true; }

    // What the app asked of the computer, written down in test mode.
    void record_keep_awake(bool on);
    void record_dock_visible(bool visible);
    void record_attention(bool critical);
    void record_file_drag(std::vector<Path> files);
    void record_print(const std::string& window, const PdfOptions& options);
    void record_tray_icon(std::size_t png_bytes, bool template_image);
    void record_tray_tooltip(std::string text);

    // Copies, in the order written.
    std::vector<std::vector<MenuItem>> recorded_menus() const;
    std::vector<FileWindow> recorded_file_windows() const;
    std::vector<PrintRequest> recorded_prints() const;
    std::vector<Question> recorded_questions() const;
    std::vector<bool> recorded_keep_awake() const;
    std::vector<bool> recorded_dock_visible() const;
    std::vector<bool> recorded_attention() const;
    std::vector<std::vector<Path>> recorded_file_drags() const;
    std::vector<std::pair<std::size_t, bool>> recorded_tray_icons() const;
    std::optional<std::string> recorded_tray_tooltip() const;
    // The most recent request, none before the first.
    std::optional<bool> last_dock_visible() const;
    std::optional<bool> last_keep_awake() const;

private:
    mutable std::mutex m_lock;
    std::vector<std::vector<MenuItem>> m_menus;
    std::deque<std::optional<std::string>> m_menu_picks;
    std::deque<std::optional<Path>> m_folder_answers;
    std::deque<std::optional<Path>> m_file_answers;
    std::deque<std::optional<Path>> m_save_answers;
    std::deque<std::vector<Path>> m_files_answers;
    std::vector<FileWindow> m_file_windows;
    std::vector<PrintRequest> m_prints;
    std::vector<bool> m_keep_awake;
    std::vector<bool> m_dock;
    std::vector<bool> m_attention;
    std::deque<std::size_t> m_question_answers;
    std::vector<Question> m_questions;
    std::vector<std::vector<Path>> m_file_drags;
    std::vector<std::pair<std::size_t, bool>> m_tray_icons;
    std::optional<std::string> m_tray_tooltip;
};

std::shared_ptr<FakeHost> new_fake_host();

}  // namespace qf
