/*
 * Provides file handling that keeps the system's errors, and formats times for file names, JSON
 * and display. Writes go to a temporary file beside the target, which is synced and then renamed
 * over it, so a reader finds the old content or the new but no mixture. New names are claimed by
 * trying to create them and moving on to the next number when one is taken. Time functions shift a
 * moment by its offset, split it into calendar parts and pad the digits.
 */
#include "qf/files.hpp"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <thread>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qf {
namespace fs = std::filesystem;
namespace chr = std::chrono;

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Returns the first four of the bytes asked for. If getrandom fails, the missing bytes stay zero
// and the caller still gets a number.
std::uint32_t random_bits() {
    unsigned char bytes[16] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Refusals that may pass by themselves, for instance while another process has the file in use;
// write_file_atomically tries its rename again on these.
bool refused_for_now(int err) { return err == EACCES || err == EBUSY || err == ETXTBSY; }

// The width counts digits only and never cuts: 7 at width 2 gives "07", 123 gives "123", and -5 at
// width 4 gives "-0005".
void append_padded(std::string& out, long long value, int width) {
    if (value < 0) {
        out += '-';
        value = -value;
    }
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    for (auto len = r.ptr - buf; len < width; ++len) out += '0';
    out.append(buf, r.ptr);
}

// Calendar parts without a time zone; whoever fills it decides which zone they are in.
struct Civil {
    long long year;
    unsigned month, day, hour, minute, second, millisecond;
};

Civil civil_of(chr::system_clock::time_point at) {
    // Floor, not truncation, keeps times before 1970 right: one millisecond before the epoch gives
    // 1969-12-31 23:59:59.999.
    const auto ms = chr::floor<chr::milliseconds>(at);
    const auto day = chr::floor<chr::days>(ms);
    const chr::year_month_day ymd(day);
    const chr::hh_mm_ss hms(ms - day);
    return Civil{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                 static_cast<unsigned>(ymd.day()), static_cast<unsigned>(hms.hours().count()),
                 static_cast<unsigned>(hms.minutes().count()),
                 static_cast<unsigned>(hms.seconds().count()),
                 static_cast<unsigned>(hms.subseconds().count())};
}

// Adding the offset first makes the UTC split come out as local time.
Civil wall_clock(const DateTime& when) { return civil_of(when.at + when.offset); }

// Gives "20240305-0907", or "20240305-090742" with seconds. The fixed widths make such names sort
// by time.
std::string date_and_time_digits(const Civil& c, bool seconds) {
    std::string out;
    append_padded(out, c.year, 4);
    append_padded(out, c.month, 2);
    append_padded(out, c.day, 2);
    out += '-';
    append_padded(out, c.hour, 2);
    append_padded(out, c.minute, 2);
    if (seconds) append_padded(out, c.second, 2);
    return out;
}

// Syncing the folder makes the rename itself last through a power loss. Failures are ignored.
void sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // Some file systems can't sync a folder; the rename has happened anyway.
    (void)::fsync(fd);
    ::close(fd);
}

class FileErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "qf-files"; }
    std::string message(int value) const override {
        switch (static_cast<FileError>(value)) {
            case FileError::not_a_regular_file:
                return "it isn't a regular file";
        }
        return "unknown file error";
    }
};

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

// Resetting to the descriptor already held must not close it, or the handle would keep a dead
// number.
void FileHandle::reset(int fd) {
    if (m_fd >= 0 && m_fd != fd) ::close(m_fd);
    m_fd = fd;
}

FileHandle::~FileHandle() {
    if (m_fd >= 0) ::close(m_fd);
}

const std::error_category& file_error_category() {
    // Error categories are compared by address, so there must be just this one instance.
    static const FileErrorCategory category;
    return category;
}

std::error_code make_error_code(FileError e) { return {static_cast<int>(e), file_error_category()}; }

// A file of exactly limit bytes is accepted; a larger one fails with EFBIG. The size check comes
// before reserve, so an oversized file costs no memory.
tl::expected<std::string, std::error_code> read_whole_file(const fs::path& path, std::uint64_t limit) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer; with it, the
    // open returns at once and fstat tells what it is.
    FileHandle file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) return tl::unexpected(last_error());
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return tl::unexpected(last_error());
    if (!S_ISREG(st.st_mode)) return tl::unexpected(make_error_code(FileError::not_a_regular_file));
    if (static_cast<std::uint64_t>(st.st_size) > limit) return tl::unexpected(std::error_code(EFBIG, std::generic_category()));
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(last_error());
        }
        if (got == 0) break;
        // A file that grows while it is read is still bounded.
        if (bytes.size() + static_cast<std::size_t>(got) > limit)
            return tl::unexpected(std::error_code(EFBIG, std::generic_category()));
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

bool is_missing_file_error(const std::error_code& ec) {
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

namespace {

// Gives 0 for other categories, so a FileError can't pass for an errno with the same number.
int errno_of(const std::error_code& ec) {
    return ec.category() == std::generic_category() || ec.category() == std::system_category() ? ec.value() : 0;
}

}  // namespace

bool is_write_refused_error(const std::error_code& ec) {
    const int e = errno_of(ec);
    return e == EACCES || e == EPERM || e == EROFS;
}

bool is_disk_full_error(const std::error_code& ec) {
    const int e = errno_of(ec);
    return e == ENOSPC || e == EDQUOT;
}

std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // These two mean that the file system or the kernel doesn't support the flag. Other errors, a
    // taken name among them, are final.
    if (errno != EINVAL && errno != ENOSYS) return last_error();
    struct stat st {};
    // lstat doesn't follow links, so a link that leads nowhere still counts as a taken name.
    if (::lstat(to.c_str(), &st) == 0) return std::make_error_code(std::errc::file_exists);
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    return last_error();
}

// Renaming a folder onto one that has content can report "not empty" instead of "exists".
bool is_name_taken_error(const std::error_code& ec) {
    return ec == std::errc::file_exists || ec == std::errc::directory_not_empty;
}

// The first try is the plain name: "run", then "run-2", "run-3".
std::string numbered_name(std::string_view base, int n) {
    return n == 1 ? std::string(base) : fill("{}-{}", base, n);
}

// take must claim the name itself and report a taken one as an error, not look first and create
// later. Only a taken name leads to the next number; other errors end the search. When the numbers
// run out, the result is file_exists.
tl::expected<std::string, std::error_code> take_free_name(
    std::string_view base, const std::function<std::error_code(const std::string& name)>& take) {
    for (int n = 1; n <= k_max_numbered_names; ++n) {
        std::string name = numbered_name(base, n);
        const std::error_code ec = take(name);
        if (!ec) return name;
        if (!is_name_taken_error(ec)) return tl::unexpected(ec);
    }
    return tl::unexpected(std::make_error_code(std::errc::file_exists));
}

fs::path path_with_suffix(const fs::path& path, std::string_view suffix) {
    fs::path out = path;
    // Appends to the text without a separator: "a/b.json" with ".bak" gives "a/b.json.bak".
    out += std::string(suffix);
    return out;
}

// The name stays in the target's folder because a rename can't cross file systems. The process id,
// the clock and random bits keep writers apart, as in "settings.json.tmp-4321-0a1b2c3d".
fs::path temp_sibling_name(const fs::path& target) {
    const auto since = chr::system_clock::now().time_since_epoch();
    std::uint32_t nanos = 0;
    if (since.count() >= 0) {
        nanos = static_cast<std::uint32_t>(chr::duration_cast<chr::nanoseconds>(since).count() % 1'000'000'000);
    }
    const std::uint32_t digits = nanos ^ random_bits();
    // Eight hex digits and the closing zero.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(digits));
    return path_with_suffix(target, fill(".tmp-{}-{}", static_cast<long long>(::getpid()), hex));
}

FileStatus write_file_atomically(const fs::path& target, std::string_view bytes) {
    return write_file_atomically(target, bytes, AtomicWriteHooks{});
}

// On failure before the rename, the target keeps its old content and the temporary file is
// removed. Missing parent folders are created, and they stay even if the write fails.
FileStatus write_file_atomically(const fs::path& target, std::string_view bytes,
                                 const AtomicWriteHooks& hooks) {
    // Imitates the process ending after a step: the function returns without cleaning up, so the
    // temporary file is left just as a real crash would leave it.
    const auto died = [&](AtomicWriteStep step) { return hooks.die_after && hooks.die_after(step); };
    const auto crashed = tl::unexpected(std::make_error_code(std::errc::interrupted));

    fs::path folder = target.parent_path();
    // A bare file name has an empty parent, which can be neither created nor opened for the sync.
    if (folder.empty()) folder = ".";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return tl::unexpected(ec);

    const fs::path temp = temp_sibling_name(target);
    // O_EXCL makes the open fail if the name exists, so another writer's file is never reused. The
    // umask narrows the 0666.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return tl::unexpected(last_error());
    // The error is passed in by value, read from errno before close and unlink can change it.
    // close_fd must be false once close has been tried.
    const auto give_up = [&](std::error_code error, bool close_fd) -> FileStatus {
        if (close_fd) ::close(fd);
        ::unlink(temp.c_str());
        return tl::unexpected(error);
    };
    if (died(AtomicWriteStep::created)) {
        ::close(fd);  // as the end of the process would
        return crashed;
    }

    std::size_t done = 0;
    // write may take only part of the bytes, so the rest is offered again from where it stopped.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return give_up(last_error(), true);
        }
        // No progress and no error would otherwise loop for ever.
        if (n == 0) return give_up(std::make_error_code(std::errc::io_error), true);
        done += static_cast<std::size_t>(n);
    }
    if (died(AtomicWriteStep::written)) {
        ::close(fd);  // as the end of the process would
        return crashed;
    }

    // The content must be on disk before the rename, or a power loss could leave the target's name
    // on an empty or partial file.
    if (::fsync(fd) != 0) return give_up(last_error(), true);
    if (died(AtomicWriteStep::synced)) {
        ::close(fd);  // as the end of the process would
        return crashed;
    }
    // Closed once whatever close answers: retrying close or fsync on the same
    // descriptor after an error could touch a reused descriptor.
    if (::close(fd) != 0) return give_up(last_error(), false);
    if (died(AtomicWriteStep::closed)) return crashed;

    for (int attempt = 1;; ++attempt) {
        const int rc = hooks.rename ? hooks.rename(temp.c_str(), target.c_str())
                                    : ::rename(temp.c_str(), target.c_str());
        if (rc == 0) break;
        // Copied at once, before later calls can change errno.
        const int err = errno;
        // Six tries at most, with waits of 40, 80, 120, 160 and 200 ms between them, 600 ms in
        // all.
        if (!refused_for_now(err) || attempt >= 6) return give_up(std::error_code(err, std::generic_category()), false);
        const chr::milliseconds wait(40 * attempt);
        if (hooks.sleep) {
            hooks.sleep(wait);
        } else {
            std::this_thread::sleep_for(wait);
        }
    }
    // From here on the target already has the new content, although an imitated crash still
    // returns an error.
    if (died(AtomicWriteStep::renamed)) return crashed;

    sync_folder(folder);
    if (died(AtomicWriteStep::folder_synced)) return crashed;
    return {};
}

// mkdir both tests and claims the name, so two processes can't get the same folder. The parent
// must exist already; it isn't created here.
Result<fs::path> make_unique_folder(const fs::path& parent, std::string_view name) {
    auto taken = take_free_name(name, [&](const std::string& candidate) {
        return ::mkdir((parent / candidate).c_str(), 0777) == 0 ? std::error_code() : last_error();
    });
    if (taken) return parent / *taken;
    if (is_name_taken_error(taken.error())) return fail(fill("Too many folders named {} in {}.", name, parent.string()));
    return fail(taken.error().message());
}

// Returns the text unchanged or nothing at all. Refusing a leading dot also rules out "." and
// "..", and the other characters could separate folders, drives or the end of a string.
std::optional<std::string> plain_file_name(std::string_view text) {
    if (text.empty() || text.front() == '.') return std::nullopt;
    for (const char c : text) {
        if (c == '/' || c == '\\' || c == ':' || c == '\0') return std::nullopt;
    }
    return std::string(text);
}

DateTime utc_date_time(chr::system_clock::time_point at) { return DateTime{at, chr::seconds(0)}; }

// The offset is the one in force at that moment, not now, so daylight saving time is right for old
// dates too. If the conversion fails, the time is kept as UTC.
DateTime local_date_time(chr::system_clock::time_point at) {
    const std::time_t t = chr::system_clock::to_time_t(chr::floor<chr::seconds>(at));
    std::tm tm{};
    if (::localtime_r(&t, &tm) == nullptr) return utc_date_time(at);
    return DateTime{at, chr::seconds(tm.tm_gmtoff)};
}

DateTime now_local() { return local_date_time(chr::system_clock::now()); }

std::string minute_stamp(const DateTime& when) { return date_and_time_digits(wall_clock(when), false); }

std::string second_stamp(const DateTime& when) { return date_and_time_digits(wall_clock(when), true); }

std::string json_bad_stamp() { return second_stamp(utc_date_time(chr::system_clock::now())); }

// Always in UTC with milliseconds, such as "2024-03-05T09:07:42.005Z".
std::string format_iso_time(chr::system_clock::time_point at) {
    const Civil c = civil_of(at);
    std::string out;
    append_padded(out, c.year, 4);
    out += '-';
    append_padded(out, c.month, 2);
    out += '-';
    append_padded(out, c.day, 2);
    out += 'T';
    append_padded(out, c.hour, 2);
    out += ':';
    append_padded(out, c.minute, 2);
    out += ':';
    append_padded(out, c.second, 2);
    out += '.';
    append_padded(out, c.millisecond, 3);
    out += 'Z';
    return out;
}

std::string now_iso() { return format_iso_time(chr::system_clock::now()); }

// Month, day and hour aren't padded: "3/5/2024, 9:07:42 AM".
std::string local_time_text(chr::system_clock::time_point when) {
    const Civil c = wall_clock(local_date_time(when));
    // Hour 0 becomes 12 AM, 12 stays 12 PM and 13 becomes 1 PM.
    const unsigned hour12 = c.hour % 12 == 0 ? 12 : c.hour % 12;
    std::string out;
    append_padded(out, c.month, 1);
    out += '/';
    append_padded(out, c.day, 1);
    out += '/';
    append_padded(out, c.year, 4);
    out += ", ";
    append_padded(out, hour12, 1);
    out += ':';
    append_padded(out, c.minute, 2);
    out += ':';
    append_padded(out, c.second, 2);
    out += c.hour < 12 ? " AM" : " PM";
    return out;
}

std::string local_time_text(fs::file_time_type when) {
    // The file clock may count from another epoch, so the time is converted to the system clock
    // first.
    return local_time_text(chr::time_point_cast<chr::system_clock::duration>(chr::file_clock::to_sys(when)));
}

}  // namespace qf
