// The cost of one step against a peer's, the two timed in alternating
// rounds of about a quarter of a millisecond each, the order swapped every
// round, so that both meet the same spells of a shared machine (its clock
// speed, its neighbours).  Two benchmarks that run seconds apart carry
// those spells into their ratio, and at a target of a few percent they are
// larger than the difference measured.
//
// Reports three counters: "ratio", the median over the rounds of a's time
// over b's, and "a_ns" and "b_ns", the median ns per step of each.  Register
// the benchmark with Iterations(1): one iteration runs all the rounds.
#ifndef INC_bench_PairedRatio_H
#define INC_bench_PairedRatio_H

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench {

template <typename Step>
__attribute__((noinline)) double TimeSteps(Step &step, size_t steps)
{
    const auto begin = std::chrono::steady_clock::now();
    for (size_t i = 0; i < steps; ++i)
        step();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count();
}

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <typename A, typename B>
void PairedRatio(benchmark::State &state, A a, B b)
{
    const double roundNs = 250e3;
    const int rounds = 201;
    size_t steps = 1000;
    // Also warms both up.
    while (TimeSteps(a, steps) + TimeSteps(b, steps) < 2 * roundNs && steps < (size_t(1) << 26))
        steps *= 2;
    std::vector<double> ratios, aNs, bNs;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            double ta, tb;
            if (round % 2) {
                tb = TimeSteps(b, steps);
                ta = TimeSteps(a, steps);
            } else {
                ta = TimeSteps(a, steps);
                tb = TimeSteps(b, steps);
            }
            ratios.push_back(ta / tb);
            aNs.push_back(ta / steps);
            bNs.push_back(tb / steps);
        }
    }
    state.counters["ratio"] = Median(ratios);
    state.counters["a_ns"] = Median(aNs);
    state.counters["b_ns"] = Median(bNs);
}

}  // namespace bench

#endif
