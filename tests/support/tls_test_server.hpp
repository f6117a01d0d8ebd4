/*
 * One thread accepts connections and hands each to a thread of its own, which does the TLS
 * handshake, reads the request's head, records it and sends the reply kept for its path. The
 * constructor makes the certificates, the TLS context, the listening socket and the wake pipe
 * before it starts the accepting thread, which relies on them. Replies that hang wait on one
 * condition variable for the stop or release flag, guarded by the same mutex as the routes and the
 * recorded requests. Stopping sets the flag, shuts the open sockets down, wakes the accepting
 * thread, and joins it before the connection threads.
 */
#pragma once
// An HTTPS server on the loopback address for tests of the app's HTTPS
// clients, with a throwaway certificate authority made when it starts: the
// clients trust "ca.pem" in the given folder and reach the server as
// "localhost" (or 127.0.0.1) on port(). Each path answers a fixed reply;
// a reply may also hang, before anything or after part of its body, until
// the server stops. One request per connection; every request is recorded.
//
// Link the test with OpenSSL::SSL. Writing to a client that hung up must
// not end the test, so starting a server ignores SIGPIPE in the process.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qf::test {

class TlsTestServer {
public:
    enum class Hang {
        never,
        before_reply,  // read the request, then answer nothing
        after_body,    // send the head and the body given, then nothing more
        until_released,  // send the head and the body, wait for release(), then send `rest`
    };

    struct Reply {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        // Without a length the body ends when the server closes.
        bool with_length = true;
        // The length announced, when it isn't the body's own.
        std::optional<std::size_t> announced_length;
        Hang hang = Hang::never;
        // With Hang::until_released: the end of the body, sent once released.
        std::string rest;
    };

    // Only the head is kept: body bytes that arrive with it are not stored.
    struct Request {
        std::string method;
        std::string target;  // path and query as sent
        std::map<std::string, std::string> headers;  // names in lower case
    };

    // The folder must exist already, as the CA file is opened for writing in it. A step that fails
    // throws.
    explicit TlsTestServer(const std::filesystem::path& folder) : m_ca_file(folder / "ca.pem") {
        ::signal(SIGPIPE, SIG_IGN);
        make_certificates();
        m_ctx.reset(SSL_CTX_new(TLS_server_method()));
        if (!m_ctx || SSL_CTX_use_certificate(m_ctx.get(), m_leaf.get()) != 1 ||
            SSL_CTX_use_PrivateKey(m_ctx.get(), m_leaf_key.get()) != 1)
            throw std::runtime_error("the test server's TLS context couldn't be made");
        listen_on_loopback();
        if (::pipe(m_wake) != 0) throw std::runtime_error("no pipe for the test server");
        m_acceptor = std::thread([this] { accept_loop(); });
    }

    ~TlsTestServer() {
        {
            // Flag and shutdowns share one hold of the lock: a connection is either in m_open by
            // now and shut down here, which ends a blocked read, or it comes later and accept_loop
            // closes it on seeing the flag.
            std::lock_guard lock(m_lock);
            m_stopping = true;
            for (int fd : m_open) ::shutdown(fd, SHUT_RDWR);
        }
        m_cv.notify_all();
        // The byte is never read, so the pipe stays readable and the accepting thread sees it even
        // if it wasn't in poll yet.
        [[maybe_unused]] auto n = ::write(m_wake[1], "x", 1);
        // Only the accepting thread adds to m_connections, so once it has ended the list can be
        // walked without the lock.
        m_acceptor.join();
        for (auto& t : m_connections) t.join();
        ::close(m_listener);
        ::close(m_wake[0]);
        ::close(m_wake[1]);
    }

    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    // The reply for a path (the target up to any "?").
    void on(const std::string& path, Reply reply) {
        // Replies may be set while the server runs. A later one for the same path replaces the
        // earlier; an answer under way keeps its own copy.
        std::lock_guard lock(m_lock);
        m_routes[path] = std::move(reply);
    }

    std::uint16_t port() const { return m_port; }
    std::string url(const std::string& path, const std::string& host = "localhost") const {
        return "https://" + host + ":" + std::to_string(m_port) + path;
    }
    const std::filesystem::path& ca_file() const { return m_ca_file; }

    // Lets every reply held with Hang::until_released go on.
    void release() {
        {
            std::lock_guard lock(m_lock);
            // The flag is never cleared, so replies that reach their wait after this go on at
            // once.
            m_released = true;
        }
        m_cv.notify_all();
    }

    std::vector<Request> requests() const {
        // A request is recorded before its reply is sent, so a client that has its answer finds
        // its request in this copy.
        std::lock_guard lock(m_lock);
        return m_requests;
    }

private:
    struct Free {
        void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
        void operator()(X509* p) const { X509_free(p); }
        void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
        void operator()(SSL* p) const { SSL_free(p); }
    };

    // The certificate's public key must be set before "hash" is asked for, and the issuer must
    // already carry its key identifier before "keyid" is. X509_add_ext stores a copy, so the
    // extension made here is freed here.
    static void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, issuer, cert, nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
        if (!ext) throw std::runtime_error("a certificate extension couldn't be made");
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }

    // Without an issuer the certificate is a CA that signs itself with `key`, and `issuer_key`
    // isn't used; otherwise both issuer arguments are needed.
    static std::unique_ptr<X509, Free> make_cert(EVP_PKEY* key, const char* name, long serial, X509* issuer,
                                                  EVP_PKEY* issuer_key) {
        std::unique_ptr<X509, Free> cert(X509_new());
        X509* x = cert.get();
        // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
        // Valid from one hour ago until 24 * 3600 = 86400 seconds from now, so a run longer than a
        // day would outlive it.
        X509_gmtime_adj(X509_getm_notBefore(x), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
        X509_set_pubkey(x, key);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
        const bool is_ca = issuer == nullptr;
        X509* signer = is_ca ? x : issuer;
        X509_set_issuer_name(x, X509_get_subject_name(signer));
        add_ext(x, signer, NID_subject_key_identifier, "hash");
        if (is_ca) {
            add_ext(x, signer, NID_basic_constraints, "critical,CA:TRUE");
            add_ext(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        } else {
            add_ext(x, signer, NID_authority_key_identifier, "keyid");
            add_ext(x, signer, NID_basic_constraints, "critical,CA:FALSE");
            add_ext(x, signer, NID_key_usage, "critical,digitalSignature");
            add_ext(x, signer, NID_ext_key_usage, "serverAuth");
            // Clients match the host they asked for against these names, so a url() with another
            // host fails their check.
            add_ext(x, signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
        }
        // Signing comes last because the signature covers every field and extension set above. It
        // returns the signature's size, 0 for failure.
        if (X509_sign(x, is_ca ? key : issuer_key, EVP_sha256()) == 0)
            throw std::runtime_error("a test certificate couldn't be signed");
        return cert;
    }

    void make_certificates() {
        // The CA's key lives only in this function, so nothing more can be signed once it returns.
        // Only the CA's certificate goes to the file.
        std::unique_ptr<EVP_PKEY, Free> ca_key(EVP_EC_gen("P-256"));
        m_leaf_key.reset(EVP_EC_gen("P-256"));
        if (!ca_key || !m_leaf_key) throw std::runtime_error("test keys couldn't be made");
        auto ca = make_cert(ca_key.get(), "Test CA", 1, nullptr, nullptr);
        m_leaf = make_cert(m_leaf_key.get(), "localhost", 2, ca.get(), ca_key.get());
        FILE* out = std::fopen(m_ca_file.c_str(), "w");
        if (!out) throw std::runtime_error("the test CA couldn't be written");
        const int written = PEM_write_X509(out, ca.get());
        std::fclose(out);
        if (written != 1) throw std::runtime_error("the test CA couldn't be written");
    }

    void listen_on_loopback() {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero, so the system picks a free one, and getsockname reads it back into
        // the same structure.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_listener, 16) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("the test server can't listen");
        m_port = ntohs(addr.sin_port);
    }

    void accept_loop() {
        for (;;) {
            pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            // The wake pipe is looked at first, so stopping wins over a connection that is waiting
            // too.
            if (fds[1].revents) return;
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // Held from the check of the flag until the socket and its thread are both listed, so
            // the destructor can't run its shutdowns in between.
            std::lock_guard lock(m_lock);
            if (m_stopping) {
                ::close(fd);
                return;
            }
            m_open.insert(fd);
            m_connections.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Sends pieces of at most 16384 bytes: 40000 bytes go as 16384, 16384 and 7232. Empty text
    // succeeds without a write, and false means the connection can't be used further.
    static bool send_all(SSL* ssl, const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const auto piece = std::min<std::size_t>(bytes.size() - done, 1 << 14);
            const int n = SSL_write(ssl, bytes.data() + done, static_cast<int>(piece));
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    static std::optional<Request> read_request(SSL* ssl) {
        std::string head;
        char buf[4096];
        // The whole head is searched after each read, so an end mark split between two reads is
        // still found.
        while (head.find("\r\n\r\n") == std::string::npos) {
            const int n = SSL_read(ssl, buf, sizeof buf);
            // The size is checked before the new piece is added, so the head can reach 65536 +
            // 4096 bytes before it is refused.
            if (n <= 0 || head.size() > (1 << 16)) return std::nullopt;
            head.append(buf, static_cast<std::size_t>(n));
        }
        Request r;
        std::size_t line_end = head.find("\r\n");
        const std::string first = head.substr(0, line_end);
        // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters
        // from 4, "/a?b=1". With no space at all both searches find nothing and the request is
        // dropped.
        const auto sp1 = first.find(' ');
        const auto sp2 = first.find(' ', sp1 + 1);
        if (sp1 == std::string::npos || sp2 == std::string::npos) return std::nullopt;
        r.method = first.substr(0, sp1);
        r.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        for (std::size_t at = line_end + 2; at < head.size();) {
            const auto end = head.find("\r\n", at);
            // An empty line, where the next line break starts right at `at`, ends the headers.
            if (end == std::string::npos || end == at) break;
            const std::string line = head.substr(at, end - at);
            if (const auto colon = line.find(':'); colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                std::transform(name.begin(), name.end(), name.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                const auto value = line.find_first_not_of(' ', colon + 1);
                // A header sent twice keeps its last value. Leading spaces are dropped, and a
                // value of nothing but spaces becomes empty.
                r.headers[name] = value == std::string::npos ? std::string() : line.substr(value);
            }
            at = end + 2;
        }
        return r;
    }

    void hang_until_stopped() {
        std::unique_lock lock(m_lock);
        // Waits for the stop alone; release() wakes this wait, but it goes back to sleep.
        m_cv.wait(lock, [this] { return m_stopping; });
    }

    void serve(int fd) {
        std::unique_ptr<SSL, Free> ssl(SSL_new(m_ctx.get()));
        SSL_set_fd(ssl.get(), fd);
        if (SSL_accept(ssl.get()) == 1) {
            if (auto request = read_request(ssl.get())) answer(ssl.get(), *request);
        }
        {
            // The number leaves m_open before the socket is closed. The other way round, the
            // system could reuse it for a new connection, and this erase would take that one's
            // entry away.
            std::lock_guard lock(m_lock);
            m_open.erase(fd);
        }
        ::close(fd);
    }

    void answer(SSL* ssl, const Request& request) {
        Reply reply;
        {
            // The reply is copied under the lock and sent without it, so a slow or hanging client
            // doesn't block the others.
            std::lock_guard lock(m_lock);
            m_requests.push_back(request);
            // "/a?b=1" looks up "/a"; without a "?" the whole target is the path. An unknown path
            // gets a 404 with an empty body.
            auto it = m_routes.find(request.target.substr(0, request.target.find('?')));
            if (it == m_routes.end()) reply.status = 404;
            else reply = it->second;
        }
        if (reply.hang == Hang::before_reply) return hang_until_stopped();
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Test\r\nConnection: close\r\n";
        // The length counts `body` but not `rest`: with "abc" held and "de" to follow, set
        // announced_length to 5 or turn with_length off.
        if (reply.with_length)
            head += "Content-Length: " + std::to_string(reply.announced_length.value_or(reply.body.size())) + "\r\n";
        for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
        head += "\r\n";
        if (!send_all(ssl, head) || !send_all(ssl, reply.body)) return;
        if (reply.hang == Hang::after_body) return hang_until_stopped();
        if (reply.hang == Hang::until_released) {
            {
                std::unique_lock lock(m_lock);
                m_cv.wait(lock, [this] { return m_stopping || m_released; });
                // When the server stops, `rest` is left out even if the reply was released as
                // well.
                if (m_stopping) return;
            }
            if (!send_all(ssl, reply.rest)) return;
        }
        // Sends TLS's closing notice, by which a client tells a finished body without a length
        // from one cut off. Replies that hang until the stop end without it.
        SSL_shutdown(ssl);
    }

    std::filesystem::path m_ca_file;
    std::unique_ptr<EVP_PKEY, Free> m_leaf_key;
    std::unique_ptr<X509, Free> m_leaf;
    std::unique_ptr<SSL_CTX, Free> m_ctx;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    // Written before the accepting thread starts and not changed after, so it is read without the
    // lock.
    std::uint16_t m_port = 0;
    std::thread m_acceptor;

    // Guards the members below it, except that the destructor joins m_connections without it.
    mutable std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_stopping = false;
    bool m_released = false;
    std::set<int> m_open;
    // Threads that have finished stay here too, until the destructor joins them.
    std::vector<std::thread> m_connections;
    std::map<std::string, Reply> m_routes;
    std::vector<Request> m_requests;
};

}  // namespace qf::test
