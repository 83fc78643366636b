// Hand-written peers of a timed pass: the count/sum/min/max update that a
// context timer record makes, reached through a call the compiler cannot
// inline (it lives in another translation unit and is marked noinline).
#ifndef TICKWISE_BENCH_FLOOR_H
#define TICKWISE_BENCH_FLOOR_H

#include <chrono>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace bench {

template <class Dur>
constexpr Dur Largest()
{
    if constexpr (std::is_arithmetic_v<Dur>)
        return std::numeric_limits<Dur>::max();
    else
        return Dur::max();
}

template <class Dur>
struct Stats {
    Dur cum{0};
    Dur max{0};
    Dur min = Largest<Dur>();
    std::uint32_t count = 0;
};

template <class Dur>
void NewDur(Stats<Dur> &stats, Dur dur);

// Durations in ticks, as from two bare RDTSC reads.
using FloorStats = Stats<std::int64_t>;
// The same on std::chrono::steady_clock durations.
using SteadyStats = Stats<std::chrono::steady_clock::duration>;

extern template void NewDur(FloorStats &, std::int64_t);
extern template void NewDur(SteadyStats &, std::chrono::steady_clock::duration);

}  // namespace bench

#endif
