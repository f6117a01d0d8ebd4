#pragma once
// The version file of the update site ("latest-linux.yml"), the version
// texts in it and the release notes it carries to the pages. Pure: no file,
// network or lock; callable from any thread.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qf/common.hpp"
#include "qf/url.hpp"

namespace qf::updates {

struct Version {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
    std::string pre_release;  // after the first "-", empty when none
};

// "1.2.3" or "1.2.3-rc.1" (white space around it allowed): three fields of
// 1 to 6 digits, a pre-release part of 1 to 40 letters, digits, "-" and ".".
std::optional<Version> parse_version(std::string_view text);

// a against b; none when either is no version. Equal numbers: a release is
// greater than a pre-release; two pre-release parts compare byte by byte.
std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b);

inline constexpr std::size_t k_max_feed_bytes = 65536;
inline constexpr std::uint64_t k_max_installer_size = 419430400;

struct FeedEntry {
    std::string version;  // trimmed, a release version
    Url address;          // same origin as the feed folder
    std::string sha512;   // 88 characters of canonical base64
    std::optional<Json> notes;
    std::uint64_t size = 0;  // 1 to k_max_installer_size
};

// The newest version the file offers, or none when the file breaks any rule.
// `extension` is the installer's file ending (".tar" here); the installer's
// address must end with it (ignoring letter case).
std::optional<FeedEntry> parse_feed(std::string_view text, const Url& feed_folder, std::string_view extension);

// The notes object {"version", "date", "title", "summary", "highlights",
// "also", "fixes"}, or none when the value has no title.
std::optional<Json> read_release_notes(const Json& value, std::string_view version);

// The first n items of the array under key; empty when there is none.
Json list_at_key(const Json& value, std::string_view key, std::size_t n);

// Whether text is the canonical, padded standard base64 of exactly 64 bytes.
bool is_sha512_base64(std::string_view text);

}  // namespace qf::updates
