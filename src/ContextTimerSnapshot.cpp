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

namespace {

// The indices of rows by cumulative time, longest first, and of equal
// times in the order of rows: a radix sort (stable, and without the
// mispredicted branches of a comparison sort, which cost a table of 10,000
// rows more than the copy of their figures), a byte of the key per pass,
// skipping the bytes in which all keys agree.
struct Keyed {
    unsigned long long key;  // ascending: the longest first
    size_t row;
};

void OrderByCumDur(const std::vector<ContextTimerRow> &rows, std::vector<Keyed> &keyed)
{
    const size_t n = rows.size();
    keyed.resize(n);
    std::vector<Keyed> spare(n);
    unsigned long long all = ~0ull, any = 0;
    for (size_t i = 0; i < n; ++i) {
        keyed[i].key = ~(static_cast<unsigned long long>(rows[i].stats.cumDur) ^ (1ull << 63));
        keyed[i].row = i;
        all &= keyed[i].key;
        any |= keyed[i].key;
    }
    for (unsigned int shift = 0; shift < 64; shift += 8) {
        if (((all ^ any) >> shift & 0xFFu) == 0)
            continue;
        size_t starts[257] = {0};
        for (size_t i = 0; i < n; ++i)
            ++starts[(keyed[i].key >> shift & 0xFFu) + 1];
        for (unsigned int b = 1; b < 257; ++b)
            starts[b] += starts[b - 1];
        for (size_t i = 0; i < n; ++i)
            spare[starts[keyed[i].key >> shift & 0xFFu]++] = keyed[i];
        keyed.swap(spare);
    }
}

}  // namespace

size_t ContextTimerMax::GetAllRows(std::vector<ContextTimerRow> &rows)
{
    // Of a distribution, only the buckets with counts are copied under the
    // lock (a record's durations fill a few of its 248), one after the
    // other into one vector, and each p99 is computed after the lock is
    // released, since a conversion may calibrate, in one reused
    // distribution into which a record's buckets are set and then cleared.
    // The rows are copied in the registry's order and then put in order in
    // place, so that a scan allocates the rows once.
    const size_t none = static_cast<size_t>(-1);
    // (Types of this function's own, so that no instance of a standard
    // template for them is exported.)
    struct Buckets {
        size_t first;  // the index of its first bucket in buckets, or none
        size_t count;
        unsigned long long total;  // of their counts
    };
    struct Bucket {
        unsigned int index;
        unsigned long long count;
    };
    std::vector<ContextTimerRow> fresh;
    std::vector<Buckets> ofRow;
    std::vector<Bucket> buckets;
    // Room for all beforehand, so that no slice moves the copies.
    fresh.reserve(Registry::Size() + AllRowsSlice);
    ofRow.reserve(fresh.capacity());
    Registry::ForEachInSlices(AllRowsSlice, [&](const ContextTimerMax &rec) {
        fresh.push_back(ContextTimerRow());
        ContextTimerRow &row = fresh.back();
        row.name = rec.m_ContextName;
        row.stats = RecordFigures::Copy(rec);
        Buckets of = {none, 0, 0};
        const DistributionShards *const pShards =
            __atomic_load_n(&rec.m_pDistributionFed, __ATOMIC_ACQUIRE);
        if (pShards) {
            of.first = buckets.size();
            of.total = pShards->ForEachBucket([&buckets](unsigned int index, unsigned long long count) {
                const Bucket bucket = {index, count};
                buckets.push_back(bucket);
            });
            of.count = buckets.size() - of.first;
        }
        ofRow.push_back(of);
    });
    DurationDistribution distribution;
    for (size_t i = 0; i < fresh.size(); ++i) {
        ContextTimerRow &row = fresh[i];
        row.p99Seconds = std::numeric_limits<double>::quiet_NaN();
        if (ofRow[i].first == none)
            continue;
        const Bucket *const first = buckets.data() + ofRow[i].first;
        const Bucket *const last = first + ofRow[i].count;
        for (const Bucket *b = first; b != last; ++b)
            distribution.m_Counts[b->index] = b->count;
        distribution.m_MaxTicks = row.stats.maxDur;
        distribution.m_MinTicks = row.stats.minDur;
        DurationPercentile p99;
        row.p99Seconds = distribution.PercentileOf(0.99, ofRow[i].total, p99) ? p99.seconds : 0.0;
        for (const Bucket *b = first; b != last; ++b)
            distribution.m_Counts[b->index] = 0;
    }
    std::vector<Keyed> order;
    OrderByCumDur(fresh, order);
    // Place i takes row order[i].row: each cycle of the permutation is
    // walked once, its rows swapped along it (a swap moves no characters).
    for (size_t i = 0; i < order.size(); ++i) {
        if (order[i].row == none)
            continue;
        size_t place = i;
        while (order[place].row != i) {
            const size_t from = order[place].row;
            std::swap(fresh[place], fresh[from]);
            order[place].row = none;
            place = from;
        }
        order[place].row = none;
    }
    rows.swap(fresh);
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
