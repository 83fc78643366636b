// A shared library, preloaded into tickwiseIoc, with two records of known
// durations: "loopTimes" with its distribution on, "offTimes" with it off,
// and "topTimes", on, with durations at the top of the ticks.
// Its HiResTicksToSeconds takes the place of libtickwise's for the whole
// process, so that a tick is exactly one nanosecond and the picture at the
// shell does not depend on this machine's clock.  Like the record holder of
// ../lifecycle it is linked without libtickwise.
#include "ContextTimerMax.h"
#include "FeedRecord.h"

extern "C" __attribute__((visibility("default"))) double HiResTicksToSeconds(t_HiResTime nTicks)
{
    return static_cast<double>(nTicks) / 1e9;
}

namespace {

ContextTimerMax loopTimes("loopTimes");
ContextTimerMax offTimes("offTimes");
ContextTimerMax topTimes("topTimes");

// 100 durations: 3 of 0 ticks or fewer, a main mode near 1 us, a second
// one at 1.5 us, a shoulder at 20 us and two slow passes of 3 ms.
struct Feed {
    Feed()
    {
        loopTimes.EnableDistribution();
        feedRecord(loopTimes, 2, 0);
        feedRecord(loopTimes, 1, -3);
        feedRecord(loopTimes, 50, 1000);
        feedRecord(loopTimes, 30, 1500);
        feedRecord(loopTimes, 15, 20000);
        feedRecord(loopTimes, 2, 3000000);
        offTimes.NewDur(1000);
        // The largest tick count, and one 500 ticks short of it.
        topTimes.EnableDistribution();
        topTimes.NewDur(9223372036854775807LL);
        topTimes.NewDur(9223372036854775807LL - 500);
    }
} fed;

}  // namespace
