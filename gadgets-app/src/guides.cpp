/*
 * Names, lists and writes PDF guides in a folder through POSIX file calls. A file name carries a
 * time stamp and the gadget's name, and the listing reads both back from it, falling back to the
 * file's own modification time and full stem. For new files there are two routes: finding a name
 * that is free at the moment, or creating the file under a free name in one step. Write errors
 * come back as error numbers and are worded for the user at the outer functions.
 */
#include <gadgets/guides.hpp>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qf/files.hpp>
#include <qf/json_text.hpp>
#include <qf/text.hpp>

#include <gadgets/clean.hpp>
#include <gadgets/store.hpp>

#include "record_rules.hpp"

namespace gadgets {
namespace fs = std::filesystem;
namespace chr = std::chrono;

namespace {

constexpr std::string_view k_too_many = "Too many files with the same name.";
constexpr std::string_view k_not_saved = "The PDF couldn't be saved.";

std::string pdf_name(std::string_view numbered) { return qf::fill("{}.pdf", numbered); }

// Padding to two digits (7 becomes "07") keeps the time texts equally wide, so comparing them as
// text also orders them by time.
std::string two(int v) { return qf::fill("{}{}", v < 10 ? "0" : "", v); }

std::string local_text(const std::tm& tm) {
    return qf::fill("{}-{}-{}T{}:{}:{}", tm.tm_year + 1900, two(tm.tm_mon + 1), two(tm.tm_mday), two(tm.tm_hour),
                    two(tm.tm_min), two(tm.tm_sec));
}

// The stamp's digits as a real local date and time, written for the list.
std::optional<std::string> stamp_time(std::string_view stamp) {
    // Does no digit or length check: the stamp needs digits at positions 0 to 7 and 9 to 12, at
    // least 13 characters in all. Position 8 is skipped.
    auto number = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (stamp[i] - '0');
        return v;
    };
    const int year = number(0, 4), month = number(4, 2), day = number(6, 2), hour = number(9, 2),
              minute = number(11, 2);
    const chr::year_month_day date{chr::year(year), chr::month(static_cast<unsigned>(month)),
                                   chr::day(static_cast<unsigned>(day))};
    // Refuses impossible values such as 30 February or hour 24. The seconds stay 0 because the
    // stamp has none.
    if (!date.ok() || hour > 23 || minute > 59) return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    return local_text(tm);
}

std::string local_file_time(chr::system_clock::time_point at) {
    const std::time_t t = chr::system_clock::to_time_t(chr::floor<chr::seconds>(at));
    std::tm tm{};
    // Falls back to UTC when the local time can't be worked out.
    if (::localtime_r(&t, &tm) == nullptr) ::gmtime_r(&t, &tm);
    return local_text(tm);
}

std::string errno_words(std::string_view sentence, int error) {
    return disk_error_words(sentence, std::error_code(error, std::generic_category()));
}

// Writes all the bytes to an open descriptor and closes it.
int write_and_close(int fd, std::string_view bytes) {
    std::size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes, so the loop goes on from where it stopped; an
        // interrupted call is simply repeated.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so this result counts unless an
    // earlier error is already held.
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
}

}  // namespace

std::string guide_base_name(std::string_view stamp, std::string_view gadget_name) {
    std::string safe = safe_file_name(gadget_name);
    // Reserves bytes for everything around the name, including a number up to "-999" and the
    // extension. A 13-byte stamp reserves 13 + 1 + 6 + 4 + 4 = 28.
    const std::size_t fixed = stamp.size() + 1 + std::string_view(" guide").size() + std::string_view("-999").size() +
                              std::string_view(".pdf").size();
    // The min keeps the unsigned subtraction from wrapping when the fixed part alone exceeds the
    // limit.
    const std::size_t room = k_max_file_name_bytes - std::min(k_max_file_name_bytes, fixed);
    // safe_file_name limits characters, and 60 of them can take 240 bytes, so a byte limit is
    // needed too. Cutting at a UTF-8 prefix keeps the last character whole.
    if (safe.size() > room) safe.resize(qf::utf8_prefix(safe, room).size());
    return qf::fill("{} {} guide", stamp, safe);
}

std::optional<GuideEntry> guide_entry(std::string_view name, std::uint64_t size, chr::system_clock::time_point written) {
    // The length test also protects the substr below, which takes 4 bytes off the end.
    if (!qf::is_valid_utf8(name) || name.size() < 4) return std::nullopt;
    if (!qf::lower_text(name).ends_with(".pdf")) return std::nullopt;
    if (!qf::plain_file_name(name)) return std::nullopt;

    const std::string_view stem = name.substr(0, name.size() - 4);
    std::string title(stem);
    std::string when = local_file_time(written);
    // The title and time from the name are used together or not at all: an invalid stamp leaves
    // the whole stem as title and the file's time.
    if (auto split = split_stamp(stem); split && !split->second.empty()) {
        if (auto stamped = stamp_time(split->first)) {
            when = std::move(*stamped);
            title = split->second;
        }
    }
    qf::Json entry = qf::Json::object();
    entry["name"] = std::string(name);
    entry["title"] = title;
    entry["when"] = when;
    entry["size"] = size;
    // The name follows the time, so guides with equal times still get a fixed order.
    std::string key = qf::fill("{} {}", when, name);
    return GuideEntry{std::move(entry), std::move(key)};
}

std::vector<qf::Json> list_guides(const fs::path& folder) {
    std::vector<GuideEntry> found;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return {};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        struct stat st;
        // lstat doesn't follow symbolic links, so a link is skipped even when it points to a PDF.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const auto written = chr::system_clock::time_point(chr::duration_cast<chr::system_clock::duration>(
            chr::seconds(st.st_mtim.tv_sec) + chr::nanoseconds(st.st_mtim.tv_nsec)));
        if (auto entry = guide_entry(it->path().filename().native(), static_cast<std::uint64_t>(st.st_size), written))
            found.push_back(std::move(*entry));
    }
    sort_guides(found);
    std::vector<qf::Json> out;
    out.reserve(found.size());
    for (auto& g : found) out.push_back(std::move(g.entry));
    return out;
}

// Reserves nothing: another process can take the name after this returns. Where that matters,
// claim_guide_file creates the file while choosing the name.
std::optional<fs::path> free_guide_name(const fs::path& folder, std::string_view base) {
    auto free = qf::take_free_name(base, [&](const std::string& name) {
        struct stat st;
        return ::lstat((folder / pdf_name(name)).c_str(), &st) == 0 ? std::make_error_code(std::errc::file_exists)
                                                                   : std::error_code();
    });
    if (!free) return std::nullopt;
    return folder / pdf_name(*free);
}

qf::Result<fs::path> claim_guide_file(const fs::path& folder, std::string_view base, std::string_view bytes) {
    int fd = -1;
    auto claimed = qf::take_free_name(base, [&](const std::string& name) {
        // O_EXCL makes the check and the creation a single step, so two callers can't get the same
        // name. The descriptor of the successful attempt stays in fd for the write below.
        fd = ::open((folder / pdf_name(name)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        return fd < 0 ? std::error_code(errno, std::generic_category()) : std::error_code();
    });
    if (!claimed) {
        if (qf::is_name_taken_error(claimed.error())) return qf::fail(std::string(k_too_many));
        return qf::fail(errno_words(k_not_saved, claimed.error().value()));
    }
    const fs::path path = folder / pdf_name(*claimed);
    if (const int error = write_and_close(fd, bytes); error != 0) {
        ::unlink(path.c_str());
        return qf::fail(errno_words(k_not_saved, error));
    }
    return path;
}

qf::Result<void> write_guide_file(const fs::path& path, std::string_view bytes) {
    // Unlike claim_guide_file, this accepts an existing file and empties it on opening.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return qf::fail(errno_words(k_not_saved, errno));
    if (const int error = write_and_close(fd, bytes); error != 0) return qf::fail(errno_words(k_not_saved, error));
    return {};
}

}  // namespace gadgets
