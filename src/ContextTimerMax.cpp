// The context-timer records: their sums, their distribution, their timer,
// their place in the registry and the operations on records by name and on
// all of them (the registry itself is ContextTimerRegistry.cpp; the reports
// are in ContextTimerReports.cpp, the C entry points and shell commands in
// ContextTimerShell.cpp).
#include "ContextTimerFigures.h"
#include "ContextTimerRegistry.h"
#include "ContextTimerTraceHook.h"

namespace {

using tickwise::durAvg;
using tickwise::rateOver;

// Calls f on the first record named contextName, with the registry's lock
// held; false when there is none.
template <typename Func>
bool forFirstOfName(const std::string &contextName, Func f)
{
    bool found = false;
    tickwise::Registry::ForEachOfName(contextName, [&](const ContextTimerMax &rec) {
        if (found)
            return;
        found = true;
        f(rec);
    });
    return found;
}

}  // namespace

using tickwise::RecordFigures;
using tickwise::Registry;

void ContextTimerMax::AddToRegistry()
{
    Registry::Add(*this);
}

ContextTimerMax::~ContextTimerMax()
{
    Registry::Remove(*this);
    // Unlinked, the record is out of reach of every reader by name.
    delete[] m_pDistributionBuckets;
}

double ContextTimerMax::GetDurAvg() const
{
    return durAvg(GetDurCum(), CountAll());
}

double ContextTimerMax::GetRate() const
{
    const ContextTimerStats stats = RecordFigures::Copy(*this);
    return rateOver(stats.count, stats.rateStartTime, stats.takenAt);
}

void ContextTimerMax::NewDur(const t_HiResTime &aNewDur)
{
    const t_HiResTime dur = aNewDur;
    // Atomic additions keep the sum and the count exact when threads share
    // a record; the maximum and the minimum are plain stores, of which a
    // racing one may be lost.  (The additions wrap: GCC's atomic arithmetic
    // is two's complement.)
    __atomic_fetch_add(&m_CumDur, dur, __ATOMIC_RELAXED);
    // Acquire, so that the buckets' zeros written before they were
    // published are seen (a plain load on x86-64).  One atomic addition
    // counts the duration, in its bucket or in the record's own count, so
    // the distribution costs a pass no more than finding its bucket.  The
    // bucket's address is computed, without a branch, so a pass costs the
    // same whatever its durations; what a computed address costs is that
    // the addition waits for the clock reading that dur comes from (about
    // a third of an empty pass, docs/performance.md).
    unsigned long long *const pBuckets = __atomic_load_n(&m_pDistributionFed, __ATOMIC_ACQUIRE);
    __atomic_fetch_add(pBuckets ? pBuckets + DurationDistribution::BucketOf(dur) : &m_Count, 1ull,
                       __ATOMIC_RELAXED);
    if (dur > __atomic_load_n(&m_MaxDur, __ATOMIC_RELAXED)) {
        __atomic_store_n(&m_MaxDur, dur, __ATOMIC_RELAXED);
        // The clock is read only by a pass that sets a new maximum.
        __atomic_store_n(&m_MaxTime, GetCurTime(), __ATOMIC_RELAXED);
    }
    if (dur < __atomic_load_n(&m_MinDur, __ATOMIC_RELAXED))
        __atomic_store_n(&m_MinDur, dur, __ATOMIC_RELAXED);
    if (__atomic_load_n(&m_RateStartTime, __ATOMIC_RELAXED) == 0)
        RecordFigures::BeginRateWindow(*this);
    // The trace recorder: one predictable branch while it is off.
    if (__builtin_expect(__atomic_load_n(&tickwise::traceRecording, __ATOMIC_RELAXED), 0))
        tickwise::tracePass(*this, dur);
}

// A release, so that a copy that sees the start also sees the duration
// counted.
// Never inlined into NewDur, whose passes after the first carry none of it.
__attribute__((noinline)) void RecordFigures::BeginRateWindow(ContextTimerMax &rec)
{
    t_HiResTime notBegun = 0;
    __atomic_compare_exchange_n(&rec.m_RateStartTime, &notBegun, ContextTimerMax::GetCurTime(),
                                false, __ATOMIC_RELEASE, __ATOMIC_RELAXED);
}

// Acquire loads (plain loads on x86-64), so that a copy that sees a count
// Reset cleared also sees the mark it set before (RecordFigures::Copy).
unsigned long long ContextTimerMax::CountAll() const
{
    unsigned long long count = __atomic_load_n(&m_Count, __ATOMIC_ACQUIRE);
    const unsigned long long *const pBuckets =
        __atomic_load_n(&m_pDistributionBuckets, __ATOMIC_ACQUIRE);
    if (pBuckets)
        for (unsigned int i = 0; i < DurationDistribution::BucketCount; ++i)
            count += __atomic_load_n(&pBuckets[i], __ATOMIC_ACQUIRE);
    return count;
}

void ContextTimerMax::EnableDistribution()
{
    unsigned long long *pBuckets = __atomic_load_n(&m_pDistributionBuckets, __ATOMIC_ACQUIRE);
    if (!pBuckets) {
        unsigned long long *const pFresh = new unsigned long long[DurationDistribution::BucketCount]();
        // Of two threads switching it on at once, one allocation wins.
        if (__atomic_compare_exchange_n(&m_pDistributionBuckets, &pBuckets, pFresh, false,
                                        __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            pBuckets = pFresh;
        else
            delete[] pFresh;
    }
    __atomic_store_n(&m_pDistributionFed, pBuckets, __ATOMIC_RELEASE);
}

void ContextTimerMax::ClearDistribution()
{
    unsigned long long *const pBuckets = __atomic_load_n(&m_pDistributionBuckets, __ATOMIC_ACQUIRE);
    // Releases: Reset's mark goes before them.
    for (unsigned int i = 0; i < DurationDistribution::BucketCount; ++i)
        __atomic_store_n(&pBuckets[i], 0ull, __ATOMIC_RELEASE);
}

bool ContextTimerMax::GetDistribution(DurationDistribution &distribution) const
{
    const unsigned long long *const pBuckets =
        __atomic_load_n(&m_pDistributionFed, __ATOMIC_ACQUIRE);
    if (!pBuckets)
        return false;
    DurationDistribution copy;
    for (unsigned int i = 0; i < DurationDistribution::BucketCount; ++i)
        copy.m_Counts[i] = __atomic_load_n(&pBuckets[i], __ATOMIC_RELAXED);
    copy.m_MaxTicks = GetDurMax();
    copy.m_MinTicks = GetDurMin();
    distribution.m_Counts.swap(copy.m_Counts);
    distribution.m_MaxTicks = copy.m_MaxTicks;
    distribution.m_MinTicks = copy.m_MinTicks;
    return true;
}

void ContextTimerMax::CancelTimer()
{
    __atomic_store_n(&m_StartTime, -1, __ATOMIC_RELAXED);
}

void ContextTimerMax::StartTimer()
{
    __atomic_store_n(&m_StartTime, IsEnabled() ? GetCurTime() : -1, __ATOMIC_RELAXED);
}

void ContextTimerMax::StopTimer()
{
    // Taking the start and forgetting it in one step lets each start feed
    // at most one duration, whichever thread stops.
    const t_HiResTime startTime = __atomic_exchange_n(&m_StartTime, -1, __ATOMIC_RELAXED);
    if (startTime == -1 || !IsEnabled())
        return;
    const t_HiResTime dur = GetCurTime() - startTime;
    NewDur(dur);
}

bool ContextTimerMax::GetStatsByName(const std::string &contextName, ContextTimerStats &stats)
{
    return forFirstOfName(contextName, [&](const ContextTimerMax &rec) { stats = RecordFigures::Copy(rec); });
}

bool ContextTimerMax::GetStatsAndDistributionByName(const std::string &contextName, ContextTimerStats &stats,
                                                    DurationDistribution &distribution,
                                                    bool &distributionCopied)
{
    distributionCopied = false;
    return forFirstOfName(contextName, [&](const ContextTimerMax &rec) {
        stats = RecordFigures::Copy(rec);
        distributionCopied = rec.GetDistribution(distribution);
    });
}

unsigned int ContextTimerMax::SetEnabledByName(const std::string &contextName, bool enabled)
{
    return Registry::ForEachOfName(contextName, [enabled](ContextTimerMax &rec) {
        if (enabled)
            rec.Enable();
        else
            rec.Disable();
    });
}

unsigned int ContextTimerMax::ResetByName(const std::string &contextName)
{
    return Registry::ForEachOfName(contextName, [](ContextTimerMax &rec) { rec.Reset(); });
}

unsigned int ContextTimerMax::SetDistributionEnabledByName(const std::string &contextName,
                                                           bool enabled)
{
    return Registry::ForEachOfName(contextName, [enabled](ContextTimerMax &rec) {
        if (enabled)
            rec.EnableDistribution();
        else
            rec.DisableDistribution();
    });
}

bool ContextTimerMax::GetDistributionByName(const std::string &contextName,
                                            DurationDistribution &distribution)
{
    bool copied = false;
    forFirstOfName(contextName, [&](const ContextTimerMax &rec) { copied = rec.GetDistribution(distribution); });
    return copied;
}

void ContextTimerMax::DisableAllContextTimers()
{
    Registry::ForEach([](ContextTimerMax &rec) { rec.Disable(); });
}

void ContextTimerMax::EnableAllContextTimers()
{
    Registry::ForEach([](ContextTimerMax &rec) { rec.Enable(); });
}

void ContextTimerMax::ResetAllContextTimers()
{
    Registry::ForEach([](ContextTimerMax &rec) { rec.Reset(); });
}
