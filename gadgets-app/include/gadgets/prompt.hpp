#pragma once
// The request the person hands to their own AI assistant: what the gadget
// is, what to find and how to answer, with a full example of the JSON answer
// the app reads back. Pure text work; the app never talks to an AI itself.

#include <string>
#include <string_view>

#include <qf/common.hpp>
#include <qf/files.hpp>

namespace gadgets {

// The example answer the prompt shows; the answer intake also knows a pasted
// prompt by it.
extern const std::string_view k_answer_example;

// A JSON string literal: quotes, backslashes and control characters escaped
// (\n \r \t \b \f, the rest as \u00xx), every other character as it is.
std::string json_string_literal(std::string_view text);

// The date of that moment on the wall clock it was read on, "%Y-%m-%d".
std::string local_date_text(const qf::DateTime& when);

// The prompt for this gadget record on that day (a "%Y-%m-%d" text).
std::string build_prompt(const qf::Json& record, std::string_view date);

}  // namespace gadgets
