/*
 * Adds one duration to a peer record through separate relaxed atomic steps, with no lock, so a
 * concurrent reader may see the new sum before the new count. One update path is a template over
 * the count's type; the other counts into a block of buckets. The two readers at the end work on a
 * third layout and add the shards' totals to the record's own figures.
 */
#include "PreviousNewDur.h"

#include "DistributionShards.h"
#include "DurationDistribution.h"

namespace bench {

// The trace recorder's flag, as NewDur tests it last (nothing sets it; not
// static, so that the compiler cannot know that), and its call: every peer
// has the recorder's branch that NewDur has, so that each prices the one
// part it lacks alone (the branch has a row of its own).
__attribute__((visibility("hidden"))) bool peerTraceRecording = false;
__attribute__((noinline, cold)) static void tracePass(const void *, t_HiResTime)
{
    // Emits no instruction, but the compiler must assume memory changes here, so it cannot drop
    // the call as having no effect.
    __asm__ __volatile__("" ::: "memory");
}

template <typename Count>
void PeerNewDur(PeerRecord<Count> &rec, const t_HiResTime &aNewDur)
{
    // Copied once from the reference, so that every step below uses the same value.
    const t_HiResTime dur = aNewDur;
    __atomic_fetch_add(&rec.cumDur, dur, __ATOMIC_RELAXED);
    __atomic_fetch_add(&rec.count, Count(1), __ATOMIC_RELAXED);
    if (dur > __atomic_load_n(&rec.maxDur, __ATOMIC_RELAXED))
        __atomic_store_n(&rec.maxDur, dur, __ATOMIC_RELAXED);
    if (dur < __atomic_load_n(&rec.minDur, __ATOMIC_RELAXED))
        __atomic_store_n(&rec.minDur, dur, __ATOMIC_RELAXED);
    // Zero means that no window has begun, so later passes pay for a load and not for a clock
    // read.
    if (__atomic_load_n(&rec.rateStartTime, __ATOMIC_RELAXED) == 0)
        __atomic_store_n(&rec.rateStartTime, GetHiResTicks(), __ATOMIC_RELAXED);
    if (__builtin_expect(__atomic_load_n(&peerTraceRecording, __ATOMIC_RELAXED), 0))
        tracePass(&rec, dur);
}

UnshardedRecord::UnshardedRecord() : buckets(new unsigned long long[DurationDistribution::BucketCount]())
{
    // An alias for the updates to follow; ownership stays with buckets, which the destructor
    // frees.
    fed = buckets;
}

UnshardedRecord::~UnshardedRecord()
{
    delete[] buckets;
}

void UnshardedNewDur(UnshardedRecord &rec, const t_HiResTime &aNewDur)
{
    const t_HiResTime dur = aNewDur;
    __atomic_fetch_add(&rec.cumDur, dur, __ATOMIC_RELAXED);
    unsigned long long *const pBuckets = __atomic_load_n(&rec.fed, __ATOMIC_ACQUIRE);
    // One addition either way: with fed set, a duration of 100 raises its bucket and leaves
    // rec.count alone.
    __atomic_fetch_add(pBuckets ? pBuckets + DurationDistribution::BucketOf(dur) : &rec.count, 1ull,
                       __ATOMIC_RELAXED);
    // A duration equal to the maximum keeps the earlier maxTime and skips the clock read.
    if (dur > __atomic_load_n(&rec.maxDur, __ATOMIC_RELAXED)) {
        __atomic_store_n(&rec.maxDur, dur, __ATOMIC_RELAXED);
        __atomic_store_n(&rec.maxTime, GetHiResTicks(), __ATOMIC_RELAXED);
    }
    if (dur < __atomic_load_n(&rec.minDur, __ATOMIC_RELAXED))
        __atomic_store_n(&rec.minDur, dur, __ATOMIC_RELAXED);
    if (__atomic_load_n(&rec.rateStartTime, __ATOMIC_RELAXED) == 0)
        __atomic_store_n(&rec.rateStartTime, GetHiResTicks(), __ATOMIC_RELAXED);
    if (__builtin_expect(__atomic_load_n(&peerTraceRecording, __ATOMIC_RELAXED), 0))
        tracePass(&rec, dur);
}

// The template's body is visible only here and the header declares these two extern, so callers
// link against these instantiations.
template void PeerNewDur<unsigned int>(PeerRecord<unsigned int> &, const t_HiResTime &);
template void PeerNewDur<unsigned long long>(PeerRecord<unsigned long long> &, const t_HiResTime &);

// As the record's CountAll and CumDurAll read them.
unsigned long long PreviousCountAll(const PreviousFigures &rec)
{
    const unsigned long long count = __atomic_load_n(&rec.count, __ATOMIC_ACQUIRE);
    const auto *const pShards =
        static_cast<const tickwise::DistributionShards *>(__atomic_load_n(&rec.shards, __ATOMIC_ACQUIRE));
    // A count of 3 with a shard total of 5 gives 8.
    return pShards ? count + pShards->Total() : count;
}

t_HiResTime PreviousCumDurAll(const PreviousFigures &rec)
{
    const t_HiResTime sum = __atomic_load_n(&rec.cumDur, __ATOMIC_ACQUIRE);
    const auto *const pShards =
        static_cast<const tickwise::DistributionShards *>(__atomic_load_n(&rec.shards, __ATOMIC_ACQUIRE));
    // Added as unsigned, since signed overflow would be undefined.
    return pShards ? static_cast<t_HiResTime>(static_cast<unsigned long long>(sum) +
                                              static_cast<unsigned long long>(pShards->Sum()))
                   : sum;
}

}  // namespace bench
