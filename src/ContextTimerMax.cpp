// The context-timer records: their sums, their distribution, their timer,
// their place in the registry and the operations on records by name and on
// all of them (the registry itself is ContextTimerRegistry.cpp; the reports
// are in ContextTimerReports.cpp, the C entry points and shell commands in
// ContextTimerShell.cpp).
#include <algorithm>
#include <limits>
#include <new>
#include <vector>

#include "ContextTimerFigures.h"
#include "ContextTimerMax.h"
#include "ContextTimerRegistry.h"
#include "ContextTimerTraceHook.h"
#include "DistributionShards.h"

namespace {

using tickwise::durAvg;
using tickwise::rateOver;

// Calls f on the first record named contextName, with the registry's lock
// held; false when there is none.  The record lookup found before is taken
// while the registry has not changed since, if it has the name asked for:
// that record is alive and still the first of its name.
template <typename Func>
bool forFirstOfName(const std::string &contextName, ContextTimerLookup &lookup, Func f)
{
    using tickwise::registryState;
    tickwise::RegistryGuard guard(registryState.lock);
    const ContextTimerMax *pRec = lookup.record;
    if (!pRec || lookup.registryChanges != registryState.changes ||
        tickwise::RegistryNode::Name(*pRec) != contextName) {
        pRec = tickwise::Registry::FirstOfName(contextName);
        lookup.record = pRec;
        lookup.registryChanges = registryState.changes;
    }
    if (pRec)
        f(*pRec);
    return pRec != nullptr;
}

template <typename Func>
bool forFirstOfName(const std::string &contextName, Func f)
{
    ContextTimerLookup none;
    return forFirstOfName(contextName, none, f);
}

// Has fill write the count of every bucket that has one into counts, the
// others left 0: into counts themselves when they have room for every
// bucket (a copy taken before, or one constructed: nothing is allocated,
// so nothing can throw half-way); otherwise into fresh counts, swapped in
// once complete.
template <typename Fill>
void fillBuckets(std::vector<unsigned long long> &counts, Fill fill)
{
    if (counts.size() == DurationDistribution::BucketCount) {
        std::fill(counts.begin(), counts.end(), 0ull);
        fill(counts.data());
        return;
    }
    std::vector<unsigned long long> fresh(DurationDistribution::BucketCount);
    fill(fresh.data());
    counts.swap(fresh);
}

}  // namespace

using tickwise::DistributionShards;
using tickwise::RecordFigures;
using tickwise::Registry;
using tickwise::RegistryNode;

const RegistryNode::Link RegistryNode::prev = &ContextTimerMax::m_pPrev;
const RegistryNode::Link RegistryNode::next = &ContextTimerMax::m_pNext;
const RegistryNode::Link RegistryNode::prevInBucket = &ContextTimerMax::m_pPrevInBucket;
const RegistryNode::Link RegistryNode::nextInBucket = &ContextTimerMax::m_pNextInBucket;
const std::string ContextTimerMax::*const RegistryNode::name = &ContextTimerMax::m_ContextName;
size_t ContextTimerMax::*const RegistryNode::nameHash = &ContextTimerMax::m_NameHash;

void ContextTimerMax::AddToRegistry()
{
    Registry::Add(*this);
}

ContextTimerMax::~ContextTimerMax()
{
    Registry::Remove(*this);
    // Unlinked, the record is out of reach of every reader by name.
    DistributionShards::Release(m_pDistributionShards);
    tickwise::ReleaseAligned(m_pFigureShards);
}

double ContextTimerMax::GetDurAvg() const
{
    return durAvg(CumDurAll(), CountAll());
}

t_HiResTime ContextTimerMax::GetDurCum() const
{
    return CumDurAll();
}

double ContextTimerMax::GetRate() const
{
    const ContextTimerStats stats = RecordFigures::Copy(*this);
    return rateOver(stats.count, stats.rateStartTime, stats.takenAt);
}

// The extremes raised and lowered by compare-and-swap, so that of racing
// new extremes none is lost; the clock is read only by a pass that sets a
// new maximum.
template <typename Record>
inline void RecordFigures::KeepExtremes(Record &rec, t_HiResTime dur)
{
    t_HiResTime maxDur = __atomic_load_n(&rec.m_MaxDur, __ATOMIC_RELAXED);
    if (__builtin_expect(dur > maxDur, 0)) {
        while (dur > maxDur && !__atomic_compare_exchange_n(&rec.m_MaxDur, &maxDur, dur, true, __ATOMIC_RELAXED,
                                                             __ATOMIC_RELAXED)) {
        }
        if (dur > maxDur)
            __atomic_store_n(&rec.m_MaxTime, Record::GetCurTime(), __ATOMIC_RELAXED);
    }
    t_HiResTime minDur = __atomic_load_n(&rec.m_MinDur, __ATOMIC_RELAXED);
    if (__builtin_expect(dur < minDur, 0))
        while (dur < minDur &&
               !__atomic_compare_exchange_n(&rec.m_MinDur, &minDur, dur, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
        }
}

template <typename AfterPassCall>
inline void RecordFigures::CountPass(ContextTimerMax &rec, t_HiResTime dur, AfterPassCall afterPass)
{
    // Atomic additions keep the sum and the count exact when threads share
    // a slot, and compare-and-swap the extremes when threads share the
    // record.  (The additions wrap:
    // GCC's atomic arithmetic is two's complement.)  Acquire, so that the
    // shards' zeros written before they were published are seen (a plain
    // load on x86-64).  The sum and the count go to the calling thread's
    // slot: with the distribution on, its shard of the distribution; with
    // it off, the record's own figures for the home slot and a line of the
    // figure shards for any other, so that threads sharing the record
    // write lines of their own (DistributionShards.h).
    //
    // What a pass seldom has to do is one call at its end, a tail call, so
    // that the others make none and save no registers for one; the trace
    // recorder's flag (one predictable branch while it is off) is tested
    // with the rest.  Each path tests only what can happen on it.  A pass
    // whose slot has no figures yet is counted by that call (filled, with
    // no shards of the distribution).
    const auto rateWindowUnbegun = [&rec] { return __atomic_load_n(&rec.m_RateStartTime, __ATOMIC_RELAXED) == 0; };
    DistributionShards *const pShards = __atomic_load_n(&rec.m_pDistributionFed, __ATOMIC_ACQUIRE);
    const unsigned int slot = DistributionShards::ThreadSlot();
    if (pShards) {
        // A bucket's first duration is branched on as soon as its addition
        // tells it, not kept for a test at the end of the pass: that test
        // would make every pass wait there for the addition's result.
        if (__builtin_expect(pShards->Count(slot, dur), 0)) {
            KeepExtremes(rec, dur);
            afterPass(pShards, slot, true, rateWindowUnbegun());
            return;
        }
        KeepExtremes(rec, dur);
        const bool begin = rateWindowUnbegun();
        if (__builtin_expect(begin || DistributionShards::SlotUnassigned(slot) ||
                                 __atomic_load_n(&tickwise::traceRecording, __ATOMIC_RELAXED),
                             0))
            afterPass(pShards, slot, false, begin);
    } else {
        ContextTimerMax::SlotFigures *pFigures = &rec.m_Home;
        if (__builtin_expect(slot != __atomic_load_n(&rec.m_HomeSlot, __ATOMIC_RELAXED), 0)) {
            ContextTimerMax::FigureShard *const pFigureShards =
                __atomic_load_n(&rec.m_pFigureShards, __ATOMIC_ACQUIRE);
            if (__builtin_expect(!pFigureShards || DistributionShards::SlotUnassigned(slot), 0)) {
                afterPass(nullptr, slot, true, rateWindowUnbegun());
                return;
            }
            pFigures = &pFigureShards[slot >> DistributionShards::ShardShift].figures;
        }
        __atomic_fetch_add(&pFigures->cumDur, dur, __ATOMIC_RELAXED);
        __atomic_fetch_add(&pFigures->count, 1ull, __ATOMIC_RELAXED);
        KeepExtremes(rec, dur);
        const bool begin = rateWindowUnbegun();
        if (__builtin_expect(begin || __atomic_load_n(&tickwise::traceRecording, __ATOMIC_RELAXED), 0))
            afterPass(nullptr, 0, false, begin);
    }
}

// Where a pass of slot counts while the distribution is off, when that is
// not the home slot's figures nor a figure shard already there: the
// calling thread takes a slot at its first duration; the first slot to
// feed the record makes it its home; a second one allocates the figure
// shards.  Should that allocation fail, the pass counts in the home
// slot's figures, which every slot may share.
template <typename Record>
__attribute__((noinline)) typename Record::SlotFigures *RecordFigures::SlotFiguresOf(Record &rec, unsigned int slot)
{
    if (DistributionShards::SlotUnassigned(slot)) {
        DistributionShards::TakeSlot();
        slot = DistributionShards::ThreadSlot();
    }
    unsigned int home = ContextTimerMax::NoHomeSlot;
    if (__atomic_compare_exchange_n(&rec.m_HomeSlot, &home, slot, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED) ||
        home == slot)
        return &rec.m_Home;
    ContextTimerMax::FigureShard *pFigureShards = __atomic_load_n(&rec.m_pFigureShards, __ATOMIC_ACQUIRE);
    if (!pFigureShards) {
        ContextTimerMax::FigureShard *const pFresh = NewFigureShards<ContextTimerMax>();
        if (!pFresh)
            return &rec.m_Home;
        // Of two slots allocating at once, one allocation wins.
        if (__atomic_compare_exchange_n(&rec.m_pFigureShards, &pFigureShards, pFresh, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE))
            pFigureShards = pFresh;
        else
            tickwise::ReleaseAligned(pFresh);
    }
    return &pFigureShards[slot >> DistributionShards::ShardShift].figures;
}

// Zeroed, or null when there is no memory for them: NewDur throws nothing.
template <typename Record>
typename Record::FigureShard *RecordFigures::NewFigureShards()
{
    static_assert(static_cast<unsigned int>(Record::FigureShardCount) ==
                      static_cast<unsigned int>(DistributionShards::ShardCount),
                  "a figure shard for every slot");
    typedef typename Record::FigureShard Shard;
    Shard *pShards;
    try {
        pShards = static_cast<Shard *>(tickwise::AllocateAligned(sizeof(Shard) * Record::FigureShardCount,
                                                                  alignof(Shard)));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    return pShards;
}

void ContextTimerMax::NewDur(const t_HiResTime &aNewDur)
{
    const t_HiResTime dur = aNewDur;
    RecordFigures::CountPass(*this, dur, [this, dur](DistributionShards *pShards, unsigned int slot, bool filled,
                                                     bool begin) {
        RecordFigures::AfterPass(*this, pShards, slot, filled, begin, dur);
    });
}

// NewDur's count for a pass of known ends, the trace's span among what it
// seldom does: one body with the span entry's, inlined into each (flatten:
// with two callers the compiler would keep the count out of line, a call
// more on every pass).
__attribute__((flatten)) void ContextTimerMax::NewPass(t_HiResTime start, t_HiResTime end)
{
    RecordFigures::NewSpan(*this, end - start, start, end);
}

__attribute__((flatten)) void RecordFigures::NewSpan(ContextTimerMax &rec, t_HiResTime dur, t_HiResTime start,
                                                     t_HiResTime end)
{
    CountPass(rec, dur, [&rec, dur, start, end](DistributionShards *pShards, unsigned int slot, bool filled,
                                                bool begin) {
        AfterSpanPass(rec, pShards, slot, filled, begin, dur, start, end);
    });
}

// Never inlined into NewDur, whose passes seldom need it: the bit of a
// bucket the pass filled, the count of a pass whose slot had no figures,
// the thread's slot at its first duration into a distribution, the start
// of the rate window at the record's first, and the pass for the trace
// recorder while it records.
template <typename Trace>
inline void RecordFigures::AfterAnyPass(ContextTimerMax &rec, DistributionShards *pShards, unsigned int slot,
                                        bool filled, bool begin, t_HiResTime dur, Trace trace)
{
    if (filled && pShards)
        pShards->MarkFilled(slot, DurationDistribution::BucketOf(dur));
    if (filled && !pShards) {
        ContextTimerMax::SlotFigures &figures = *SlotFiguresOf(rec, slot);
        __atomic_fetch_add(&figures.cumDur, dur, __ATOMIC_RELAXED);
        __atomic_fetch_add(&figures.count, 1ull, __ATOMIC_RELAXED);
        KeepExtremes(rec, dur);
    }
    if (pShards && DistributionShards::SlotUnassigned(slot))
        DistributionShards::TakeSlot();
    if (begin)
        BeginRateWindow(rec);
    if (__atomic_load_n(&tickwise::traceRecording, __ATOMIC_RELAXED))
        trace();
}

__attribute__((noinline)) void RecordFigures::AfterPass(ContextTimerMax &rec, DistributionShards *pShards,
                                                        unsigned int slot, bool filled, bool begin,
                                                        t_HiResTime dur)
{
    AfterAnyPass(rec, pShards, slot, filled, begin, dur, [&rec, dur] { tickwise::tracePass(rec, dur); });
}

__attribute__((noinline)) void RecordFigures::AfterSpanPass(ContextTimerMax &rec, DistributionShards *pShards,
                                                            unsigned int slot, bool filled, bool begin,
                                                            t_HiResTime dur, t_HiResTime start, t_HiResTime end)
{
    AfterAnyPass(rec, pShards, slot, filled, begin, dur,
                 [&rec, dur, start, end] { tickwise::tracePass(rec, dur, start, end); });
}

// A release, so that a copy that sees the start also sees the duration
// counted.
void RecordFigures::BeginRateWindow(ContextTimerMax &rec)
{
    t_HiResTime notBegun = 0;
    __atomic_compare_exchange_n(&rec.m_RateStartTime, &notBegun, ContextTimerMax::GetCurTime(),
                                false, __ATOMIC_RELEASE, __ATOMIC_RELAXED);
}

// The slots' figures and the distribution's (RecordFigures::ReadSlots).
unsigned long long ContextTimerMax::CountAll() const
{
    ContextTimerStats figures;
    RecordFigures::ReadSlots(*this, figures);
    const DistributionShards *const pShards = __atomic_load_n(&m_pDistributionShards, __ATOMIC_ACQUIRE);
    return pShards ? figures.count + pShards->Total() : figures.count;
}

t_HiResTime ContextTimerMax::CumDurAll() const
{
    ContextTimerStats figures;
    RecordFigures::ReadSlots(*this, figures);
    const DistributionShards *const pShards = __atomic_load_n(&m_pDistributionShards, __ATOMIC_ACQUIRE);
    return pShards ? tickwise::wrappingAdd(figures.cumDur, pShards->Sum()) : figures.cumDur;
}

void ContextTimerMax::Reset()
{
    // The start is read first, so that every duration counted after the
    // clearing lies inside the new window.  While the figures are cleared
    // the start reads as restarting, and each clearing store is a
    // release, so a copy that sees one of them also sees the mark: the
    // record's copies (GetRate, the reports, GetStatsByName) thereby never
    // pair the figures of one window with the start of another.
    const t_HiResTime start = GetCurTime();
    __atomic_store_n(&m_RateStartTime, RateWindowRestarting, __ATOMIC_RELAXED);
    __atomic_store_n(&m_MaxDur, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&m_MaxTime, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&m_MinDur, std::numeric_limits<t_HiResTime>::max(), __ATOMIC_RELEASE);
    const auto clear = [](SlotFigures &figures) {
        __atomic_store_n(&figures.cumDur, 0, __ATOMIC_RELEASE);
        __atomic_store_n(&figures.count, 0ull, __ATOMIC_RELEASE);
    };
    clear(m_Home);
    if (FigureShard *const pFigureShards = __atomic_load_n(&m_pFigureShards, __ATOMIC_ACQUIRE))
        for (unsigned int s = 0; s < FigureShardCount; ++s)
            clear(pFigureShards[s].figures);
    if (DistributionShards *const pShards = __atomic_load_n(&m_pDistributionShards, __ATOMIC_ACQUIRE))
        pShards->Clear();
    __atomic_store_n(&m_RateStartTime, start, __ATOMIC_RELEASE);
}

void ContextTimerMax::EnableDistribution()
{
    DistributionShards *pShards = __atomic_load_n(&m_pDistributionShards, __ATOMIC_ACQUIRE);
    if (!pShards) {
        DistributionShards *const pFresh = DistributionShards::Create();
        // Of two threads switching it on at once, one allocation wins.
        if (__atomic_compare_exchange_n(&m_pDistributionShards, &pShards, pFresh, false,
                                        __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            pShards = pFresh;
        else
            DistributionShards::Release(pFresh);
    }
    __atomic_store_n(&m_pDistributionFed, pShards, __ATOMIC_RELEASE);
}

bool ContextTimerMax::GetDistribution(DurationDistribution &distribution) const
{
    const DistributionShards *const pShards = __atomic_load_n(&m_pDistributionFed, __ATOMIC_ACQUIRE);
    if (!pShards)
        return false;
    fillBuckets(distribution.m_Counts, [pShards](unsigned long long *counts) {
        pShards->ForEachBucket(
            [counts](unsigned int bucket, unsigned long long count) { counts[bucket] = count; });
    });
    distribution.m_MaxTicks = GetDurMax();
    distribution.m_MinTicks = GetDurMin();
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
    ContextTimerLookup lookup;
    return GetStatsAndDistributionByName(contextName, stats, distribution, distributionCopied, lookup);
}

bool ContextTimerMax::GetStatsAndDistributionByName(const std::string &contextName, ContextTimerStats &stats,
                                                    DurationDistribution &distribution,
                                                    bool &distributionCopied, ContextTimerLookup &lookup)
{
    distributionCopied = false;
    return forFirstOfName(contextName, lookup, [&](const ContextTimerMax &rec) {
        if (!rec.IsDistributionEnabled()) {
            stats = RecordFigures::Copy(rec);
            return;
        }
        // The buckets in the same reading as the statistics.
        fillBuckets(distribution.m_Counts,
                    [&](unsigned long long *counts) { stats = RecordFigures::Copy(rec, counts); });
        distribution.m_MaxTicks = stats.maxDur;
        distribution.m_MinTicks = stats.minDur;
        distributionCopied = true;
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
