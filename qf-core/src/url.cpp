// The WHATWG basic URL parser as a byte-wise state machine. Every character
// the machine switches on is ASCII, so walking UTF-8 bytes gives the same
// result as walking code points, once invalid sequences are replaced.

#include <qf/url.hpp>

#include <qf/text.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>

#include <unicode/uidna.h>

namespace qf {
namespace {

// Parses URL text into a Url and writes it back out. parse_url hands its text to run_parser, which
// walks an index over the cleaned bytes, collects pieces in a shared buffer and moves between
// states until it has handled the end marker k_eof. Host text goes through parse_host, which
// chooses between IPv6, opaque, IPv4 and domain forms; path text is split into segments and
// escaped on the way. The states depend on order: the scheme must be set before is_special() is
// asked, and query or fragment must be given an empty string before its state is entered.
// Url::href joins the stored parts again without further escaping.
constexpr int k_eof = -1;

// The classifiers take int so that k_eof can be passed straight in; at -1 it falls outside all the
// ranges and counts as no character.
bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Percent-encode sets, one predicate per set, each a superset of the last.
bool in_c0_set(unsigned char b) { return b < 0x20 || b > 0x7E; }
bool in_fragment_set(unsigned char b) {
    return in_c0_set(b) || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
}
bool in_query_set(unsigned char b) {
    return in_c0_set(b) || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
}
bool in_special_query_set(unsigned char b) { return in_query_set(b) || b == '\''; }
bool in_path_set(unsigned char b) {
    return in_query_set(b) || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
}
bool in_userinfo_set(unsigned char b) {
    return in_path_set(b) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
           (b >= '[' && b <= '^') || b == '|';
}
using EncodeSet = bool (*)(unsigned char);

// Escapes one byte as '%' and two uppercase hex digits if the set holds it, so 0xC3 becomes "%C3".
// None of the sets above contains '%', so an escape already in the input, such as "%20", passes
// through and does not turn into "%2520".
void append_encoded(std::string& out, unsigned char b, EncodeSet set) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    if (set(b)) {
        out += '%';
        out += k_hex[b >> 4];
        out += k_hex[b & 15];
    } else {
        out += static_cast<char>(b);
    }
}

void append_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
    for (char ch : bytes) append_encoded(out, static_cast<unsigned char>(ch), set);
}

void trim_c0_and_space(std::string_view& s) {
    // The cast matters where char is signed: without it UTF-8 bytes from 0x80 up would be
    // negative, pass the test and be trimmed away.
    auto weak = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!s.empty() && weak(s.front())) s.remove_prefix(1);
    while (!s.empty() && weak(s.back())) s.remove_suffix(1);
}

// ---- hosts ------------------------------------------------------------

bool is_forbidden_host_byte(unsigned char b) {
    // Besides blanks and control bytes, these are the delimiters that would change how a host
    // reads if it were written into a URL. '%' is absent because opaque hosts may keep their
    // escapes; the domain check below adds it.
    switch (b) {
        case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
        case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

bool is_forbidden_domain_byte(unsigned char b) {
    return is_forbidden_host_byte(b) || b <= 0x1F || b == '%' || b == 0x7F;
}

// One dotted part of an IPv4 address: decimal, octal ("0" prefix) or hex
// ("0x" prefix). Values past 2^32 are kept at 2^32 + 1: they fail anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
    // An empty part is no number, which is how "1..2" fails in parse_ipv4.
    if (s.empty()) return std::nullopt;
    int radix = 10;
    // The size test keeps a lone "0" out of both prefix branches, so it is read as decimal zero.
    // "0x7f" gives 127 and "010" gives 8.
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    // Reached with nothing left only after a bare "0x", which counts as zero and not as an error.
    if (s.empty()) return 0;
    constexpr std::uint64_t k_big = (std::uint64_t{1} << 32) + 1;
    std::uint64_t v = 0;
    for (char ch : s) {
        int d;
        if (radix == 16) {
            if (!is_hex(ch)) return std::nullopt;
            d = hex_digit_value(ch);
        } else {
            // An octal part may not hold 8 or 9, so "08" is refused and not read as decimal.
            if (!is_digit(ch) || (radix == 8 && ch > '7')) return std::nullopt;
            d = ch - '0';
        }
        // Capping at each step means digit strings of any length cannot overflow: the largest
        // product is (2^32 + 1) * 16 + 15, well inside 64 bits. The loop still goes on, so a bad
        // digit later in the text is still found.
        v = std::min(v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d), k_big);
    }
    return v;
}

// Keeps empty parts, so "a..b" gives three and "a." ends in an empty one. The result has at least
// one entry even for empty input, which is why callers may use back() without a check. The views
// point into s and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// Decides whether parse_host must treat a name as IPv4. Only the last part counts, after one
// trailing dot is dropped, so "foo.0x1f" answers true and then fails in parse_ipv4 and is not
// accepted as a domain.
bool ends_in_a_number(std::string_view s) {
    auto parts = split_dots(s);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); }))
        return true;
    return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view s) {
    auto parts = split_dots(s);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return fail("invalid URL: bad IPv4 address");
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return fail("invalid URL: bad IPv4 address");
        numbers.push_back(*n);
    }
    // Every part but the last stands for exactly one byte. The condition is written as i + 1 <
    // size so that the unsigned subtraction size - 1 is not needed.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return fail("invalid URL: bad IPv4 address");
    // The last part covers 5 - n bytes when there are n parts: with one part the limit is 2^32,
    // with two 2^24, with four 256.
    std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return fail("invalid URL: bad IPv4 address");
    std::uint64_t v = numbers.back();
    // Earlier parts go in from the top byte down. For "127.1" the sum starts at 1 and adds 127 <<
    // 24, giving 0x7F000001.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!out.empty()) out += '.';
        out += detail::to_text(static_cast<unsigned>((v >> shift) & 0xFF));
    }
    return out;
}

// Takes the text between the brackets, fills eight 16-bit pieces, spreads them around a "::" if
// there was one, and returns the shortest lowercase form with the brackets put back.
// "0:0:0:0:0:0:0:1" comes out as "[::1]".
Result<std::string> parse_ipv6(std::string_view in) {
    const auto bad = [] { return fail("invalid URL: bad IPv6 address"); };
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    // Index of the first piece after "::", or -1 while none has been seen. It doubles as the flag
    // that refuses a second "::".
    int compress = -1;
    std::size_t p = 0;
    auto at = [&](std::size_t k) -> int { return k < in.size() ? static_cast<unsigned char>(in[k]) : k_eof; };
    // A leading colon is valid only as part of "::". Stepping over both here also counts one zero
    // piece, so compress starts at 1.
    if (at(p) == ':') {
        if (at(p + 1) != ':') return bad();
        p += 2;
        compress = ++piece;
    }
    while (at(p) != k_eof) {
        if (piece == 8) return bad();
        // The colon that ended the previous piece is already consumed, so another one here means
        // "::". In "1::2" this sets compress to 2, with piece 1 left at zero.
        if (at(p) == ':') {
            if (compress != -1) return bad();
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        // Stops after four digits; a fifth is then neither '.', ':' nor the end and is refused
        // below.
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_digit_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return bad();
            p -= static_cast<std::size_t>(length);
            // An IPv4 tail fills two pieces, so it may start at piece 6 at the latest.
            if (piece > 6) return bad();
            int seen = 0;
            while (at(p) != k_eof) {
                int v4 = -1;
                if (seen > 0) {
                    if (at(p) == '.' && seen < 4) ++p;
                    else return bad();
                }
                if (!is_digit(at(p))) return bad();
                while (is_digit(at(p))) {
                    int d = at(p) - '0';
                    // The -1 start value separates "no digit yet" from a real zero. A digit after
                    // a zero is refused, so "01" fails, and the 255 check after each digit keeps
                    // v4 small.
                    if (v4 == -1) v4 = d;
                    else if (v4 == 0) return bad();
                    else v4 = v4 * 10 + d;
                    if (v4 > 255) return bad();
                    ++p;
                }
                // Two numbers share a piece, the first in the high byte: "1.2" is stored as
                // 0x0102. That is why piece moves on only after the second and fourth number.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + v4);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return bad();
            // The IPv4 tail must come last and has already stored its pieces. Leaving the loop
            // here also skips the store below, which would write the stale hex value.
            break;
        } else if (at(p) == ':') {
            ++p;
            // A single colon must be followed by something, so "1:" is refused while "1::" goes on
            // to the branch for "::".
            if (at(p) == k_eof) return bad();
        } else if (at(p) != k_eof) {
            return bad();
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress != -1) {
        // Moves the pieces read after "::" to the end, last one first, and the zeros swap into the
        // gap. For "::1", piece is 2 and compress is 1, so one swap exchanges entries 7 and 1.
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        // Without "::" all eight pieces must be written out.
        return bad();
    }

    // Serialise: the first longest run of two or more zero pieces becomes "::".
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out = "[";
    static constexpr char k_hex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            // A piece before the run has already written its own ':', so only one more is needed
            // to make "::". At the start there is none, and both are written.
            out += (i == 0) ? "::" : ":";
            // Skips the rest of the run; the loop's own ++i accounts for the last piece in it.
            i += best_len - 1;
            continue;
        }
        unsigned v = address[i];
        char buf[4];
        int len = 0;
        // Digits are collected from the low end and then written in reverse. The do-while makes a
        // zero piece print as "0" and not as nothing.
        do {
            buf[len++] = k_hex[v & 15];
            v >>= 4;
        } while (v != 0);
        while (len > 0) out += buf[--len];
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

const UIDNA* uts46() {
    // The handle is opened once, on first use, and shared by later calls; C++ makes this
    // initialisation thread-safe. It is kept for the life of the process. A failed open is
    // remembered as null, and each name that needs it is then refused.
    static const UIDNA* idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        const UIDNA* made = uidna_openUTS46(
            UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE | UIDNA_CHECK_BIDI |
                UIDNA_CHECK_CONTEXTJ,
            &status);
        return U_SUCCESS(status) ? made : nullptr;
    }();
    return idna;
}

// Plain ASCII names only need lowercasing. Names with other bytes, or with an "xn--" label, go
// through ICU, which maps them and checks the encoded labels. Both routes end in the same checks
// for an empty result and for forbidden bytes.
Result<std::string> domain_to_ascii(const std::string& domain) {
    const auto bad = [] { return fail("invalid URL: bad domain name"); };
    std::string result;
    bool plain = std::all_of(domain.begin(), domain.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (plain) {
        // An "xn--" label is pure ASCII but carries encoded Unicode, so lowercasing alone would
        // accept a malformed one. One such label in any letter case sends the whole name to ICU.
        for (auto label : split_dots(domain)) {
            if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
                label[2] == '-' && label[3] == '-') {
                plain = false;
                break;
            }
        }
    }
    if (plain) {
        result.reserve(domain.size());
        for (char c : domain) result += ascii_lower(c);
    } else {
        const UIDNA* idna = uts46();
        if (!idna) return bad();
        // Lengths are not checked (no DNS length rules) and neither are
        // hyphens; every other UTS #46 error refuses the name.
        constexpr std::uint32_t k_ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                            UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                                            UIDNA_ERROR_LEADING_HYPHEN |
                                            UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
        std::string out(domain.size() * 4 + 64, '\0');
        // The first try uses a guessed size. On overflow ICU reports the length it needs, and the
        // second try runs with that. If that one overflowed too, result would stay empty and be
        // refused below.
        for (int attempt = 0; attempt < 2; ++attempt) {
            UErrorCode status = U_ZERO_ERROR;
            UIDNAInfo info = UIDNA_INFO_INITIALIZER;
            int32_t len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                 out.data(), static_cast<int32_t>(out.size()), &info,
                                                 &status);
            if (status == U_BUFFER_OVERFLOW_ERROR) {
                out.assign(static_cast<std::size_t>(len) + 1, '\0');
                continue;
            }
            if (U_FAILURE(status)) return bad();
            // UTS #46 errors are reported in info.errors while status still says success, so both
            // have to be checked.
            if ((info.errors & ~k_ignored) != 0) return bad();
            out.resize(static_cast<std::size_t>(len));
            result = std::move(out);
            break;
        }
    }
    if (result.empty()) return bad();
    // This runs after decoding and mapping on purpose: "a%2Fb" holds no slash in the URL text, but
    // its decoded form "a/b" does and must be refused.
    for (char c : result)
        if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return bad();
    return result;
}

// A host after parsing, in the form in which it is stored in the Url. For ipv6 the text includes
// the brackets.
struct Host {
    HostType type;
    std::string text;
};

// opaque is set for non-special schemes. Brackets are tested first, so an IPv6 address is
// recognised under either kind of scheme.
Result<Host> parse_host(std::string_view input, bool opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return fail("invalid URL: bad IPv6 address");
        auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
        if (!v6) return tl::unexpected(v6.error());
        return Host{HostType::ipv6, std::move(*v6)};
    }
    // Opaque hosts are neither decoded nor lowercased; bytes outside printable ASCII are escaped.
    // An empty one is allowed and marked as HostType::empty.
    if (opaque) {
        for (char c : input)
            if (is_forbidden_host_byte(static_cast<unsigned char>(c))) return fail("invalid URL: bad host");
        std::string out;
        append_encoded(out, input, in_c0_set);
        return Host{out.empty() ? HostType::empty : HostType::opaque, std::move(out)};
    }
    // Decoding can produce bytes that are not valid UTF-8, so the text is repaired before it goes
    // on to domain processing.
    std::string domain = valid_utf8_text(percent_decode(input));
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return tl::unexpected(ascii.error());
    if (ends_in_a_number(*ascii)) {
        auto v4 = parse_ipv4(*ascii);
        if (!v4) return tl::unexpected(v4.error());
        return Host{HostType::ipv4, std::move(*v4)};
    }
    return Host{HostType::domain, std::move(*ascii)};
}

// ---- paths ------------------------------------------------------------

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
// Looks at the start of the remaining input, not at one finished segment. The letter must stand
// alone as a segment: "C|/x" and "C|" match, "C|x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

// The escaped forms must be recognised as dots too, in either letter case, because the path state
// leaves "%2e" as it stands.
bool is_single_dot(std::string_view s) { return s == "." || equals_ascii_nocase(s, "%2e"); }
bool is_double_dot(std::string_view s) {
    return s == ".." || equals_ascii_nocase(s, ".%2e") || equals_ascii_nocase(s, "%2e.") || equals_ascii_nocase(s, "%2e%2e");
}

// Goes up one level. A file path that consists only of a drive letter such as "C:" stays, so ".."
// cannot climb above the drive. On an empty path nothing happens.
void shorten_path(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0]))
        return;
    if (!url.path.empty()) url.path.pop_back();
}

// ---- the state machine ---------------------------------------------------

enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

// base may be null. Each turn of the loop handles the byte at p and then steps forward, so a state
// that wants the next state to see the same byte does --p first. Any failure returns at once and
// drops the partly built Url.
Result<Url> run_parser(std::string_view raw, const Url* base) {
    trim_c0_and_space(raw);
    std::string input;
    {
        std::string valid = valid_utf8_text(raw);
        input.reserve(valid.size());
        for (char c : valid)
            if (c != '\t' && c != '\n' && c != '\r') input += c;
    }

    Url url;
    State state = State::scheme_start;
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    const std::ptrdiff_t size = static_cast<std::ptrdiff_t>(input.size());
    // Signed because states step back from the first byte to -1 before the loop adds one again.
    std::ptrdiff_t p = 0;
    auto at = [&](std::ptrdiff_t k) -> int {
        // Bytes are returned as unsigned values, so none can be mistaken for k_eof, and an index
        // outside the text reads as the end.
        return (k >= 0 && k < size) ? static_cast<unsigned char>(input[static_cast<std::size_t>(k)]) : k_eof;
    };
    auto remaining_starts = [&](char ch) { return at(p + 1) == static_cast<unsigned char>(ch); };
    auto rest = [&]() { return std::string_view(input).substr(static_cast<std::size_t>(std::max<std::ptrdiff_t>(p, 0))); };
    auto copy_authority = [&](const Url& from) {
        url.username = from.username;
        url.password = from.password;
        url.host_type = from.host_type;
        url.host = from.host;
        url.port = from.port;
    };

    for (;;) {
        const int c = at(p);
        switch (state) {
            case State::scheme_start:
                if (is_alpha(c)) {
                    buffer += ascii_lower(static_cast<char>(c));
                    state = State::scheme;
                } else {
                    state = State::no_scheme;
                    --p;
                }
                break;

            case State::scheme:
                if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer += ascii_lower(static_cast<char>(c));
                } else if (c == ':') {
                    url.scheme = std::move(buffer);
                    // A moved-from string has an unspecified value, so it is cleared before it is
                    // used again.
                    buffer.clear();
                    if (url.scheme == "file") {
                        state = State::file;
                    } else if (url.is_special() && base && base->scheme == url.scheme) {
                        state = State::special_relative_or_authority;
                    } else if (url.is_special()) {
                        state = State::special_authority_slashes;
                    } else if (remaining_starts('/')) {
                        state = State::path_or_authority;
                        ++p;
                    } else {
                        url.opaque_path = true;
                        // An opaque path is one string kept in path[0]. The opaque_path state
                        // appends to that entry, so it must exist before the state is entered.
                        url.path.assign(1, std::string());
                        state = State::opaque_path;
                    }
                } else {
                    buffer.clear();
                    state = State::no_scheme;
                    // The text had no scheme after all, as in "foo/bar". Setting p to -1 makes the
                    // loop's ++p start again at the first byte.
                    p = -1;
                }
                break;

            case State::no_scheme:
                // A base with an opaque path has no segments to resolve against, so only a
                // reference starting with '#' can use it. Past this line base is not null, and the
                // relative states rely on that.
                if (!base || (base->opaque_path && c != '#')) return fail("invalid URL: no scheme");
                if (base->opaque_path && c == '#') {
                    url.scheme = base->scheme;
                    url.opaque_path = true;
                    url.path = base->path;
                    url.query = base->query;
                    url.fragment = std::string();
                    state = State::fragment;
                } else if (base->scheme != "file") {
                    state = State::relative;
                    --p;
                } else {
                    state = State::file;
                    --p;
                }
                break;

            case State::special_relative_or_authority:
                if (c == '/' && remaining_starts('/')) {
                    state = State::special_authority_ignore_slashes;
                    ++p;
                } else {
                    state = State::relative;
                    --p;
                }
                break;

            case State::path_or_authority:
                if (c == '/') {
                    state = State::authority;
                } else {
                    state = State::path;
                    --p;
                }
                break;

            case State::relative:
                // Must come first, because the backslash test on the next line asks is_special()
                // of the new URL.
                url.scheme = base->scheme;
                if (c == '/' || (url.is_special() && c == '\\')) {
                    state = State::relative_slash;
                } else {
                    copy_authority(*base);
                    url.path = base->path;
                    // What is kept from the base depends on the next byte: nothing or '#' keeps
                    // its query, '?' replaces it, and anything else drops it with the last
                    // segment. "c" against "/a/b?q" gives "/a/c". The base fragment is not taken
                    // over.
                    url.query = base->query;
                    if (c == '?') {
                        url.query = std::string();
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment = std::string();
                        state = State::fragment;
                    } else if (c != k_eof) {
                        url.query.reset();
                        shorten_path(url);
                        state = State::path;
                        --p;
                    }
                }
                break;

            case State::relative_slash:
                if (url.is_special() && (c == '/' || c == '\\')) {
                    state = State::special_authority_ignore_slashes;
                } else if (c == '/') {
                    state = State::authority;
                } else {
                    // A single slash keeps the base's authority but not its path: "/x" replaces
                    // the whole path.
                    copy_authority(*base);
                    state = State::path;
                    --p;
                }
                break;

            case State::special_authority_slashes:
                if (c == '/' && remaining_starts('/')) {
                    state = State::special_authority_ignore_slashes;
                    ++p;
                } else {
                    state = State::special_authority_ignore_slashes;
                    --p;
                }
                break;

            case State::special_authority_ignore_slashes:
                if (c != '/' && c != '\\') {
                    state = State::authority;
                    --p;
                }
                break;

            case State::authority:
                if (c == '@') {
                    // An earlier '@' turned out to belong to the credentials, so it is put back in
                    // escaped form: "a@b@c" gives the user name "a%40b" and the host c.
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (char b : buffer) {
                        // Only the first ':' separates name from password; later ones are escaped
                        // into the password, so "u:p:x@" gives "p%3Ax". The flag lasts across
                        // several '@' signs.
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_encoded(password_token_seen ? url.password : url.username,
                                       static_cast<unsigned char>(b), in_userinfo_set);
                    }
                    buffer.clear();
                } else if (c == k_eof || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) return fail("invalid URL: no host");
                    // No '@' followed these bytes, so they are the host and port. The extra 1
                    // cancels the loop's ++p, which puts the host state on the first of them.
                    p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::host;
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::host:
                // Colons inside brackets belong to an IPv6 address and do not start a port.
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return fail("invalid URL: no host");
                    auto host = parse_host(buffer, !url.is_special());
                    if (!host) return tl::unexpected(host.error());
                    url.host_type = host->type;
                    url.host = std::move(host->text);
                    buffer.clear();
                    state = State::port;
                } else if (c == k_eof || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\')) {
                    --p;
                    // Special schemes need a host here; for others an empty one is valid and
                    // parse_host marks it so.
                    if (url.is_special() && buffer.empty()) return fail("invalid URL: no host");
                    auto host = parse_host(buffer, !url.is_special());
                    if (!host) return tl::unexpected(host.error());
                    url.host_type = host->type;
                    url.host = std::move(host->text);
                    buffer.clear();
                    state = State::path_start;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += static_cast<char>(c);
                }
                break;

            case State::port:
                if (is_digit(c)) {
                    buffer += static_cast<char>(c);
                } else if (c == k_eof || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\')) {
                    if (!buffer.empty()) {
                        std::uint32_t port = 0;
                        for (char d : buffer) {
                            port = port * 10 + static_cast<std::uint32_t>(d - '0');
                            // Checking after each digit keeps the number from overflowing however
                            // long the text is, while leading zeros stay harmless: "0080" is 80.
                            if (port > 65535) return fail("invalid URL: bad port");
                        }
                        auto def = default_port(url.scheme);
                        if (def && *def == port) url.port.reset();
                        else url.port = static_cast<std::uint16_t>(port);
                        buffer.clear();
                    }
                    state = State::path_start;
                    --p;
                } else {
                    return fail("invalid URL: bad port");
                }
                break;

            case State::file:
                url.scheme = "file";
                url.host_type = HostType::empty;
                url.host.clear();
                if (c == '/' || c == '\\') {
                    state = State::file_slash;
                } else if (base && base->scheme == "file") {
                    url.host_type = base->host_type;
                    url.host = base->host;
                    url.path = base->path;
                    url.query = base->query;
                    if (c == '?') {
                        url.query = std::string();
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment = std::string();
                        state = State::fragment;
                    } else if (c != k_eof) {
                        url.query.reset();
                        if (!starts_with_windows_drive_letter(rest())) shorten_path(url);
                        else url.path.clear();
                        state = State::path;
                        --p;
                    }
                } else {
                    state = State::path;
                    --p;
                }
                break;

            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state = State::file_host;
                } else {
                    if (base && base->scheme == "file") {
                        url.host_type = base->host_type;
                        url.host = base->host;
                        if (!starts_with_windows_drive_letter(rest()) && !base->path.empty() &&
                            is_normalized_windows_drive_letter(base->path[0]))
                            url.path.push_back(base->path[0]);
                    }
                    state = State::path;
                    --p;
                }
                break;

            case State::file_host:
                if (c == k_eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p;
                    if (is_windows_drive_letter(buffer)) {
                        // "file://C:/x": the drive letter is the first path
                        // segment, not a host; the buffer carries on into it.
                        state = State::path;
                    } else if (buffer.empty()) {
                        url.host_type = HostType::empty;
                        url.host.clear();
                        state = State::path_start;
                    } else {
                        auto host = parse_host(buffer, false);
                        if (!host) return tl::unexpected(host.error());
                        if (host->text == "localhost") {
                            url.host_type = HostType::empty;
                            url.host.clear();
                        } else {
                            url.host_type = host->type;
                            url.host = std::move(host->text);
                        }
                        buffer.clear();
                        state = State::path_start;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::path_start:
                if (url.is_special()) {
                    state = State::path;
                    if (c != '/' && c != '\\') --p;
                } else if (c == '?') {
                    url.query = std::string();
                    state = State::query;
                } else if (c == '#') {
                    url.fragment = std::string();
                    state = State::fragment;
                } else if (c != k_eof) {
                    state = State::path;
                    if (c != '/') --p;
                }
                break;

            case State::path:
                if (c == k_eof || c == '/' || (url.is_special() && c == '\\') || c == '?' || c == '#') {
                    const bool slash = c == '/' || (url.is_special() && c == '\\');
                    // A dot segment at the very end leaves an empty segment behind to keep the
                    // trailing slash: "/a/b/.." and "/a/." both become "/a/". Followed by a slash,
                    // it adds nothing.
                    if (is_double_dot(buffer)) {
                        shorten_path(url);
                        if (!slash) url.path.emplace_back();
                    } else if (is_single_dot(buffer) && !slash) {
                        url.path.emplace_back();
                    } else if (!is_single_dot(buffer)) {
                        // The path set does not escape '|', so a first segment "C|" arrives here
                        // unchanged and is stored as "C:". Only the first segment of a file path
                        // is treated this way.
                        if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer))
                            buffer[1] = ':';
                        url.path.push_back(buffer);
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query = std::string();
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment = std::string();
                        state = State::fragment;
                    }
                } else {
                    append_encoded(buffer, static_cast<unsigned char>(c), in_path_set);
                }
                break;

            case State::opaque_path:
                if (c == '?') {
                    url.query = std::string();
                    state = State::query;
                } else if (c == '#') {
                    url.fragment = std::string();
                    state = State::fragment;
                } else if (c == ' ') {
                    // A space just before the query or fragment would be lost
                    // when the URL is read again, so it is kept escaped.
                    url.path[0] += (at(p + 1) == '?' || at(p + 1) == '#') ? "%20" : " ";
                } else if (c != k_eof) {
                    append_encoded(url.path[0], static_cast<unsigned char>(c), in_c0_set);
                }
                break;

            case State::query:
                if (c == '#' || c == k_eof) {
                    // The query is gathered raw and escaped in one go when it ends. Special
                    // schemes also escape the single quote.
                    append_encoded(*url.query, buffer, url.is_special() ? in_special_query_set : in_query_set);
                    buffer.clear();
                    if (c == '#') {
                        url.fragment = std::string();
                        state = State::fragment;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::fragment:
                if (c != k_eof) append_encoded(*url.fragment, static_cast<unsigned char>(c), in_fragment_set);
                break;
        }
        // Stands outside the switch, so this break leaves the loop. A state that stepped back at
        // the end has p == size - 1 here, which gives the next state its own turn with k_eof.
        if (p >= size) break;
        ++p;
    }
    return url;
}

}  // namespace

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::pathname() const {
    // An opaque path is returned without a leading slash, as in "mailto:x", whose pathname is "x".
    if (opaque_path) return path.empty() ? std::string() : path[0];
    std::string out;
    // Each segment brings its own slash: no segments give an empty string, one empty segment gives
    // "/", and "a" with an empty one gives "/a/".
    for (const auto& seg : path) {
        out += '/';
        out += seg;
    }
    return out;
}

std::string Url::href() const {
    std::string out = scheme + ":";
    if (has_host()) {
        out += "//";
        if (has_credentials()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += '@';
        }
        out += host;
        if (port) out += ":" + detail::to_text(*port);
    } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
        // Without this "/." a path starting with "//" would read back as a host.
        out += "/.";
    }
    out += pathname();
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

// Without a base, text that has no scheme is an error.
Result<Url> parse_url(std::string_view input) { return run_parser(input, nullptr); }

Result<Url> parse_url(std::string_view input, const Url& base) { return run_parser(input, &base); }

// Compares exactly, so the scheme must already be lowercase, as run_parser stores it. Schemes
// without an entry, "file" among them, give no value, and the port state then keeps any port as
// written.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

std::string page_origin(std::string_view scheme) { return std::string(scheme) + "://localhost"; }

}  // namespace qf
