/*
 * Turns the text of a version file into a FeedEntry, and orders version numbers. parse_feed limits
 * the size, loads the YAML and passes its single document to read_feed, which checks version,
 * checksum, size and address in turn and gives up at the first that doesn't fit. Release notes
 * come last and are optional: yaml_json converts them, read_release_notes trims and shortens them,
 * and unusable notes leave the entry valid without any. The functions keep no state between calls,
 * and parse_feed reports malformed input as nullopt, not as an exception.
 */
#include "qf/updates/version_feed.hpp"

#include <algorithm>
#include <exception>

#include <yaml-cpp/yaml.h>

#include "qf/text.hpp"

namespace qf::updates {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::optional<std::uint32_t> read_field(std::string_view field) {
    // Six digits give at most 999999, so the sum below can't overflow 32 bits. Signs and inner
    // spaces are refused, while leading zeros pass: "007" reads as 7.
    if (field.empty() || field.size() > 6) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : field) {
        if (!is_ascii_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

}  // namespace

// Reads exactly three numbers and an optional pre-release after the first dash. "1.4.0-rc.2"
// splits into "1.4.0" and "rc.2"; in "1.4.0-a-b" the later dash belongs to the pre-release.
std::optional<Version> parse_version(std::string_view text) {
    text = qf::trim_white(text);
    Version v;
    std::string_view numbers = text;
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        const std::string_view pre = text.substr(dash + 1);
        // A dash with nothing after it is an error, not a release, so "1.4.0-" is refused.
        if (pre.empty() || pre.size() > 40) return std::nullopt;
        for (char c : pre)
            if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '-' && c != '.') return std::nullopt;
        v.pre_release = std::string(pre);
        numbers = text.substr(0, dash);
    }
    std::uint32_t* fields[] = {&v.major, &v.minor, &v.patch};
    std::size_t at = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = numbers.find('.', at);
        const bool last = i == 2;
        if (last != (dot == std::string_view::npos)) return std::nullopt;
        const auto field = read_field(numbers.substr(at, last ? std::string_view::npos : dot - at));
        if (!field) return std::nullopt;
        *fields[i] = *field;
        // On the last round dot is npos and the sum wraps to 0, but at isn't read again.
        at = dot + 1;
    }
    return v;
}

// Gives nullopt when either text isn't a version, so callers must test for a value before using
// the order.
std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b) {
    const auto va = parse_version(a);
    const auto vb = parse_version(b);
    if (!va || !vb) return std::nullopt;
    if (auto c = va->major <=> vb->major; c != 0) return c;
    if (auto c = va->minor <=> vb->minor; c != 0) return c;
    if (auto c = va->patch <=> vb->patch; c != 0) return c;
    // A release ranks above its own pre-releases. For "1.4.0" against "1.4.0-rc.1" this compares
    // true with false, which is greater; two releases compare as equal.
    if (va->pre_release.empty() || vb->pre_release.empty())
        return va->pre_release.empty() <=> vb->pre_release.empty();
    // Plain byte order: "rc.10" sorts before "rc.9".
    const int c = va->pre_release.compare(vb->pre_release);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

bool is_sha512_base64(std::string_view text) {
    static constexpr std::string_view k_alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // 64 bytes are 21 groups of three and one byte over: 84 characters, then two more and "==", 88
    // in all.
    if (text.size() != 88 || text[86] != '=' || text[87] != '=') return false;
    // The padding was checked above, so just the 86 data characters are looked up. The return line
    // can then use the position of the last one without meeting npos: 'Q' at 16 has its low four
    // bits at zero and passes, 'R' at 17 doesn't.
    for (std::size_t i = 0; i < 86; ++i)
        if (k_alphabet.find(text[i]) == std::string_view::npos) return false;
    // 64 bytes fill 85 characters and 4 bits of the 86th; a canonical text
    // leaves that character's other 4 bits at zero.
    return (k_alphabet.find(text[85]) & 0x0f) == 0;
}

// Anything that isn't an object with a list at the key counts as an empty list. The limit applies
// before callers filter: if two of the first six items are dropped later, four remain and a
// seventh isn't brought in.
Json list_at_key(const Json& value, std::string_view key, std::size_t n) {
    Json out = Json::array();
    if (!value.is_object()) return out;
    const auto it = value.find(std::string(key));
    if (it == value.end() || !it->is_array()) return out;
    for (std::size_t i = 0; i < it->size() && i < n; ++i) out.push_back((*it)[i]);
    return out;
}

namespace {

std::string text_at(const Json& value, std::string_view key, std::size_t n) {
    if (!value.is_object()) return {};
    const auto it = value.find(std::string(key));
    if (it == value.end() || !it->is_string()) return {};
    // Trimming comes before cutting, so leading spaces don't use up the limit. The cut counts code
    // points, which keeps a multi-byte character from being split.
    return std::string(qf::first_code_points(qf::trim_white(it->get_ref<const std::string&>()), n));
}

Json read_highlights(const Json& value) {
    Json out = Json::array();
    for (const auto& item : list_at_key(value, "highlights", 6)) {
        Json h = Json::object();
        h["icon"] = text_at(item, "icon", 20);
        h["title"] = text_at(item, "title", 80);
        h["body"] = text_at(item, "body", 400);
        // An entry without a title is left out; a missing icon or body just stays empty text.
        if (!h["title"].get_ref<const std::string&>().empty()) out.push_back(std::move(h));
    }
    return out;
}

Json read_text_list(const Json& value, std::string_view key) {
    Json out = Json::array();
    for (const auto& item : list_at_key(value, key, 10)) {
        // Items that aren't text are skipped one by one and don't spoil the rest of the list.
        if (!item.is_string()) continue;
        auto text = std::string(qf::first_code_points(qf::trim_white(item.get_ref<const std::string&>()), 200));
        if (!text.empty()) out.push_back(std::move(text));
    }
    return out;
}

}  // namespace

// The title is the one field the notes can't do without. Other missing or mistyped fields become
// empty text or empty lists, so readers find every key present.
std::optional<Json> read_release_notes(const Json& value, std::string_view version) {
    if (!value.is_object()) return std::nullopt;
    auto title = text_at(value, "title", 120);
    if (title.empty()) return std::nullopt;
    Json notes = Json::object();
    // Comes from the caller, so a "version" inside the notes themselves is ignored.
    notes["version"] = std::string(version);
    notes["date"] = text_at(value, "date", 10);
    notes["title"] = std::move(title);
    notes["summary"] = text_at(value, "summary", 600);
    notes["highlights"] = read_highlights(value);
    notes["also"] = read_text_list(value, "also");
    notes["fixes"] = read_text_list(value, "fixes");
    return notes;
}

namespace {

// A quoted scalar carries the tag "!"; a plain one "?" (or an explicit tag,
// which is looked through).
bool is_quoted(const YAML::Node& node) { return node.Tag() == "!"; }

std::optional<std::string> scalar_text(const YAML::Node& node) {
    // The first test covers a key that isn't in the map, since looking one up on a const node
    // gives an invalid node that must not be asked for its text.
    if (!node || !node.IsScalar()) return std::nullopt;
    return node.Scalar();
}

std::optional<std::uint64_t> whole_number(const YAML::Node& node) {
    // A quoted number is text and is refused. At most 12 digits are taken, which fits 64 bits with
    // room to spare.
    if (!node || !node.IsScalar() || is_quoted(node)) return std::nullopt;
    const std::string& s = node.Scalar();
    if (s.empty() || s.size() > 12) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        if (!is_ascii_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// Plain scalars that read as YAML's null, booleans or whole numbers become
// those JSON values; every other scalar is text.
Json scalar_json(const YAML::Node& node) {
    const std::string& s = node.Scalar();
    // Quoting decides the type: plain true becomes a boolean and "true" in quotes stays text.
    if (!is_quoted(node)) {
        if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return nullptr;
        if (s == "true" || s == "True" || s == "TRUE") return true;
        if (s == "false" || s == "False" || s == "FALSE") return false;
        // Skips a leading minus when counting digits. "-12" has two and becomes -12, a lone "-"
        // has none and stays text. With at most 15 digits stoll can't go out of range; longer
        // numbers and ones like "1.5" stay text.
        std::size_t digits = s[0] == '-' ? 1 : 0;
        if (digits < s.size() && s.size() - digits <= 15 &&
            std::all_of(s.begin() + static_cast<std::ptrdiff_t>(digits), s.end(), is_ascii_digit))
            return std::stoll(s);
    }
    return s;
}

std::optional<Json> yaml_json(const YAML::Node& node, int depth) {
    // Bounds the recursion, so deeply nested notes can't use up the stack. One refused value makes
    // the whole conversion fail; no partly filled result is returned.
    if (depth > 64) return std::nullopt;
    switch (node.Type()) {
        case YAML::NodeType::Null:
        case YAML::NodeType::Undefined:
            return Json(nullptr);
        case YAML::NodeType::Scalar:
            return scalar_json(node);
        case YAML::NodeType::Sequence: {
            Json out = Json::array();
            for (const auto& item : node) {
                auto v = yaml_json(item, depth + 1);
                if (!v) return std::nullopt;
                out.push_back(std::move(*v));
            }
            return out;
        }
        case YAML::NodeType::Map: {
            Json out = Json::object();
            for (const auto& pair : node) {
                // JSON keys are text, so a list or map used as a key can't be carried over.
                if (!pair.first.IsScalar()) return std::nullopt;
                auto v = yaml_json(pair.second, depth + 1);
                if (!v) return std::nullopt;
                out[pair.first.Scalar()] = std::move(*v);
            }
            return out;
        }
    }
    return std::nullopt;
}

bool same_origin(const Url& a, const Url& b) {
    return a.scheme == b.scheme && a.host_type == b.host_type && a.host == b.host && a.port == b.port;
}

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::optional<FeedEntry> read_feed(const YAML::Node& top, const Url& feed_folder, std::string_view extension) {
    if (!top.IsMap()) return std::nullopt;
    FeedEntry entry;

    const auto version = scalar_text(top["version"]);
    if (!version) return std::nullopt;
    const auto parsed = parse_version(*version);
    // A pre-release is refused even though it parses: "1.5.0-rc.1" never becomes an entry.
    if (!parsed || !parsed->pre_release.empty()) return std::nullopt;
    // parse_version trims for itself, so the kept text is trimmed too and matches what was
    // checked.
    entry.version = std::string(qf::trim_white(*version));

    const YAML::Node files = top["files"];
    if (!files || !files.IsSequence() || files.size() == 0) return std::nullopt;
    // Just the first listed file is used; further ones are neither read nor checked.
    const YAML::Node first = files[0];
    if (!first.IsMap()) return std::nullopt;

    const auto sha = scalar_text(first["sha512"]);
    if (!sha || !is_sha512_base64(*sha)) return std::nullopt;
    entry.sha512 = *sha;

    const auto size = whole_number(first["size"]);
    // Zero and sizes over the limit are refused here, so code that uses the entry can count on a
    // size within that range.
    if (!size || *size < 1 || *size > k_max_installer_size) return std::nullopt;
    entry.size = *size;

    const auto link = scalar_text(first["url"]);
    if (!link) return std::nullopt;
    // A relative link is resolved in the feed folder: "app.tar" under "/get/" becomes
    // "/get/app.tar". A full address is allowed too, but must have the folder's scheme, host and
    // port.
    auto address = parse_url(*link, feed_folder);
    // A user name or password would be sent and logged with the address.
    if (!address || !same_origin(*address, feed_folder) || address->has_credentials() || address->query ||
        address->fragment)
        return std::nullopt;
    // Both sides are lowered, so "App.TAR" fits ".tar". The path alone is compared.
    if (!lower_ascii(address->pathname()).ends_with(lower_ascii(std::string(extension)))) return std::nullopt;
    entry.address = std::move(*address);

    std::optional<Json> notes_value;
    if (const YAML::Node notes = top["notes"]; notes) notes_value = yaml_json(notes, 0);
    // If the notes are missing or couldn't be converted, a null value goes in and nullopt comes
    // out, so bad notes don't hold back an update.
    entry.notes = read_release_notes(notes_value.value_or(Json()), entry.version);
    return entry;
}

}  // namespace

std::optional<FeedEntry> parse_feed(std::string_view text, const Url& feed_folder, std::string_view extension) {
    // Checked before the text is copied and parsed, so an oversized file costs no parsing work.
    if (text.size() > k_max_feed_bytes) return std::nullopt;
    try {
        const auto documents = YAML::LoadAll(std::string(text));
        // An empty text holds no document, and a second one after "---" makes two; both are
        // refused.
        if (documents.size() != 1) return std::nullopt;
        return read_feed(documents[0], feed_folder, extension);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace qf::updates
