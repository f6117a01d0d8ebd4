// What reading one large page message costs over parsing its JSON: the body
// the page's transport sends for a call with one 1 MB text argument (plain
// letters, then text with accents and escapes), decoded as the host decodes
// every message, against a plain parse of the same JSON.
//
//     bench_large_message [ROUNDS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <qf/args.hpp>
#include <qf/common.hpp>

#include "timing.hpp"

namespace {

using bench::best_ms;

std::string message_body(const std::string& json) {
    std::string body(4, '\0');
    const auto n = static_cast<std::uint32_t>(json.size());
    for (int i = 0; i < 4; ++i) body[static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return body + json;
}

void measure(const char* label, const std::string& text, int rounds) {
    const std::string json = qf::Json{{"args", qf::Json::array({text})}, {"sizes", qf::Json::array()}}.dump();
    const std::string body = message_body(json);
    std::size_t sink = 0;
    const double plain = best_ms(rounds, [&] { sink += qf::Json::parse(json, nullptr, false).size(); });
    const double decoded = best_ms(rounds, [&] {
        auto args = qf::decode_message(body);
        if (!args) std::exit(1);
        sink += args->values.size();
    });
    std::printf("%-22s plain parse %7.2f ms   decode %7.2f ms   (%.2fx)\n", label, plain, decoded, decoded / plain);
    std::fprintf(stderr, "%zu\n", sink);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    measure("1 MB of letters", std::string(1024 * 1024, 'x'), rounds);
    std::string mixed;
    while (mixed.size() < 1024 * 1024) mixed += "Caf\xC3\xA9 \"quoted\" line\n\xE2\x9C\x93 tab\t";
    measure("1 MB of mixed text", mixed, rounds);
    return 0;
}
