#pragma once
// The self-test harness on the host side.
//
// Under a self-test root, with "QF_SELFTEST_RUN" naming a script, the run
// evaluates the script in the main page once start-up is done; the script
// drives the app through the page helper `t`, whose every call arrives here
// as one "$test" command. When the script ends the run writes
// "results.json" into the root, prints "PASS|FAIL <app>: <summary>" and
// quits with exit code 0 or 1.
//
// Seams: start-up calls `set_selftest_links` (the quit and lifecycle calls
// the commands reach) and then `start_selftest_run`; the transport hands
// every "$test" message to `handle_test_command`, only under a self-test root.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qf/args.hpp"
#include "qf/common.hpp"
#include "qf/file_dialog.hpp"
#include "qf/host.hpp"
#include "qf/testing.hpp"

namespace qf {
struct Ctx;
}

namespace qf::app {

class WindowHost;

// ---------------------------------------------------------------------------
// What the commands reach besides the Host interface.

// The lifecycle calls, given once by start-up. A link left empty makes its
// command do nothing (the run's end then falls back to Host::quit).
struct SelftestLinks {
    // The quit sequence with this exit code (the run's end).
    std::function<void(int exit_code)> run_quit_sequence;
    // The ordinary quit, as from the main window ("quit").
    std::function<void()> quit_from_ui;
    // As if these paths had been opened with the app ("open-files").
    std::function<void(std::vector<std::filesystem::path>)> deliver_opened_files;
    // "suspend", "resume", "lock", "unlock" made to happen ("simulate-power").
    std::function<Result<void>(const std::string& word)> simulate_power_event;
    // The real keep-awake and Dock requests, not the recorded ones.
    std::function<void(bool on)> keep_screen_awake;
    std::function<void(bool visible)> apply_dock_visible;
    // One pixel of the whole screen as red, green, blue; none when unreadable.
    std::function<std::optional<std::array<int, 3>>(int x, int y)> screen_pixel;
};

void set_selftest_links(SelftestLinks links);
SelftestLinks selftest_links();

// The window host as the commands see it. Built from the WindowHost by
// `selftest_seat` (defined beside the window host, in the GTK library, as
// are the WindowHost forms below); tests build one over a small Host double.
struct SelftestSeat {
    std::shared_ptr<Host> host;
    std::shared_ptr<FakeHost> fake;  // null outside test mode
    // The pages' kept complaint lines, {"window", "level", "text"}, oldest first.
    std::function<std::vector<Json>()> page_lines;
    // Runs a script in a page, waiting for it to load, with an answer limit.
    std::function<Task<Result<Json>>(std::string label, std::string script, std::chrono::milliseconds limit)>
        eval_and_wait;
    // The window's style members {"protected", "level", "panel", "keys",
    // "through"}; none when the window is gone or the host can't tell.
    std::function<Task<std::optional<Json>>(std::string label)> window_style_flags;
    // The click-through flag of the window's record; false when not open.
    std::function<bool(const std::string& label)> ignores_mouse;
};

SelftestSeat selftest_seat(const std::shared_ptr<WindowHost>& host);

// ---------------------------------------------------------------------------
// The run and its results

// Process-wide, in arrival order; nothing removes from them.
void add_check(std::string name, bool ok, Json info);
std::vector<Json> checks_snapshot();
void add_expected_words(std::string words);

// The page lines that count as errors: all of them when no words are
// expected, else those whose "text" is a text containing none of the words.
std::vector<Json> page_errors_among(const std::vector<Json>& lines, const std::vector<std::string>& words);
std::vector<Json> unexpected_page_errors(const SelftestSeat& seat);

struct RunOutcome {
    std::optional<std::string> failure;  // the script's error, a missing file, the time limit
    std::vector<Json> checks;
    std::vector<Json> errors;
};

std::size_t failed_check_count(const std::vector<Json>& checks);
// No failure, no failed check, no page error, and at least one check.
bool run_passed(const RunOutcome& outcome);
// "{} checks, {} failed, {} errors in the pages" and ", {failure}" when there is one.
std::string run_summary(const RunOutcome& outcome);
// {"ok", "failed", "checks", "errors", "log"}.
Json results_json(const RunOutcome& outcome, const std::vector<std::string>& log);
// The script as the body of an async function given `t`.
std::string selftest_page_script(std::string_view script);

inline constexpr std::chrono::seconds k_selftest_time_limit{600};

// Called last by the start-up task under a self-test root: spawns the run
// when "QF_SELFTEST_RUN" is present, else does nothing.
void start_selftest_run(std::shared_ptr<Ctx> ctx, std::shared_ptr<WindowHost> host);
void start_selftest_run(std::shared_ptr<Ctx> ctx, SelftestSeat seat);
// The run itself; ends by starting the quit.
Task<void> run_selftest(std::shared_ptr<Ctx> ctx, SelftestSeat seat, std::string script_path);

// ---------------------------------------------------------------------------
// The "$test" commands: argument 0 names the command.

Task<Result<Json>> handle_test_command(std::shared_ptr<Ctx> ctx, std::shared_ptr<WindowHost> host, Args args);
Task<Result<Json>> handle_test_command(std::shared_ptr<Ctx> ctx, SelftestSeat seat, Args args);

// ---------------------------------------------------------------------------
// Answer shapes and argument readers

// A finite number, else null.
Json number_json(double value);
Json rect_to_json(const std::optional<Rect>& rect);
// An object with numeric "x", "y", "width", "height", or an array of four
// numbers; nothing else.
std::optional<Rect> rect_from_json(const Json& value);
// The text members of an array, in order; others skipped.
std::vector<std::filesystem::path> paths_from_json(const Json& value);

inline constexpr std::string_view k_bad_utf8_path = "path contains invalid UTF-8 characters";
Result<Json> utf8_text_to_json(std::string_view bytes);
Result<Json> folder_json(const std::optional<std::filesystem::path>& path);
Result<Json> paths_to_json(const std::vector<std::filesystem::path>& paths);
Result<Json> file_lists_to_json(const std::optional<std::vector<std::vector<std::filesystem::path>>>& lists);
Json json_lists_to_json(const std::optional<std::vector<std::vector<Json>>>& lists);
Json pairs_to_json(const std::vector<std::pair<std::string, std::string>>& pairs);
Json bools_to_json(const std::vector<bool>& flags);
Json pixel_json(const std::optional<std::array<int, 3>>& colour);
Json maximize_state_json(bool maximized, const std::optional<Rect>& bounds,
                         const std::optional<Rect>& normal_bounds);

Json menu_item_json(const MenuItem& item);
std::vector<std::vector<Json>> menus_answer(const FakeHost& fake);
Json file_windows_answer(const FakeHost& fake);
Json printed_answer(const FakeHost& fake);
Json questions_answer(const FakeHost& fake);
Json dock_answer(const FakeHost& fake);
Json awake_answer(const FakeHost& fake);
Result<Json> clipboard_json(const FakeClipboard& clipboard);
Task<Json> windows_answer(SelftestSeat seat);

PdfOptions pdf_options_from_json(const Json& value);
FileDialogOptions file_dialog_options_from_json(const Json& value);

// Counts "/Type /Page" and "/Type/Page" not followed by "s", or the largest
// "/Count", whichever is more.
std::uint64_t count_pdf_pages(std::string_view pdf);
// The lines ending in ") Tj", each cut to what follows its last " Tm ".
std::vector<std::string> text_show_lines(std::string_view text);
// {"bytes", "head", "pages", "shows", "stamped"}.
Json make_pdf_json(std::string_view pdf);

}  // namespace qf::app
