#pragma once
// The desktop services modules reach without knowing which implementation
// they hold: trash, file manager, opening files and links, starting
// programs, the clipboard, notifications, start at login.
//
// One shared object lives in the Ctx and may be called from any thread,
// also from several at once; an implementation guards its own state.
// Paths and texts are UTF-8. "Result<void>" is success, or one plain
// sentence for the person saying what went wrong.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "qf/common.hpp"

namespace qf {

class Platform {
public:
    virtual ~Platform() = default;

    // Identifies the implementing type; compare with typeid(SomeType).
    // Any caller other than the self-test treats it as opaque.
    virtual std::type_index type_id() const = 0;

    virtual Result<void> move_to_trash(const std::filesystem::path& path) = 0;
    // Returns at once; the file manager opens on its own time.
    virtual void show_in_folder(const std::filesystem::path& path) = 0;
    virtual Result<void> open_path(const std::filesystem::path& path) = 0;
    virtual Result<void> open_url(const std::string& url) = 0;
    virtual Result<void> launch(const std::filesystem::path& program,
                                const std::vector<std::filesystem::path>& files) = 0;
    virtual Result<void> copy_text(const std::string& text) = 0;
    // `png` is the content of a PNG file.
    virtual Result<void> copy_image(const std::vector<std::uint8_t>& png) = 0;
    virtual Result<void> copy_files(const std::vector<std::filesystem::path>& paths) = 0;
    // Failures are only logged.
    virtual void notify(const std::string& title, const std::string& body) = 0;
    virtual std::optional<std::string> read_clipboard_text() = 0;
    // Like copy_text, but kept out of clipboard history and sync.
    virtual Result<void> copy_sensitive_text(const std::string& text) = 0;
    virtual Result<void> clear_clipboard() = 0;
    virtual Result<void> copy_html(const std::string& html, const std::string& plain_text) = 0;
    virtual bool starts_at_login() = 0;
    virtual Result<void> set_start_at_login(bool on, const std::vector<std::string>& args) = 0;
};

}  // namespace qf
