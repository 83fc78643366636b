/* ContextTimerMax: the statistics of one named stretch of code.
 *
 * A record counts the durations it is given (in ticks of GetHiResTicks),
 * and keeps their sum, their largest and smallest value and the start of
 * its rate window.  Seconds are computed only when asked for.  Records are
 * usually fed by a ContextTimer (ContextTimer.h) placed in the timed scope.
 * The count is 64 bits wide, so it does not wrap in any realistic uptime;
 * GetCount, an unsigned int, stops at 4294967295 (see there), while the
 * average, the rate, the reports and GetStatsByName use the whole count.
 *
 * Every live record is listed, in construction order, in one process-wide
 * registry, through which the static operations below (and the IOC shell
 * commands of the same names) disable, enable, reset and report all of
 * them.  The registry never owns a record.  It needs no initialisation and
 * stays usable to the end of the process, so records may be static objects
 * of any library, constructed before libtickwise is initialised or
 * destroyed after it is finalised.  Unloading libtickwise once no record is
 * left frees all the registry holds.  Constructing and destroying a record
 * and finding records by name never walk the other records: the registry
 * indexes records by name (what remains of a growing registry's cost is
 * that of memory, docs/performance.md).
 *
 * Threads:
 *  - Construction, destruction and the registry-wide operations take the
 *    registry's lock, briefly.  The reports copy what they print under the
 *    lock, then convert to seconds and write with the lock released, so a
 *    calibration or a slow terminal never holds up other threads, and a
 *    record may be destroyed while a report that saw it is still printing.
 *    A report's rate counts up to the moment its copy was taken, however
 *    long the conversions take.  Each report line is written whole, and
 *    reports on several threads take turns line by line, so their lines
 *    and their changes to the format of standard output do not mix; a
 *    line that the library builds on another thread meanwhile reads that
 *    format under the same lock.
 *  - NewDur takes no lock.  Each thread counts into the sum and count of
 *    its slot (one of 8, handed out in turn to the threads as they first
 *    feed a record), by atomic additions, so threads sharing a record lose
 *    no duration, and a reading sums the slots; the maximum and the
 *    minimum are raised and lowered by compare-and-swap, so they are exact
 *    too.  A reader always sees whole values, but may see a record
 *    between two steps of an update (count already raised, maximum not
 *    yet), and a Reset racing a NewDur may keep part of that duration.
 *    While the distribution is off, the sum and count of the first slot
 *    to feed a record are the record's own; the other slots' are on lines
 *    of their own (8 of 64 bytes, allocated when a second slot first feeds
 *    the record and kept until it is destroyed), so up to 8 threads share
 *    a record without taking turns at any line a pass writes (more
 *    threads share slots; none loses a duration).  While it is on, the
 *    sum and the count go to the calling thread's shard of the
 *    distribution instead.
 *  - A copy of a record (GetRate, GetStatsByName, a report line) belongs
 *    to one rate window even while other threads reset and feed the
 *    record: its window never ends before it begins, so no rate is
 *    negative, and its figures are never older than its window's start,
 *    so no rate is above what the feeding threads produced.
 *  - Enable, Disable and Reset may be called from any thread.
 *
 * A record may also keep the distribution of its durations, a histogram of
 * logarithmic buckets (DurationDistribution.h), for percentiles and the
 * shape of the tail.  It is off until EnableDistribution: while off, it
 * costs NewDur one load and a branch; while on, the two atomic additions
 * of a pass (the sum, the count) go to the calling thread's shard of the
 * distribution, the count to the duration's bucket, so the pass costs the
 * bucket's index and the thread's shard more.  (The record's count and sum
 * are then its own and the shards' together; a reading of them, a copy or
 * a percentile, reads the buckets that have counts, not all of them.)
 * Its shards (16,448 bytes: DistributionShards.h) are allocated by the
 * first EnableDistribution and kept until the record is destroyed, so a
 * NewDur racing DisableDistribution on another thread still counts into
 * valid memory (that one duration may or may not be counted).
 *
 * The record's own stopwatch (StartTimer, StopTimer, CancelTimer) holds one
 * start tick per record, so it suits a record used by one thread at a time;
 * the scoped ContextTimer keeps its start tick itself and has no such limit.
 */
#ifndef INC_ContextTimerMax_H
#define INC_ContextTimerMax_H

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include <shareLib.h>

#include "DurationDistribution.h"
#include "HiResTime.h"

namespace tickwise {
struct RegistryNode;
struct RecordFigures;
struct DistributionShards;
}

/* A copy of one record's statistics, taken at one moment. */
struct ContextTimerStats {
    unsigned long long count;
    t_HiResTime cumDur;         /* ticks */
    t_HiResTime maxDur;         /* ticks; 0 while count is 0 */
    t_HiResTime minDur;         /* ticks; the largest t_HiResTime while count is 0 */
    t_HiResTime rateStartTime;  /* tick count; 0: the rate window has not begun */
    t_HiResTime takenAt;        /* tick count when the copy was taken */
    bool enabled;
    t_HiResTime maxTime;        /* tick count when the maximum was set; 0: none since reset */
};

class ContextTimerMax;

/* What a lookup by name found, kept by a caller that reads the same name
 * again and again (a device record at every scan): a lookup given it skips
 * the search while no record was constructed or destroyed since the one
 * that filled it, and searches as any other otherwise, so it never finds
 * another record than a search would.  As constructed it holds nothing.
 * Only the calls that take it read or write it, under the registry's lock;
 * a holder that shares one between threads serialises those calls itself.
 * It keeps no record alive, and its members mean nothing to the caller. */
struct ContextTimerLookup {
    ContextTimerLookup() : record(nullptr), registryChanges(0) {}
    const ContextTimerMax *record;
    unsigned long long registryChanges;
};

/* One row of a copy of the whole registry (ContextTimerMax::GetAllRows). */
struct ContextTimerRow {
    std::string name;
    ContextTimerStats stats;
    double p99Seconds;  /* the 99th percentile; not-a-number while the distribution is off */
};

class epicsShareClass ContextTimerMax {
public:
    /* pszContextName must point to a NUL-terminated string; it is copied. */
    ContextTimerMax(const char *pszContextName)
        : m_MaxDur(0),
          m_MinDur(std::numeric_limits<t_HiResTime>::max()),
          m_RateStartTime(0),
          m_pDistributionFed(nullptr),
          m_pFigureShards(nullptr),
          m_HomeSlot(NoHomeSlot),
          m_Enabled(true),
          m_NameHash(0),
          m_pNextInBucket(nullptr),
          m_pDistributionShards(nullptr),
          m_ContextName(pszContextName),
          m_Home(),
          m_StartTime(-1),
          m_pPrev(nullptr),
          m_pNext(nullptr),
          m_pPrevInBucket(nullptr),
          m_MaxTime(0)
    {
        // Last, so that a walk of the registry never meets a record that is
        // not fully initialised.
        AddToRegistry();
    }

    virtual ~ContextTimerMax();

    /* Clears the statistics and starts the rate window now.  The enabled
     * flag and the stopwatch's start tick are kept. */
    void Reset();

    /* Only the timers consult the flag; NewDur records whatever it gets. */
    void Disable() { __atomic_store_n(&m_Enabled, false, __ATOMIC_RELAXED); }
    void Enable() { __atomic_store_n(&m_Enabled, true, __ATOMIC_RELAXED); }

    /* Sum in seconds over the count: not-a-number while the count is 0. */
    double GetDurAvg() const;

    /* Durations per second, from the start of the rate window until now.
     * The window starts at the first duration after construction (that
     * duration included) or at the last Reset.  0.0 when no time has
     * passed. */
    double GetRate() const;

    /* In ticks.  The sum wraps in 64 bits.  The maximum starts at 0, the
     * minimum at the largest t_HiResTime.  The sum reads the distribution's
     * shards too, while it has any. */
    t_HiResTime GetDurCum() const;
    t_HiResTime GetDurMax() const { return __atomic_load_n(&m_MaxDur, __ATOMIC_RELAXED); }
    t_HiResTime GetDurMin() const { return __atomic_load_n(&m_MinDur, __ATOMIC_RELAXED); }

    /* When the longest duration since construction or the last Reset
     * ended: the tick count NewDur read as it set that maximum (the end of
     * the pass, give or take the few instructions of NewDur), as an EPICS
     * time of the wall clock.  false, leaving when unchanged, while there is
     * no maximum (no duration above 0 since the reset).  The ticks since
     * that moment are converted with the rate in force and taken from the
     * EPICS clock's time now, so the result is off by the rate's error
     * times the age of the maximum (a calibration good to 1e-5 gives 36 ms
     * after an hour) and moves if the EPICS clock is stepped.  May
     * calibrate, as any conversion.  A Reset clears it; a racing NewDur may
     * pair a maximum with the moment of another duration. */
    bool GetMaxTime(epicsTime &when) const;
    /* The same for a tick count of GetCurTime() (ContextTimerStats'
     * maxTime, say); false for 0. */
    static bool TickToEpicsTime(t_HiResTime tickCount, epicsTime &when);

    /* The number of durations, up to 4294967295; a larger count reads as
     * 4294967295, so a record with durations never reads as empty.  The
     * whole count: GetStatsByName. */
    unsigned int GetCount() const
    {
        const unsigned long long count = CountAll();
        return count < 0xFFFFFFFFull ? static_cast<unsigned int>(count) : 0xFFFFFFFFu;
    }

    static t_HiResTime GetCurTime() { return GetHiResTicks(); }

    bool IsEnabled() const { return __atomic_load_n(&m_Enabled, __ATOMIC_RELAXED); }

    /* Records one duration in ticks, as given: zero and negative durations
     * count, and the enabled flag is not consulted. */
    void NewDur(const t_HiResTime &aNewDur);

    /* The same for a pass whose ends are ticks of GetCurTime() (the two a
     * ContextTimer read): records end - start, and while the trace
     * recorder records (ContextTimerTrace.h) keeps the pass as [start,
     * end], with no clock read of its own. */
    void NewPass(t_HiResTime start, t_HiResTime end);

    /* The distribution of durations, off after construction.
     * EnableDistribution starts counting each duration NewDur gets in its
     * bucket (the record's count includes them); the first call allocates
     * the shards (about 16 KiB) and may throw std::bad_alloc, leaving it
     * off.  DisableDistribution stops counting in the buckets and keeps
     * their counts, so switching it on again goes on from them; Reset
     * clears them.  Any thread may call these at any time. */
    void EnableDistribution();
    void DisableDistribution()
    {
        __atomic_store_n(&m_pDistributionFed, static_cast<tickwise::DistributionShards *>(nullptr),
                         __ATOMIC_RELEASE);
    }
    bool IsDistributionEnabled() const
    {
        return __atomic_load_n(&m_pDistributionFed, __ATOMIC_RELAXED) != nullptr;
    }

    /* Copies the counts of the buckets, and the record's maximum and
     * minimum, into distribution; false, leaving it unchanged, while the
     * distribution is off.  The counts are read one by one while durations
     * may be arriving, so their total may differ from the record's count
     * (which also counts durations fed while the distribution was off). */
    bool GetDistribution(DurationDistribution &distribution) const;

    /* The record's own stopwatch, for a stretch that does not fit one
     * scope.  Like ContextTimer it times only while the record is enabled:
     * StartTimer takes a start tick if the record is enabled (and forgets
     * any earlier one if not); StopTimer feeds the ticks since that start
     * to NewDur if there is one and the record is still enabled, and
     * forgets the start either way, so a second StopTimer feeds nothing;
     * CancelTimer forgets the start. */
    void CancelTimer();
    void StartTimer();
    void StopTimer();

    /* Apply Disable, Enable or Reset to every record. */
    static void DisableAllContextTimers();
    static void EnableAllContextTimers();
    static void ResetAllContextTimers();

    /* One line for every record with a count above 0, or only for those
     * whose name equals contextName exactly, on the IOC shell's current
     * output (standard output unless the command is redirected).  The lines'
     * form does not depend on the state of std::cout; std::cout is left in
     * fixed notation with 2 digits (and, after ShowContextTimer,
     * right-aligned).  Both return 0. */
    static int ShowAllContextTimers();
    static int ShowContextTimer(const std::string &contextName);

    /* By name, for code that keeps no pointer to a record (device support,
     * tools): each call finds the records under the registry's lock and is
     * done with them when it returns, so a record may be destroyed at any
     * time.  Names compare exactly, as in ShowContextTimer.  A call costs a
     * hash of the name and a visit of the records of that name only, and
     * takes no lock that a timed pass takes.
     *
     * GetStatsByName copies the first live record of that name, in
     * construction order, and returns false when there is none.  The
     * other two act on every record of that name and return how many. */
    static bool GetStatsByName(const std::string &contextName, ContextTimerStats &stats);
    static unsigned int SetEnabledByName(const std::string &contextName, bool enabled);
    static unsigned int ResetByName(const std::string &contextName);
    /* The distribution by name: switched for every record of that name
     * (returns how many), copied from the first (false when there is no
     * record of that name or its distribution is off). */
    static unsigned int SetDistributionEnabledByName(const std::string &contextName, bool enabled);
    static bool GetDistributionByName(const std::string &contextName,
                                      DurationDistribution &distribution);
    /* Both copies of the first record of that name in one visit, for a
     * reader that wants them together at the cost of one lookup: false
     * when there is no record of that name; distributionCopied says
     * whether its distribution was on and copied.  Both come from one
     * reading of the record, so the buckets' total is the count less the
     * durations counted while the distribution was off. */
    static bool GetStatsAndDistributionByName(const std::string &contextName, ContextTimerStats &stats,
                                              DurationDistribution &distribution, bool &distributionCopied);
    /* The same, with what the caller's previous lookup of that name found:
     * while the registry is unchanged since, it costs no hash and no
     * search, only a comparison of the name (ContextTimerLookup). */
    static bool GetStatsAndDistributionByName(const std::string &contextName, ContextTimerStats &stats,
                                              DurationDistribution &distribution, bool &distributionCopied,
                                              ContextTimerLookup &lookup);

    /* The distribution of each record named contextName as a picture on the
     * IOC shell's current output: one line per non-empty bucket with its
     * range, its count and a bar scaled to the fullest bucket, then a line
     * with the count, p50, p90, p99, p99.9 and the maximum.  A record whose
     * distribution is off gets one line on the error stream instead, and so
     * does a name no record bears.  Returns 0 when every record of that
     * name was shown, -1 otherwise. */
    static int ShowContextTimerDistribution(const std::string &contextName);

    /* Every record, in construction order, empty and disabled ones too: a
     * heading, then one line per record with its count (the whole count),
     * whether it is enabled ("yes", "no"), whether its distribution is on
     * ("on", "off") and its name, then "N context timers" ("1 context
     * timer"; only that line when there are none), on the IOC shell's
     * current output.  A name is written so that the IOC shell of every
     * supported Base (3.15 to 7.0.8) reads it back as that name, "$(...)"
     * and "${...}" included: bare when it is one plain word, otherwise
     * between single quotes, with each single quote and backslash of the
     * name outside them after a backslash ('' for the empty name).  A name with
     * a control character or bytes that are not printable UTF-8 cannot be
     * read back: it is written "[cannot be read back] " and then between
     * double quotes, with quotes and backslashes after a backslash and
     * those bytes as \xHH.  Converts nothing, so it never
     * calibrates.  The lines' contents are copied under the registry's
     * lock and written after it.  Returns 0. */
    static int ListContextTimers();

    /* A copy of every record, ordered by cumulative time, the largest first
     * (equal sums in construction order); returns the number of rows.  The
     * records are copied under the registry's lock a slice of at most
     * AllRowsSlice at a time, so a construction or destruction waits for
     * one slice at most, never for the whole walk, and a timed pass waits
     * for none.  Each row is one record's copy, taken at one moment; its
     * takenAt is read once for its slice, after all the slice's copies
     * (so within one slice's walk after its own, tens of microseconds).  A
     * record created or destroyed during the walk is in the copy or not,
     * never twice.  The percentiles are computed and the rows sorted after
     * the lock is released (the first conversion of the process may
     * calibrate).  May throw std::bad_alloc, leaving rows unchanged. */
    enum { AllRowsSlice = 256 };
    static size_t GetAllRows(std::vector<ContextTimerRow> &rows);

    /* The kind of a timer by its name, as the table and the profile group
     * timers: "record", "thread", "wait" and "interval" for a name that
     * begins with that word and a blank (record timing's timers,
     * RecordTiming.h), "code" for any other.  A thread's timer holds the
     * time of the records it processed, and a wait or an interval is no
     * processing time, so shares are taken of a kind's total, never across
     * kinds.  KindCount kinds, KindName(0) to KindName(KindCount - 1) in
     * that order; KindOf returns the index. */
    enum { KindCount = 5 };
    static unsigned int KindOf(const std::string &name);
    static const char *KindName(unsigned int kind);

    /* Timers that a part of the IOC creates only at their first use (record
     * timing's "thread NAME", at a thread's first timed processing): that
     * part sets a test of a name, and IsTimerComing asks it, so that a note
     * of the timers that do not exist yet leaves those out.  False while no
     * test is set; setting another replaces it, null removes it.  The test
     * is called with no lock of the library held.  Thread-safe. */
    typedef bool (*ComingTimerTest)(const std::string &name);
    static void SetComingTimerTest(ComingTimerTest test);
    static bool IsTimerComing(const std::string &name);

    /* The nTimers records with the largest cumulative time since their
     * reset, of those with durations, as a picture on the IOC shell's
     * current output: a header line saying what the shares are of, a line
     * naming the columns, then one line per record with its share of the
     * total of the records of its kind (KindOf, %), a bar scaled to the
     * largest, its sum, count, average and kind, and its name as
     * ListContextTimers writes it; a last line sums up, by kind, the
     * records left out.
     * Returns 0; for nTimers of 0 it prints one line on the error stream
     * and returns -1. */
    static int ShowContextTimerProfile(unsigned int nTimers);

    /* When the longest duration of each record named contextName ended, one
     * line per record on the IOC shell's current output: the maximum and
     * its moment (GetMaxTime, as local time), the count, and where the
     * distribution is on its p50, p99 and p99.9; or that it has no maximum
     * since its reset.  A name no record bears gets one line on the error
     * stream and -1; otherwise 0. */
    static int ShowContextTimerMaxTime(const std::string &contextName);

    ContextTimerMax(const ContextTimerMax &) = delete;
    ContextTimerMax &operator=(const ContextTimerMax &) = delete;

private:
    void AddToRegistry();
    unsigned long long CountAll() const;
    t_HiResTime CumDurAll() const;

    // m_RateStartTime while a Reset clears the figures: no tick count the
    // counter reads.
    static const t_HiResTime RateWindowRestarting = -1;

    // The registry links and finds records through their links, name and
    // name hash alone; the copy of the figures and the start of the rate
    // window are the record's own, kept apart from the exported class.
    friend struct tickwise::RegistryNode;
    friend struct tickwise::RecordFigures;
    // Tests set a record's count directly, to reach counts that billions of
    // NewDur calls would take.
    friend struct ContextTimerMaxTestPeer;

    // The sum and count NewDur keeps for one thread slot
    // (DistributionShards.h) while the distribution is off: those of the
    // record's home slot, the first to feed it, are the record's own; each
    // other slot's are on a line of their own, in m_pFigureShards.
    struct SlotFigures {
        t_HiResTime cumDur;
        unsigned long long count;
    };
    struct alignas(64) FigureShard {
        SlotFigures figures;
    };
    enum { FigureShardCount = 8 };
    // m_HomeSlot until a slot feeds the record: no slot word.
    static const unsigned int NoHomeSlot = ~0u;

    // The layout keeps a shared record's speed from depending on where it
    // lies in memory.  What a pass of any thread reads (the extremes, the
    // rate window's start, the buckets fed, the figure shards, the home
    // slot) lies 48 bytes or more before what the home slot's passes write
    // on every pass (its sum and count), so that at every placement (a
    // record is aligned to 16 bytes, as malloc and new place it) it sits
    // on lines of its own, which the passes of other threads do not take
    // away.  What a lookup by name reads besides fills the gap, so that it
    // reads few lines.
    //
    // The extremes of every slot, raised and lowered by compare-and-swap
    // (written only by a pass that finds a new one).
    t_HiResTime m_MaxDur;
    t_HiResTime m_MinDur;
    // 0: the window begins at the next NewDur; RateWindowRestarting: a
    // Reset is clearing the figures.
    t_HiResTime m_RateStartTime;
    // The shards NewDur counts into, or null while the distribution is
    // off.
    tickwise::DistributionShards *m_pDistributionFed;
    // The sums and counts of the slots other than the home slot
    // (FigureShardCount, indexed by slot), allocated by the first pass of
    // a second slot and freed by the destructor; null till then.
    FigureShard *m_pFigureShards;
    // The slot word (DistributionShards::ThreadSlot) of the home slot.
    unsigned int m_HomeSlot;
    bool m_Enabled;
    // For the registry: the hash of the name, and the link to the next
    // record whose name shares a bucket of the name index.
    size_t m_NameHash;
    ContextTimerMax *m_pNextInBucket;
    // The distribution's counts and sums (DistributionShards.h), allocated
    // by the first EnableDistribution and freed by the destructor.
    tickwise::DistributionShards *m_pDistributionShards;
    std::string m_ContextName;
    // The home slot's sum and count of the durations counted while the
    // distribution was off (those counted while it was on are in its
    // shards), in 16 bytes aligned to 16, so no placement splits them over
    // two lines.
    alignas(16) SlotFigures m_Home;
    t_HiResTime m_StartTime;  // the stopwatch's start tick; -1: none
    // The links of all records in construction order, and back to the
    // previous record of the name index's bucket.
    ContextTimerMax *m_pPrev;
    ContextTimerMax *m_pNext;
    ContextTimerMax *m_pPrevInBucket;
    // The tick count at which NewDur set the maximum (as the pass that set
    // it ended), 0 while there is none; written only by a pass that sets a
    // new maximum, so it lies apart from what every pass writes.
    t_HiResTime m_MaxTime;
};

/* C entry points of the registry-wide operations (also the IOC shell
 * commands of the same names).  Each returns 0; nothing thrown inside
 * leaves them: a failure (such as a lack of memory) is reported as one line
 * on the error stream and returns -1.  ShowContextTimer prints nothing for
 * a null name. */
extern "C" {
epicsShareFunc int DisableAllContextTimers(void);
epicsShareFunc int EnableAllContextTimers(void);
epicsShareFunc int ResetAllContextTimers(void);
epicsShareFunc int ShowAllContextTimers(void);
epicsShareFunc int ShowContextTimer(const char *pszTimerName);
/* The distribution of the records named pszContextName: switch it on or off
 * for all of them, or show it as a picture.  A null or empty name, a name
 * no record bears, or (to show) a distribution that is off, gets one line
 * on the error stream and returns -1; otherwise they return 0. */
epicsShareFunc int EnableContextTimerDistribution(const char *pszContextName);
epicsShareFunc int DisableContextTimerDistribution(const char *pszContextName);
epicsShareFunc int ShowContextTimerDistribution(const char *pszContextName);
/* Every record's name, count and flags, as ContextTimerMax::ListContextTimers. */
epicsShareFunc int ListContextTimers(void);
/* The profile of the nTimers records with the largest cumulative time (the
 * shell command's default is 20); an nTimers of 0 or less gets one line on
 * the error stream and -1. */
epicsShareFunc int ShowContextTimerProfile(int nTimers);
/* When the longest duration of each record named pszContextName ended; a
 * null or empty name, or a name no record bears, gets one line on the
 * error stream and -1. */
epicsShareFunc int ShowContextTimerMaxTime(const char *pszContextName);
}

#endif /* INC_ContextTimerMax_H */
