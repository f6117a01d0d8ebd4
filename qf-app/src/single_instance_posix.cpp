#include "qf/app/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "qf/log.hpp"
#include "qf/app/opened_files.hpp"

namespace qf::app {

namespace {

std::string os_error(int err) { return std::strerror(err); }

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

int open_lock_file(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// Whether the open file is still the one at `path`: a copy that ends
// cleanly removes its files, and a lock taken on a removed file guards
// nothing.
bool still_at(int fd, const std::filesystem::path& path) {
    struct stat a {}, b {};
    return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes `path` when it is still the file `fd` has open.
void remove_if_still_at(int fd, const std::filesystem::path& path) {
    if (fd >= 0 && still_at(fd, path)) ::unlink(path.c_str());
}

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const auto& text = path.native();
    if (text.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// The socket the running copy listens on. Only the holder of the lock calls
// this, so whatever sits at the path is a leftover of an ended copy.
Result<int> listen_on(const std::filesystem::path& path) {
    sockaddr_un addr;
    if (!fill_address(path, addr)) return qf::fail(qf::fill("{}: the name is too long for a socket", path.string()));
    ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return qf::fail(os_error(errno));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        const int err = errno;
        ::close(fd);
        return qf::fail(qf::fill("{}: {}", path.string(), os_error(err)));
    }
    ::chmod(path.c_str(), 0600);
    return fd;
}

// The identity of what sits at `path` now (0, 0 when nothing does).
std::pair<dev_t, ino_t> identity_at(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {0, 0};
    return {st.st_dev, st.st_ino};
}

// What the running copy said to a request to show itself.
enum class Answer { came_forward, leaving, none };

constexpr char k_came_forward = 'y';
constexpr char k_leaving = 'l';

// Asks the running copy to show itself and waits (at most `wait`) for its
// answer. Its socket exists from its claim on, but a copy that has only just
// taken the lock may not have bound it yet.
Answer ask_running_copy_to_show(const std::filesystem::path& path, std::chrono::milliseconds wait) {
    sockaddr_un addr;
    if (!fill_address(path, addr)) return Answer::none;
    for (int attempt = 0; attempt < 40; ++attempt) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return Answer::none;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
            static constexpr char k_word[] = "show";
            Answer answer = Answer::none;
            if (::send(fd, k_word, sizeof k_word - 1, MSG_NOSIGNAL) == sizeof k_word - 1) {
                // The request counts as made once sent; the answer only says
                // whether the running copy is leaving instead.
                answer = Answer::came_forward;
                pollfd p{fd, POLLIN, 0};
                char c = 0;
                if (::poll(&p, 1, static_cast<int>(wait.count())) == 1 && ::recv(fd, &c, 1, 0) == 1 && c == k_leaving)
                    answer = Answer::leaving;
            }
            ::close(fd);
            return answer;
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Answer::none;
}

struct LeavingMark {
    std::mutex lock;
    std::optional<std::filesystem::path> path;
    int fd = -1;
};

LeavingMark& leaving_mark() {
    static LeavingMark* mark = new LeavingMark;  // never freed: used until the process ends
    return *mark;
}

}  // namespace

std::uint64_t siphash13(std::string_view bytes) {
    std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL;
    std::uint64_t v2 = 0x6c7967656e657261ULL, v3 = 0x7465646279746573ULL;
    auto round = [&] {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    };
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t m = 0;
        for (int k = 7; k >= 0; --k) m = (m << 8) | static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
        v3 ^= m;
        round();
        v0 ^= m;
    }
    std::uint64_t last = static_cast<std::uint64_t>(n & 0xff) << 56;
    for (std::size_t k = 0; i + k < n; ++k) last |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
    v3 ^= last;
    round();
    v0 ^= last;
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
}

std::string instance_base_name(std::string_view app_identifier, const std::optional<std::filesystem::path>& selftest_root) {
    std::string base(app_identifier);
    if (selftest_root && !selftest_root->empty()) {
        char buf[17];
        auto r = std::to_chars(buf, buf + sizeof buf, siphash13(selftest_root->native()), 16);
        base += '.';
        base.append(buf, r.ptr);
    }
    return base;
}

Result<std::filesystem::path> instance_folder() {
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/') {
        struct stat st {};
        if (::stat(run, &st) == 0 && S_ISDIR(st.st_mode)) return std::filesystem::path(run);
    }
    // No runtime folder: a folder of our own in the temp folder, which other
    // users can also write to, so it must be ours, private and not a link.
    std::error_code ec;
    auto tmp = std::filesystem::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    const auto dir = tmp / qf::fill("qf-{}", static_cast<unsigned long>(::geteuid()));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return qf::fail(qf::fill("{}: {}", dir.string(), os_error(errno)));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return qf::fail(qf::fill("{}: {}", dir.string(), os_error(errno)));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return qf::fail(qf::fill("{}: the folder is not private to this user", dir.string()));
    return dir;
}

InstanceClaim::InstanceClaim(InstanceNames names, int lock_fd, int listen_fd)
    : m_names(std::move(names)), m_lock_fd(lock_fd), m_listen_fd(listen_fd) {
    const auto [dev, ino] = identity_at(m_names.socket_path());
    m_socket_dev = static_cast<std::uint64_t>(dev);
    m_socket_ino = static_cast<std::uint64_t>(ino);
}

void InstanceClaim::remove_own_files() {
    // The lock file first: a new copy that opens the name from now on makes
    // a fresh one and runs; one that opened ours sees our leaving mark until
    // the last step, waits for our end and then finds the lock moved.
    remove_if_still_at(m_lock_fd, m_names.lock_path());
    const auto [dev, ino] = identity_at(m_names.socket_path());
    if (m_socket_ino != 0 && static_cast<std::uint64_t>(dev) == m_socket_dev &&
        static_cast<std::uint64_t>(ino) == m_socket_ino)
        ::unlink(m_names.socket_path().c_str());
    remove_leaving_mark_file();
}

InstanceClaim::~InstanceClaim() {
    answer_request(true);
    if (m_listen_fd >= 0) ::close(m_listen_fd);
    if (m_lock_fd >= 0) ::close(m_lock_fd);
}

void InstanceClaim::shut() {
    if (m_listen_fd >= 0) ::shutdown(m_listen_fd, SHUT_RDWR);
}

void InstanceClaim::answer_request(bool came_forward) {
    if (m_asking_fd < 0) return;
    const char c = came_forward ? k_came_forward : k_leaving;
    (void)!::send(m_asking_fd, &c, 1, MSG_NOSIGNAL);
    ::close(m_asking_fd);
    m_asking_fd = -1;
}

bool InstanceClaim::wait_for_request() {
    answer_request(true);
    for (;;) {
        const int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return false;
        }
        // Only copies run by the same user may ask.
        ucred cred{};
        socklen_t len = sizeof cred;
        const bool ours = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
        if (ours) {
            // Take the request word in before answering: an answer sent and
            // closed before the asker has written would make its write fail,
            // and it would count the running copy as unreachable.
            pollfd p{fd, POLLIN, 0};
            char word[16];
            if (::poll(&p, 1, 1000) == 1) (void)!::recv(fd, word, sizeof word, 0);
            m_asking_fd = fd;
            return true;
        }
        ::close(fd);
        qf::log("app", "a program of another user knocked; ignored");
    }
}

namespace {

// One try at the claim; none when the lock this try took turned out to be
// on a file that was removed meanwhile (try again).
std::optional<Result<ClaimOutcome>> try_claim(const InstanceNames& names, const ClaimOptions& options, bool last_try) {
    const int lock_fd = open_lock_file(names.lock_path());
    if (lock_fd < 0) {
        const int err = errno;
        // The lock file is there but not ours to open: the running copy was
        // started by another user (the administrator), so it can't be asked.
        if (err == EACCES || err == EPERM) {
            if (options.hidden) return Result<ClaimOutcome>(ThisCopyEnds{});
            return Result<ClaimOutcome>(qf::fail(std::string(k_started_as_administrator)));
        }
        return Result<ClaimOutcome>(qf::fail(qf::fill("{}: {}", names.lock_path().string(), os_error(err))));
    }

    auto become_first = [&]() -> std::optional<Result<ClaimOutcome>> {
        if (!still_at(lock_fd, names.lock_path())) {
            ::close(lock_fd);
            return std::nullopt;
        }
        auto listen_fd = listen_on(names.socket_path());
        if (!listen_fd) {
            ::close(lock_fd);
            return Result<ClaimOutcome>(qf::fail(listen_fd.error()));
        }
        record_leaving_name(names.leaving_path());
        return Result<ClaimOutcome>(ThisCopyRuns{std::make_shared<InstanceClaim>(names, lock_fd, *listen_fd)});
    };
    auto ends = [&]() -> std::optional<Result<ClaimOutcome>> {
        ::close(lock_fd);
        return Result<ClaimOutcome>(ThisCopyEnds{});
    };

    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) return become_first();
    const int err = errno;
    if (err != EWOULDBLOCK) {
        ::close(lock_fd);
        return Result<ClaimOutcome>(qf::fail(qf::fill("{}: {}", names.lock_path().string(), os_error(err))));
    }
    // Another copy runs.
    if (options.hidden) return ends();
    // A leaving copy is waited for: once its lock comes free, this copy runs.
    auto wait_for_leaving_copy = [&]() -> std::optional<Result<ClaimOutcome>> {
        const auto until = std::chrono::steady_clock::now() + options.leaving_wait;
        while (std::chrono::steady_clock::now() < until) {
            if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) return become_first();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return ends();
    };
    if (leaving_mark_held(names.leaving_path())) return wait_for_leaving_copy();
    if (!options.files.empty()) hand_files_to_running_copy(options.handoff_folder, options.files);
    switch (ask_running_copy_to_show(names.socket_path(), options.answer_wait)) {
    case Answer::leaving:
        return wait_for_leaving_copy();
    case Answer::none:
        // The running copy may have been ending just then, its files already
        // gone: look again before giving up.
        if (!last_try) {
            ::close(lock_fd);
            return std::nullopt;
        }
        qf::log("app", "couldn't reach the running copy");
        break;
    case Answer::came_forward:
        break;
    }
    return ends();
}

}  // namespace

Result<ClaimOutcome> claim_single_instance(const InstanceNames& names, ClaimOptions options) {
    constexpr int k_tries = 3;
    for (int attempt = 1;; ++attempt) {
        if (auto outcome = try_claim(names, options, attempt >= k_tries)) return std::move(*outcome);
        if (attempt >= k_tries) return qf::fail(qf::fill("{}: the lock file keeps changing", names.lock_path().string()));
    }
}

void record_leaving_name(const std::filesystem::path& leaving_path) {
    auto& mark = leaving_mark();
    std::lock_guard lock(mark.lock);
    // A process claims once; a later claim (only tests make one) takes over
    // the name unless the mark is held under the old one.
    if (mark.fd < 0) mark.path = leaving_path;
}

void hold_leaving_mark(bool leaving) {
    auto& mark = leaving_mark();
    std::lock_guard lock(mark.lock);
    if (!mark.path) return;
    if (!leaving) {
        if (mark.fd >= 0) ::close(mark.fd);
        mark.fd = -1;
        return;
    }
    if (mark.fd >= 0) return;
    const int fd = open_lock_file(*mark.path);
    if (fd < 0) return;
    // A new copy's probe holds the file only for a moment.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
            mark.fd = fd;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(fd);
}

void remove_leaving_mark_file() {
    auto& mark = leaving_mark();
    std::lock_guard lock(mark.lock);
    if (mark.path) remove_if_still_at(mark.fd, *mark.path);
}

bool leaving_mark_held(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    bool held = true;
    // Another new copy probing at the same moment also holds it briefly.
    for (int attempt = 0; attempt < 3 && held; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) held = false;
        else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(fd);
    return held;
}

void listen_for_second_copy(std::shared_ptr<InstanceClaim> claim, std::function<bool()> on_request) {
    while (claim->wait_for_request()) claim->answer_request(on_request());
    qf::log("app", "can't hear a second copy any more");
}

}  // namespace qf::app
