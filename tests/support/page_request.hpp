#pragma once
// The two ends of a page's call as the tests see them: a request body as the
// page-side shim frames it, and the headers of a response.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qf::test {

// The JSON's length in four bytes, least significant first, then the JSON,
// then the blobs. `length` stands in for the real length, to frame a body
// that lies about it.
inline std::string request_body(const std::string& json, const std::string& blobs = "",
                                std::optional<std::uint32_t> length = {}) {
    const std::uint32_t n = length.value_or(static_cast<std::uint32_t>(json.size()));
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xff);
    return out + json + blobs;
}

// The value of the response's header `name`, or "<none>" when it has none.
template <class Response>
std::string header_of(const Response& response, std::string_view name) {
    for (const auto& [key, value] : response.headers)
        if (key == name) return value;
    return "<none>";
}

}  // namespace qf::test
