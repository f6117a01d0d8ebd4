/*
 * Judges a downloaded installer and hands the replacing of the app to a detached script that
 * outlives it. A platform has a helper program describe the installer as JSON, which
 * judge_installer compares with the expected product, version and signer. start_swap then writes
 * "swap.go" with a fresh id and starts the script, which waits for the app to end and goes on only
 * while the file still holds that id; cancel_swap deletes the file. On Linux the helper and the
 * installing program are the app's own executable, started with the arguments that
 * run_update_command handles.
 */
#include "qf/updates/installer.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "qf/files.hpp"
#include "qf/json_text.hpp"
#include "qf/log.hpp"
#include "qf/updates/package.hpp"
#include "qf/uuid.hpp"
#include "qf/text.hpp"

#ifndef QF_PUBLISHER_KEY
#define QF_PUBLISHER_KEY ""
#endif

namespace qf::updates {

using namespace std::chrono_literals;

std::string_view pinned_publisher_key() { return QF_PUBLISHER_KEY; }

namespace {

// A missing key, a value that isn't text and plain white space all come out as "", so the caller
// has one case to test.
std::string text_of(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return std::string(qf::trim_white(it->get<std::string>()));
}

// Null for anything missing, so lookups can be chained through absent objects without throwing.
Json member_or_null(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? Json(nullptr) : *it;
}

bool version_matches(const std::string& found, std::string_view wanted) {
    if (found == wanted) return true;
    if (!found.ends_with(".0")) return false;
    const std::string shorter = found.substr(0, found.size() - 2);
    return parse_version(shorter).has_value() && shorter == wanted;
}

std::string path_text(const fs::path& path) { return valid_utf8_text(path.string()); }

UpdateError checksum(std::string text) { return UpdateError{std::move(text), ErrorCode::checksum}; }

}  // namespace

std::optional<UpdateError> judge_installer(const std::optional<Json>& answer, std::string_view product,
                                           std::string_view version) {
    // No answer means the look at the file failed and says nothing against the file itself, hence
    // the code download, not checksum.
    if (!answer || !answer->is_object()) return UpdateError{"couldn't look at the downloaded installer", ErrorCode::download};
    const Json& a = *answer;
    const std::string found_product = text_of(a, "product");
    const std::string found_version = text_of(a, "version");
    if (found_product.empty() || found_version.empty())
        return checksum("the downloaded installer doesn't say which app and version it is");
    if (found_product != product) return checksum(qf::fill("the downloaded installer is for {}", found_product));
    // Product and version are compared before any signature, so the right signer doesn't help the
    // installer of another app or version.
    if (!version_matches(found_version, version))
        return checksum(qf::fill("the downloaded installer is for version {}", found_version));

    const Json own = member_or_null(a, "own");
    const Json fresh = member_or_null(a, "new");
    const Json own_status = member_or_null(own, "status");
    const Json new_status = member_or_null(fresh, "status");
    const Json own_by = member_or_null(own, "by");
    const Json new_by = member_or_null(fresh, "by");
    // The running copy sets the measure. If its own signature is valid, the new file must be valid
    // too and name exactly the same signer. If not, there is no signer to compare with and only a
    // "HashMismatch" is refused; an unsigned file passes this judge.
    if (own_status == Json("Valid")) {
        if (new_status != Json("Valid") || new_by != own_by)
            return checksum(qf::fill("the downloaded installer is signed by {} ({}), not {}", new_by.dump(),
                                     new_status.dump(), own_by.dump()));
    } else if (new_status == Json("HashMismatch")) {
        return checksum("the downloaded installer's signature is broken");
    }
    return std::nullopt;
}

// ---- Windows

namespace {

// Prints one line of JSON with the keys judge_installer reads; an error goes to stderr and leaves
// {"ok":false} as the answer. The module path is narrowed to PowerShell's own folder, the output
// is UTF-8 without a byte order mark so that it parses, and -LiteralPath keeps brackets in a path
// from acting as wildcards.
constexpr const char* k_windows_check_script = R"script(
$env:PSModulePath = "$PSHOME\Modules"
$ErrorActionPreference = 'Stop'
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false
function Who($path) {
  $signature = Get-AuthenticodeSignature -LiteralPath $path
  $by = ''
  if ($signature.SignerCertificate) { $by = [string]$signature.SignerCertificate.Subject }
  return @{ status = [string]$signature.Status; by = $by }
}
try {
  $info = (Get-Item -LiteralPath {{NEW}}).VersionInfo
  $answer = @{
    ok = $true
    own = (Who {{OWN}})
    new = (Who {{NEW}})
    product = [string]$info.ProductName
    version = [string]$info.ProductVersion
  }
  [Console]::Out.WriteLine(($answer | ConvertTo-Json -Compress -Depth 4))
} catch {
  [Console]::Error.WriteLine([string]$_)
  [Console]::Out.WriteLine('{"ok":false}')
}
)script";

// Waits up to 120 seconds for the app, then asks whether the go-ahead still holds this id. An app
// still running then means no update: the script waits up to 600 seconds more and opens the app
// again if it has ended and the go-ahead stands. The go-ahead is deleted before the installer
// starts. $code begins at -1, so an installer that never started also leads to the old program
// being opened. Reading Handle early keeps the exit code readable after the process has ended.
constexpr const char* k_windows_swap_script = R"script(
$env:PSModulePath = "$PSHOME\Modules"
$ErrorActionPreference = 'Stop'
$log = {{LOG}}
$go = {{GO}}
$id = {{ID}}
$file = {{FILE}}
$exe = {{EXE}}
function Note($text) {
  $line = [DateTime]::UtcNow.ToString('yyyy-MM-ddTHH:mm:ss.fffZ') + ' ' + $text + "`n"
  try { [System.IO.File]::AppendAllText($log, $line, (New-Object System.Text.UTF8Encoding $false)) } catch { }
}
function Wanted {
  try { return ([System.IO.File]::Exists($go) -and ([System.IO.File]::ReadAllText($go) -ceq $id)) } catch { return $false }
}
Note 'installer: waiting for {{PID}}'
$app = $null
try { $app = Get-Process -Id {{PID}} } catch { }
if ($app) { try { [void]$app.WaitForExit(120000) } catch { } }
if (-not (Wanted)) { Note 'called off: the app stays open'; exit 0 }
if ($app -and -not $app.HasExited) {
  Note 'the app did not quit; update skipped'
  try { [void]$app.WaitForExit(600000) } catch { }
  if ((Wanted) -and $app.HasExited) { Note 'opening it again'; Start-Process -FilePath $exe }
  exit 1
}
try { Remove-Item -LiteralPath $go -Force } catch { }
$code = -1
try {
  $installer = Start-Process -FilePath $file -ArgumentList '/S', '/UPDATE', '/R' -PassThru
  $handle = $installer.Handle
  $installer.WaitForExit()
  $code = $installer.ExitCode
  Note ('installer ended with ' + $code)
} catch {
  Note ('installer: ' + [string]$_)
}
if ($code -ne 0) { Start-Process -FilePath $exe }
)script";

}  // namespace

std::string windows_check_script(const fs::path& installer, const fs::path& own_program) {
    // The paths become part of the script's source, so each goes in as a quoted PowerShell
    // literal.
    return fill_template(k_windows_check_script, {{"NEW", quote_powershell(path_text(installer))},
                                                  {"OWN", quote_powershell(path_text(own_program))}});
}

std::string windows_swap_script(const SwapValues& v) {
    // The process id goes in bare, because the script uses it both inside a quoted note and as a
    // number. Every other value is quoted here and must not be quoted again in the template.
    return fill_template(k_windows_swap_script, {{"LOG", quote_powershell(path_text(v.log))},
                                                 {"GO", quote_powershell(path_text(v.go))},
                                                 {"ID", quote_powershell(v.id)},
                                                 {"PID", std::to_string(v.pid)},
                                                 {"FILE", quote_powershell(path_text(v.installer))},
                                                 {"EXE", quote_powershell(path_text(v.own_program))}});
}

WindowsUpdatePlatform::WindowsUpdatePlatform(fs::path own_program, fs::path updates_folder, std::uint32_t pid,
                                             std::string product, std::shared_ptr<ProgramRunner> runner)
    : m_own_program(std::move(own_program)),
      m_updates_folder(std::move(updates_folder)),
      m_pid(pid),
      m_product(std::move(product)),
      m_runner(std::move(runner)) {}

Task<std::optional<UpdateError>> WindowsUpdatePlatform::check_installer(fs::path installer, FeedEntry entry) {
    // The running program is passed along as the "own" side, whose signature the new file is
    // measured against.
    auto running = m_runner->run_program(powershell_command(windows_check_script(installer, m_own_program)), 60s);
    const auto answer = co_await std::move(running);
    co_return judge_installer(answer, m_product, entry.version);
}

namespace {

// Writes "swap.go" with the id as its whole content.
std::optional<UpdateError> write_go_ahead(const fs::path& updates_folder, const std::string& id) {
    std::error_code ec;
    // The folder may not exist yet, and the file can't be written without it.
    fs::create_directories(updates_folder, ec);
    if (ec) return UpdateError{ec.message(), ErrorCode::install};
    // Written atomically, so a waiting script sees the whole id or none of it; a half-written one
    // would read as called off.
    if (auto w = write_file_atomically(updates_folder / "swap.go", id); !w)
        return UpdateError{w.error().message(), ErrorCode::install};
    return std::nullopt;
}

}  // namespace

Task<std::optional<UpdateError>> WindowsUpdatePlatform::start_swap(fs::path installer, std::string) {
    // A new id for each attempt: a script still waiting from an earlier, cancelled attempt finds
    // another id in the file and stops, so two scripts never act on one go-ahead.
    const std::string id = new_uuid();
    // Must come before the script starts. If the app were already gone, a script that found no
    // go-ahead would take the update as called off.
    if (auto failed = write_go_ahead(m_updates_folder, id)) co_return failed;
    const std::string script = windows_swap_script(SwapValues{m_updates_folder / "update.log",
                                                              m_updates_folder / "swap.go", id, m_pid, installer,
                                                              m_own_program});
    // Detached, because the script has to live on after the app that starts it.
    if (!m_runner->spawn_detached(powershell_command(script)))
        co_return UpdateError{"PowerShell didn't start", ErrorCode::install};
    co_return std::nullopt;
}

// The waiting script isn't stopped but finds no go-ahead when its wait ends, notes that it was
// called off and exits. A file that is already gone is no error.
void WindowsUpdatePlatform::cancel_swap(std::string) {
    std::error_code ec;
    fs::remove(m_updates_folder / "swap.go", ec);
}

// ---- this system

std::string quote_shell(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        // Inside single quotes the shell takes everything literally except the quote itself, so
        // that one closes the text, adds an escaped quote and opens it again: it's becomes
        // 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += "'";
    return out;
}

std::optional<InstallLayout> find_install_layout(const fs::path& own_program, std::optional<std::string_view> version) {
    InstallLayout layout;
    // For /opt/app/versions/1.4.2/prog the version folder is /opt/app/versions/1.4.2, the program
    // name is prog and the prefix is /opt/app. Only the path text is used up to the link test
    // below.
    layout.version_folder = own_program.parent_path();
    layout.program_name = own_program.filename().string();
    const fs::path versions = layout.version_folder.parent_path();
    layout.prefix = versions.parent_path();
    if (layout.program_name.empty() || versions.filename() != "versions" || layout.prefix.empty()) return std::nullopt;
    // why_not passes the running version, so a program in a folder named for another version has
    // no layout; start_swap leaves it out and skips this test.
    if (version && layout.version_folder.filename() != *version) return std::nullopt;
    struct stat st {};
    // lstat looks at the entry itself: a real file or folder in the link's place means this isn't
    // such an installation, while a link whose target is missing still counts.
    if (::lstat(layout.current().c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
    return layout;
}

namespace {

// Waits on the app's life lock, never on its process id: an id can be
// reused by a stranger once the app has ended.
constexpr const char* k_linux_swap_script = R"script(
log={{LOG}}
go={{GO}}
id={{ID}}
lock={{LOCK}}
package={{PACKAGE}}
exe={{EXE}}
start={{START}}
note() { printf '%s %s\n' "$(date -u +%Y-%m-%dT%H:%M:%S.%3NZ)" "$1" >> "$log"; }
wanted() { [ -f "$go" ] && [ "$(cat -- "$go" 2>/dev/null)" = "$id" ]; }
note 'installer: waiting for {{PID}}'
flock -x -w 120 "$lock" true
ended=$?
if ! wanted; then note 'called off: the app stays open'; exit 0; fi
if [ "$ended" -ne 0 ]; then
  note 'the app did not quit; update skipped'
  if flock -x -w 600 "$lock" true && wanted; then note 'opening it again'; "$exe" </dev/null >/dev/null 2>&1 & fi
  exit 1
fi
rm -f -- "$go"
why=$("$exe" --install-update "$package" 2>&1 >/dev/null)
code=$?
[ -n "$why" ] && note "installer: $why"
note "installer ended with $code"
if [ "$code" -ne 0 ]; then
  "$exe" </dev/null >/dev/null 2>&1 &
elif [ -x "$start" ]; then
  "$start" </dev/null >/dev/null 2>&1 &
fi
exit 0
)script";

}  // namespace

// The script tries for 120 seconds to get the life lock exclusively, then follows the same steps
// as the Windows one. "2>&1 >/dev/null" catches only what the installing command writes to stderr,
// and that text becomes the note. A failed install opens the old program again, a successful one
// opens `start`.
std::string linux_swap_script(const ShellSwapValues& v) {
    return fill_template(k_linux_swap_script, {{"LOG", quote_shell(v.log.string())},
                                               {"GO", quote_shell(v.go.string())},
                                               {"ID", quote_shell(v.id)},
                                               {"PID", std::to_string(v.pid)},
                                               {"LOCK", quote_shell(v.lock.string())},
                                               {"PACKAGE", quote_shell(v.package.string())},
                                               {"EXE", quote_shell(v.own_program.string())},
                                               {"START", quote_shell(v.start.string())}});
}

// The constructor locks this file and the swap script waits on it, so both must take the path from
// here.
fs::path life_lock_path(const fs::path& updates_folder) { return updates_folder / "app.lock"; }

LinuxUpdatePlatform::LinuxUpdatePlatform(fs::path own_program, std::string running_version, fs::path updates_folder,
                                         std::uint32_t pid, std::string product, std::string publisher_key,
                                         std::shared_ptr<ProgramRunner> runner)
    : m_own_program(std::move(own_program)),
      m_running_version(std::move(running_version)),
      m_updates_folder(std::move(updates_folder)),
      m_pid(pid),
      m_product(std::move(product)),
      m_publisher_key(std::move(publisher_key)),
      m_runner(std::move(runner)) {
    // Held shared for the app's whole life (and not passed to its children):
    // the swap script's exclusive wait ends only once the app is gone.
    std::error_code ec;
    // open creates the file but not its folder. An error here shows up as a failed open just
    // below.
    fs::create_directories(m_updates_folder, ec);
    // Without O_CLOEXEC a child, the swap script included, would inherit the descriptor and keep
    // the lock after the app has ended, so the script would wait for itself. O_NOFOLLOW makes the
    // open fail when the file is a symbolic link.
    m_lock_fd = ::open(life_lock_path(m_updates_folder).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (m_lock_fd >= 0) {
        int r;
        do {
            // Shared, so several running copies can hold it together and the script waits for the
            // last of them. A signal can interrupt the call, which is then made again.
            r = ::flock(m_lock_fd, LOCK_SH);
        } while (r != 0 && errno == EINTR);
    } else {
        // The app starts all the same; why_not answers "platform" from then on, since a swap could
        // never tell when this copy ends.
        qf::log("updates", qf::fill("{}: {}", life_lock_path(m_updates_folder).string(),
                                    std::system_category().message(errno)));
    }
}

LinuxUpdatePlatform::~LinuxUpdatePlatform() {
    // Closing gives the lock up. The kernel does the same when the process dies, so a crash ends
    // the script's wait as well.
    if (m_lock_fd >= 0) ::close(m_lock_fd);
}

std::optional<std::string> LinuxUpdatePlatform::why_not() const {
    // A copy that trusts no publisher could only take unsigned files.
    if (m_publisher_key.empty()) return std::string("dev");
    const auto layout = find_install_layout(m_own_program, m_running_version);
    if (!layout || m_lock_fd < 0) return std::string("platform");
    // check_and_download asks this before it downloads, so a user who can't write to these folders
    // gets the reason and no useless download.
    if (::access(layout->prefix.c_str(), W_OK) != 0 || ::access(layout->versions().c_str(), W_OK) != 0)
        return std::string("platform");
    return std::nullopt;
}

Task<std::optional<UpdateError>> LinuxUpdatePlatform::check_installer(fs::path installer, FeedEntry entry) {
    const fs::path own_manifest = m_own_program.parent_path() / "manifest.json";
    // The program starts itself as the inspector. The manifest beside the running program supplies
    // the "own" side of the answer.
    ProgramCall call{m_own_program.string(), {"--inspect-update", installer.string(), own_manifest.string()}};
    auto running = m_runner->run_program(std::move(call), 60s);
    const auto answer = co_await std::move(running);
    // Also covers a missing answer, so the reads below can rely on having an object.
    if (auto refused = judge_installer(answer, m_product, entry.version)) co_return refused;
    // Beyond the judge: only the publisher this build trusts, whatever the
    // kept manifest says.
    const Json fresh = answer->contains("new") ? (*answer)["new"] : Json();
    const Json status = fresh.is_object() && fresh.contains("status") ? fresh["status"] : Json(nullptr);
    const Json by = fresh.is_object() && fresh.contains("by") ? fresh["by"] : Json(nullptr);
    const Json wanted("ed25519:" + m_publisher_key);
    // The judge lets an unsigned package pass when the kept manifest isn't valid; this test
    // doesn't. A missing status or signer is null here and equals neither text.
    if (m_publisher_key.empty() || status != Json("Valid") || by != wanted)
        co_return checksum(qf::fill("the downloaded installer is signed by {} ({}), not {}", by.dump(), status.dump(),
                                    wanted.dump()));
    co_return std::nullopt;
}

Task<std::optional<UpdateError>> LinuxUpdatePlatform::start_swap(fs::path installer, std::string) {
    const std::string id = new_uuid();
    if (auto failed = write_go_ahead(m_updates_folder, id)) co_return failed;
    const auto layout = find_install_layout(m_own_program);
    fs::path start = layout ? layout->launcher() : m_own_program;
    struct stat st {};
    // stat follows links, so a launcher that leads nowhere counts as missing. The fallback goes
    // through the current link, which is resolved only when the script starts the program, not
    // now. Without a layout the running program's own path stays.
    if (layout && ::stat(start.c_str(), &st) != 0) start = layout->current() / layout->program_name;
    const std::string script = linux_swap_script(ShellSwapValues{m_updates_folder / "update.log",
                                                                 m_updates_folder / "swap.go", id, m_pid,
                                                                 life_lock_path(m_updates_folder), installer,
                                                                 m_own_program, start});
    // With "-c" the shell takes the argument after the script as its $0, not as a parameter.
    if (!m_runner->spawn_detached(ProgramCall{"/bin/sh", {"-c", script, "partwise-swap"}}))
        co_return UpdateError{"the shell didn't start", ErrorCode::install};
    co_return std::nullopt;
}

// Works only while the script still waits: the script deletes the file itself just before it
// installs, and after that nothing here stops it.
void LinuxUpdatePlatform::cancel_swap(std::string) {
    std::error_code ec;
    fs::remove(m_updates_folder / "swap.go", ec);
}

// None means the arguments hold no update command and the caller goes on as usual; a number is the
// exit code to end with: 0 for success, 1 for a failed job, 2 for a wrong number of arguments.
std::optional<int> run_update_command(const std::vector<std::string>& args, const UpdateCommandOptions& options) {
    if (args.size() < 2) return std::nullopt;
    if (args[1] == "--inspect-update") {
        // The program's own name counts, so the command with its two paths makes four.
        if (args.size() != 4) {
            std::fputs("--inspect-update wants the package and the kept manifest\n", stderr);
            std::fputs("{\"ok\":false}\n", stdout);
            return 2;
        }
        auto answer = inspect_update(args[2], args[3]);
        if (!answer) {
            std::fprintf(stderr, "%s\n", answer.error().c_str());
            // A failure still puts one JSON object on stdout, where the reader of the answer
            // looks, and keeps the reason on stderr.
            std::fputs("{\"ok\":false}\n", stdout);
            return 1;
        }
        // dump without an indent writes no line breaks, so the answer stays on one line.
        std::fprintf(stdout, "%s\n", answer->dump().c_str());
        return 0;
    }
    if (args[1] == "--install-update") {
        if (args.size() != 3) {
            std::fputs("--install-update wants the package\n", stderr);
            return 2;
        }
        // Runs in a process of its own, started by the swap script once the app has ended. Product
        // and publisher key come from the caller's options, not from the package.
        auto installed = install_package(args[2], options.own_program, options.product, options.publisher_key);
        if (!installed) {
            // The swap script copies this text into update.log, and the exit code makes it open
            // the old program again.
            std::fprintf(stderr, "%s\n", installed.error().c_str());
            return 1;
        }
        return 0;
    }
    return std::nullopt;
}

}  // namespace qf::updates
