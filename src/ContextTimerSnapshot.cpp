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

using tickwise::RecordFigures;
using tickwise::Registry;

size_t ContextTimerMax::GetAllRows(std::vector<ContextTimerRow> &rows)
{
    // A distribution's counts are copied under the lock, into blocks of
    // room for 64 of them (so that no slice allocates for each record or
    // moves what it copied), and their percentiles computed after it,
    // since a conversion may calibrate.
    const size_t countsPerBlock = 64 * DurationDistribution::BucketCount;
    const size_t none = static_cast<size_t>(-1);
    struct Copy {
        ContextTimerRow row;
        size_t counts;  // the index of its counts in the blocks, or none
    };
    // (A type of this function's own, so that no instance of a standard
    // template for it is exported.)
    struct Block {
        std::unique_ptr<unsigned long long[]> counts;
    };
    std::vector<Copy> copies;
    std::vector<Block> blocks;
    size_t countsUsed = 0;
    // Room for all beforehand, so that no slice moves the copies.
    copies.reserve(Registry::Size() + AllRowsSlice);
    blocks.reserve(copies.capacity() / 64 + 1);
    Registry::ForEachInSlices(AllRowsSlice, [&](const ContextTimerMax &rec) {
        copies.push_back(Copy());
        Copy &copy = copies.back();
        copy.row.name = rec.m_ContextName;
        copy.row.stats = RecordFigures::Copy(rec);
        copy.counts = none;
        const unsigned long long *const pBuckets =
            __atomic_load_n(&rec.m_pDistributionFed, __ATOMIC_ACQUIRE);
        if (!pBuckets)
            return;
        if (countsUsed == blocks.size() * countsPerBlock)
            blocks.push_back(
                Block{std::unique_ptr<unsigned long long[]>(new unsigned long long[countsPerBlock])});
        unsigned long long *const pCopy = &blocks.back().counts[countsUsed % countsPerBlock];
        for (unsigned int i = 0; i < DurationDistribution::BucketCount; ++i)
            pCopy[i] = __atomic_load_n(&pBuckets[i], __ATOMIC_RELAXED);
        copy.counts = countsUsed;
        countsUsed += DurationDistribution::BucketCount;
    });
    DurationDistribution distribution;
    std::vector<ContextTimerRow> sorted;
    sorted.reserve(copies.size());
    for (size_t i = 0; i < copies.size(); ++i) {
        ContextTimerRow &row = copies[i].row;
        row.p99Seconds = std::numeric_limits<double>::quiet_NaN();
        if (copies[i].counts != none) {
            const unsigned long long *const pCounts =
                &blocks[copies[i].counts / countsPerBlock].counts[copies[i].counts % countsPerBlock];
            std::copy(pCounts, pCounts + DurationDistribution::BucketCount, distribution.m_Counts.begin());
            distribution.m_MaxTicks = row.stats.maxDur;
            distribution.m_MinTicks = row.stats.minDur;
            DurationPercentile p99;
            row.p99Seconds = distribution.Percentile(0.99, p99) ? p99.seconds : 0.0;
        }
        sorted.push_back(std::move(row));
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ContextTimerRow &a, const ContextTimerRow &b) {
                         return a.stats.cumDur > b.stats.cumDur;
                     });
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
