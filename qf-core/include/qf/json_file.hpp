#pragma once
// One JSON document kept in memory for the life of the process, with the file
// that stores it. Readers take copies under the document lock; changes merge
// patches (or edit in place under `lock_document`) and the file follows in
// the background: 250 ms after a change, never later than 2 s after the first
// unsaved one, through write_file_atomically. A ".bak" copy of the last good
// file is refreshed at most once per backup interval.
//
// Opening never fails. A missing file falls back to its ".bak" quietly. A
// file that doesn't parse as a JSON object is damaged: it is set aside as
// "<name>.bad-<UTC stamp>" (moved, else copied), the ".bak" or the defaults
// are used, and the person gets one notice. While a damaged file can't be set
// aside, it is not overwritten. A file that exists but can't be read (EACCES,
// EIO, ...) is not damage: the defaults are used in memory and that file is
// never overwritten by this process.
//
// A failed save keeps the document in memory, tells the person once per run
// of failures and is retried after 1, 2, 4 … 32 s, then every 60 s.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "qf/common.hpp"
#include "qf/files.hpp"

namespace qf {

class AppNotes;

struct FileNotice {
    std::string text;                                 // the sentence for the person
    std::filesystem::path path;                       // the document's file
    std::optional<std::filesystem::path> set_aside;   // where a damaged file went
};

using NoticeCallback = std::function<void(const FileNotice&)>;

// The saver's notion of time. The steady clock in the app; tests put in a
// manual clock so timing is checked without sleeping.
class SaverClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~SaverClock() = default;
    virtual time_point now() = 0;
    // Blocks on `wake` (with `lock` held on entry and exit) until notified or
    // until `deadline`; may return early, the caller looks again.
    virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                            time_point deadline) = 0;
    // Called by a saver thread just before it ends.
    virtual void saver_ended() {}
};

std::shared_ptr<SaverClock> steady_saver_clock();

using FileWriter = std::function<FileStatus(const std::filesystem::path&, std::string_view)>;

struct JsonFileOptions {
    std::string label;                                         // "Your settings"
    std::chrono::nanoseconds backup_interval = std::chrono::seconds(600);
    std::shared_ptr<const NoticeCallback> notice;              // none: notices are dropped
    std::shared_ptr<SaverClock> clock;                         // none: the steady clock
    FileWriter write;                                          // none: write_file_atomically
};

// The label, 600 s, and notices turned into app notes.
JsonFileOptions new_json_file_options(std::shared_ptr<AppNotes> notes, std::string label);

// The notice's text becomes an app note (kept, and sent as "app:note").
void notice_to_app_notes(AppNotes& notes, const FileNotice& notice);

class JsonFile : public std::enable_shared_from_this<JsonFile> {
public:
    using time_point = SaverClock::time_point;

    // Holds the document lock; change doc() in place, then drop this and call
    // schedule_save (and save_now when it must be on disk at once).
    class Locked {
    public:
        Json& doc() { return m_file->m_document; }
    private:
        friend class JsonFile;
        explicit Locked(JsonFile& file) : m_file(&file), m_hold(file.m_document_lock) {}
        JsonFile* m_file;
        std::unique_lock<std::mutex> m_hold;
    };

    JsonFile(std::filesystem::path path, Json document, JsonFileOptions options);
    ~JsonFile();
    JsonFile(const JsonFile&) = delete;
    JsonFile& operator=(const JsonFile&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    const JsonFileOptions& options() const { return m_options; }

    Json snapshot() const;
    // Reads at an RFC 6901 JSON Pointer ("" is the whole document).
    Json value_at(std::string_view pointer) const;
    bool flag_at(std::string_view pointer) const;
    std::optional<double> number_at(std::string_view pointer) const;
    std::string text_at(std::string_view pointer) const;

    Locked lock_document() { return Locked(*this); }

    // Merges the patch (which must be an object) into the document, schedules
    // a save and answers a copy of the result.
    Result<Json> apply_patch(Json patch);

    void schedule_save();
    // Saves at once (after any save already running); answers the error in
    // words. A failure is logged, told once, and retried in the background.
    Result<void> save_now();
    // save_now only when no other save is running; never waits for one (the
    // quit's watchdog must not hang on a save that hangs).
    Result<void> save_now_if_free();
    // save_now only when the document differs from what this process last
    // read from or wrote to the file; for the quit, which must not spend its
    // time rewriting (and syncing) a file that already holds the document.
    Result<void> save_if_changed();

    // Hands the notice to the callback; a throwing callback is contained.
    void report_file_problem(const FileNotice& notice) const;

    // Sets the save deadline and makes sure a saver thread runs.
    void start_json_saver(time_point deadline);

    // Ends the saver thread and waits for it: a save in progress finishes,
    // no background save starts afterwards (save_now still works). For the
    // quit, after the last save_now.
    void stop_saver();

private:
    friend std::shared_ptr<JsonFile> open_json_file(std::filesystem::path, Json, JsonFileOptions);

    void run_json_saver();
    time_point now() const;
    FileStatus write(const std::filesystem::path& target, std::string_view bytes) const;
    void refresh_backup();
    Result<void> set_aside_pending();
    Result<void> save_holding_lock(std::optional<std::string> bytes = std::nullopt);

    std::filesystem::path m_path;
    JsonFileOptions m_options;
    std::shared_ptr<SaverClock> m_clock;

    mutable std::mutex m_document_lock;
    Json m_document;

    std::mutex m_state_lock;
    std::condition_variable m_wake;
    std::optional<time_point> m_deadline;
    std::optional<time_point> m_first_unsaved;
    bool m_saver_running = false;
    bool m_saver_stopped = false;
    std::thread m_saver;

    std::mutex m_failure_lock;
    std::uint32_t m_failures = 0;
    bool m_told = false;

    std::mutex m_save_lock;
    // The file's bytes as this process last read or wrote them; none when
    // unknown (missing, damaged, or a save failed). Under the save lock.
    std::optional<std::string> m_disk_bytes;
    // Set at opening when the file on disk must not be overwritten: a file
    // that couldn't be read, or a damaged one that couldn't be set aside yet.
    bool m_hold_unreadable = false;
    bool m_hold_damaged = false;
};

// Opens the document over `defaults` (an object); never fails.
std::shared_ptr<JsonFile> open_json_file(std::filesystem::path path, Json defaults,
                                         JsonFileOptions options);

// Removes the temporary siblings of `path` last written at least `age` ago;
// answers how many were removed.
std::size_t remove_stale_temp_files(const std::filesystem::path& path, std::chrono::seconds age);

// The entries beside `path` named "<name>.tmp" or "<name>.tmp-<digits>-<8 hex>";
// nothing when the folder can't be listed.
std::optional<std::vector<std::filesystem::path>> temp_siblings(const std::filesystem::path& path);

}  // namespace qf
