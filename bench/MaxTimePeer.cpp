// See MaxTimePeer.h.
#include "MaxTimePeer.h"

namespace bench {

void NoMaxTimeNewDur(NoMaxTimeRecord &rec, const t_HiResTime &aNewDur)
{
    // Copied once, so the sum and both extremes use one value even if the caller's variable
    // changes meanwhile.
    const t_HiResTime dur = aNewDur;
    __atomic_fetch_add(&rec.cumDur, dur, __ATOMIC_RELAXED);
    // Null sends the increment to the record's own count.
    unsigned long long *const pBuckets = __atomic_load_n(&rec.pDistributionFed, __ATOMIC_ACQUIRE);
    // (No record of this peer has a distribution.)
    __atomic_fetch_add(pBuckets ? pBuckets : &rec.count, 1ull, __ATOMIC_RELAXED);
    if (dur > __atomic_load_n(&rec.maxDur, __ATOMIC_RELAXED))
        __atomic_store_n(&rec.maxDur, dur, __ATOMIC_RELAXED);
    if (dur < __atomic_load_n(&rec.minDur, __ATOMIC_RELAXED))
        __atomic_store_n(&rec.minDur, dur, __ATOMIC_RELAXED);
    // Zero means not started: the clock is read only while the field is still zero.
    if (__atomic_load_n(&rec.rateStartTime, __ATOMIC_RELAXED) == 0)
        __atomic_store_n(&rec.rateStartTime, GetHiResTicks(), __ATOMIC_RELAXED);
}

}  // namespace bench
