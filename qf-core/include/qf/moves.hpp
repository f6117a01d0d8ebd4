#pragma once
// One-time layout moves of the person's files, for an app that declares a
// plan: every step newer than the "layoutVersion" in the settings runs once
// at start-up (before any module), renaming files, writing each move into a
// journal under userData/moves, keeping steps that left problems in
// "layoutRetry" for later starts (at most 10 runs in all) and collecting what
// the person was told in "layoutNotice".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qf/common.hpp"

namespace qf {

struct Ctx;
class JsonFile;

struct MoveItem {
    std::filesystem::path from;
    std::filesystem::path to;
    Json data;                               // the step's own, handed back unchanged
    std::optional<std::string> skip_reason;  // set: not moved, this is its problem
};

struct MoveProblem {
    std::optional<MoveItem> item;  // none: the whole step failed
    std::string reason;
};

struct StepOutcome {
    std::vector<MoveItem> moved;
    std::vector<MoveProblem> problems;
};

struct NoticeFolder {
    std::filesystem::path path;
    std::string what;  // what the folder holds
};

struct StepNotice {
    std::string body;
    std::vector<NoticeFolder> folders;
};

struct RetryEntry {
    std::uint64_t n = 0;
    std::uint64_t tries = 0;
    bool told = false;
    bool operator==(const RetryEntry&) const = default;
};

// The record of one run: written whole after every move.
struct MoveJournal {
    std::filesystem::path path;
    std::string at;              // the run's start, UTC
    std::vector<Json> entries;
    std::uint64_t step = 0;      // the step now running
};

class LayoutMove {
public:
    virtual ~LayoutMove() = default;
    virtual std::uint64_t version() const = 0;
    virtual Result<std::vector<MoveItem>> planned_moves() = 0;
    virtual Result<void> finish(const StepOutcome& outcome, MoveJournal& journal) = 0;
    virtual std::optional<StepNotice> notice(const StepOutcome& outcome) = 0;
};

using MovePlan = std::vector<std::unique_ptr<LayoutMove>>;

struct MoveRunResult {
    bool ran = false;                                // whether any step was selected
    std::optional<std::filesystem::path> journal;    // when a move was recorded
    std::optional<Json> notice;                      // {"title", "body", "folders"}
    std::map<std::uint64_t, StepOutcome> outcomes;   // by step number
};

// Runs the plan against the app's settings and userData folder, and sends a
// notice it made as "layout:notice" to the "main" window.
MoveRunResult run_layout_moves(const Ctx& ctx, MovePlan plan);

// The engine: synchronous, on the caller's thread.
MoveRunResult run_move_plan(JsonFile& settings, const std::filesystem::path& user_data,
                            std::chrono::system_clock::time_point now, MovePlan& plan);

// The usable entries of a "layoutRetry" value.
std::vector<RetryEntry> read_retry_list(const Json& value);

// Records {"from", "to", "step"} and rewrites the journal file.
Result<void> journal_move(MoveJournal& journal, const std::filesystem::path& from,
                          const std::filesystem::path& to);
// Sets the entry's "step", appends it and rewrites the journal file.
Result<void> journal_move_step(MoveJournal& journal, Json entry);

}  // namespace qf
