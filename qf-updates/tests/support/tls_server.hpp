#pragma once
// A small HTTPS server on 127.0.0.1 for the updater's network tests: its
// own certificate authority (made fresh for each server, written to a PEM
// file the client is told to trust), a table of answers by path, and a
// record of the requests it got. One connection at a time on its own thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qf::test {

struct Answer {
    int status = 200;
    // Sent one after the other; `between` runs after each piece but the last.
    std::vector<std::string> pieces;
    std::vector<std::pair<std::string, std::string>> headers;
    std::function<void(std::size_t piece)> between;
    // The length announced; by default the pieces' total.
    std::optional<std::size_t> announced_length;
    // Says nothing at all and holds the connection this long.
    std::chrono::milliseconds silent_for{0};
};

struct Request {
    std::string path;
    std::string user_agent;
};

class TlsServer {
public:
    TlsServer();
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    std::uint16_t port() const { return m_port; }
    // "https://127.0.0.1:{port}"
    std::string origin() const;
    const std::filesystem::path& ca_file() const { return m_ca_file; }

    void answer(std::string path, Answer answer);
    std::vector<Request> requests() const;

private:
    struct Tls;
    void serve();
    void serve_one(int fd);

    std::unique_ptr<Tls> m_tls;
    std::filesystem::path m_folder;
    std::filesystem::path m_ca_file;
    int m_listener = -1;
    int m_stop[2] = {-1, -1};
    std::uint16_t m_port = 0;
    mutable std::mutex m_lock;
    std::map<std::string, Answer> m_answers;
    std::vector<Request> m_requests;
    std::thread m_thread;
};

}  // namespace qf::test
