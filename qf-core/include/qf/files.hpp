#pragma once
// Small file-system and time helpers shared across the kit and the product:
// the one durable write every document and picture goes through, sibling
// names, a folder under a free name, a plain-file-name check and the stamps
// used in file names and stored records. Stateless; any thread.

#include <chrono>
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

// The bytes of a plain file (not a folder, device or pipe) of at most
// `limit` bytes, or the reason it can't be read.
Result<std::string> read_plain_file(const std::filesystem::path& path, std::uint64_t limit);

// The temporary sibling name the next write of `target` would use.
std::filesystem::path temp_sibling_name(const std::filesystem::path& target);

// The path with `suffix` appended to its last part ("a/settings.json" +
// ".bak" gives "a/settings.json.bak").
std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix);

// Creates parent/name, or name-2 … name-999 when taken (the parent must
// exist). Answers the new folder, the creation error in words, or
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
