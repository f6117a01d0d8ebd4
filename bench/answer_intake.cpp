// What taking in a pasted AI answer costs over parsing its JSON: a reply of
// about 1 MB (a greeting, a fenced JSON answer with many parts, a closing
// line) through the answer intake used by "gadgets:answer", against a plain
// parse of the same JSON text.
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
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    std::string json;
    const std::string pasted = pasted_answer(json);

    std::size_t sink = 0;
    const double plain = best_ms(rounds, [&] { sink += qf::Json::parse(json, nullptr, false).size(); });
    const double intake = best_ms(rounds, [&] {
        auto found = gadgets::find_answer(pasted);
        if (!found) {
            std::fprintf(stderr, "the intake refused the answer: %s\n", found.error().c_str());
            std::exit(1);
        }
        sink += found->size();
    });

    std::printf("pasted answer: %zu bytes (%zu of JSON), best of %d rounds\n", pasted.size(), json.size(), rounds);
    std::printf("plain parse     %8.2f ms\n", plain);
    std::printf("answer intake   %8.2f ms   (%.2fx plain parse)\n", intake, intake / plain);
    std::fprintf(stderr, "%zu\n", sink);
    return 0;
}
