#pragma once
// The arguments of one page message, and the readers modules use to take an
// argument as a number, a text or a flag.
//
// Message body: a 4-byte little-endian length n, n bytes of JSON text
// {"args": [...], "sizes": [...]}, then the blobs back to back in the order
// of "sizes". A byte array in the page's arguments stands in the JSON as
// {"$bytes": i}, i being its blob's index.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qf/common.hpp"
#include "qf/text.hpp"

namespace qf {

using Blob = std::vector<std::uint8_t>;

struct Args {
    std::vector<Json> values;
    // Shared, so copying an Args never copies the bytes.
    std::shared_ptr<const std::vector<Blob>> blobs = std::make_shared<const std::vector<Blob>>();
};

// Fails with "{} couldn't read that message." (the app's name) whatever the
// cause, so a page learns nothing about the decoder from the answer.
Result<Args> decode_message(std::string_view body);

// Null gives no values, an array its elements, anything else one value.
Args args_from_value(Json value);

// The value at `index`, or null past the end.
const Json& arg_at(const Args& args, std::size_t index);

// A finite number from a JSON number or from a decimal text (white space
// around it allowed); none otherwise.
std::optional<double> arg_number(const Args& args, std::size_t index);

// A text as it is; null or missing gives ""; anything else its compact JSON.
std::string arg_text(const Args& args, std::size_t index);

// json_truthy of the argument; a missing one is false.
bool arg_flag(const Args& args, std::size_t index);

}  // namespace qf
