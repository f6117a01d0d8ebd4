/*
 * Keeps one JSON document in memory and writes it to disk a short while after it changes.
 * open_json_file loads the file, falling back to its ".bak" copy or the defaults, and returns the
 * shared object. A patch changes the document and sets a deadline; a saver thread, started on
 * demand, writes the file once the deadline passes, refreshes the backup first and retries after a
 * failed write. A save holds m_save_lock from start to end and takes the document, state and
 * failure locks inside it, never one of those three within another.
 */
#include "qf/json_file.hpp"

#include <algorithm>
#include <cmath>

#include "qf/events.hpp"
#include "qf/json_text.hpp"
#include "qf/text.hpp"
#include "qf/log.hpp"

namespace qf {
namespace fs = std::filesystem;
namespace chr = std::chrono;

namespace {

constexpr auto k_save_delay = chr::milliseconds(250);
// Caps the delay when changes keep coming, since each one pushes the 250 ms deadline further out.
constexpr auto k_save_at_most_after = chr::seconds(2);

// The wait releases the lock while it sleeps and may end before the deadline, on a notify or for
// no reason, so the caller has to compare the time again.
class SteadySaverClock final : public SaverClock {
public:
    time_point now() override { return chr::steady_clock::now(); }
    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                    time_point deadline) override {
        wake.wait_until(lock, deadline);
    }
};

std::string pretty(const Json& doc) {
    // Replace, not throw, on a string that isn't UTF-8: a save must not fail
    // (or end the saver thread) over one bad text.
    return doc.dump(2, ' ', false, Json::error_handler_t::replace);
}

// The object that bytes hold, if they parse as one.
bool holds_json_object(std::string_view bytes) {
    auto value = parse_json_compat(bytes);
    return value && value->is_object();
}

// The words start with a space because they go straight after a full stop in the notice; an
// unrecognised error adds nothing.
std::string save_failure_words(const std::error_code& ec) {
    if (is_disk_full_error(ec)) return " The disk is full.";
    if (is_write_refused_error(ec)) return " Another program is using the file.";
    return "";
}

// Moves the damaged file aside under the wanted name or the first free
// "-2" ... "-999" form of it, never over an earlier copy; when it can't be
// moved, copies it there. Answers where the copy is.
std::optional<fs::path> set_aside(const fs::path& from, const fs::path& wanted) {
    const fs::path folder = wanted.parent_path();
    const std::string base = wanted.filename().string();
    // Rename comes first because it also clears the original path. After the copy fallback the
    // damaged file is still at its old place.
    auto moved = take_free_name(base, [&](const std::string& name) { return rename_no_replace(from, folder / name); });
    if (moved) return folder / *moved;
    auto copied = take_free_name(base, [&](const std::string& name) {
        std::error_code ec;
        fs::copy_file(from, folder / name, fs::copy_options::none, ec);
        return ec;
    });
    if (copied) return folder / *copied;
    return std::nullopt;
}

// A malformed pointer makes the JSON library throw, and that also ends as null. Callers therefore
// can't tell a bad pointer, a missing value and a stored null apart.
Json value_or_null(const Json& doc, std::string_view pointer) {
    try {
        const Json::json_pointer ptr{std::string(pointer)};
        if (!doc.contains(ptr)) return nullptr;
        return doc.at(ptr);
    } catch (const Json::exception&) {
        return nullptr;
    }
}

}  // namespace

std::shared_ptr<SaverClock> steady_saver_clock() {
    static const auto clock = std::make_shared<SteadySaverClock>();
    return clock;
}

JsonFileOptions new_json_file_options(std::shared_ptr<AppNotes> notes, std::string label) {
    JsonFileOptions options;
    options.label = std::move(label);
    options.backup_interval = chr::seconds(600);
    // Without notes the callback stays unset and report_file_problem drops the notice. The lambda
    // holds its own reference, so the notes live as long as the callback does.
    if (notes) {
        options.notice = std::make_shared<const NoticeCallback>(
            [notes](const FileNotice& notice) { notice_to_app_notes(*notes, notice); });
    }
    return options;
}

void notice_to_app_notes(AppNotes& notes, const FileNotice& notice) { notes.add_note(notice.text); }

// The clock is read from m_options because the parameter has been moved from by then. Members are
// initialised in the order of their declaration, so m_options must stay declared before m_clock.
JsonFile::JsonFile(fs::path path, Json document, JsonFileOptions options)
    : m_path(std::move(path)),
      m_options(std::move(options)),
      m_clock(m_options.clock ? m_options.clock : steady_saver_clock()),
      m_document(std::move(document)) {}

// Nothing is saved here. A running saver owns a reference to the file, so its loop is over by now
// and the join only waits for the thread to finish ending.
JsonFile::~JsonFile() {
    if (m_saver.joinable()) {
        // The saver may hold the last reference and end up here itself.
        if (m_saver.get_id() == std::this_thread::get_id()) {
            // A thread can't join itself, and destroying a std::thread that is still joinable ends
            // the program.
            m_saver.detach();
        } else {
            m_saver.join();
        }
    }
}

JsonFile::time_point JsonFile::now() const { return m_clock->now(); }

// A write function given in the options takes the place of the atomic write for the ".bak" as well
// as for the file itself.
FileStatus JsonFile::write(const fs::path& target, std::string_view bytes) const {
    return m_options.write ? m_options.write(target, bytes) : write_file_atomically(target, bytes);
}

Json JsonFile::snapshot() const {
    std::lock_guard hold(m_document_lock);
    return m_document;
}

Json JsonFile::value_at(std::string_view pointer) const {
    std::lock_guard hold(m_document_lock);
    return value_or_null(m_document, pointer);
}

bool JsonFile::flag_at(std::string_view pointer) const {
    std::lock_guard hold(m_document_lock);
    return json_truthy(value_or_null(m_document, pointer));
}

std::optional<double> JsonFile::number_at(std::string_view pointer) const { return json_number(value_at(pointer)); }

// A missing value and one of another type both give an empty text; a number isn't turned into
// words.
std::string JsonFile::text_at(std::string_view pointer) const {
    const Json v = value_at(pointer);
    return v.is_string() ? v.get<std::string>() : std::string();
}

// Success means the change is in memory, not yet on disk. Objects merge key by key and anything
// else replaces the old value: {"a":{"x":1}} patched with {"a":{"y":2}} keeps both x and y, while
// {"a":null} stores a null and doesn't remove the key.
Result<Json> JsonFile::apply_patch(Json patch) {
    // Any other value would take the place of the whole document.
    if (!patch.is_object()) return fail("That change isn't a JSON object.");
    Json copy;
    {
        std::lock_guard hold(m_document_lock);
        m_document = merge_json(std::move(m_document), std::move(patch));
        // Copied under the same lock as the merge, so the caller gets the document as this change
        // left it, without a later patch from another thread.
        copy = m_document;
    }
    schedule_save();
    return copy;
}

void JsonFile::schedule_save() {
    const time_point t = now();
    time_point deadline;
    {
        std::lock_guard hold(m_state_lock);
        if (!m_first_unsaved) m_first_unsaved = t;
        // With a change every 200 ms from time 0, the one at 1800 ms would ask for 2050 ms, but
        // the first unsaved change limits it to 2000 ms.
        deadline = std::min(t + k_save_delay, *m_first_unsaved + k_save_at_most_after);
    }
    // Called after the state lock is released, because start_json_saver takes the same lock.
    start_json_saver(deadline);
}

void JsonFile::start_json_saver(time_point deadline) {
    std::lock_guard hold(m_state_lock);
    // The new deadline replaces the old one even if it is later. The notify makes a sleeping saver
    // read it again.
    m_deadline = deadline;
    m_wake.notify_all();
    if (m_saver_running || m_saver_stopped) return;
    // The previous saver has cleared its flag and is about to end.
    if (m_saver.joinable()) m_saver.join();
    m_saver_running = true;
    try {
        // The captured reference keeps the file alive until the saver ends, so a pending change is
        // still written after the last outside owner lets go. shared_from_this needs the object to
        // be owned by a shared_ptr, as open_json_file sets it up.
        m_saver = std::thread([self = shared_from_this()] { self->run_json_saver(); });
    } catch (const std::exception& e) {
        m_saver_running = false;
        log("files", fill("couldn't start saving {}: {}", m_path.string(), e.what()));
    }
}

void JsonFile::run_json_saver() {
    std::unique_lock lock(m_state_lock);
    // A save clears the deadline before it writes, so the loop goes on only if a new change or a
    // retry has set another one meanwhile.
    while (m_deadline && !m_saver_stopped) {
        if (now() < *m_deadline) {
            m_clock->wait_until(lock, m_wake, *m_deadline);
            continue;
        }
        // save_now takes the state lock itself and would block on it if it were still held here.
        lock.unlock();
        try {
            (void)save_now();  // reports and schedules its own retry
        } catch (const std::exception& e) {
            log("files", fill("couldn't write {}: {}", m_path.string(), e.what()));
        }
        lock.lock();
    }
    // Cleared under the same hold of the lock that saw no deadline left. A change that comes later
    // finds the flag down and starts a new thread, so none falls between the two. After the unlock
    // this thread must not take the state lock again, since start_json_saver may be joining it
    // with that lock held.
    m_saver_running = false;
    lock.unlock();
    m_clock->saver_ended();
}

// Drops the timed save without writing what is pending; a caller that wants it on disk has to call
// a save itself, which still works afterwards. A save already under way is waited for, and later
// changes start no new thread.
void JsonFile::stop_saver() {
    std::thread saver;
    {
        std::lock_guard hold(m_state_lock);
        m_saver_stopped = true;
        m_wake.notify_all();
        // Moved out so that the join happens without the lock, which the saver needs to leave its
        // loop.
        saver = std::move(m_saver);
    }
    if (!saver.joinable()) return;
    if (saver.get_id() == std::this_thread::get_id()) {
        saver.detach();
    } else {
        saver.join();
    }
}

// Runs before the new bytes are written, so the backup receives what the file held until now. A
// failed backup doesn't stop the save.
void JsonFile::refresh_backup() {
    const fs::path bak = path_with_suffix(m_path, ".bak");
    std::error_code ec;
    const auto written = fs::last_write_time(bak, ec);
    if (!ec) {
        const auto now_file = fs::file_time_type::clock::now();
        const bool in_future = written > now_file;
        // A backup dated in the future, as after the clock was set back, would count as fresh
        // until the clock caught up, so it is replaced instead.
        if (!in_future && now_file - written < m_options.backup_interval) return;
    }
    auto bytes = read_whole_file(m_path);
    // Only a good document becomes the last good copy.
    if (!bytes || !holds_json_object(*bytes)) return;
    (void)write(bak, *bytes);
}

// Success clears m_hold_damaged, which is what lets the save go on to write over m_path. On
// failure the flag stays up and the next save tries again.
Result<void> JsonFile::set_aside_pending() {
    const fs::path wanted = path_with_suffix(m_path, ".bad-" + json_bad_stamp());
    const auto aside = set_aside(m_path, wanted);
    if (!aside) {
        std::error_code ec;
        if (!fs::exists(m_path, ec) && !ec) {
            // Gone meanwhile: nothing is left to overwrite.
            m_hold_damaged = false;
            return {};
        }
        return fail(fill("the damaged file couldn't be kept as {}", wanted.filename().string()));
    }
    log("files", fill("{} can't be read: it is kept as {}", m_path.string(), aside->string()));
    m_hold_damaged = false;
    return {};
}

Result<void> JsonFile::save_now() {
    std::lock_guard save(m_save_lock);
    return save_holding_lock();
}

// For a caller that must not wait: it fails at once while another save holds the lock.
Result<void> JsonFile::save_now_if_free() {
    std::unique_lock save(m_save_lock, std::try_to_lock);
    if (!save.owns_lock()) return fail("another save of the file is still running");
    return save_holding_lock();
}

Result<void> JsonFile::save_if_changed() {
    std::lock_guard save(m_save_lock);
    std::string bytes;
    {
        std::lock_guard hold(m_document_lock);
        bytes = pretty(m_document);
    }
    // The comparison is byte for byte, so a loaded file with other spacing or missing default keys
    // counts as changed. While a hold is on, the full save runs so that it can report the failure
    // or set the damaged file aside.
    if (m_disk_bytes && *m_disk_bytes == bytes && !m_hold_unreadable && !m_hold_damaged) {
        std::lock_guard hold(m_state_lock);
        m_deadline.reset();
        m_first_unsaved.reset();
        m_wake.notify_all();
        return {};
    }
    return save_holding_lock(std::move(bytes));
}

Result<void> JsonFile::save_holding_lock(std::optional<std::string> given) {
    {
        std::lock_guard hold(m_state_lock);
        m_deadline.reset();
        m_first_unsaved.reset();
        m_wake.notify_all();
    }
    std::string bytes;
    if (given) {
        bytes = std::move(*given);
    } else {
        // Read after the deadline was cleared: a patch that lands after this point sets a new
        // deadline, which this save no longer wipes.
        std::lock_guard hold(m_document_lock);
        bytes = pretty(m_document);
    }
    // Forgotten until the write succeeds. After a failed write the old bytes might no longer match
    // the disk, and save_if_changed could skip a save that is needed.
    m_disk_bytes.reset();

    // What was on disk at opening couldn't be read; it is left as it is.
    if (m_hold_unreadable) return fail("the file couldn't be read when it was opened, so it is left as it is");

    std::string error;
    std::string words;
    if (m_hold_damaged) {
        if (auto aside = set_aside_pending(); !aside) error = aside.error();
    }
    if (error.empty()) {
        refresh_backup();
        if (auto written = write(m_path, bytes); !written) {
            error = written.error().message();
            words = save_failure_words(written.error());
        }
    }
    if (error.empty()) {
        m_disk_bytes = std::move(bytes);
        std::lock_guard hold(m_failure_lock);
        m_failures = 0;
        m_told = false;
        return {};
    }

    log("files", fill("couldn't write {}: {}", m_path.string(), error));
    std::uint32_t before = 0;
    bool told = false;
    {
        std::lock_guard hold(m_failure_lock);
        before = m_failures;
        if (m_failures < UINT32_MAX) ++m_failures;
        told = m_told;
        // One notice per run of failures: the flag stays up through the retries and only a
        // successful save lowers it.
        m_told = true;
    }
    if (!told) {
        // The listener runs with m_save_lock held, so it must not save this same file itself.
        report_file_problem(FileNotice{
            fill("{} could not be saved.{} It will be tried again; your changes are kept while the app is open.",
                 m_options.label, words),
            m_path, std::nullopt});
    }
    // The pause doubles from 1 s: the sixth failure in a row waits 32 s, and from the seventh on
    // 64 is cut to 60 s. Limiting the shift to 6 keeps it in range however high the count goes.
    const auto pause = chr::seconds(std::min<std::int64_t>(std::int64_t{1} << std::min<std::uint32_t>(before, 6), 60));
    start_json_saver(now() + pause);
    return fail(error);
}

void JsonFile::report_file_problem(const FileNotice& notice) const {
    // Both the pointer and the function it points to may be empty.
    if (!m_options.notice || !*m_options.notice) return;
    try {
        (*m_options.notice)(notice);
    } catch (...) {
        // A faulty listener must not disturb the file or its caller.
    }
}

// Sorts what it finds into missing, out of reach, good or damaged. Each case picks the starting
// content and decides whether later saves may touch the file; trouble reaches the user as a notice
// and not as an error to the caller.
std::shared_ptr<JsonFile> open_json_file(fs::path path, Json defaults, JsonFileOptions options) {
    // The ".bak" is written the same way, so its temporary files go too.
    (void)remove_stale_temp_files(path, chr::seconds(60));
    (void)remove_stale_temp_files(path_with_suffix(path, ".bak"), chr::seconds(60));

    std::optional<Json> loaded;
    std::optional<FileNotice> notice;
    bool hold_unreadable = false;
    bool hold_damaged = false;
    std::optional<std::string> disk_bytes;
    const fs::path bak = path_with_suffix(path, ".bak");

    auto bytes = read_whole_file(path);
    if (!bytes && is_missing_file_error(bytes.error())) {
        // A missing file is normal on a first start, so no notice is given, even when the backup
        // fills in.
        if (auto copy = read_json_object(bak)) loaded = std::move(*copy);
    } else if (!bytes) {
        // Not damage: the file may be fine and only out of reach for now, so
        // it is neither set aside nor overwritten. The last good copy, when
        // there is one, stands in for it in memory.
        hold_unreadable = true;
        log("files", fill("{} can't be read: {}", path.string(), bytes.error().message()));
        std::string used = "the defaults are used for now";
        if (auto copy = read_json_object(bak)) {
            loaded = std::move(*copy);
            std::error_code ec;
            const auto when = fs::last_write_time(bak, ec);
            used = fill("its last good copy from {} is used for now", ec ? std::string("earlier") : local_time_text(when));
        }
        notice = FileNotice{fill("{} file couldn't be read, so {}. The file is left as it is, and changes won't be "
                                 "saved to it.",
                                 options.label, used),
                            path, std::nullopt};
    } else if (auto value = parse_json_compat(*bytes); value && value->is_object()) {
        loaded = std::move(*value);
        // The raw bytes are kept so that save_if_changed can tell whether the disk already holds
        // the document.
        disk_bytes = std::move(*bytes);
    } else {
        // Done before the file object exists, so no save can overwrite the damaged content first.
        const auto aside = set_aside(path, path_with_suffix(path, ".bad-" + json_bad_stamp()));
        if (aside) log("files", fill("{} can't be read: it is kept as {}", path.string(), aside->string()));
        std::string outcome = "the defaults were used";
        if (auto copy = read_json_object(bak)) {
            loaded = std::move(*copy);
            std::error_code ec;
            const auto when = fs::last_write_time(bak, ec);
            outcome = fill("the last good copy from {} was used", ec ? std::string("earlier") : local_time_text(when));
        }
        if (aside) {
            notice = FileNotice{fill("{} file was damaged. It was kept as \u201c{}\u201d, and {}.", options.label,
                                     aside->filename().string(), outcome),
                                path, *aside};
        } else {
            // Without a copy of it, the damaged file must not be written over.
            hold_damaged = true;
            log("files", fill("couldn't keep a copy of {}; it won't be overwritten", path.string()));
            notice = FileNotice{fill("{} file was damaged and no copy of it could be kept, so it is left as it "
                                     "is and won't be overwritten for now, and {}.",
                                     options.label, outcome),
                                path, std::nullopt};
        }
    }

    // The loaded content goes on top of the defaults: defaults {"a":1,"b":2} and a file with
    // {"b":3} give {"a":1,"b":3}. Keys that the defaults don't know are kept.
    Json document = loaded ? merge_json(std::move(defaults), std::move(*loaded)) : std::move(defaults);
    auto file = std::make_shared<JsonFile>(std::move(path), std::move(document), std::move(options));
    // No lock is needed for these fields, as no other thread has the object yet.
    file->m_hold_unreadable = hold_unreadable;
    file->m_hold_damaged = hold_damaged;
    file->m_disk_bytes = std::move(disk_bytes);
    if (notice) file->report_file_problem(*notice);
    return file;
}

// No value means the folder couldn't be listed or the path lacks a folder or name; an empty list
// means nothing matched. For "a.json", "a.json.tmp" and "a.json.tmp-412-0a1b2c3d" match, but
// "a.json.tmp-412-0a1b" doesn't, as its last part isn't eight hex digits.
std::optional<std::vector<fs::path>> temp_siblings(const fs::path& path) {
    const fs::path folder = path.parent_path();
    const std::string name = path.filename().string();
    if (folder.empty() || name.empty()) return std::nullopt;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    const std::string plain = name + ".tmp";
    const std::string dashed = name + ".tmp-";
    std::vector<fs::path> found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string entry = it->path().filename().string();
        if (entry == plain) {
            found.push_back(it->path());
            continue;
        }
        if (entry.size() <= dashed.size() || entry.compare(0, dashed.size(), dashed) != 0) continue;
        const std::string_view rest = std::string_view(entry).substr(dashed.size());
        const auto dash = rest.find('-');
        // An empty number must be refused here, because std::all_of is true for an empty range and
        // would let "a.json.tmp--0a1b2c3d" through.
        if (dash == 0 || dash == std::string_view::npos) continue;
        const auto digits = rest.substr(0, dash);
        const auto hex = rest.substr(dash + 1);
        const bool all_digits = std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
        const bool all_hex = hex.size() == 8 && std::all_of(hex.begin(), hex.end(), [](char c) {
                                 return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                             });
        if (all_digits && all_hex) found.push_back(it->path());
    }
    return found;
}

std::size_t remove_stale_temp_files(const fs::path& path, chr::seconds age) {
    const auto siblings = temp_siblings(path);
    if (!siblings) return 0;
    std::size_t removed = 0;
    const auto now_file = fs::file_time_type::clock::now();
    for (const auto& sibling : *siblings) {
        std::error_code ec;
        const auto written = fs::last_write_time(sibling, ec);
        if (ec) continue;
        // A young file may belong to a write still under way, so it stays. One dated in the future
        // has no usable age and stays too.
        if (now_file < written || now_file - written < age) continue;
        if (fs::remove(sibling, ec) && !ec) ++removed;
    }
    return removed;
}

}  // namespace qf
