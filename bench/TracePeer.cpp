// See TracePeer.h.  The steps of ContextTimerMax::NewDur without the
// recorder's branch.
#include "TracePeer.h"

#include "DurationDistribution.h"

namespace bench {

// Kept out of line so that the common pass carries only a load and a predicted branch. The
// exchange succeeds only from 0: if two threads both saw 0, the first sets the start and the
// second leaves it.
__attribute__((noinline)) static void beginRateWindow(UntracedRecord &rec)
{
    t_HiResTime notBegun = 0;
    __atomic_compare_exchange_n(&rec.rateStartTime, &notBegun, GetHiResTicks(), false, __ATOMIC_RELEASE,
                                __ATOMIC_RELAXED);
}

namespace {

inline void countUntraced(UntracedRecord &rec, t_HiResTime dur)
{
    unsigned long long *const pBuckets = __atomic_load_n(&rec.pDistributionFed, __ATOMIC_ACQUIRE);
    // With buckets attached, the pass is counted in its bucket alone and count stays as it was.
    if (pBuckets) {
        __atomic_fetch_add(&rec.cumDur, dur, __ATOMIC_RELAXED);
        __atomic_fetch_add(pBuckets + DurationDistribution::BucketOf(dur), 1ull, __ATOMIC_RELAXED);
    } else {
        __atomic_fetch_add(&rec.cumDur, dur, __ATOMIC_RELAXED);
        __atomic_fetch_add(&rec.count, 1ull, __ATOMIC_RELAXED);
    }
    // Strictly greater, so a repeated maximum keeps its earlier maxTime and reads no clock: after
    // 5, another 5 changes nothing, 6 updates both fields.
    if (dur > __atomic_load_n(&rec.maxDur, __ATOMIC_RELAXED)) {
        __atomic_store_n(&rec.maxDur, dur, __ATOMIC_RELAXED);
        __atomic_store_n(&rec.maxTime, GetHiResTicks(), __ATOMIC_RELAXED);
    }
    if (dur < __atomic_load_n(&rec.minDur, __ATOMIC_RELAXED))
        __atomic_store_n(&rec.minDur, dur, __ATOMIC_RELAXED);
    if (__builtin_expect(__atomic_load_n(&rec.rateStartTime, __ATOMIC_RELAXED) == 0, 0))
        beginRateWindow(rec);
}

}  // namespace

void UntracedNewDur(UntracedRecord &rec, const t_HiResTime &aNewDur)
{
    // The distribution-off steps of the library's NewDur, in its order (the
    // benchmarks switch no distribution on).
    countUntraced(rec, aNewDur);
}

void UntracedNewPass(UntracedRecord &rec, t_HiResTime start, t_HiResTime end)
{
    // Ends 1000 and 1040 feed a duration of 40; the ends themselves are not kept.
    countUntraced(rec, end - start);
}

}  // namespace bench
