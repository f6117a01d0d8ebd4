/*
 * Turns a binary message body into call arguments and gives handlers forgiving access to them. A
 * body is a four-byte length, that many bytes of JSON, then raw blobs laid end to end; each length
 * is checked against the bytes left before it is used. The arg_ readers go through arg_at, so an
 * absent argument reads the same as a JSON null.
 */
#include "qf/args.hpp"

#include "qf/app_info.hpp"
#include "qf/json_text.hpp"
#include "qf/text.hpp"

namespace qf {

namespace {

Fail unreadable() { return fail(fill("{} couldn't read that message.", app_info().name)); }

// A JSON integer from 0 up; fractions, exponents and negatives are not sizes.
std::optional<std::uint64_t> blob_size(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n >= 0) return static_cast<std::uint64_t>(n);
    }
    return std::nullopt;
}

}  // namespace

Result<Args> decode_message(std::string_view body) {
    if (body.size() < 4) return unreadable();
    const auto* b = reinterpret_cast<const unsigned char*>(body.data());
    // Little-endian: bytes 05 01 00 00 give 5 + 256 = 261. Each byte is widened first, so the top
    // shift can't overflow a signed int.
    const std::uint64_t n = std::uint64_t(b[0]) | (std::uint64_t(b[1]) << 8) | (std::uint64_t(b[2]) << 16) |
                            (std::uint64_t(b[3]) << 24);
    if (body.size() - 4 < n) return unreadable();

    auto parsed = parse_json_compat(body.substr(4, static_cast<std::size_t>(n)));
    if (!parsed || !parsed->is_object()) return unreadable();
    Json& message = *parsed;

    auto blobs = std::make_shared<std::vector<Blob>>();
    auto sizes = message.find("sizes");
    if (sizes != message.end() && sizes->is_array()) {
        // Blobs start right after the JSON. With n = 10 and sizes [3, 2] they take bytes 14 to 16
        // and 17 to 18.
        std::uint64_t p = 4 + n;
        for (const auto& item : *sizes) {
            auto size = blob_size(item);
            if (!size) return unreadable();
            // p never exceeds the body size, so this is the overflow-free
            // form of "p + size > body.size()".
            if (*size > body.size() - p) return unreadable();
            const auto* start = b + p;
            blobs->emplace_back(start, start + *size);
            p += *size;
        }
    }

    auto list = message.find("args");
    if (list == message.end() || !list->is_array()) return unreadable();

    Args args;
    args.values.reserve(list->size());
    for (auto& v : *list) args.values.push_back(std::move(v));
    args.blobs = std::move(blobs);
    return args;
}

// An array is spread into separate arguments, so one argument that is itself an array must come
// wrapped in another.
Args args_from_value(Json value) {
    Args args;
    if (value.is_null()) return args;
    if (value.is_array()) {
        args.values.reserve(value.size());
        for (auto& v : value) args.values.push_back(std::move(v));
    } else {
        args.values.push_back(std::move(value));
    }
    return args;
}

const Json& arg_at(const Args& args, std::size_t index) {
    // Static, because callers get a reference that must outlive this call.
    static const Json k_null;
    return index < args.values.size() ? args.values[index] : k_null;
}

std::optional<double> arg_number(const Args& args, std::size_t index) { return json_number(arg_at(args, index)); }

std::string arg_text(const Args& args, std::size_t index) {
    const Json& v = arg_at(args, index);
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return {};
    // Anything but a string becomes compact JSON; invalid UTF-8 is replaced instead of throwing.
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool arg_flag(const Args& args, std::size_t index) { return json_truthy(arg_at(args, index)); }

}  // namespace qf
