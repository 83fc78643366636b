// Internal to libtickwise, and not exported from it: a record's figures as
// the record itself reads them, for the record's own operations, the
// reports and device support: the arithmetic on tick counts, the
// consistent copy of a record's figures, and the start of its rate window.
// None of it needs the registry (ContextTimerRegistryNode.h says which way
// the two depend).  The record's own unit uses it, so it stands below the
// record's header: what reads a record is a template of the record's
// class and of its copy's, which the callers' use completes.
#ifndef INC_tickwise_ContextTimerFigures_H
#define INC_tickwise_ContextTimerFigures_H

#include <limits>

#include "DistributionShards.h"
#include "HiResTime.h"

class ContextTimerMax;
struct ContextTimerStats;

namespace tickwise {

// Two's-complement subtraction and addition without signed overflow.
inline t_HiResTime wrappingSub(t_HiResTime a, t_HiResTime b)
{
    return static_cast<t_HiResTime>(static_cast<unsigned long long>(a) -
                                    static_cast<unsigned long long>(b));
}

inline t_HiResTime wrappingAdd(t_HiResTime a, t_HiResTime b)
{
    return static_cast<t_HiResTime>(static_cast<unsigned long long>(a) +
                                    static_cast<unsigned long long>(b));
}

inline double durAvg(t_HiResTime cumDur, unsigned long long count)
{
    return HiResTicksToSeconds(cumDur) / static_cast<double>(count);
}

// A tick count read once every earlier load has completed, so that it is
// later than any tick count those loads found (GetHiResTicks alone may run
// ahead of them: RDTSC is not serialising).  LFENCE lets no later
// instruction start before the earlier ones are done, on Intel processors
// and on AMD ones (where Linux makes it so).  The reading then overlaps
// nothing around it, the dearest step of a copy (docs/performance.md
// gives its cost); RDTSCP, which some early x86-64 processors lack, costs
// the same.
inline t_HiResTime ticksAfterEarlierLoads()
{
    unsigned long long tscHi, tscLo;
    __asm__ __volatile__("lfence\n\trdtsc" : "=a"(tscLo), "=d"(tscHi) : : "memory");
    return static_cast<t_HiResTime>((tscHi << 32) | tscLo);
}

// The rate of count durations over the window from rateStartTime to endTime.
inline double rateOver(unsigned long long count, t_HiResTime rateStartTime, t_HiResTime endTime)
{
    const double durSec = HiResTicksToSeconds(wrappingSub(endTime, rateStartTime));
    if (durSec == 0.0)
        return 0.0;
    return static_cast<double>(count) / durSec;
}

// The record's figures as its own operations read and begin them; a
// friend of the record.
struct RecordFigures {
    // Begins a record's rate window at its first duration (NewDur), unless
    // something else began it meanwhile: a Reset racing that duration keeps
    // the start, or the mark, it set.  Out of line, so that the passes of
    // the later durations carry none of it.
    static void BeginRateWindow(ContextTimerMax &rec);
    // What NewDur seldom does, out of line (see there), for a pass that
    // ends as it is counted.
    static void AfterPass(ContextTimerMax &rec, DistributionShards *pShards, unsigned int slot, bool filled,
                          bool begin, t_HiResTime dur);
    // Counts dur as NewDur does, for a pass whose ends are known (ticks):
    // the trace recorder keeps the pass as start and end, not as the dur
    // that ends now.
    static void NewSpan(ContextTimerMax &rec, t_HiResTime dur, t_HiResTime start, t_HiResTime end);

    // A copy of one rate window: the figures are read between two reads of
    // the window's start and kept when both found the same start and no
    // Reset clearing them (see ContextTimerMax::Reset), so they are those
    // of that window or of a later one (fewer durations); then the copy's
    // tick count is read, after all of them.  Its rate is therefore never
    // negative, nor above what the feeding threads produced in the window.
    // A copy that meets a Reset clearing the figures tries again; one that
    // keeps meeting it (the resetting thread preempted in the middle)
    // reads as the record that Reset leaves, its window not begun, so no
    // reader waits on another thread for long.
    //
    // With counts, the distribution's counts are copied into them in the
    // same reading (they must be zero, DurationDistribution::BucketCount of
    // them, and the record's shards allocated), so that their total and the
    // copy's count agree.
    template <typename Record, typename Stats = ContextTimerStats>
    static Stats Copy(const Record &rec, unsigned long long *counts = nullptr)
    {
        Stats stats = CopyFigures<Record, Stats>(rec, counts);
        stats.takenAt = ticksAfterEarlierLoads();
        return stats;
    }

    // The same without the copy's tick count, for a caller that reads one
    // for many copies after all of them (a walk of the registry, a slice
    // at a time): each copy's moment is then later than its figures, which
    // is all its rate needs.  Inlined by force, with the reading of the
    // slots, so that the table's walk and the readings by name copy each
    // record without a call.
    template <typename Record, typename Stats = ContextTimerStats>
    __attribute__((always_inline)) static Stats CopyFigures(const Record &rec, unsigned long long *counts = nullptr)
    {
        Stats stats;
        for (int attempt = 0;; ++attempt) {
            const t_HiResTime start = __atomic_load_n(&rec.m_RateStartTime, __ATOMIC_ACQUIRE);
            if (start != Record::RateWindowRestarting) {
                ReadSlots(rec, stats);
                stats.maxDur = __atomic_load_n(&rec.m_MaxDur, __ATOMIC_ACQUIRE);
                stats.maxTime = __atomic_load_n(&rec.m_MaxTime, __ATOMIC_ACQUIRE);
                stats.minDur = __atomic_load_n(&rec.m_MinDur, __ATOMIC_ACQUIRE);
                if (const DistributionShards *const pShards =
                        __atomic_load_n(&rec.m_pDistributionShards, __ATOMIC_ACQUIRE)) {
                    stats.count += counts ? CountInto(*pShards, counts, attempt > 0) : pShards->Total();
                    stats.cumDur = wrappingAdd(stats.cumDur, pShards->Sum());
                }
                if (__atomic_load_n(&rec.m_RateStartTime, __ATOMIC_RELAXED) == start) {
                    stats.rateStartTime = start;
                    break;
                }
            }
            if (attempt == maxCopyAttempts) {
                for (unsigned int i = 0; counts && i < DurationDistribution::BucketCount; ++i)
                    counts[i] = 0;
                stats.count = 0;
                stats.cumDur = 0;
                stats.maxDur = 0;
                stats.maxTime = 0;
                stats.minDur = std::numeric_limits<t_HiResTime>::max();
                stats.rateStartTime = 0;
                break;
            }
            __builtin_ia32_pause();
        }
        stats.takenAt = 0;
        stats.enabled = rec.IsEnabled();
        return stats;
    }

    // The sums and counts of every slot of rec, those of its distribution
    // left out, into stats.  Acquire loads (plain loads on x86-64), so
    // that a copy that sees a figure a Reset cleared also sees the mark it
    // set before.
    template <typename Record, typename Stats>
    __attribute__((always_inline)) static void ReadSlots(const Record &rec, Stats &stats)
    {
        stats.count = __atomic_load_n(&rec.m_Home.count, __ATOMIC_ACQUIRE);
        stats.cumDur = __atomic_load_n(&rec.m_Home.cumDur, __ATOMIC_ACQUIRE);
        const typename Record::FigureShard *const pShards =
            __atomic_load_n(&rec.m_pFigureShards, __ATOMIC_ACQUIRE);
        if (pShards)
            for (unsigned int s = 0; s < Record::FigureShardCount; ++s) {
                stats.count += __atomic_load_n(&pShards[s].figures.count, __ATOMIC_ACQUIRE);
                stats.cumDur = wrappingAdd(stats.cumDur, __atomic_load_n(&pShards[s].figures.cumDur, __ATOMIC_ACQUIRE));
            }
    }

    // NewDur's count of dur, for NewDur and NewSpan alone (defined beside
    // them): what a pass seldom does is one call of afterPass(pShards,
    // slot, filled, begin) at its end.
    template <typename AfterPassCall>
    static void CountPass(ContextTimerMax &rec, t_HiResTime dur, AfterPassCall afterPass);

private:
    // Where a pass of slot counts when it is not the record's home slot
    // nor a slot of figure shards already there (defined beside NewDur),
    // and the figure shards, zeroed, or null when there is no memory.
    template <typename Record>
    static typename Record::SlotFigures *SlotFiguresOf(Record &rec, unsigned int slot);
    template <typename Record>
    static typename Record::FigureShard *NewFigureShards();
    // A pass's extremes (defined beside NewDur).
    template <typename Record>
    static void KeepExtremes(Record &rec, t_HiResTime dur);

    // What the two kinds of pass seldom do, out of line, and its steps,
    // with trace() keeping the pass while the recorder records.
    static void AfterSpanPass(ContextTimerMax &rec, DistributionShards *pShards, unsigned int slot,
                              bool filled, bool begin, t_HiResTime dur, t_HiResTime start, t_HiResTime end);
    template <typename Trace>
    static void AfterAnyPass(ContextTimerMax &rec, DistributionShards *pShards, unsigned int slot,
                             bool filled, bool begin, t_HiResTime dur, Trace trace);

    // The count of a record's distribution, its buckets copied into counts
    // on the way (cleared first when a copy tries again).
    static unsigned long long CountInto(const DistributionShards &shards, unsigned long long *counts, bool clear)
    {
        if (clear)
            for (unsigned int i = 0; i < DurationDistribution::BucketCount; ++i)
                counts[i] = 0;
        return shards.ForEachBucket(
            [counts](unsigned int bucket, unsigned long long count) { counts[bucket] = count; });
    }

    // A Reset clears a record in well under a microsecond; this many
    // attempts, with a pause between them, last longer.
    static const int maxCopyAttempts = 1000;
};

}  // namespace tickwise

#endif
