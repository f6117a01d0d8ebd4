#pragma once
// URLs as browsers read and write them (the WHATWG URL Standard's basic
// parser and serialiser). Percent and form encoding are in qf/text.hpp.
// Pure text work: no network, no global state.
//
// Input is UTF-8; invalid sequences read as U+FFFD. Internationalised domain
// names go through UTS #46 (nontransitional, with the Bidi and joiner
// checks) and come out in their ASCII ("xn--") form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <qf/common.hpp>
#include <qf/text.hpp>

namespace qf {

enum class HostType {
    none,    // no host at all ("mailto:x", "/path" style URLs)
    empty,   // an empty host ("file:///x", "foo://")
    domain,  // a domain name, lower-case ASCII
    opaque,  // the host of a non-special scheme, percent-encoded
    ipv4,
    ipv6,
};

struct Url {
    std::string scheme;  // lower-case, without the ":"
    std::string username;  // percent-encoded
    std::string password;  // percent-encoded
    HostType host_type = HostType::none;
    // The serialised host: "example.com", "192.168.0.1", "[::1]", or empty.
    std::string host;
    // Never the scheme's default port (that one is dropped while parsing).
    std::optional<std::uint16_t> port;
    // A URL such as "mailto:a@b" has one opaque path text instead of segments;
    // it is then path[0].
    bool opaque_path = false;
    std::vector<std::string> path;  // percent-encoded segments
    std::optional<std::string> query;     // without the "?"
    std::optional<std::string> fragment;  // without the "#"

    // ftp, file, http, https, ws, wss.
    bool is_special() const;
    bool has_host() const { return host_type != HostType::none; }
    bool has_credentials() const { return !username.empty() || !password.empty(); }
    // The path as written in the URL: "/a/b", "" or the opaque path.
    std::string pathname() const;
    // The whole URL as text.
    std::string href() const;
};

// Parses an absolute URL. The failure text says in a few words what is wrong
// ("invalid URL: no scheme", ...).
Result<Url> parse_url(std::string_view input);

// Parses input as a reference relative to base (an absolute address stands
// for itself).
Result<Url> parse_url(std::string_view input, const Url& base);

// The scheme's default port: 80 for http and ws, 443 for https and wss, 21
// for ftp; none for others.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The origin the app's pages are served from: scheme + "://localhost". Page
// serving and every link that points back into the app use this one form.
std::string page_origin(std::string_view scheme);

}  // namespace qf
