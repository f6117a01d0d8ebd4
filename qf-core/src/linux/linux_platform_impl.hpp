#pragma once
// The Linux Platform, split by area over linux_shell.cpp (trash, file
// manager, opening, programs), linux_clipboard.cpp and linux_session.cpp
// (notifications, start at login). It keeps no state beyond its options, so
// any thread may call it, also several at once.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "qf/linux_platform.hpp"

namespace qf::linux_impl {

class LinuxPlatform final : public Platform {
public:
    explicit LinuxPlatform(LinuxPlatformOptions options) : m_options(std::move(options)) {}

    std::type_index type_id() const override { return typeid(LinuxPlatform); }
    Result<void> move_to_trash(const std::filesystem::path& path) override;
    void show_in_folder(const std::filesystem::path& path) override;
    Result<void> open_path(const std::filesystem::path& path) override;
    Result<void> open_url(const std::string& url) override;
    Result<void> launch(const std::filesystem::path& program,
                        const std::vector<std::filesystem::path>& files) override;
    Result<void> copy_text(const std::string& text) override;
    Result<void> copy_image(const std::vector<std::uint8_t>& png) override;
    Result<void> copy_files(const std::vector<std::filesystem::path>& paths) override;
    void notify(const std::string& title, const std::string& body) override;
    std::optional<std::string> read_clipboard_text() override;
    Result<void> copy_sensitive_text(const std::string& text) override;
    Result<void> clear_clipboard() override;
    Result<void> copy_html(const std::string& html, const std::string& plain_text) override;
    bool starts_at_login() override;
    Result<void> set_start_at_login(bool on, const std::vector<std::string>& args) override;

private:
    LinuxPlatformOptions m_options;
};

// The operating system's words for an error: its message, then
// " (os error N)".
std::string system_error_text(int code);

// Whether the system says that nothing is at `path` (links followed). A
// failing question (no permission, say) is not an answer that it's gone.
bool reported_missing(const std::filesystem::path& path);

// "file://" URI of a path, made absolute against the current folder.
std::string file_uri(const std::filesystem::path& path);

}  // namespace qf::linux_impl
