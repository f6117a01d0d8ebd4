#pragma once
// Small file-system and time helpers shared across the kit and the product:
// the one durable write every document and picture goes through, the one
// whole-file read every document and record comes in by, a descriptor
// owner, the rename that never replaces, sibling names and names made free
// with "-2" ... "-999", a plain-file-name check and the stamps used in file
// names and stored records. Stateless; any thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

#include "qf/common.hpp"

namespace qf {

// Success, or the operating system's error of the step that failed.
using FileStatus = tl::expected<void, std::error_code>;

// Owns one open file descriptor and closes it once.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : m_fd(fd) {}
    FileHandle(FileHandle&& other) noexcept : m_fd(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();

    int get() const { return m_fd; }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    explicit operator bool() const { return m_fd >= 0; }
    // Closes what it holds now and holds `fd` instead.
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// Errors of our own beside the operating system's.
enum class FileError {
    not_a_regular_file = 1,  // a folder, FIFO, device or socket where a file was expected
};
const std::error_category& file_error_category();
std::error_code make_error_code(FileError e);

// The most a whole-file read takes in unless told otherwise: far beyond any
// document or record, and a bound on a file that keeps growing.
inline constexpr std::uint64_t k_whole_file_limit = 64ull << 20;

// The bytes of a regular file (a link to one is followed). Anything else is
// refused with FileError::not_a_regular_file without waiting on it: the
// file is opened without blocking, so a FIFO or a device put in its place
// can't hang the caller. More than `limit` bytes fail with EFBIG.
tl::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path,
                                                           std::uint64_t limit = k_whole_file_limit);

// ENOENT / ENOTDIR: the file (or a folder above it) isn't there.
bool is_missing_file_error(const std::error_code& ec);

// Whether a write failed because this user may not write there (EACCES,
// EPERM, EROFS), and whether because the disk or the user's quota is full
// (ENOSPC, EDQUOT): the two failures people are told about in their own
// words.
bool is_write_refused_error(const std::error_code& ec);
bool is_disk_full_error(const std::error_code& ec);

// Renames without ever replacing what is at `to`: EEXIST (or ENOTEMPTY for
// a folder) means the name is taken. A file system without the no-replace
// flag gets a look first.
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether an error of rename_no_replace or mkdir means the name is taken.
bool is_name_taken_error(const std::error_code& ec);

// How far make_unique_folder and the other free-name searches count.
inline constexpr int k_max_numbered_names = 999;

// `base` for 1, else "base-n".
std::string numbered_name(std::string_view base, int n);

// Calls `take` with base, base-2 ... base-999 until it answers anything but
// a taken name (is_name_taken_error), and answers the name it took, the
// error it gave, or EEXIST when every name is taken.
tl::expected<std::string, std::error_code> take_free_name(
    std::string_view base, const std::function<std::error_code(const std::string& name)>& take);

// Writes `bytes` so that a reader (or a restart after a crash) finds either
// the old file or the whole new one, never a torn one. The folder is created
// with its missing parents; the data goes to an exclusively created sibling
// "<name>.tmp-<pid>-<8 hex>", is fsynced, then renamed over the target and the
// folder fsynced. A refused rename (EACCES, EBUSY, ETXTBSY) is retried after
// 40, 80, 120, 160 and 200 ms. On failure the temporary file is removed.
FileStatus write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// The steps of write_file_atomically, for the hooks below.
enum class AtomicWriteStep { created, written, synced, closed, renamed, folder_synced };

// Seams for tests: a different rename and sleep, and a stop after a step as
// if the process had died there (nothing is cleaned up).
struct AtomicWriteHooks {
    std::function<int(const char* from, const char* to)> rename;        // answers 0 or sets errno
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<bool(AtomicWriteStep)> die_after;                     // true: stop here
};
FileStatus write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                 const AtomicWriteHooks& hooks);

// The temporary sibling name the next write of `target` would use.
std::filesystem::path temp_sibling_name(const std::filesystem::path& target);

// The path with `suffix` appended to its last part ("a/settings.json" +
// ".bak" gives "a/settings.json.bak").
std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix);

// Creates parent/name, or name-2 … name-999 when taken (the parent must
// exist), through take_free_name. Answers the new folder, the creation error in words, or
// "Too many folders named {} in {}.".
Result<std::filesystem::path> make_unique_folder(const std::filesystem::path& parent,
                                                 std::string_view name);

// The text when it is one plain file name (no folder part, no drive, not
// starting with ".", no "/", "\", ":" or NUL), else nothing.
std::optional<std::string> plain_file_name(std::string_view text);

// A moment together with the offset from UTC of the clock it is read on.
struct DateTime {
    std::chrono::system_clock::time_point at;
    std::chrono::seconds offset{0};
};

// The moment in the local time zone in force at that moment.
DateTime local_date_time(std::chrono::system_clock::time_point at);
// The moment in UTC.
DateTime utc_date_time(std::chrono::system_clock::time_point at);
// local_date_time of now.
DateTime now_local();

// "%Y%m%d-%H%M" of the wall-clock time (folder names).
std::string minute_stamp(const DateTime& when);
// "%Y%m%d-%H%M%S" of the wall-clock time.
std::string second_stamp(const DateTime& when);
// The current UTC time as "%Y%m%d-%H%M%S" (damaged documents set aside).
std::string json_bad_stamp();
// "%Y-%m-%dT%H:%M:%S.mmmZ" in UTC, milliseconds cut, not rounded.
std::string format_iso_time(std::chrono::system_clock::time_point at);
// format_iso_time of now.
std::string now_iso();
// The file time in local time as "M/D/YYYY, H:MM:SS AM".
std::string local_time_text(std::filesystem::file_time_type when);
std::string local_time_text(std::chrono::system_clock::time_point when);

}  // namespace qf

template <>
struct std::is_error_code_enum<qf::FileError> : std::true_type {};
