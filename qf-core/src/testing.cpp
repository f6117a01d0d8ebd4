// The self-test's platform and secrets doubles.

#include "qf/testing.hpp"

#include "qf/files.hpp"

#include <stdexcept>
#include <system_error>
#include <typeinfo>

namespace qf {

namespace fs = std::filesystem;

namespace {

// A native path may hold bytes that aren't UTF-8, which a JSON string can't be written out with,
// so they are replaced here.
std::string path_text(const fs::path& p) { return valid_utf8_text(p.native()); }

// The item's own name, as Windows paths name their last component: trailing
// separators and "." parts don't count, and a root or a path that ends in
// ".." has none.
std::optional<fs::path> last_component(const fs::path& path) {
    std::string text = path.native();
    // "/a/b/./" loses its last slash, then its dot, then two more rounds of cleanup leave "/a/b",
    // whose name is "b". A lone "/" is kept, and its empty filename gives nullopt below.
    for (;;) {
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        if (text.size() >= 2 && text.compare(text.size() - 2, 2, "/.") == 0) {
            // Only the dot goes; the slash before it is stripped on the next round, unless it is
            // the root.
            text.resize(text.size() - 1);
            continue;
        }
        break;
    }
    const fs::path name = fs::path(text).filename();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

}  // namespace

// ---------------------------------------------------------------------------

FakePlatform::FakePlatform(fs::path trash_folder) : m_trash(std::move(trash_folder)) {}

// fake_platform_of compares this with its own typeid before it casts, so the two must name the
// same class.
std::type_index FakePlatform::type_id() const { return typeid(FakePlatform); }

// The item is renamed into m_trash under its own last name, or under another candidate when that
// one is taken. The folder is created on first use; one that exists already is no error.
Result<void> FakePlatform::move_to_trash(const fs::path& path) {
    const auto name = last_component(path);
    if (!name) return fail("That isn't a file.");

    std::error_code ec;
    fs::create_directories(m_trash, ec);
    if (ec) return fail(ec.message());

    // Each candidate is tried by renaming straight to it, with no separate check for existence
    // that could be out of date by the time of the move.
    auto taken = take_free_name(name->native(), [&](const std::string& candidate) { return rename_no_replace(path, m_trash / candidate); });
    if (taken) return {};
    // A name clash that is still the outcome here gets a readable message; other errors keep the
    // system's own text.
    if (is_name_taken_error(taken.error())) return fail("Too many files with the same name.");
    return fail(taken.error().message());
}

// Nothing is shown: the call only leaves a record, whose "kind" tells it apart from those of
// open_path, open_url and launch in the same list.
void FakePlatform::show_in_folder(const fs::path& path) {
    record_opened(Json{{"kind", "reveal"}, {"path", path_text(path)}});
}

Result<void> FakePlatform::open_path(const fs::path& path) {
    record_opened(Json{{"kind", "open"}, {"path", path_text(path)}});
    return {};
}

Result<void> FakePlatform::open_url(const std::string& url) {
    record_opened(Json{{"kind", "url"}, {"url", valid_utf8_text(url)}});
    return {};
}

Result<void> FakePlatform::launch(const fs::path& program, const std::vector<fs::path>& files) {
    Json list = Json::array();
    for (const auto& f : files) list.push_back(path_text(f));
    // One launch makes one record, with its files in the order given, however many there are.
    record_opened(Json{{"kind", "app"}, {"path", path_text(program)}, {"files", std::move(list)}});
    return {};
}

Result<void> FakePlatform::copy_text(const std::string& text) {
    FakeClipboard value;
    value.kind = FakeClipboard::Kind::text;
    value.text = text;
    // The copy methods build a whole new value and swap it in under the lock, so nothing of the
    // earlier content, such as old html, survives beside the new.
    set_clipboard(std::move(value));
    return {};
}

Result<void> FakePlatform::copy_image(const std::vector<std::uint8_t>& png) {
    FakeClipboard value;
    value.kind = FakeClipboard::Kind::picture;
    value.png = png;
    set_clipboard(std::move(value));
    return {};
}

Result<void> FakePlatform::copy_files(const std::vector<fs::path>& paths) {
    FakeClipboard value;
    value.kind = FakeClipboard::Kind::files;
    value.files = paths;
    set_clipboard(std::move(value));
    return {};
}

// Notices have a lock and a list of their own, so their order relative to opened items isn't kept.
void FakePlatform::notify(const std::string& title, const std::string& body) {
    std::lock_guard lock(m_notices_lock);
    m_notices.emplace_back(title, body);
}

std::optional<std::string> FakePlatform::read_clipboard_text() {
    std::lock_guard lock(m_clipboard_lock);
    switch (m_clipboard.kind) {
        case FakeClipboard::Kind::text:
        case FakeClipboard::Kind::sensitive_text:
        case FakeClipboard::Kind::html:
            // For html this is the plain text that came with it, not the markup. Pictures and
            // files fall to the default and read as no text.
            return m_clipboard.text;
        default:
            return std::nullopt;
    }
}

Result<void> FakePlatform::copy_sensitive_text(const std::string& text) {
    FakeClipboard value;
    // The separate kind lets a test tell this from copy_text, although read_clipboard_text returns
    // both alike.
    value.kind = FakeClipboard::Kind::sensitive_text;
    value.text = text;
    set_clipboard(std::move(value));
    return {};
}

Result<void> FakePlatform::clear_clipboard() {
    set_clipboard(FakeClipboard{});
    return {};
}

Result<void> FakePlatform::copy_html(const std::string& html, const std::string& plain_text) {
    FakeClipboard value;
    value.kind = FakeClipboard::Kind::html;
    value.text = plain_text;
    value.html = html;
    set_clipboard(std::move(value));
    return {};
}

bool FakePlatform::starts_at_login() {
    std::lock_guard lock(m_login_lock);
    return m_starts_at_login;
}

// Only the flag is kept; the arguments leave no trace that a test could look at.
Result<void> FakePlatform::set_start_at_login(bool on, const std::vector<std::string>& args) {
    (void)args;
    std::lock_guard lock(m_login_lock);
    m_starts_at_login = on;
    return {};
}

void FakePlatform::record_opened(Json record) {
    std::lock_guard lock(m_opened_lock);
    m_opened.push_back(std::move(record));
}

std::vector<Json> FakePlatform::recorded_opened() const {
    std::lock_guard lock(m_opened_lock);
    // A copy, taken under the lock, so the caller can walk it while other threads go on recording.
    return m_opened;
}

std::vector<std::pair<std::string, std::string>> FakePlatform::recorded_notices() const {
    std::lock_guard lock(m_notices_lock);
    return m_notices;
}

FakeClipboard FakePlatform::read_fake_clipboard() const {
    std::lock_guard lock(m_clipboard_lock);
    return m_clipboard;
}

void FakePlatform::set_clipboard(FakeClipboard value) {
    std::lock_guard lock(m_clipboard_lock);
    m_clipboard = std::move(value);
}

// Gives a test access to the recorders behind a Platform reference. The type must match exactly,
// because the static_cast that follows does no check of its own.
FakePlatform& fake_platform_of(Platform& platform) {
    if (platform.type_id() != std::type_index(typeid(FakePlatform))) throw std::logic_error("not a test's Ctx");
    return static_cast<FakePlatform&>(platform);
}

// ---------------------------------------------------------------------------

Result<std::optional<std::vector<std::uint8_t>>> FakeSecrets::get_secret(const std::string& key) {
    std::lock_guard lock(m_lock);
    const auto it = m_values.find(key);
    // An unknown key is a success without a value, not an error. A stored empty value differs from
    // it: it comes back present, with no bytes.
    if (it == m_values.end()) return std::optional<std::vector<std::uint8_t>>();
    return std::optional<std::vector<std::uint8_t>>(it->second);
}

Result<void> FakeSecrets::set_secret(const std::string& key, const std::vector<std::uint8_t>& value) {
    std::lock_guard lock(m_lock);
    m_values[key] = value;
    return {};
}

Result<void> FakeSecrets::delete_secret(const std::string& key) {
    std::lock_guard lock(m_lock);
    // Erasing a key that isn't there does nothing and still succeeds.
    m_values.erase(key);
    return {};
}

}  // namespace qf
