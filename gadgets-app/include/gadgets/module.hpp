#pragma once
// The product's own module, "gadgets": the channels the pages call to keep
// gadgets, write the prompt, take the AI's answer in, shop, and print build
// guides. File work on the gadget folders runs as jobs on the blocking pool
// (the jobs take the store lock themselves); the rest runs in the call's own
// task. Every answer is one JSON object: the channel's keys then "ok": true,
// or {"ok": false, "error": sentence} in the Windows wording.
//
// Several calls run at once: "gadgets:paper" waits for the hidden print
// window's "gadgets:sheet" and "gadgets:drawn" while it is still running.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <asio/experimental/concurrent_channel.hpp>

#include <qf/ctx.hpp>
#include <qf/files.hpp>
#include <qf/module.hpp>

#include <gadgets/store.hpp>
#include <gadgets/web_fetcher.hpp>

namespace gadgets {

inline constexpr std::string_view k_job_crashed = "Something went wrong inside Partwise. Try again.";
inline constexpr std::string_view k_which_gadget = "Which gadget?";

struct GadgetsModuleOptions {
    // How long a print page has to draw the guide.
    std::chrono::milliseconds paper_wait = std::chrono::seconds(30);
    // The local time: the prompt's date and the guides' file names.
    std::function<qf::DateTime()> now = qf::now_local;
    // How the store writes its files; the durable write unless a test
    // gives another.
    GadgetStore::FileWriter writer;
    // The module's one way online; none: new_web_fetcher for the app.
    std::shared_ptr<WebFetcher> fetcher;
};

// The module's answer object from a channel's outcome: "ok": true after the
// channel's own keys, or {"ok": false, "error"} with the sentence reworded
// for Windows.
qf::Json finish_gadgets_answer(qf::Result<qf::Json> outcome);

// Argument 0 as a gadget id: a non-empty JSON string, as it is.
qf::Result<std::string> gadget_id_arg(const qf::Args& args);

// "gadgets:drawn"'s count: a JSON number written as a whole number above 0.
bool drew_something(const qf::Json& count);

// The gadgets folder and the guides folder of the app's documents folder.
std::filesystem::path gadgets_folder(const qf::AppPaths& paths);
std::filesystem::path guides_folder(const qf::AppPaths& paths);

class GadgetsModule : public qf::TableModule<GadgetsModule> {
public:
    explicit GadgetsModule(std::shared_ptr<qf::Ctx> ctx, GadgetsModuleOptions options = {});

    std::string name() const override { return "gadgets"; }
    qf::Task<qf::Result<void>> start() override;
    qf::Task<qf::Result<qf::Json>> handle(std::string channel, qf::Args args, std::string sender) override;

    const std::shared_ptr<GadgetStore>& store() const { return m_store; }

private:
    friend class qf::TableModule<GadgetsModule>;
    static std::span<const Channel> channel_table();

    using Reply = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
    struct PaperJob {
        qf::Json gadget;
        std::shared_ptr<Reply> reply;  // taken out when used, so it is used once
    };
    // The guides being printed, by print window label.
    using PaperJobs = std::unordered_map<std::string, PaperJob>;

    // The table's handler for the channel; a name outside it fails with
    // "gadgets doesn't know {}.".
    qf::Task<qf::Result<qf::Json>> dispatch_gadgets(std::string channel, qf::Args args, std::string sender);
    // Lets the pages load cover pictures, then seeds or upgrades the
    // ready-made build as the settings' marks ask.
    qf::Task<qf::Result<void>> start_gadgets();

    qf::Task<qf::Result<qf::Json>> list(qf::Args args, std::string sender);
    qf::Task<qf::Result<qf::Json>> make_new(qf::Args args, std::string sender);
    qf::Task<qf::Result<qf::Json>> open(qf::Args args, std::string sender);
    qf::Task<qf::Result<qf::Json>> save(qf::Args args, std::string sender);
    qf::Task<qf::Result<qf::Json>> remove(qf::Args args, std::string sender);
    qf::Task<qf::Result<qf::Json>> copy(qf::Args args, std::string sender);
    qf::Task<qf::Result<qf::Json>> prompt(qf::Args args, std::string sender);
    qf::Task<qf::Result<qf::Json>> answer(qf::Args args, std::string sender);
    qf::Task<qf::Result<qf::Json>> ready(qf::Args args, std::string sender);
    qf::Task<qf::Result<qf::Json>> add_ready(qf::Args args, std::string sender);
    qf::Task<qf::Result<qf::Json>> shopping(qf::Args args, std::string sender);
    qf::Task<qf::Result<qf::Json>> paper(qf::Args args, std::string sender);
    qf::Task<qf::Result<qf::Json>> guides(qf::Args args, std::string sender);
    qf::Task<qf::Result<qf::Json>> guide(qf::Args args, std::string sender);
    qf::Task<qf::Result<qf::Json>> sheet(qf::Args args, std::string sender);
    qf::Task<qf::Result<qf::Json>> drawn(qf::Args args, std::string sender);
    qf::Task<qf::Result<qf::Json>> show_folder(qf::Args args, std::string sender);

    // Runs the job on the blocking pool; a job that throws is logged and
    // answers k_job_crashed.
    qf::Task<qf::Result<qf::Json>> run_job(std::function<qf::Result<qf::Json>(GadgetStore&)> job);

    // Opens the hidden print window, waits for its page to draw, prints it
    // and closes it; the PDF, or why there is none (for the log).
    qf::Task<qf::Result<std::string>> print_guide(qf::Json gadget, std::string name);

    qf::Json sheet_for(const std::string& label);
    void report_drawn(const std::string& label, bool drawn);

    std::shared_ptr<qf::Ctx> m_ctx;
    GadgetsModuleOptions m_options;
    std::shared_ptr<GadgetStore> m_store;
    std::shared_ptr<WebFetcher> m_fetcher;
    std::mutex m_paper_lock;
    PaperJobs m_paper_jobs;
    std::atomic<std::uint64_t> m_print_counter{1};
};

std::shared_ptr<qf::Module> new_gadgets_module(std::shared_ptr<qf::Ctx> ctx);

}  // namespace gadgets
