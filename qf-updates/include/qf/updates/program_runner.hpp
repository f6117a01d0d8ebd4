#pragma once
// Starting helper programs for the installer step: one that answers one line
// of JSON within a time limit, and one that is let go to outlive the app.
// Also the PowerShell command line and the two text helpers that put values
// into a script template safely (pure text, used by the Windows install).

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qf/common.hpp"
#include "qf/runtime.hpp"

namespace qf::updates {

struct ProgramCall {
    std::string program;  // a file name looked up in PATH, or a path
    std::vector<std::string> arguments;
};

struct RunnerTimings {
    std::chrono::milliseconds grace{5000};         // after the answer or the limit, before the kill
    std::chrono::milliseconds error_output{2000};  // reading the error output after a bad answer
};

// Virtual so that the installer's tests can stand in for the programs.
class ProgramRunner {
public:
    explicit ProgramRunner(std::shared_ptr<Runtime> runtime, RunnerTimings timings = {});
    virtual ~ProgramRunner() = default;

    // Runs the program with no input and answers the JSON object of its first
    // line of output when that object's "ok" is true, else none. The program
    // never outlives the call: it (with its process group) is killed when it
    // hasn't ended `grace` after the answer or the limit.
    virtual Task<std::optional<Json>> run_program(ProgramCall call, std::chrono::milliseconds limit);

    // Starts the program in a session of its own with every standard stream
    // on /dev/null, keeps its id so the quit spares it, and lets it go.
    virtual bool spawn_detached(ProgramCall call);

private:
    std::shared_ptr<Runtime> m_runtime;
    RunnerTimings m_timings;
};

// "powershell.exe" with the script as UTF-16LE base64 after "-EncodedCommand".
ProgramCall powershell_command(std::string_view script);

struct TemplateValue {
    std::string name;  // without braces
    std::string text;
};

// Replaces each "{{name}}" of a value given; unknown placeholders stay, and
// replacement texts are never scanned again.
std::string fill_template(std::string_view tmpl, const std::vector<TemplateValue>& values);

// The text as a PowerShell single-quoted literal: every quote PowerShell
// reads as a single quote (' and U+2018 to U+201B) is doubled.
std::string quote_powershell(std::string_view text);

}  // namespace qf::updates
