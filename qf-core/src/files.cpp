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

bool refused_for_now(int err) { return err == EACCES || err == EBUSY || err == ETXTBSY; }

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

struct Civil {
    long long year;
    unsigned month, day, hour, minute, second, millisecond;
};

Civil civil_of(chr::system_clock::time_point at) {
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

Civil wall_clock(const DateTime& when) { return civil_of(when.at + when.offset); }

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

void sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // Some file systems can't sync a folder; the rename has happened anyway.
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

fs::path path_with_suffix(const fs::path& path, std::string_view suffix) {
    fs::path out = path;
    out += std::string(suffix);
    return out;
}

fs::path temp_sibling_name(const fs::path& target) {
    const auto since = chr::system_clock::now().time_since_epoch();
    std::uint32_t nanos = 0;
    if (since.count() >= 0) {
        nanos = static_cast<std::uint32_t>(chr::duration_cast<chr::nanoseconds>(since).count() % 1'000'000'000);
    }
    const std::uint32_t digits = nanos ^ random_bits();
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(digits));
    return path_with_suffix(target, fill(".tmp-{}-{}", static_cast<long long>(::getpid()), hex));
}

FileStatus write_file_atomically(const fs::path& target, std::string_view bytes) {
    return write_file_atomically(target, bytes, AtomicWriteHooks{});
}

FileStatus write_file_atomically(const fs::path& target, std::string_view bytes,
                                 const AtomicWriteHooks& hooks) {
    const auto died = [&](AtomicWriteStep step) { return hooks.die_after && hooks.die_after(step); };
    const auto crashed = tl::unexpected(std::make_error_code(std::errc::interrupted));

    fs::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return tl::unexpected(ec);

    const fs::path temp = temp_sibling_name(target);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return tl::unexpected(last_error());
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
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return give_up(last_error(), true);
        }
        if (n == 0) return give_up(std::make_error_code(std::errc::io_error), true);
        done += static_cast<std::size_t>(n);
    }
    if (died(AtomicWriteStep::written)) {
        ::close(fd);  // as the end of the process would
        return crashed;
    }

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
        const int err = errno;
        if (!refused_for_now(err) || attempt >= 6) return give_up(std::error_code(err, std::generic_category()), false);
        const chr::milliseconds wait(40 * attempt);
        if (hooks.sleep) {
            hooks.sleep(wait);
        } else {
            std::this_thread::sleep_for(wait);
        }
    }
    if (died(AtomicWriteStep::renamed)) return crashed;

    sync_folder(folder);
    if (died(AtomicWriteStep::folder_synced)) return crashed;
    return {};
}

Result<fs::path> make_unique_folder(const fs::path& parent, std::string_view name) {
    for (int n = 1; n <= 999; ++n) {
        const fs::path candidate = parent / (n == 1 ? std::string(name) : fill("{}-{}", name, n));
        if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
        if (errno != EEXIST) return fail(last_error().message());
    }
    return fail(fill("Too many folders named {} in {}.", name, parent.string()));
}

std::optional<std::string> plain_file_name(std::string_view text) {
    if (text.empty() || text.front() == '.') return std::nullopt;
    for (const char c : text) {
        if (c == '/' || c == '\\' || c == ':' || c == '\0') return std::nullopt;
    }
    return std::string(text);
}

DateTime utc_date_time(chr::system_clock::time_point at) { return DateTime{at, chr::seconds(0)}; }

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

std::string local_time_text(chr::system_clock::time_point when) {
    const Civil c = wall_clock(local_date_time(when));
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
    return local_time_text(chr::time_point_cast<chr::system_clock::duration>(chr::file_clock::to_sys(when)));
}

Result<std::string> read_plain_file(const fs::path& path, std::uint64_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return qf::fail(std::system_category().message(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return qf::fail(std::string("not a plain file"));
    }
    if (static_cast<std::uint64_t>(st.st_size) > limit) {
        ::close(fd);
        return qf::fail(std::string("too large"));
    }
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return qf::fail(std::system_category().message(error));
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.size() > limit) {
            ::close(fd);
            return qf::fail(std::string("too large"));
        }
    }
    ::close(fd);
    return bytes;
}

}  // namespace qf
