// What finding the answer in a pasted reply costs, at the largest paste the
// intake takes (1,000,000 bytes): a chatty reply with the ready-made build's
// answer in a code fence, and the worst case the failed-read limit bounds,
// a text of broken objects that each run to the end of the text.
//
//     bench_answer_intake [ROUNDS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gadgets/intake.hpp>
#include <gadgets/ready_made.hpp>

namespace {

template <class Fn>
double best_ms(int rounds, Fn&& fn) {
    double best = 1e18;
    for (int i = 0; i < rounds; ++i) {
        auto begin = std::chrono::steady_clock::now();
        fn();
        std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - begin;
        best = std::min(best, took.count());
    }
    return best;
}

std::string padded(std::string text, char fill) {
    if (text.size() < gadgets::k_max_pasted_bytes) text.append(gadgets::k_max_pasted_bytes - text.size(), fill);
    return text;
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
    return 0;
}
