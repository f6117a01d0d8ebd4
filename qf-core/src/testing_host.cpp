// The self-test's stand-in for the window host's dialogs and recorders.

#include "qf/testing.hpp"

namespace qf {

namespace {

// Takes no lock itself: the caller must hold m_lock. An empty queue and a queued nullopt give the
// same result, so a test that queues nothing gets the answer of a dialog without a choice.
template <class T>
std::optional<T> take_front(std::deque<std::optional<T>>& queue) {
    if (queue.empty()) return std::nullopt;
    auto front = std::move(queue.front());
    queue.pop_front();
    return front;
}

}  // namespace

// Answers are used up in the order they were queued, one for each menu shown, so a test queues
// them before the code under test asks.
void FakeHost::queue_menu_pick(std::optional<std::string> id) {
    std::lock_guard lock(m_lock);
    m_menu_picks.push_back(std::move(id));
}

// The button is kept as given and not checked against the buttons of the question it will answer.
void FakeHost::queue_question_answer(std::size_t button) {
    std::lock_guard lock(m_lock);
    m_question_answers.push_back(button);
}

void FakeHost::queue_folder_answer(std::optional<Path> path) {
    std::lock_guard lock(m_lock);
    m_folder_answers.push_back(std::move(path));
}

void FakeHost::queue_file_answer(std::optional<Path> path) {
    std::lock_guard lock(m_lock);
    m_file_answers.push_back(std::move(path));
}

void FakeHost::queue_save_answer(std::optional<Path> path) {
    std::lock_guard lock(m_lock);
    m_save_answers.push_back(std::move(path));
}

// One entry is the whole selection of one dialog. An empty vector reads the same as having no
// answer queued.
void FakeHost::queue_files_answer(std::vector<Path> paths) {
    std::lock_guard lock(m_lock);
    m_files_answers.push_back(std::move(paths));
}

std::optional<std::string> FakeHost::fake_show_menu(const std::vector<MenuItem>& items) {
    std::lock_guard lock(m_lock);
    // The menu is recorded before the pick is looked up, so it shows in recorded_menus even when
    // no pick was queued.
    m_menus.push_back(items);
    return take_front(m_menu_picks);
}

// Tray menus share the recorded list and the queue of picks with other menus, so picks must be
// queued in the order in which both kinds appear. The lock is taken in fake_show_menu.
std::optional<std::string> FakeHost::fake_show_tray_menu(const std::vector<MenuItem>& items) {
    return fake_show_menu(items);
}

// Leaves no record, unlike the save and multiple-file dialogs, which note their window and
// options.
std::optional<FakeHost::Path> FakeHost::fake_choose_folder() {
    std::lock_guard lock(m_lock);
    return take_front(m_folder_answers);
}

std::optional<FakeHost::Path> FakeHost::fake_choose_file() {
    std::lock_guard lock(m_lock);
    return take_front(m_file_answers);
}

std::optional<FakeHost::Path> FakeHost::fake_save_file_dialog(const std::string& window,
                                                              const FileDialogOptions& options) {
    std::lock_guard lock(m_lock);
    // Save dialogs and multiple-file dialogs go into this one list, in call order.
    m_file_windows.push_back({window, options});
    return take_front(m_save_answers);
}

std::vector<FakeHost::Path> FakeHost::fake_choose_files(const std::string& window, const FileDialogOptions& options) {
    std::lock_guard lock(m_lock);
    m_file_windows.push_back({window, options});
    if (m_files_answers.empty()) return {};
    auto front = std::move(m_files_answers.front());
    m_files_answers.pop_front();
    return front;
}

std::size_t FakeHost::fake_ask_question(const Question& question) {
    std::lock_guard lock(m_lock);
    m_questions.push_back(question);
    // With no answer queued, the question is answered with button 0. It is recorded either way.
    if (m_question_answers.empty()) return 0;
    const std::size_t answer = m_question_answers.front();
    m_question_answers.pop_front();
    return answer;
}

// Repeated values are kept too: on, on, off gives three entries, and last_keep_awake reads the
// final one.
void FakeHost::record_keep_awake(bool on) {
    std::lock_guard lock(m_lock);
    m_keep_awake.push_back(on);
}

void FakeHost::record_dock_visible(bool visible) {
    std::lock_guard lock(m_lock);
    m_dock.push_back(visible);
}

void FakeHost::record_attention(bool critical) {
    std::lock_guard lock(m_lock);
    m_attention.push_back(critical);
}

void FakeHost::record_file_drag(std::vector<Path> files) {
    std::lock_guard lock(m_lock);
    m_file_drags.push_back(std::move(files));
}

void FakeHost::record_print(const std::string& window, const PdfOptions& options) {
    // This copy still shares the footer with the caller through its pointer, which is why the
    // footer is duplicated next. A null footer stays null. The copying is done before the lock is
    // taken.
    PdfOptions copy = options;
    // The caller may change its footer afterwards; keep one of our own.
    if (options.footer) copy.footer = std::make_shared<const PageFooter>(*options.footer);
    std::lock_guard lock(m_lock);
    m_prints.push_back({window, std::move(copy)});
}

// Just the size of the picture is kept, not its bytes.
void FakeHost::record_tray_icon(std::size_t png_bytes, bool template_image) {
    std::lock_guard lock(m_lock);
    m_tray_icons.emplace_back(png_bytes, template_image);
}

void FakeHost::record_tray_tooltip(std::string text) {
    std::lock_guard lock(m_lock);
    // Only the latest text is held, where the other recorders build up a history.
    m_tray_tooltip = std::move(text);
}

// The recorded_ methods return copies made under the lock, so a test can inspect them while other
// threads still record.
std::vector<std::vector<MenuItem>> FakeHost::recorded_menus() const {
    std::lock_guard lock(m_lock);
    return m_menus;
}

std::vector<FakeHost::FileWindow> FakeHost::recorded_file_windows() const {
    std::lock_guard lock(m_lock);
    return m_file_windows;
}

std::vector<FakeHost::PrintRequest> FakeHost::recorded_prints() const {
    std::lock_guard lock(m_lock);
    return m_prints;
}

std::vector<Question> FakeHost::recorded_questions() const {
    std::lock_guard lock(m_lock);
    return m_questions;
}

std::vector<bool> FakeHost::recorded_keep_awake() const {
    std::lock_guard lock(m_lock);
    return m_keep_awake;
}

std::vector<bool> FakeHost::recorded_dock_visible() const {
    std::lock_guard lock(m_lock);
    return m_dock;
}

std::vector<bool> FakeHost::recorded_attention() const {
    std::lock_guard lock(m_lock);
    return m_attention;
}

std::vector<std::vector<FakeHost::Path>> FakeHost::recorded_file_drags() const {
    std::lock_guard lock(m_lock);
    return m_file_drags;
}

std::vector<std::pair<std::size_t, bool>> FakeHost::recorded_tray_icons() const {
    std::lock_guard lock(m_lock);
    return m_tray_icons;
}

std::optional<std::string> FakeHost::recorded_tray_tooltip() const {
    std::lock_guard lock(m_lock);
    return m_tray_tooltip;
}

std::optional<bool> FakeHost::last_dock_visible() const {
    std::lock_guard lock(m_lock);
    // Nullopt means it was never set, which a test can tell from a recorded false.
    if (m_dock.empty()) return std::nullopt;
    return m_dock.back();
}

std::optional<bool> FakeHost::last_keep_awake() const {
    std::lock_guard lock(m_lock);
    if (m_keep_awake.empty()) return std::nullopt;
    return m_keep_awake.back();
}

// Each call gives a separate host, with its own queues and records.
std::shared_ptr<FakeHost> new_fake_host() { return std::make_shared<FakeHost>(); }

}  // namespace qf
