#pragma once
// Printing a page window to PDF and taking a picture of it, on the UI
// thread, for the window host's two awaitable read-backs.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <asio/error.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include "qf/common.hpp"
#include "qf/host.hpp"
#include "ui.hpp"

namespace qf::app::gtk {

// The sending end of a one-shot channel, shared by everyone who may answer.
// The first value delivered is sent and later ones are dropped; when the
// last holder lets go without delivering, the channel is closed so the
// waiting task stops at once instead of running into its time limit.
template <class T>
class OneShot {
public:
    using Channel = asio::experimental::concurrent_channel<void(asio::error_code, T)>;

    explicit OneShot(std::shared_ptr<Channel> channel) : m_channel(std::move(channel)) {}
    ~OneShot() {
        if (m_channel) m_channel->close();
    }
    OneShot(const OneShot&) = delete;
    OneShot& operator=(const OneShot&) = delete;

    void deliver(T value) {
        std::lock_guard lock(m_lock);
        if (!m_channel) return;
        m_channel->try_send(asio::error_code{}, std::move(value));
        m_channel.reset();
    }

private:
    std::mutex m_lock;
    std::shared_ptr<Channel> m_channel;
};

using PdfResultSlot = OneShot<Result<std::string>>;

// Waits in the page for fonts, images and two frames (or timers, when the
// page is hidden); answers {"words": n}, n the length of the trimmed body text.
const std::string& before_print_script();

// A fresh "qf-pdf-{uuid}.pdf" in the system's temporary folder.
std::filesystem::path new_pdf_temp_path();

// Prints the window's page to `path` without a dialog and delivers the
// file's bytes (deleting it) or why there are none into `slot`.
void start_pdf_print(UiWindow& w, const std::filesystem::path& path, const PdfOptions& options,
                     std::shared_ptr<PdfResultSlot> slot);

// A PNG of what the window's page shows, delivered into `slot`.
void capture_page_picture(UiWindow& w, std::shared_ptr<PdfResultSlot> slot);

}  // namespace qf::app::gtk
