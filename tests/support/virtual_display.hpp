#pragma once
// A virtual X display of a test program's own, for tests that need real
// windows or a clipboard where no display is running. Xvfb picks a free
// display number itself (-displayfd), so test programs running side by side
// never share one. The server ends with the object, and with the thread that
// started it even when the program is killed, so start it from the main
// thread.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "programs.hpp"

namespace qf::test {

class VirtualDisplay {
public:
    // `screen` is Xvfb's WIDTHxHEIGHTxDEPTH for screen 0.
    explicit VirtualDisplay(std::string screen = "1280x1024x24") : m_screen(std::move(screen)) {}
    ~VirtualDisplay() { stop(); }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Starts the server and waits until it takes clients. Empty when it
    // runs (name() then tells which display it is); otherwise why not.
    std::string start() {
        if (m_pid > 0) return {};
        const auto xvfb = find_program("Xvfb");
        if (!xvfb) return "no display, and no Xvfb to make one";
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return "no display, and no pipe to start Xvfb with";
        // Everything the child needs is made before the fork: in a program
        // with threads the child may only make async-signal-safe calls.
        const std::string fd = std::to_string(fds[1]);
        const std::string program = xvfb->string();
        std::vector<const char*> argv = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp",
                                         "-screen", "0", m_screen.c_str(), nullptr};
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return "no display, and Xvfb couldn't be started";
        }
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(1);
            // The server keeps only the pipe it reports on, and its own
            // output goes nowhere, so it holds none of the test's files open.
            const int quiet = ::open("/dev/null", O_WRONLY);
            if (quiet >= 0) {
                ::dup2(quiet, STDOUT_FILENO);
                ::dup2(quiet, STDERR_FILENO);
            }
            if (fds[1] > 3) ::close_range(3, static_cast<unsigned>(fds[1]) - 1, 0);
            ::close_range(static_cast<unsigned>(fds[1]) + 1, ~0U, 0);
            ::fcntl(fds[1], F_SETFD, 0);
            ::execv(program.c_str(), const_cast<char* const*>(argv.data()));
            ::_exit(127);
        }
        m_pid = pid;
        ::close(fds[1]);
        // The display number arrives as one line once the server takes
        // clients; the pipe ends early if the server dies.
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fds[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char c = 0;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        if (number.empty()) {
            stop();
            return "no display, and Xvfb didn't start in time";
        }
        m_name = ":" + number;
        return {};
    }

    // The display's name for DISPLAY, as ":7"; empty until it runs.
    const std::string& name() const { return m_name; }

    void stop() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        m_name.clear();
    }

private:
    std::string m_screen;
    pid_t m_pid = -1;
    std::string m_name;
};

// Makes sure DISPLAY names a display: the one there is, or one started for
// this program alone that runs until the program ends. Empty when there is
// one; otherwise why not.
inline std::string ensure_display(const std::string& screen = "1280x1024x24") {
    const char* display = std::getenv("DISPLAY");
    if (display && *display) return {};
    static VirtualDisplay own(screen);
    std::string why = own.start();
    if (why.empty()) ::setenv("DISPLAY", own.name().c_str(), 1);
    return why;
}

}  // namespace qf::test
