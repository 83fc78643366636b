// A copy of the whole registry, for the profile and for the table of every
// timer, and the wall-clock moment of a tick count (for the time of a
// record's maximum).
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include <epicsTime.h>

#include "ContextTimerFigures.h"
#include "ContextTimerRegistry.h"
#include "DistributionShards.h"

using tickwise::DistributionShards;
using tickwise::RecordFigures;
using tickwise::Registry;

size_t ContextTimerMax::GetAllRows(std::vector<ContextTimerRow> &rows)
{
    // Of a distribution, only the buckets with counts are copied under the
    // lock (a record's durations fill a few of its 248), one after the
    // other into one vector, and each p99 is computed after the lock is
    // released, since a conversion may calibrate, in one reused
    // distribution into which a record's buckets are set and then cleared.
    const size_t none = static_cast<size_t>(-1);
    struct Copy {
        ContextTimerRow row;
        size_t firstBucket;  // the index of its first bucket in buckets, or none
        size_t bucketCount;
        unsigned long long total;  // of its buckets' counts
    };
    // (Types of this function's own, so that no instance of a standard
    // template for them is exported.)
    struct Bucket {
        unsigned int index;
        unsigned long long count;
    };
    std::vector<Copy> copies;
    std::vector<Bucket> buckets;
    // Room for all beforehand, so that no slice moves the copies.
    copies.reserve(Registry::Size() + AllRowsSlice);
    buckets.reserve(copies.capacity() * 4);
    Registry::ForEachInSlices(AllRowsSlice, [&](const ContextTimerMax &rec) {
        copies.push_back(Copy());
        Copy &copy = copies.back();
        copy.row.name = rec.m_ContextName;
        copy.row.stats = RecordFigures::Copy(rec);
        copy.firstBucket = none;
        copy.bucketCount = 0;
        const DistributionShards *const pShards =
            __atomic_load_n(&rec.m_pDistributionFed, __ATOMIC_ACQUIRE);
        if (!pShards)
            return;
        copy.firstBucket = buckets.size();
        pShards->ForEachBucket([&buckets](unsigned int index, unsigned long long count) {
            const Bucket bucket = {index, count};
            buckets.push_back(bucket);
        });
        copy.bucketCount = buckets.size() - copy.firstBucket;
        copy.total = 0;
        for (size_t i = copy.firstBucket; i < buckets.size(); ++i)
            copy.total += buckets[i].count;
    });
    DurationDistribution distribution;
    // The order of the rows, by cumulative time, longest first; of equal
    // ones, in the registry's order.
    struct Order {
        t_HiResTime cumDur;
        size_t copy;
    };
    std::vector<Order> order(copies.size());
    for (size_t i = 0; i < copies.size(); ++i) {
        ContextTimerRow &row = copies[i].row;
        row.p99Seconds = std::numeric_limits<double>::quiet_NaN();
        if (copies[i].firstBucket != none) {
            const Bucket *const first = buckets.data() + copies[i].firstBucket;
            const Bucket *const last = first + copies[i].bucketCount;
            for (const Bucket *b = first; b != last; ++b)
                distribution.m_Counts[b->index] = b->count;
            distribution.m_MaxTicks = row.stats.maxDur;
            distribution.m_MinTicks = row.stats.minDur;
            DurationPercentile p99;
            row.p99Seconds = distribution.PercentileOf(0.99, copies[i].total, p99) ? p99.seconds : 0.0;
            for (const Bucket *b = first; b != last; ++b)
                distribution.m_Counts[b->index] = 0;
        }
        order[i].cumDur = row.stats.cumDur;
        order[i].copy = i;
    }
    std::sort(order.begin(), order.end(), [](const Order &a, const Order &b) {
        return a.cumDur != b.cumDur ? a.cumDur > b.cumDur : a.copy < b.copy;
    });
    std::vector<ContextTimerRow> sorted;
    sorted.reserve(copies.size());
    for (size_t i = 0; i < order.size(); ++i)
        sorted.push_back(std::move(copies[order[i].copy].row));
    rows.swap(sorted);
    return rows.size();
}

bool ContextTimerMax::TickToEpicsTime(t_HiResTime tickCount, epicsTime &when)
{
    if (tickCount == 0)
        return false;
    // Both clocks read back to back, before any conversion, which may
    // calibrate first.
    const t_HiResTime ticksNow = GetCurTime();
    epicsTimeStamp now;
    if (epicsTimeGetCurrent(&now) != 0)
        return false;
    const double ago = HiResTicksToSeconds(tickwise::wrappingSub(ticksNow, tickCount));
    // In whole nanoseconds, which hold any EPICS time exactly.
    const long long nowNs = static_cast<long long>(now.secPastEpoch) * 1000000000LL + now.nsec;
    long long thenNs = nowNs - static_cast<long long>(std::llround(ago * 1e9));
    if (thenNs < 0)
        thenNs = 0;
    epicsTimeStamp then;
    then.secPastEpoch = static_cast<epicsUInt32>(thenNs / 1000000000LL);
    then.nsec = static_cast<epicsUInt32>(thenNs % 1000000000LL);
    when = epicsTime(then);
    return true;
}

bool ContextTimerMax::GetMaxTime(epicsTime &when) const
{
    if (GetDurMax() <= 0)
        return false;
    return TickToEpicsTime(__atomic_load_n(&m_MaxTime, __ATOMIC_RELAXED), when);
}
