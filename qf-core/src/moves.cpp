/*
 * Brings files to a newer layout by running versioned steps, each of which plans its own moves.
 * run_layout_moves calls run_move_plan, which picks the steps newer than the stored layoutVersion
 * or still on the retry list and runs them in version order. For each step, move_one moves the
 * items and journals them, finish follows, and the version and retry list go into the settings
 * before the next step starts. Notices gathered on the way are merged into one at the end.
 */
#include "qf/moves.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qf/app_info.hpp"
#include "qf/ctx.hpp"
#include "qf/events.hpp"
#include "qf/files.hpp"
#include "qf/json_file.hpp"
#include "qf/log.hpp"

namespace qf {
namespace fs = std::filesystem;

namespace {

// Bounds the retry list: a step stored with 9 tries runs as its tenth, and if that has problems
// too it is not listed again.
constexpr std::uint64_t k_most_runs = 10;

// A whole number of 0 or more, written without fraction or exponent.
std::optional<std::uint64_t> whole_number(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

// Null, false, 0 and "" count as false; the rest is true, empty arrays and objects included.
bool truth_of(const Json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0.0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    return true;
}

// A missing or negative number gives 0, and a fraction is cut off, so 2.9 reads as 2.
std::uint64_t layout_version(const JsonFile& settings) {
    const auto number = settings.number_at("/layoutVersion");
    if (!number) return 0;
    const double whole = std::trunc(*number);
    if (whole <= 0) return 0;
    // This is 2 to the power of 64, the first double too large for the type; casting it would be
    // undefined.
    if (whole >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(whole);
}

Json retry_json(const std::vector<RetryEntry>& list) {
    Json out = Json::array();
    for (const auto& e : list) out.push_back(Json{{"n", e.n}, {"tries", e.tries}, {"told", e.told}});
    return out;
}

// The problem carries no item, and the fresh outcome has an empty moved list.
StepOutcome whole_step_failed(std::string reason) {
    StepOutcome outcome;
    outcome.problems.push_back(MoveProblem{std::nullopt, std::move(reason)});
    return outcome;
}

// A problem ends this item only; the caller goes on with the next one.
void move_one(MoveJournal& journal, const MoveItem& item, StepOutcome& outcome) {
    if (item.skip_reason) {
        outcome.problems.push_back(MoveProblem{item, *item.skip_reason});
        return;
    }
    std::error_code ec;
    // exists follows links, so a link whose target is missing counts as gone too.
    if (!fs::exists(item.from, ec)) {
        outcome.problems.push_back(MoveProblem{item, "gone"});
        return;
    }
    fs::create_directories(item.to.parent_path(), ec);
    // Never over what is there, a link that leads nowhere included, even
    // when it appears between a look and the move.
    if (!ec) ec = rename_no_replace(item.from, item.to);
    if (is_name_taken_error(ec)) {
        outcome.problems.push_back(MoveProblem{item, "taken"});
        return;
    }
    if (ec) {
        outcome.problems.push_back(MoveProblem{item, ec.message()});
        return;
    }
    // The file has already moved by now, so a journal that can't be written is only logged and the
    // item still counts as moved.
    if (auto written = journal_move(journal, item.from, item.to); !written) {
        log("moves", fill("couldn't write the log: {}", written.error()));
    }
    outcome.moved.push_back(item);
}

// Builds on the notice already in the settings, so its folders and text are kept and the new ones
// come after them.
Json merged_notice(const JsonFile& settings, const std::vector<StepNotice>& notices) {
    Json folders = settings.value_at("/layoutNotice/folders");
    if (!folders.is_array()) folders = Json::array();
    for (const auto& notice : notices) {
        for (const auto& folder : notice.folders) {
            const std::string text = folder.path.string();
            // The path alone decides: a folder listed before keeps its old "what".
            const bool known = std::any_of(folders.begin(), folders.end(), [&](const Json& f) {
                return f.is_object() && f.contains("path") && f["path"] == text;
            });
            if (!known) folders.push_back(Json{{"path", text}, {"what", folder.what}});
        }
    }
    std::vector<std::string> parts;
    if (const Json body = settings.value_at("/layoutNotice/body"); body.is_string() && !body.get<std::string>().empty()) {
        parts.push_back(body.get<std::string>());
    }
    for (const auto& notice : notices) {
        if (!notice.body.empty()) parts.push_back(notice.body);
    }
    std::string body;
    for (const auto& part : parts) {
        if (!body.empty()) body += ' ';
        body += part;
    }
    return Json{{"title", fill("{} tidied your files", app_info().name)}, {"body", body}, {"folders", folders}};
}

}  // namespace

// Entries that aren't objects or lack a usable "n" are dropped, while a bad "tries" becomes 0 and
// a missing "told" becomes false.
std::vector<RetryEntry> read_retry_list(const Json& value) {
    std::vector<RetryEntry> list;
    if (!value.is_array()) return list;
    for (const auto& element : value) {
        if (!element.is_object() || !element.contains("n")) continue;
        const auto n = whole_number(element["n"]);
        if (!n) continue;
        RetryEntry entry;
        entry.n = *n;
        entry.tries = element.contains("tries") ? whole_number(element["tries"]).value_or(0) : 0;
        entry.told = element.contains("told") && truth_of(element["told"]);
        list.push_back(entry);
    }
    return list;
}

// Writes the whole journal again for each entry, so the file is complete after each successful
// write. An entry whose write failed stays in memory and goes out with the next one.
Result<void> journal_move_step(MoveJournal& journal, Json entry) {
    entry["step"] = journal.step;
    journal.entries.push_back(std::move(entry));
    Json moves = Json::array();
    for (const auto& e : journal.entries) moves.push_back(e);
    const Json whole{{"at", journal.at}, {"moves", std::move(moves)}};
    // File names need not be valid UTF-8; with the replace handler dump substitutes bad bytes
    // instead of throwing.
    auto written = write_file_atomically(journal.path, whole.dump(2, ' ', false, Json::error_handler_t::replace));
    if (!written) return fail(written.error().message());
    return {};
}

Result<void> journal_move(MoveJournal& journal, const fs::path& from, const fs::path& to) {
    return journal_move_step(journal, Json{{"from", from.string()}, {"to", to.string()}});
}

MoveRunResult run_move_plan(JsonFile& settings, const fs::path& user_data, std::chrono::system_clock::time_point now,
                            MovePlan& plan) {
    MoveRunResult result;
    const std::uint64_t base = layout_version(settings);
    std::vector<RetryEntry> retry = read_retry_list(settings.value_at("/layoutRetry"));

    std::vector<LayoutMove*> selected;
    for (const auto& step : plan) {
        if (!step) continue;
        const std::uint64_t v = step->version();
        const bool retried = std::any_of(retry.begin(), retry.end(), [&](const RetryEntry& e) { return e.n == v; });
        // With a stored version of 5 and step 3 on the retry list, steps 3 and 6 run and step 4
        // doesn't.
        if (v > base || retried) selected.push_back(step.get());
    }
    if (selected.empty()) return result;
    result.ran = true;
    // Steps with the same version keep their order in the plan.
    std::stable_sort(selected.begin(), selected.end(),
                     [](const LayoutMove* a, const LayoutMove* b) { return a->version() < b->version(); });

    MoveJournal journal;
    journal.path = user_data / "moves" / (second_stamp(local_date_time(now)) + "-moves.json");
    journal.at = format_iso_time(now);

    std::vector<StepNotice> notices;
    for (LayoutMove* step : selected) {
        const std::uint64_t v = step->version();
        std::uint64_t tries = 1;
        bool told = false;
        if (auto it = std::find_if(retry.begin(), retry.end(), [&](const RetryEntry& e) { return e.n == v; });
            it != retry.end()) {
            tries = it->tries + 1;
            told = it->told;
        }
        // journal_move_step stamps this number on each entry, so it must be set before the step
        // moves anything.
        journal.step = v;

        StepOutcome outcome;
        if (auto items = step->planned_moves(); !items) {
            outcome = whole_step_failed(items.error());
        } else {
            for (const auto& item : *items) move_one(journal, item, outcome);
            // finish runs even when some items had problems, and it gets the outcome so far along
            // with the journal for entries of its own.
            if (auto finished = step->finish(outcome, journal); !finished) {
                // Files already moved stay where they are.
                outcome = whole_step_failed(finished.error());
            }
        }

        // `told` travels with the retry entry, so a step that has given its notice isn't asked
        // again on later tries. A step that gave none is.
        if (!told) {
            if (auto notice = step->notice(outcome)) {
                notices.push_back(std::move(*notice));
                told = true;
            }
        }

        // The old entry goes first, so a step that now succeeds leaves the list and one that fails
        // again is listed once with its new count.
        retry.erase(std::remove_if(retry.begin(), retry.end(), [&](const RetryEntry& e) { return e.n == v; }),
                    retry.end());
        if (!outcome.problems.empty() && tries < k_most_runs) retry.push_back(RetryEntry{v, tries, told});

        // A retried older step must not lower the number: step 3 run at version 5 leaves 5.
        // Problems don't hold the version back either, since the retry list brings the step round
        // again.
        const std::uint64_t version = std::max(v, layout_version(settings));
        (void)settings.apply_patch(Json{{"layoutVersion", version}, {"layoutRetry", retry_json(retry)}});
        result.outcomes[v] = std::move(outcome);
    }

    if (!journal.entries.empty()) result.journal = journal.path;
    if (!notices.empty()) {
        // Merged once after the loop, so several steps in one run share a single notice.
        Json notice = merged_notice(settings, notices);
        (void)settings.apply_patch(Json{{"layoutNotice", notice}});
        result.notice = std::move(notice);
    }
    return result;
}

MoveRunResult run_layout_moves(const Ctx& ctx, MovePlan plan) {
    const auto now = std::chrono::system_clock::now();
    MoveRunResult result = run_move_plan(*ctx.settings, ctx.paths.userData, now, plan);
    if (result.notice && ctx.events) ctx.events->emit_to({"main"}, "layout:notice", *result.notice);
    return result;
}

}  // namespace qf
