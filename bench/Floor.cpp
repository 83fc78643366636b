/*
 * Folds a duration into a sum, count, maximum and minimum with plain, non-atomic writes,
 * instantiated for the two duration types.
 */
#include "Floor.h"

namespace bench {

template <class Dur>
__attribute__((noinline)) void NewDur(Stats<Dur> &stats, Dur dur)
{
    stats.cum += dur;
    ++stats.count;
    if (dur > stats.max)
        stats.max = dur;
    if (dur < stats.min)
        stats.min = dur;
}

template void NewDur(FloorStats &, std::int64_t);
template void NewDur(SteadyStats &, std::chrono::steady_clock::duration);

}  // namespace bench
