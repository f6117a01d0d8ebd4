/*
 * Builds a throwaway certificate authority and a server certificate in memory, then answers HTTPS
 * requests from a table on a background thread. The constructor starts that thread last, when the
 * certificates, the TLS context, the listening socket and the stop pipe are ready. serve() waits
 * for a connection or for the stop byte and passes each connection to serve_one(), which records
 * the request, copies its answer and sends it. The table and the record are shared with the test's
 * thread under m_lock. The destructor writes the stop byte and joins the thread before it closes
 * what the thread uses.
 */
#include "tls_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace qf::test {

namespace fs = std::filesystem;

namespace {

void need(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test server: ") + what);
}

// The context gives the extension both certificates: "hash" is computed from the subject's public
// key and "keyid" is copied from the issuer, so these must be filled in before. X509_add_ext
// stores a copy, which is why ext is freed here; -1 puts it at the end.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    need(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Without an issuer the certificate is an authority that signs itself, and signer must then be its
// own key. With one it is a server certificate, and signer must be the issuer's key. The caller
// owns the result.
X509* make_cert(EVP_PKEY* key, EVP_PKEY* signer, X509* issuer, const char* name, long serial) {
    X509* cert = X509_new();
    // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Offsets in seconds from now: valid since an hour ago, which allows for small clock
    // differences, and for one day ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* subject = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : subject);
    X509* signing = issuer ? issuer : cert;
    if (!issuer) {
        add_ext(cert, signing, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert, signing, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_ext(cert, signing, NID_subject_key_identifier, "hash");
    } else {
        add_ext(cert, signing, NID_basic_constraints, "critical,CA:FALSE");
        // The client connects to an address and not to a host name, and an address is matched
        // against an IP entry here, so the common name alone would not do.
        add_ext(cert, signing, NID_subject_alt_name, "IP:127.0.0.1");
        add_ext(cert, signing, NID_ext_key_usage, "serverAuth");
        add_ext(cert, signing, NID_authority_key_identifier, "keyid");
    }
    // Signing comes last because the signature covers all the fields and extensions set above.
    // X509_sign returns the signature's size, or 0 on failure.
    need(X509_sign(cert, signer, EVP_sha256()) > 0, "signing");
    return cert;
}

// Sends what is left until nothing remains. A false result means that the connection failed or the
// client went away, and the caller then stops sending.
bool write_all(SSL* ssl, std::string_view bytes) {
    while (!bytes.empty()) {
        const int n = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 302: return "Found";
        case 404: return "Not Found";
        default: return "Status";
    }
}

}  // namespace

struct TlsServer::Tls {
    EVP_PKEY* ca_key = nullptr;
    X509* ca = nullptr;
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    SSL_CTX* ctx = nullptr;
    // The OpenSSL free functions accept null, so this also cleans up when the constructor throws
    // with just some of the fields set.
    ~Tls() {
        SSL_CTX_free(ctx);
        X509_free(cert);
        EVP_PKEY_free(key);
        X509_free(ca);
        EVP_PKEY_free(ca_key);
    }
};

TlsServer::TlsServer() : m_tls(std::make_unique<Tls>()) {
    // mkdtemp replaces the six X's in this buffer, so the string holds the real folder name
    // afterwards.
    std::string folder = (fs::temp_directory_path() / "qf-tls-server-XXXXXX").string();
    need(::mkdtemp(folder.data()) != nullptr, "folder");
    m_folder = folder;
    m_ca_file = m_folder / "ca.pem";

    m_tls->ca_key = EVP_EC_gen("P-256");
    m_tls->key = EVP_EC_gen("P-256");
    need(m_tls->ca_key && m_tls->key, "keys");
    // The authority must exist first, as the server certificate takes its issuer name and key
    // identifier from it. Both are signed with ca_key.
    m_tls->ca = make_cert(m_tls->ca_key, m_tls->ca_key, nullptr, "Loopback test authority", 1);
    m_tls->cert = make_cert(m_tls->key, m_tls->ca_key, m_tls->ca, "127.0.0.1", 2);
    FILE* out = std::fopen(m_ca_file.c_str(), "w");
    need(out != nullptr, "CA file");
    PEM_write_X509(out, m_tls->ca);
    std::fclose(out);

    m_tls->ctx = SSL_CTX_new(TLS_server_method());
    need(m_tls->ctx && SSL_CTX_use_certificate(m_tls->ctx, m_tls->cert) == 1 &&
             SSL_CTX_use_PrivateKey(m_tls->ctx, m_tls->key) == 1,
         "TLS context");

    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one and servers can run side by side.
    // getsockname then tells which port it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    need(::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(m_listener, 8) == 0,
         "listen");
    socklen_t len = sizeof addr;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    need(::pipe2(m_stop, O_CLOEXEC) == 0, "pipe");
    m_thread = std::thread([this] { serve(); });
}

// The byte wakes a poll that has no time limit. A connection being served is finished first, so
// the join can take as long as that answer's silent_for. The descriptors are closed after the join
// because the thread still uses them until then.
TlsServer::~TlsServer() {
    (void)::write(m_stop[1], "x", 1);
    if (m_thread.joinable()) m_thread.join();
    ::close(m_listener);
    ::close(m_stop[0]);
    ::close(m_stop[1]);
    // With an error code, a folder that can't be removed does not throw out of the destructor.
    std::error_code ec;
    fs::remove_all(m_folder, ec);
}

std::string TlsServer::origin() const { return "https://127.0.0.1:" + std::to_string(m_port); }

// A second answer for the same path replaces the first, also while the server runs. A request
// already being served keeps the copy it took.
void TlsServer::answer(std::string path, Answer answer) {
    std::lock_guard hold(m_lock);
    m_answers[std::move(path)] = std::move(answer);
}

std::vector<Request> TlsServer::requests() const {
    std::lock_guard hold(m_lock);
    return m_requests;
}

void TlsServer::serve() {
    for (;;) {
        pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // Looked at before the listener, so a stop wins over a connection that is waiting at the
        // same moment.
        if (fds[1].revents) return;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        serve_one(fd);
        ::close(fd);
    }
}

void TlsServer::serve_one(int fd) {
    SSL* ssl = SSL_new(m_tls->ctx);
    SSL_set_fd(ssl, fd);
    // A client that rejects the certificate ends here, before anything is recorded, so such a try
    // does not show up in requests().
    if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        return;
    }
    std::string head;
    char buffer[4096];
    // Reads up to the blank line that ends the headers, or until 64 KiB have come in.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    Request request;
    // In "GET /a.yml HTTP/1.1" the spaces are at 3 and 10, so the path is the 6 characters from
    // index 4. A request line without two spaces leaves the path empty.
    const auto first_space = head.find(' ');
    const auto second_space = head.find(' ', first_space + 1);
    if (first_space != std::string::npos && second_space != std::string::npos)
        request.path = head.substr(first_space + 1, second_space - first_space - 1);
    if (const auto at = head.find("\r\nUser-Agent: "); at != std::string::npos) {
        // 14 is the length of the searched text, its leading CR LF included. The search is
        // case-sensitive, so a header name in another case leaves user_agent empty.
        const auto from = at + 14;
        request.user_agent = head.substr(from, head.find("\r\n", from) - from);
    }
    Answer answer;
    bool found;
    {
        // The request is recorded before any byte of the answer goes out, so a client that has its
        // answer can count on finding it in requests(). The answer is copied and the lock released
        // before sending, so `between` may call answer() or requests() without a deadlock.
        std::lock_guard hold(m_lock);
        m_requests.push_back(request);
        const auto it = m_answers.find(request.path);
        found = it != m_answers.end();
        if (found) answer = it->second;
    }
    if (!found) answer = Answer{.status = 404, .pieces = {"no such file"}};
    // The connection then closes without an HTTP response, even if pieces were set.
    if (answer.silent_for.count() > 0) {
        std::this_thread::sleep_for(answer.silent_for);
    } else {
        std::size_t total = 0;
        for (const auto& p : answer.pieces) total += p.size();
        std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n";
        // An announced length that differs from the total lets a test break off a body: 100
        // announced with 40 sent leaves the client waiting for 60 bytes that never come.
        out += "Content-Length: " + std::to_string(answer.announced_length.value_or(total)) + "\r\n";
        out += "Connection: close\r\n";
        for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
        out += "\r\n";
        bool ok = write_all(ssl, out);
        // With three pieces `between` runs as between(0) and between(1). Once a write fails,
        // neither further pieces nor further calls follow.
        for (std::size_t i = 0; ok && i < answer.pieces.size(); ++i) {
            ok = write_all(ssl, answer.pieces[i]);
            if (ok && answer.between && i + 1 < answer.pieces.size()) answer.between(i);
        }
        SSL_shutdown(ssl);
    }
    // SSL_set_fd does not hand over the descriptor, so serve() still has to close it after this
    // returns.
    SSL_free(ssl);
}

}  // namespace qf::test
