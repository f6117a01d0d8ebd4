// What listing the gadgets costs over reading their files: 1,000 gadgets
// made from the ready-made build, then the Gadgets view's cards (the store's
// scan, cleaning every record, sorting, the card figures) against reading
// the same "gadget.json" files raw, and against reading and parsing them.
// The first listing of a run is shown apart: it makes every card.
//
//     bench_gadgets_list [GADGETS] [ROUNDS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gadgets/answer.hpp>
#include <gadgets/cards.hpp>
#include <gadgets/ready_made.hpp>
#include <gadgets/store.hpp>
#include <qf/events.hpp>
#include <qf/files.hpp>
#include <qf/json_text.hpp>

namespace fs = std::filesystem;

#include "timing.hpp"

namespace {

using bench::best_ms;

std::string read_bytes(const fs::path& path) {
    std::string bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, got);
        std::fclose(f);
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
    const fs::path root = fs::temp_directory_path() / ("bench-gadgets-" + std::to_string(::getpid()));
    fs::create_directories(root);

    auto notes = std::make_shared<qf::AppNotes>();
    gadgets::GadgetStore store(root, notes);
    auto build = gadgets::load_ready_made(gadgets::ready_made_builds().front().text);
    if (!build) {
        std::fprintf(stderr, "%s\n", build.error().c_str());
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        qf::Json record = *build;
        record["name"] = "Gadget " + std::to_string(i);
        if (auto made = store.create_gadget(record, std::nullopt); !made) {
            std::fprintf(stderr, "%s\n", made.error().c_str());
            return 1;
        }
    }

    std::vector<fs::path> files;
    for (const auto& folder : gadgets::gadget_folders(root)) files.push_back(folder / "gadget.json");

    std::size_t sink = 0;
    const double raw = best_ms(rounds, [&] {
        for (const auto& file : files) sink += read_bytes(file).size();
    });
    const double parsed = best_ms(rounds, [&] {
        for (const auto& file : files) sink += qf::Json::parse(read_bytes(file), nullptr, false).size();
    });
    // The first listing reads every file; later ones find most cards kept.
    const double first = best_ms(1, [&] { sink += gadgets::gadget_cards(store).size(); });
    const double cards = best_ms(rounds, [&] { sink += gadgets::gadget_cards(store).size(); });

    std::printf("gadgets: %d, best of %d rounds\n", count, rounds);
    std::printf("raw reads            %8.2f ms\n", raw);
    std::printf("reads + plain parse  %8.2f ms   (%.2fx raw)\n", parsed, parsed / raw);
    std::printf("first gadgets:list   %8.2f ms   (%.2fx raw, %.2fx plain parse)\n", first, first / raw,
                first / parsed);
    std::printf("gadgets:list cards   %8.2f ms   (%.2fx raw, %.2fx plain parse)\n", cards, cards / raw,
                cards / parsed);
    std::fprintf(stderr, "%zu\n", sink);
    fs::remove_all(root);
    return 0;
}
