/*
 * Reads a file to its end with plain system calls and returns either the bytes or the errno of the
 * step that failed, which is_missing_file_error can then sort.
 */
#include "file_io.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qf::detail {

tl::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return tl::unexpected(std::error_code(errno, std::generic_category()));
    std::string bytes;
    struct stat st {};
    // The size only saves reallocations. The loop reads until read returns 0, so a file that
    // reports size 0 still comes back whole.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        bytes.reserve(static_cast<std::size_t>(st.st_size));
    }
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Saved before close, which may overwrite errno.
            const std::error_code ec(errno, std::generic_category());
            ::close(fd);
            return tl::unexpected(ec);
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

bool is_missing_file_error(const std::error_code& ec) {
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

}  // namespace qf::detail
