/*
 * Finds a gadget answer inside freely pasted text and merges it into a stored gadget. The scan
 * tries the text from one opening brace to the next, parses balanced slices strictly and collects
 * objects that hold a parts list; the last one with usable parts wins. While scanning it notes
 * what went wrong, so that a failure can be explained to the user. The text is handled before the
 * store's lock is taken, and reading, merging and saving then happen under that one lock.
 */
#include <gadgets/intake.hpp>

#include <mutex>
#include <optional>
#include <vector>

#include <qf/json_text.hpp>

#include <gadgets/prompt.hpp>

#include "record_rules.hpp"

namespace gadgets {
namespace {

constexpr std::string_view k_paste_first = "Paste the AI's answer first.";
constexpr std::string_view k_too_long = "That text is too long. Paste only the AI's answer.";
constexpr std::string_view k_cut_off =
    "The answer is cut off or has a mistake in it. Ask the AI to send the whole JSON again.";
constexpr std::string_view k_no_parts = "The answer has no parts in it. Ask the AI to list the parts.";
constexpr std::string_view k_is_prompt =
    "That is the prompt, not the answer. Give it to your AI, then paste what it answers.";
constexpr std::string_view k_no_list =
    "There is no parts list in that text. Copy the AI's whole answer and paste it again.";

// A failed read stops the scan after this many, so a text full of broken
// objects can't keep it busy.
constexpr int k_max_failed_reads = 300;

// The end (one past the closing brace) of the object that starts at `open`,
// found by matching braces outside strings; nothing when the text ends first.
// A value that parses from `open` always ends there, so parsing just that
// slice reads exactly one value and nothing after it.
std::optional<std::size_t> object_end(std::string_view text, std::size_t open) {
    // Braces and brackets share one counter, so a mismatched pair can pass here and is left to the
    // strict parser. The character at open must itself be a brace, or depth could drop below zero.
    // For {"a":"}"} the brace inside the string is ignored and the result is open + 9.
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = open; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so \" doesn't end the string.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '{' || c == '[') ++depth;
        else if (c == '}' || c == ']') {
            if (--depth == 0) return i + 1;
        }
    }
    return std::nullopt;
}

bool has_parts_list(const qf::Json& value) {
    if (!value.is_object()) return false;
    auto it = value.find("parts");
    return it != value.end() && it->is_array();
}

// The answer itself, or the first member that holds one (an answer wrapped
// in an outer object).
const qf::Json* candidate_in(const qf::Json& value) {
    if (has_parts_list(value)) return &value;
    if (!value.is_object()) return nullptr;
    // Looks just one level down. The returned pointer refers into value, so it is valid only while
    // value lives.
    for (const auto& [key, member] : value.items())
        if (has_parts_list(member)) return &member;
    return nullptr;
}

const nlohmann::json& example_answer() {
    // This JSON type keeps its keys sorted, so comparing with the example ignores key order.
    static const nlohmann::json k_example = nlohmann::json::parse(k_answer_example);
    return k_example;
}

}  // namespace

qf::Result<CleanedAnswer> find_answer(std::string_view pasted) {
    if (qf::trim_white(pasted).empty()) return qf::fail(std::string(k_paste_first));
    if (pasted.size() > k_max_pasted_bytes) return qf::fail(std::string(k_too_long));

    // text is a view into fixed, which therefore has to stay alive for the whole scan.
    const qf::CompatText fixed = qf::fix_lone_surrogates(pasted);
    const std::string_view text = fixed.view();

    std::vector<qf::Json> candidates;
    bool cut_off = false;
    bool saw_prompt = false;
    int failed = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find('{', at);
        if (open == std::string_view::npos) break;
        const std::string_view after = qf::trim_white(text.substr(open + 1));
        // A JSON object with members must start with a quoted key, so other braces in prose or
        // code are passed over without counting as failed reads.
        if (after.empty() || after.front() != '"') {
            at = open + 1;
            continue;
        }

        std::optional<qf::Json> value;
        const auto end = object_end(text, open);
        if (end) {
            if (auto parsed = qf::parse_json_strict(text.substr(open, *end - open))) value = std::move(*parsed);
        }
        if (!value) {
            // A broken object with "parts" somewhere after its start is taken for a damaged
            // answer.
            if (text.find("\"parts\"", open) != std::string_view::npos) cut_off = true;
            if (++failed >= k_max_failed_reads) break;
            // Moves on by one character only, so a complete object inside a broken outer one can
            // still be found.
            at = open + 1;
            continue;
        }

        if (const qf::Json* candidate = candidate_in(*value)) {
            // Converts the candidate to the example's type through its text. A match means the
            // prompt's own sample was pasted, so it must not become a candidate.
            if (nlohmann::json::parse(candidate->dump()) == example_answer())
                saw_prompt = true;
            else
                candidates.push_back(*candidate);
        }
        // Jumps past the whole object, so objects nested inside it are not tried separately.
        at = *end;
    }

    // Goes backwards so that a later answer beats an earlier one; candidates left without parts
    // after cleaning are passed over.
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
        CleanedAnswer answer = clean_answer(*it);
        if (answer["parts"].is_array() && !answer["parts"].empty()) return answer;
    }
    // The order decides which message wins: a text with both a broken object and an empty parts
    // list is reported as cut off.
    if (cut_off) return qf::fail(std::string(k_cut_off));
    if (!candidates.empty()) return qf::fail(std::string(k_no_parts));
    if (saw_prompt) return qf::fail(std::string(k_is_prompt));
    return qf::fail(std::string(k_no_list));
}

qf::Result<AnsweredGadget> answer_task(GadgetStore& store, std::string_view id, std::string_view pasted) {
    auto answer = find_answer(pasted);
    if (!answer) return qf::fail(answer.error());

    // Held from the read to the save, so nobody else using this lock can change the record in
    // between and have that change overwritten.
    std::lock_guard hold(store.lock());
    auto found = store.find_and_read(id);
    if (!found) return qf::fail(found.error());
    // Merges into a copy because save_gadget is given both the record as read and the new one.
    Gadget merged = found->record;
    const std::size_t added = merge_answer(merged, std::move(*answer));
    auto saved = store.save_gadget(found->folder, found->record, merged);
    if (!saved) return qf::fail(saved.error());
    return AnsweredGadget{std::move(*saved), added};
}

}  // namespace gadgets
