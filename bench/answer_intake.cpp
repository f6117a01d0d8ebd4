// What finding the answer in a pasted reply costs, at the largest paste the
// intake takes (1,000,000 bytes): a chatty reply with the ready-made build's
// answer in a code fence, and the worst case the failed-read limit bounds,
// a text of broken objects that each run to the end of the text; and an
// answer of about 1 MB (many parts) against a plain parse of its JSON.
//
//     bench_answer_intake [ROUNDS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gadgets/answer.hpp>
#include <gadgets/intake.hpp>
#include <gadgets/ready_made.hpp>
#include <qf/common.hpp>

#include "timing.hpp"

namespace {

using bench::best_ms;

std::string padded(std::string text, char fill) {
    if (text.size() < gadgets::k_max_pasted_bytes) text.append(gadgets::k_max_pasted_bytes - text.size(), fill);
    return text;
}

// The ready-made build's answer with its parts repeated (each a little
// different) until the whole reply is just under the paste limit.
std::string pasted_answer(std::string& json_out) {
    auto build = gadgets::load_ready_made(gadgets::ready_made_builds().front().text);
    if (!build) {
        std::fprintf(stderr, "%s\n", build.error().c_str());
        std::exit(1);
    }
    qf::Json answer = *build;
    answer.erase("video");
    answer.erase("want");
    const qf::Json parts = answer["parts"];
    const std::string head = "Sure! Here is the parts list for your gadget.\n\n```json\n";
    const std::string tail = "\n```\n\nLet me know if you want a cheaper version.\n";
    const std::size_t limit = gadgets::k_max_pasted_bytes - head.size() - tail.size();
    qf::Json list = qf::Json::array();
    for (int n = 0;; ++n) {
        qf::Json part = parts[static_cast<std::size_t>(n) % parts.size()];
        part["name"] = part.value("name", std::string()) + " #" + std::to_string(n);
        part.erase("id");
        list.push_back(std::move(part));
        answer["parts"] = list;
        if (answer.dump(2).size() > limit) {
            list.erase(list.size() - 1);
            answer["parts"] = list;
            break;
        }
    }
    json_out = answer.dump(2);
    return head + json_out + tail;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string build(gadgets::ready_made_builds()[0].text);

    const std::string chatty = padded("Here is your list!\n```json\n" + build + "\n```\nGood luck.\n", ' ');
    std::string broken;
    while (broken.size() + 8 < gadgets::k_max_pasted_bytes / 2) broken += "{\"parts\":[{\"a\":";
    broken = padded(std::move(broken), 'x');

    bool found = false;
    const double chatty_ms = best_ms(rounds, [&] { found = gadgets::find_answer(chatty).has_value(); });
    std::printf("chatty reply, %zu bytes: %.2f ms (answer found: %s)\n", chatty.size(), chatty_ms, found ? "yes" : "no");
    const double broken_ms = best_ms(rounds, [&] { found = gadgets::find_answer(broken).has_value(); });
    std::printf("broken objects, %zu bytes: %.2f ms (answer found: %s)\n", broken.size(), broken_ms, found ? "yes" : "no");

    std::string json;
    const std::string large = pasted_answer(json);
    std::size_t sink = 0;
    const double plain = best_ms(rounds, [&] { sink += qf::Json::parse(json, nullptr, false).size(); });
    const double intake = best_ms(rounds, [&] {
        auto answer = gadgets::find_answer(large);
        if (!answer) {
            std::fprintf(stderr, "the intake refused the answer: %s\n", answer.error().c_str());
            std::exit(1);
        }
        sink += answer->size();
    });
    std::printf("large answer, %zu bytes (%zu of JSON): plain parse %.2f ms, intake %.2f ms (%.2fx)\n", large.size(),
                json.size(), plain, intake, intake / plain);
    std::fprintf(stderr, "%zu\n", sink);
    return 0;
}
