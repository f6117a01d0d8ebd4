#pragma once
// One running copy per user session.
//
// The running copy holds an exclusive flock on "<base>.one" for its whole
// life and listens on the Unix socket "<base>.show". A second copy finds the
// lock taken, connects to the socket to ask the running copy to show its main
// window, and ends. While the running copy is leaving it holds a shared flock
// on "<base>.leaving"; a new copy that sees that waits for the running copy's
// lock to come free (at most 70 s) and then runs itself. A copy that starts
// leaving between that look and the request answers "leaving" on the socket,
// and the new copy waits for it the same way, so no launch is lost. The locks
// go with the process, so a crashed copy never leaves a stale claim behind.
//
// The files live in $XDG_RUNTIME_DIR, or, when that is unset, in a private
// folder (0700, owned by this user) in the temp folder. <base> is the app's
// identifier, with "." and a SipHash-1-3 hash of the self-test root when one
// is set, so test runs never meet each other or a normal copy.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qf/common.hpp"

namespace qf::app {

// SipHash-1-3 with both keys zero.
std::uint64_t siphash13(std::string_view bytes);

// "<identifier>" or "<identifier>.<hash of root in lower-case hex>".
std::string instance_base_name(std::string_view app_identifier, const std::optional<std::filesystem::path>& selftest_root);

// $XDG_RUNTIME_DIR when it names a folder, else a private folder made in the
// temp folder for this user; fails when that folder is not safely ours.
Result<std::filesystem::path> instance_folder();

struct InstanceNames {
    std::filesystem::path folder;
    std::string base;
    std::filesystem::path lock_path() const { return folder / (base + ".one"); }
    std::filesystem::path socket_path() const { return folder / (base + ".show"); }
    std::filesystem::path leaving_path() const { return folder / (base + ".leaving"); }
};

// The running copy's claim: the lock and the listening socket, both kept open
// for the life of the process.
class InstanceClaim {
public:
    InstanceClaim(InstanceNames names, int lock_fd, int listen_fd);
    InstanceClaim(const InstanceClaim&) = delete;
    InstanceClaim& operator=(const InstanceClaim&) = delete;
    ~InstanceClaim();

    const InstanceNames& names() const { return m_names; }
    // Waits for the next second copy's request; false once the socket can't
    // be waited on any more (it was shut, or failed). The asking copy waits
    // for `answer_request` (a later wait answers it as come forward).
    bool wait_for_request();
    // Tells the asking copy whether this copy came forward, or is leaving
    // (the asking copy then waits for it to end and runs itself).
    void answer_request(bool came_forward);
    // Makes `wait_for_request` give up (for tests and orderly ends).
    void shut();
    // On a clean exit: removes the lock file, the socket and the leaving
    // mark this copy made, each only while it is still the one this copy
    // made. The locks themselves go with the process.
    void remove_own_files();

private:
    InstanceNames m_names;
    int m_lock_fd;
    int m_listen_fd;
    int m_asking_fd = -1;  // the connection of the request being served
    std::uint64_t m_socket_dev = 0;  // the socket file as bound
    std::uint64_t m_socket_ino = 0;
};

// The sentence for a copy that can't open the running copy's lock file: it
// was started by another user, the administrator.
inline constexpr std::string_view k_started_as_administrator =
    "It's open already, started as administrator. Click its icon beside the clock.";

struct ThisCopyRuns {
    std::shared_ptr<InstanceClaim> claim;
};
struct ThisCopyEnds {};
using ClaimOutcome = std::variant<ThisCopyRuns, ThisCopyEnds>;

struct ClaimOptions {
    bool hidden = false;
    // A second copy leaves these for the running copy in the hand-off
    // folder before it asks it to come forward.
    std::vector<std::filesystem::path> files;
    std::filesystem::path handoff_folder;
    // How long a copy waits for a leaving copy to end before it gives up.
    std::chrono::milliseconds leaving_wait = std::chrono::milliseconds(70000);
    // How long a copy waits for the running copy to answer its request.
    std::chrono::milliseconds answer_wait = std::chrono::milliseconds(5000);
};

// Runs, ends (a second copy that asked the running one to show itself, or a
// hidden second copy), or fails with a sentence.
Result<ClaimOutcome> claim_single_instance(const InstanceNames& names, ClaimOptions options);

// The leaving mark the quit holds while leaving. Does nothing until a claim
// has recorded its names (a second copy never records any).
void record_leaving_name(const std::filesystem::path& leaving_path);
void hold_leaving_mark(bool leaving);

// Removes the leaving mark's file while this process holds it.
void remove_leaving_mark_file();
// Whether some process holds the leaving mark at `path` now.
bool leaving_mark_held(const std::filesystem::path& path);

// The listener thread body: for each request, `on_request` (the running
// copy shows its main window there), which answers false when this copy is
// leaving and did not come forward. Ends when the claim can't be waited on.
void listen_for_second_copy(std::shared_ptr<InstanceClaim> claim, std::function<bool()> on_request);

}  // namespace qf::app
