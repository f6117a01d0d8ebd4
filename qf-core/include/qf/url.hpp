#pragma once
// URLs as browsers read and write them (the WHATWG URL Standard's basic
// parser and serialiser), with the percent-decoding and form-encoding the
// rest of the kit needs. Pure text work: no network, no global state.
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

// Percent-decoding of bytes: every "%" followed by two hex digits becomes
// that byte; any other "%" stays as it is. The result may be any bytes.
std::string percent_decode(std::string_view text);

// Percent-encodes every byte outside ASCII letters, digits and "-._~".
std::string percent_encode_component(std::string_view bytes);

// A query read as application/x-www-form-urlencoded pairs: split at "&",
// empty pieces skipped, each split at its first "=", "+" read as a space,
// percent escapes decoded, invalid UTF-8 replaced by U+FFFD.
using FormPairs = std::vector<std::pair<std::string, std::string>>;
FormPairs parse_form_pairs(std::string_view query);

// The pairs written back in application/x-www-form-urlencoded form, joined
// by "&" (spaces as "+").
std::string serialize_form_pairs(const FormPairs& pairs);

// The origin the app's pages are served from: scheme + "://localhost". Page
// serving and every link that points back into the app use this one form.
std::string page_origin(std::string_view scheme);

}  // namespace qf
