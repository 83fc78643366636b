// A copy of the whole registry, for the profile and for the table of every
// timer, and the wall-clock moment of a tick count (for the time of a
// record's maximum).
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include <epicsTime.h>

#include "ContextTimerRegistry.h"

using tickwise::Registry;

size_t ContextTimerMax::GetAllRows(std::vector<ContextTimerRow> &rows)
{
    // The distributions are copied under the lock and their percentiles
    // computed after it, since a conversion may calibrate.
    struct Copy {
        ContextTimerRow row;
        std::unique_ptr<DurationDistribution> distribution;
    };
    // Room for all beforehand, so that no slice moves the copies.
    std::vector<Copy> copies;
    copies.reserve(Registry::Size() + AllRowsSlice);
    Registry::ForEachInSlices(AllRowsSlice, [&copies](const ContextTimerMax &rec) {
        copies.push_back(Copy());
        Copy &copy = copies.back();
        copy.row.name = rec.m_ContextName;
        copy.row.stats = Registry::StatsOf(rec);
        if (rec.IsDistributionEnabled()) {
            copy.distribution.reset(new DurationDistribution);
            if (!rec.GetDistribution(*copy.distribution))
                copy.distribution.reset();
        }
    });
    std::vector<ContextTimerRow> sorted;
    sorted.reserve(copies.size());
    for (size_t i = 0; i < copies.size(); ++i) {
        ContextTimerRow &row = copies[i].row;
        row.p99Seconds = std::numeric_limits<double>::quiet_NaN();
        DurationPercentile p99;
        if (copies[i].distribution)
            row.p99Seconds = copies[i].distribution->Percentile(0.99, p99) ? p99.seconds : 0.0;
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
