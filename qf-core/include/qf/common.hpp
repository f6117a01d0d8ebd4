#pragma once
// Types every part of the kit shares: JSON with key order kept, a value or
// one sentence for the person, and the awaitable form of module work.

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace qf {

using Json = nlohmann::ordered_json;

// A value, or one plain sentence meant for the person.
template <class T>
using Result = tl::expected<T, std::string>;

using Fail = tl::unexpected<std::string>;

inline Fail fail(std::string sentence) { return Fail(std::move(sentence)); }

template <class T>
using Task = asio::awaitable<T>;

// The platform word the pages are written for (the Linux host stands in for it).
inline constexpr std::string_view k_platform_word = "win32";

namespace detail {
inline std::string to_text(std::string_view v) { return std::string(v); }
inline std::string to_text(const std::string& v) { return v; }
inline std::string to_text(const char* v) { return v ? std::string(v) : std::string(); }
inline std::string to_text(char v) { return std::string(1, v); }
inline std::string to_text(bool v) { return v ? "true" : "false"; }
template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>)
std::string to_text(I v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}
template <std::floating_point F>
std::string to_text(F v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}
}  // namespace detail

// Fills the "{}" places of a message template in order, locale-free. Places
// beyond the values given stay as "{}"; values beyond the places are dropped.
template <class... A>
std::string fill(std::string_view tmpl, const A&... values) {
    const std::string texts[] = {std::string(), detail::to_text(values)...};
    std::string out;
    out.reserve(tmpl.size() + 16);
    std::size_t next = 1;
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}' && next <= sizeof...(A)) {
            out += texts[next++];
            ++i;
        } else {
            out += tmpl[i];
        }
    }
    return out;
}

}  // namespace qf
