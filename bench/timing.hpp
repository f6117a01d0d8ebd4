#pragma once
// What the benchmark programs share: the best time of a few rounds.

#include <algorithm>
#include <chrono>

namespace bench {

// The shortest of `rounds` runs of fn, in milliseconds: the run least
// disturbed by the rest of the machine.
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

}  // namespace bench
