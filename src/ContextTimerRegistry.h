// Internal to libtickwise, and not exported from it: the process-wide
// registry of context-timer records, which the records, the registry-wide
// operations and the reports share, and the figures derived from a
// record's sums.
//
// The registry is constant-initialised (a static mutex, null pointers and
// zeros) and has no destructor, so it is usable before any dynamic
// initialisation and after every static destructor of the process.  It
// links the records themselves in construction order, and indexes them by
// name in a hash table whose buckets link their records in construction
// order too.  So construction and destruction add or remove two list
// entries, and a search by name visits only the records of its bucket; the
// table doubles when it holds half as many records as buckets, so that a
// lookup seldom reads a record of another name.  The table is allocated by
// the first registration.  It is freed only when libtickwise is finalised
// (by dlclose or at exit) and no record is left, so that unloading the
// library leaks nothing; a record registered after that starts a new table.
// Records still listed then, those of code finalised after libtickwise,
// keep it.
#ifndef INC_tickwise_ContextTimerRegistry_H
#define INC_tickwise_ContextTimerRegistry_H

#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "ContextTimerMax.h"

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
// nothing around it, which costs a copy about 20 ns (GetRate 12 -> 32 ns
// on a 2.6 GHz EPYC); RDTSCP, which some early x86-64 processors lack,
// costs the same.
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

// The registry and the report lock are constant-initialised and never
// destroyed, so that records may be constructed before and destroyed after
// libtickwise's own initialisation and finalisation.
static_assert(std::is_trivially_destructible<std::mutex>::value,
              "the registry's lock must stay usable after static destruction");

struct RegistryBucket {
    ContextTimerMax *pFirst;
    ContextTimerMax *pLast;
};

// The place of a walk that lets the lock go between slices: the record it
// visits next, moved on by Remove when that record leaves.
struct RegistryCursor {
    ContextTimerMax *pNext;
    RegistryCursor *pNextCursor;
};

struct RegistryState {
    std::mutex lock;
    ContextTimerMax *pFirst;  // construction order
    ContextTimerMax *pLast;
    RegistryBucket *pBuckets;
    size_t bucketCount;  // a power of 2, or 0
    size_t recordCount;
    RegistryCursor *pCursors;  // the walks in progress between slices
    // Constructions and destructions waiting for the lock (atomic), for
    // which a walk in slices makes way between two slices.
    unsigned int waiting;
};

// Defined in ContextTimerRegistry.cpp, constant-initialised.
extern RegistryState registryState;

// The error line of a command given a name no record has, on the shell's
// error stream.  Defined in ContextTimerReports.cpp.
void writeNoTimerNamed(const char *operation, const std::string &contextName);

// A duration with three significant digits in ns, us, ms or s, the unit
// that keeps the number below 1000 ("1.02 us").  Defined in
// ContextTimerReports.cpp, as the next.
std::string readableDuration(double seconds);

// The bar of a picture's line: 40 characters for the fullest, at least one
// for any count above 0.
std::string distributionBar(unsigned long long count, unsigned long long fullest);

typedef std::lock_guard<std::mutex> RegistryGuard;

class Registry {
public:
    typedef RegistryBucket Bucket;

    static size_t NameHash(const std::string &name) { return std::hash<std::string>()(name); }

    static Bucket &BucketOf(size_t nameHash)
    {
        return registryState.pBuckets[nameHash & (registryState.bucketCount - 1)];
    }

    // Links a new record, and unlinks a record being destroyed; each takes
    // the lock.
    static void Add(ContextTimerMax &rec);
    static void Remove(ContextTimerMax &rec);

    // What a report line needs of a record, copied under the lock.
    struct Row {
        std::string name;
        ContextTimerStats stats;
    };

    // Calls f on each record in construction order, with the lock held.
    template <typename Func>
    static void ForEach(Func f)
    {
        RegistryGuard guard(registryState.lock);
        for (ContextTimerMax *pRec = registryState.pFirst; pRec; pRec = pRec->m_pNext)
            f(*pRec);
    }

    // The number of records now, under the lock.
    static size_t Size()
    {
        RegistryGuard guard(registryState.lock);
        return registryState.recordCount;
    }

    // Calls f on each record in construction order, with the lock held for
    // at most perSlice records at a time.  A record destroyed between two
    // slices is not visited if it had not been; one constructed during the
    // walk is visited if the walk has not ended.  If f throws, the walk
    // ends there.
    template <typename Func>
    static void ForEachInSlices(size_t perSlice, Func f)
    {
        CursorHold hold;
        for (bool more = true; more; MakeWay()) {
            RegistryGuard guard(registryState.lock);
            if (!hold.attached)
                hold.Attach();
            for (size_t i = 0; i < perSlice && hold.cursor.pNext; ++i) {
                ContextTimerMax &rec = *hold.cursor.pNext;
                hold.cursor.pNext = rec.m_pNext;
                f(rec);
            }
            more = hold.cursor.pNext != nullptr;
            if (!more)
                hold.Detach();
        }
    }

    // Calls f on each record named contextName in construction order, with
    // the lock held; returns how many there were.
    template <typename Func>
    static unsigned int ForEachOfName(const std::string &contextName, Func f)
    {
        RegistryGuard guard(registryState.lock);
        unsigned int calls = 0;
        if (!registryState.pBuckets)
            return calls;
        const size_t nameHash = NameHash(contextName);
        for (ContextTimerMax *pRec = BucketOf(nameHash).pFirst; pRec; pRec = pRec->m_pNextInBucket)
            if (pRec->m_NameHash == nameHash && pRec->m_ContextName == contextName) {
                f(*pRec);
                ++calls;
            }
        return calls;
    }

    // Begins a record's rate window at its first duration (NewDur), unless
    // something else began it meanwhile: a Reset racing that duration keeps
    // the start, or the mark, it set.  Out of line, so that the passes of
    // the later durations carry none of it.
    static void BeginRateWindow(ContextTimerMax &rec);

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
    static ContextTimerStats StatsOf(const ContextTimerMax &rec)
    {
        ContextTimerStats stats;
        for (int attempt = 0;; ++attempt) {
            const t_HiResTime start = __atomic_load_n(&rec.m_RateStartTime, __ATOMIC_ACQUIRE);
            if (start != ContextTimerMax::RateWindowRestarting) {
                stats.count = rec.CountAll();
                stats.cumDur = __atomic_load_n(&rec.m_CumDur, __ATOMIC_ACQUIRE);
                stats.maxDur = __atomic_load_n(&rec.m_MaxDur, __ATOMIC_ACQUIRE);
                stats.maxTime = __atomic_load_n(&rec.m_MaxTime, __ATOMIC_ACQUIRE);
                stats.minDur = __atomic_load_n(&rec.m_MinDur, __ATOMIC_ACQUIRE);
                if (__atomic_load_n(&rec.m_RateStartTime, __ATOMIC_RELAXED) == start) {
                    stats.rateStartTime = start;
                    break;
                }
            }
            if (attempt == maxCopyAttempts) {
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
        stats.takenAt = ticksAfterEarlierLoads();
        stats.enabled = rec.IsEnabled();
        return stats;
    }

    // Adds a row for a record with durations.
    static void AddRow(std::vector<Row> &rows, const ContextTimerMax &rec)
    {
        const ContextTimerStats stats = StatsOf(rec);
        if (stats.count == 0)
            return;
        rows.push_back(Row());
        rows.back().name = rec.m_ContextName;
        rows.back().stats = stats;
    }

    // Between two slices: lets the constructions and destructions that
    // waited for the slice take the lock first (a mutex would hand it back
    // to the walk, which asks again at once), for at most about 1000
    // yields, so that a stream of them cannot stop the walk.
    static void MakeWay()
    {
        for (int i = 0; i < 1000 && __atomic_load_n(&registryState.waiting, __ATOMIC_ACQUIRE) > 0; ++i)
            std::this_thread::yield();
    }

    // Takes the lock for a construction or destruction, counted as waiting
    // until it has it.
    struct ChangeGuard {
        ChangeGuard()
        {
            __atomic_add_fetch(&registryState.waiting, 1u, __ATOMIC_ACQ_REL);
            registryState.lock.lock();
            __atomic_sub_fetch(&registryState.waiting, 1u, __ATOMIC_ACQ_REL);
        }
        ~ChangeGuard() { registryState.lock.unlock(); }
        ChangeGuard(const ChangeGuard &) = delete;
        ChangeGuard &operator=(const ChangeGuard &) = delete;
    };

private:
    // A Reset clears a record in well under a microsecond; this many
    // attempts, with a pause between them, last longer.
    static const int maxCopyAttempts = 1000;

    // A cursor in the registry's list for the time of one walk; detached
    // under the lock, also when the walk ends by an exception.
    struct CursorHold {
        RegistryCursor cursor = {nullptr, nullptr};
        bool attached = false;
        // Both require the lock.
        void Attach()
        {
            cursor.pNext = registryState.pFirst;
            cursor.pNextCursor = registryState.pCursors;
            registryState.pCursors = &cursor;
            attached = true;
        }
        void Detach()
        {
            RegistryCursor **ppLink = &registryState.pCursors;
            while (*ppLink != &cursor)
                ppLink = &(*ppLink)->pNextCursor;
            *ppLink = cursor.pNextCursor;
            attached = false;
        }
        CursorHold() = default;
        CursorHold(const CursorHold &) = delete;
        CursorHold &operator=(const CursorHold &) = delete;
        ~CursorHold()
        {
            if (attached) {
                RegistryGuard guard(registryState.lock);
                Detach();
            }
        }
    };

    // The two doubly linked lists: a record's links to the neighbours in
    // one of them are the members prev and next.
    typedef ContextTimerMax *ContextTimerMax::*Link;

    static void Append(ContextTimerMax *&pFirst, ContextTimerMax *&pLast, ContextTimerMax &rec,
                       Link prev, Link next);
    static void Unlink(ContextTimerMax *&pFirst, ContextTimerMax *&pLast, ContextTimerMax &rec,
                       Link prev, Link next);
    static void Grow();
};

}  // namespace tickwise

#endif
