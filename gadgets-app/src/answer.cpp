/*
 * Turns an AI's answer into the app's record shape and folds it into a stored gadget without
 * losing what the person did. Raw JSON goes through clean_answer, which hands each field to its
 * cleaner; load_ready_made parses a build's text first and adds the two fields an AI answer
 * doesn't carry. merge_answer then pairs new parts with stored ones, carries the person's marks
 * across, and writes the result into the stored record. Nothing here touches the disk, so saving
 * the changed record is the caller's work.
 */
#include <gadgets/answer.hpp>

#include <set>
#include <string>
#include <vector>

#include <qf/json_text.hpp>

#include <gadgets/case.hpp>
#include <gadgets/clean.hpp>
#include <gadgets/parts.hpp>
#include <gadgets/steps.hpp>
#include <gadgets/video.hpp>

#include "record_rules.hpp"

namespace gadgets {

using qf::Json;
using detail::field;

namespace {

// Only null and "" count as empty. An empty array or object, false and 0 count as values, so in
// merge_answer they would replace what is stored.
bool is_empty_value(const Json& value) {
    return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
}

// Answers a reference, either to the argument or to one shared empty array, so the argument must
// outlive its use.
const Json& list_or_empty(const Json& value) {
    static const Json k_empty = Json::array();
    return value.is_array() ? value : k_empty;
}

}  // namespace

CleanedAnswer clean_answer(const Json& answer) {
    CleanedAnswer out = Json::object();
    out["name"] = clean_line(field(answer, "name"), 120);
    out["about"] = clean_text(field(answer, "about"), 500);
    out["time"] = clean_line(field(answer, "time"), 120);
    out["battery"] = clean_line(field(answer, "battery"), 120);
    const Json& look = field(answer, "look");
    // Only the exact text "radar" passes; any other value becomes null, which merge_answer takes
    // as "keep the stored look".
    out["look"] = look.is_string() && look.get_ref<const std::string&>() == "radar" ? Json("radar") : Json(nullptr);
    // The AI never decides the app's own bookkeeping: no ids, states, own
    // marks or done marks are read from it.
    out["parts"] = clean_parts(field(answer, "parts"), false);
    out["case"] = clean_case(field(answer, "case"));
    out["wires"] = clean_wires(field(answer, "wires"));
    out["steps"] = clean_steps(field(answer, "steps"), false);
    out["facts"] = clean_facts(field(answer, "facts"));
    out["worth"] = clean_worth(field(answer, "worth"));
    return out;
}

qf::Result<CleanedAnswer> load_ready_made(std::string_view text) {
    auto parsed = qf::parse_json_strict(text);
    if (!parsed) return qf::fail(qf::fill("That ready-made build is damaged. {}", parsed.error()));
    CleanedAnswer answer = clean_answer(*parsed);
    // Read from the parsed text, because clean_answer doesn't copy these two. merge_answer doesn't
    // read them either, so they matter only to a caller that uses them directly.
    answer["video"] = clean_video(field(*parsed, "video"));
    answer["want"] = clean_text(field(*parsed, "want"), 2000);
    return answer;
}

// Two missing models compare as equal, so parts without a model pair up by name alone.
bool same_name_and_model(const Json& stored_part, const Json& answer_part) {
    return same_text_ignoring_case(stored_part, answer_part, "name") &&
           same_text_ignoring_case(stored_part, answer_part, "model");
}

bool same_url(const Json& stored_part, const Json& answer_part) {
    // Parts without a shop link must never pair up through it.
    const Json& url = field(stored_part, "url");
    if (!url.is_string() || url.get_ref<const std::string&>().empty()) return false;
    return url == field(answer_part, "url");
}

// Changes stored in place and returns how many of the answer's parts matched no stored part. With
// 5 parts in the answer, 3 of them matched and 1 stored part kept besides, it returns 2.
std::size_t merge_answer(Json& stored, CleanedAnswer answer) {
    if (!stored.is_object()) stored = Json::object();
    if (!answer.is_object()) answer = clean_answer(answer);

    // The pool holds copies of the stored parts not yet matched. Each can be claimed once, so two
    // like parts in the answer can't both take one id.
    std::vector<Json> pool;
    for (const auto& part : list_or_empty(field(stored, "parts"))) pool.push_back(part);
    Json parts = list_or_empty(field(answer, "parts"));
    // Taken before kept parts are appended below, so those never count as new.
    const std::size_t n = parts.size();
    std::vector<bool> matched(n, false);
    std::size_t matched_count = 0;

    // Name and model first, then the shop link, so a part the AI merely
    // renamed still finds the stored part it was.
    for (auto test : {&same_name_and_model, &same_url}) {
        for (std::size_t i = 0; i < n; ++i) {
            if (matched[i]) continue;
            for (auto p = pool.begin(); p != pool.end(); ++p) {
                if (!test(*p, parts[i])) continue;
                if (parts[i].is_object()) {
                    // An unmatched part keeps the id and state that cleaning gave it.
                    parts[i]["id"] = field(*p, "id");
                    parts[i]["state"] = field(*p, "state");
                    parts[i]["mine"] = field(*p, "mine");
                    // The person's own note on the part outlives an answer
                    // that has none for it.
                    if (is_empty_value(field(parts[i], "note"))) {
                        const Json& note = field(*p, "note");
                        if (!is_empty_value(note)) parts[i]["note"] = note;
                    }
                }
                // Comes after the copying, since erasing ends the life of p and of the references
                // into it; the break then leaves the loop before p is used again.
                pool.erase(p);
                matched[i] = true;
                ++matched_count;
                break;
            }
        }
    }
    // What the person has ordered, has or added by hand outlives the answer.
    for (auto& left : pool) {
        const Json& state = field(left, "state");
        // A leftover part in state "need" or "skip" is dropped unless the person added it.
        const bool keep = (state.is_string() && (state.get_ref<const std::string&>() == "ordered" ||
                                                 state.get_ref<const std::string&>() == "have")) ||
                          detail::flag_or_false(field(left, "mine"));
        if (keep) parts.push_back(std::move(left));
    }

    // Done marks follow the exact step text: a reworded step starts not done, and two steps with
    // the same text share the mark.
    std::set<std::string> done;
    for (const auto& step : list_or_empty(field(stored, "steps"))) {
        if (!detail::flag_or_false(field(step, "done"))) continue;
        const Json& text = field(step, "text");
        done.insert(text.is_string() ? text.get<std::string>() : std::string());
    }
    Json steps = list_or_empty(field(answer, "steps"));
    for (auto& step : steps) {
        if (!step.is_object()) continue;
        const Json& text = field(step, "text");
        step["done"] = done.count(text.is_string() ? text.get<std::string>() : std::string()) > 0;
    }

    // Only a name the app gave (the default or the video's title) gives way.
    const Json& new_name = field(answer, "name");
    if (new_name.is_string() && !new_name.get_ref<const std::string&>().empty()) {
        const Json& name = field(stored, "name");
        const bool app_named = name.is_string() && (name.get_ref<const std::string&>() == "New gadget" ||
                                                    name.get_ref<const std::string&>() ==
                                                        name_or_default(field(field(stored, "video"), "title")));
        if (app_named) stored["name"] = new_name;
    }

    // A field the answer leaves empty keeps its stored value, while the lists below are replaced
    // even when the answer's are empty.
    for (const char* key : {"about", "time", "battery", "look", "case", "worth"}) {
        Json& value = answer[key];
        if (!is_empty_value(value)) stored[key] = std::move(value);
    }
    stored["wires"] = list_or_empty(field(answer, "wires"));
    stored["steps"] = std::move(steps);
    stored["facts"] = list_or_empty(field(answer, "facts"));
    stored["parts"] = std::move(parts);
    return n - matched_count;
}

}  // namespace gadgets
