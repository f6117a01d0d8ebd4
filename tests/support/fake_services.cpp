// The desktop's services for a run of the real app, on the buses the
// environment names (a test starts private ones):
//
//   fake_services [--login] [--session-manager] [--portal]
//
// --login owns the login manager on the system bus, --session-manager the
// session manager and --portal the desktop portal's inhibit requests on the
// session bus. It says "ready" once they are up (or
// "failed: why" and ends with 1), then takes one command a line on its
// input:
//
//   sleep | wake               PrepareForSleep(true | false)
//   shutdown | shutdown-off    PrepareForShutdown(true | false)
//   lock | unlock              the session's Lock | Unlock
//   query-end                  the session manager's QueryEndSession to its
//                              clients, the portal's query-end state to its
//                              monitoring client
//
// and prints what the services hear, one line each: "inhibit 1 (...)",
// "released 1", "call Inhibit(...) -> 41", "call Close() at ...", "sent sleep". It ends when its
// input ends.

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "fake_bus.hpp"

namespace {

std::mutex g_output_lock;

void say(const std::string& line) {
    std::lock_guard guard(g_output_lock);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    bool want_login = false;
    bool want_session_manager = false;
    bool want_portal = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--login") {
            want_login = true;
        } else if (arg == "--session-manager") {
            want_session_manager = true;
        } else if (arg == "--portal") {
            want_portal = true;
        } else {
            std::fprintf(stderr, "usage: fake_services [--login] [--session-manager] [--portal]\n");
            return 2;
        }
    }

    std::unique_ptr<qf::test::FakeLogin> login;
    std::unique_ptr<qf::test::FakeSessionManager> manager;
    std::unique_ptr<qf::test::FakePortal> portal;
    if (want_login) {
        login = std::make_unique<qf::test::FakeLogin>(say);
        if (!login->ready()) {
            say("failed: the login manager: " + login->failure());
            return 1;
        }
    }
    if (want_session_manager) {
        manager = std::make_unique<qf::test::FakeSessionManager>(say);
        if (!manager->ready()) {
            say("failed: the session manager: " + manager->failure());
            return 1;
        }
    }
    if (want_portal) {
        portal = std::make_unique<qf::test::FakePortal>(say);
        if (!portal->ready()) {
            say("failed: the desktop portal: " + portal->failure());
            return 1;
        }
    }
    say("ready");

    std::string command;
    while (std::getline(std::cin, command)) {
        if (command.empty()) continue;
        bool sent = true;
        if (login && command == "sleep") {
            login->prepare_for_sleep(true);
        } else if (login && command == "wake") {
            login->prepare_for_sleep(false);
        } else if (login && command == "shutdown") {
            login->prepare_for_shutdown(true);
        } else if (login && command == "shutdown-off") {
            login->prepare_for_shutdown(false);
        } else if (login && command == "lock") {
            login->lock_session();
        } else if (login && command == "unlock") {
            login->unlock_session();
        } else if (command == "query-end" && (manager || portal)) {
            if (manager) manager->ask_before_ending();
            if (portal && !portal->ask_before_ending()) say("no client monitors the session at the portal");
        } else {
            sent = false;
        }
        say(sent ? "sent " + command : "unknown command: " + command);
    }
    return 0;
}
