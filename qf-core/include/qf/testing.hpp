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
#include "qf/host.hpp"
#include "qf/platform.hpp"
#include "qf/secrets.hpp"

namespace qf {

// The text of bytes that should be UTF-8: every invalid sequence becomes
// U+FFFD, so the text can always go into a JSON answer.
std::string lossy_utf8(std::string_view bytes);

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

}  // namespace qf
