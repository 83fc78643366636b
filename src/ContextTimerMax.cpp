// The context-timer records, their registry, the registry-wide operations
// and reports, and their IOC shell bindings.
#include <iomanip>
#include <iostream>
#include <functional>
#include <vector>

#include <pthread.h>

#include <iocsh.h>

#include "ContextTimerMax.h"
#include "ShellIo.h"

#include <epicsExport.h>

namespace {

// Two's-complement subtraction without signed overflow.
inline t_HiResTime wrappingSub(t_HiResTime a, t_HiResTime b)
{
    return static_cast<t_HiResTime>(static_cast<unsigned long long>(a) -
                                    static_cast<unsigned long long>(b));
}

double durAvg(t_HiResTime cumDur, unsigned long long count)
{
    return HiResTicksToSeconds(cumDur) / static_cast<double>(count);
}

// The rate of count durations over the window from rateStartTime to endTime.
double rateOver(unsigned long long count, t_HiResTime rateStartTime, t_HiResTime endTime)
{
    const double durSec = HiResTicksToSeconds(wrappingSub(endTime, rateStartTime));
    if (durSec == 0.0)
        return 0.0;
    return static_cast<double>(count) / durSec;
}

class LockGuard {
public:
    explicit LockGuard(pthread_mutex_t &mutex) : m_mutex(mutex) { pthread_mutex_lock(&m_mutex); }
    ~LockGuard() { pthread_mutex_unlock(&m_mutex); }

private:
    LockGuard(const LockGuard &);
    LockGuard &operator=(const LockGuard &);
    pthread_mutex_t &m_mutex;
};

// Keeps reports on several threads from mixing their lines or their format
// changes of std::cout.  Like the registry, it needs no construction.
pthread_mutex_t reportOutputLock = PTHREAD_MUTEX_INITIALIZER;

// Writes a finished line and leaves std::cout formatted as the line's last
// field left it: fixed notation, 2 digits.
void writeReportLine(const tickwise::LineStream &line)
{
    tickwise::writeOutLine(line.str());
    std::cout.setf(std::ios_base::fixed, std::ios_base::floatfield);
    std::cout.precision(2);
}

}  // namespace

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
struct ContextTimerMax::Registry {
    struct Bucket {
        ContextTimerMax *pFirst;
        ContextTimerMax *pLast;
    };

    pthread_mutex_t lock;
    ContextTimerMax *pFirst;  // construction order
    ContextTimerMax *pLast;
    Bucket *pBuckets;
    size_t bucketCount;  // a power of 2, or 0
    size_t recordCount;

    // Frees the table at libtickwise's finalisation if no record is left.
    struct EmptyIndexRelease {
        ~EmptyIndexRelease()
        {
            Guard guard;
            if (ms_Instances.recordCount == 0) {
                delete[] ms_Instances.pBuckets;
                ms_Instances.pBuckets = NULL;
                ms_Instances.bucketCount = 0;
            }
        }
    };
    static EmptyIndexRelease ms_emptyIndexRelease;

    static size_t NameHash(const std::string &name) { return std::hash<std::string>()(name); }

    static Bucket &BucketOf(size_t nameHash)
    {
        return ms_Instances.pBuckets[nameHash & (ms_Instances.bucketCount - 1)];
    }

    // Doubles the table (the first time: allocates it), keeping each
    // bucket's construction order.  Only the allocation may fail, before
    // anything changed.
    static void Grow()
    {
        const size_t newCount = ms_Instances.bucketCount ? 2 * ms_Instances.bucketCount : 64;
        Bucket *pNew = new Bucket[newCount]();
        delete[] ms_Instances.pBuckets;
        ms_Instances.pBuckets = pNew;
        ms_Instances.bucketCount = newCount;
        for (ContextTimerMax *pRec = ms_Instances.pFirst; pRec; pRec = pRec->m_pNext) {
            Bucket &bucket = BucketOf(pRec->m_NameHash);
            Append(bucket.pFirst, bucket.pLast, *pRec, &ContextTimerMax::m_pPrevInBucket,
                   &ContextTimerMax::m_pNextInBucket);
        }
    }

    // What a report line needs of a record, copied under the lock.
    struct Row {
        std::string name;
        ContextTimerStats stats;
    };

    class Guard : public LockGuard {
    public:
        Guard() : LockGuard(ms_Instances.lock) {}
    };

    // The two doubly linked lists: a record's links to the neighbours in
    // one of them are the members prev and next.
    typedef ContextTimerMax *ContextTimerMax::*Link;

    static void Append(ContextTimerMax *&pFirst, ContextTimerMax *&pLast, ContextTimerMax &rec,
                       Link prev, Link next)
    {
        rec.*prev = pLast;
        rec.*next = NULL;
        (pLast ? pLast->*next : pFirst) = &rec;
        pLast = &rec;
    }

    static void Unlink(ContextTimerMax *&pFirst, ContextTimerMax *&pLast, ContextTimerMax &rec,
                       Link prev, Link next)
    {
        ((rec.*prev) ? (rec.*prev)->*next : pFirst) = rec.*next;
        ((rec.*next) ? (rec.*next)->*prev : pLast) = rec.*prev;
    }

    // Calls f on each record in construction order, with the lock held.
    template <typename Func>
    static void ForEach(Func f)
    {
        Guard guard;
        for (ContextTimerMax *pRec = ms_Instances.pFirst; pRec; pRec = pRec->m_pNext)
            f(*pRec);
    }

    // Calls f on each record named contextName in construction order, with
    // the lock held.
    template <typename Func>
    static void ForEachOfName(const std::string &contextName, Func f)
    {
        Guard guard;
        if (!ms_Instances.pBuckets)
            return;
        const size_t nameHash = NameHash(contextName);
        for (ContextTimerMax *pRec = BucketOf(nameHash).pFirst; pRec; pRec = pRec->m_pNextInBucket)
            if (pRec->m_NameHash == nameHash && pRec->m_ContextName == contextName)
                f(*pRec);
    }

    // Adds a row for a record with durations.
    static void AddRow(std::vector<Row> &rows, const ContextTimerMax &rec)
    {
        const ContextTimerStats stats = rec.TakeStats();
        if (stats.count == 0)
            return;
        rows.push_back(Row());
        rows.back().name = rec.m_ContextName;
        rows.back().stats = stats;
    }

    // A report line's numbers, converted in the order in which the line names
    // them, so that any diagnostic lines of a conversion come before the line.
    // The rate's window ends when the row was copied, so that a conversion
    // that calibrates first does not lengthen it.
    struct LineValues {
        explicit LineValues(const ContextTimerStats &stats)
            : cumDurSec(HiResTicksToSeconds(stats.cumDur)),
              maxDurSec(HiResTicksToSeconds(stats.maxDur)),
              minDurSec(HiResTicksToSeconds(stats.minDur)),
              rate(rateOver(stats.count, stats.rateStartTime, stats.takenAt)),
              avg(durAvg(stats.cumDur, stats.count))
        {
        }
        double cumDurSec;
        double maxDurSec;
        double minDurSec;
        double rate;
        double avg;
    };
};

ContextTimerMax::Registry ContextTimerMax::ms_Instances = {PTHREAD_MUTEX_INITIALIZER, NULL, NULL,
                                                           NULL, 0, 0};
// Its destructor is registered when libtickwise is initialised, so it runs
// after the destruction of every record constructed later and before that
// of every record constructed earlier.
ContextTimerMax::Registry::EmptyIndexRelease ContextTimerMax::Registry::ms_emptyIndexRelease;

void ContextTimerMax::AddToRegistry()
{
    m_NameHash = Registry::NameHash(m_ContextName);
    Registry::Guard guard;
    // The one step that may fail (for lack of memory), before anything
    // is linked.
    if (2 * ms_Instances.recordCount >= ms_Instances.bucketCount)
        Registry::Grow();
    Registry::Bucket &bucket = Registry::BucketOf(m_NameHash);
    Registry::Append(bucket.pFirst, bucket.pLast, *this, &ContextTimerMax::m_pPrevInBucket,
                     &ContextTimerMax::m_pNextInBucket);
    Registry::Append(ms_Instances.pFirst, ms_Instances.pLast, *this, &ContextTimerMax::m_pPrev,
                     &ContextTimerMax::m_pNext);
    ++ms_Instances.recordCount;
}

ContextTimerMax::~ContextTimerMax()
{
    Registry::Guard guard;
    if (!ms_Instances.pBuckets)
        return;
    Registry::Bucket &bucket = Registry::BucketOf(m_NameHash);
    Registry::Unlink(bucket.pFirst, bucket.pLast, *this, &ContextTimerMax::m_pPrevInBucket,
                     &ContextTimerMax::m_pNextInBucket);
    Registry::Unlink(ms_Instances.pFirst, ms_Instances.pLast, *this, &ContextTimerMax::m_pPrev,
                     &ContextTimerMax::m_pNext);
    --ms_Instances.recordCount;
}

ContextTimerStats ContextTimerMax::TakeStats() const
{
    ContextTimerStats stats;
    stats.count = __atomic_load_n(&m_Count, __ATOMIC_RELAXED);
    // Right after the count, so that a rate over the two is right however
    // long its conversion takes.
    stats.takenAt = GetCurTime();
    stats.cumDur = GetDurCum();
    stats.maxDur = GetDurMax();
    stats.minDur = GetDurMin();
    stats.rateStartTime = __atomic_load_n(&m_RateStartTime, __ATOMIC_RELAXED);
    stats.enabled = IsEnabled();
    return stats;
}

double ContextTimerMax::GetDurAvg() const
{
    return durAvg(GetDurCum(), __atomic_load_n(&m_Count, __ATOMIC_RELAXED));
}

double ContextTimerMax::GetRate() const
{
    const ContextTimerStats stats = TakeStats();
    return rateOver(stats.count, stats.rateStartTime, stats.takenAt);
}

void ContextTimerMax::NewDur(const t_HiResTime &aNewDur)
{
    const t_HiResTime dur = aNewDur;
    // Atomic additions keep the sum and the count exact when threads share
    // a record; the maximum, the minimum and the rate window's start are
    // plain stores, of which a racing one may be lost.  (The additions
    // wrap: GCC's atomic arithmetic is two's complement.)
    __atomic_fetch_add(&m_CumDur, dur, __ATOMIC_RELAXED);
    __atomic_fetch_add(&m_Count, 1ull, __ATOMIC_RELAXED);
    if (dur > __atomic_load_n(&m_MaxDur, __ATOMIC_RELAXED))
        __atomic_store_n(&m_MaxDur, dur, __ATOMIC_RELAXED);
    if (dur < __atomic_load_n(&m_MinDur, __ATOMIC_RELAXED))
        __atomic_store_n(&m_MinDur, dur, __ATOMIC_RELAXED);
    if (__atomic_load_n(&m_RateStartTime, __ATOMIC_RELAXED) == 0)
        __atomic_store_n(&m_RateStartTime, GetCurTime(), __ATOMIC_RELAXED);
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
    bool found = false;
    Registry::ForEachOfName(contextName, [&](const ContextTimerMax &rec) {
        if (found)
            return;
        found = true;
        stats = rec.TakeStats();
    });
    return found;
}

unsigned int ContextTimerMax::SetEnabledByName(const std::string &contextName, bool enabled)
{
    unsigned int changed = 0;
    Registry::ForEachOfName(contextName, [&](ContextTimerMax &rec) {
        if (enabled)
            rec.Enable();
        else
            rec.Disable();
        ++changed;
    });
    return changed;
}

unsigned int ContextTimerMax::ResetByName(const std::string &contextName)
{
    unsigned int changed = 0;
    Registry::ForEachOfName(contextName, [&](ContextTimerMax &rec) {
        rec.Reset();
        ++changed;
    });
    return changed;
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

int ContextTimerMax::ShowAllContextTimers()
{
    std::vector<Registry::Row> rows;
    Registry::ForEach([&rows](const ContextTimerMax &rec) { Registry::AddRow(rows, rec); });
    for (size_t i = 0; i < rows.size(); ++i) {
        const Registry::LineValues v(rows[i].stats);
        LockGuard guard(reportOutputLock);
        tickwise::LineStream line;
        line << "CUM = " << std::scientific << std::setprecision(3) << std::setw(9) << v.cumDurSec
             << "sec, MAX = " << std::setprecision(3) << std::setw(9) << v.maxDurSec
             << "sec, MIN = " << std::setprecision(4) << std::setw(10) << v.minDurSec
             << "sec, AVG = " << std::setprecision(4) << std::setw(10) << v.avg
             << "sec, Cnt = " << std::setw(7) << rows[i].stats.count << ", Rate = " << std::fixed
             << std::setprecision(2) << std::setw(7) << v.rate << "Hz, context = " << rows[i].name;
        writeReportLine(line);
    }
    return 0;
}

int ContextTimerMax::ShowContextTimer(const std::string &contextName)
{
    std::vector<Registry::Row> rows;
    Registry::ForEachOfName(contextName,
                            [&rows](const ContextTimerMax &rec) { Registry::AddRow(rows, rec); });
    for (size_t i = 0; i < rows.size(); ++i) {
        const Registry::LineValues v(rows[i].stats);
        LockGuard guard(reportOutputLock);
        tickwise::LineStream line;
        line << std::left << std::setw(60) << rows[i].name << std::right << ": CUM="
             << std::scientific << std::setprecision(3) << std::setw(9) << v.cumDurSec
             << "sec, MAX=" << std::setprecision(3) << std::setw(9) << v.maxDurSec
             << "sec, MIN=" << std::setprecision(4) << std::setw(10) << v.minDurSec
             << "sec, AVG=" << std::setprecision(4) << std::setw(10) << v.avg
             << "sec, Cnt=" << std::setw(7) << rows[i].stats.count << ", Rate = " << std::fixed
             << std::setprecision(2) << std::setw(6) << v.rate << "Hz";
        writeReportLine(line);
        std::cout.setf(std::ios_base::right, std::ios_base::adjustfield);
    }
    return 0;
}

// ---- C entry points ----

int DisableAllContextTimers(void)
{
    return tickwise::callGuarded("DisableAllContextTimers", -1, [] {
        ContextTimerMax::DisableAllContextTimers();
        return 0;
    });
}

int EnableAllContextTimers(void)
{
    return tickwise::callGuarded("EnableAllContextTimers", -1, [] {
        ContextTimerMax::EnableAllContextTimers();
        return 0;
    });
}

int ResetAllContextTimers(void)
{
    return tickwise::callGuarded("ResetAllContextTimers", -1, [] {
        ContextTimerMax::ResetAllContextTimers();
        return 0;
    });
}

int ShowAllContextTimers(void)
{
    return tickwise::callGuarded("ShowAllContextTimers", -1,
                                 [] { return ContextTimerMax::ShowAllContextTimers(); });
}

int ShowContextTimer(const char *pszTimerName)
{
    // The shell passes a null name when the argument is left out.
    if (!pszTimerName)
        return 0;
    return tickwise::callGuarded("ShowContextTimer", -1, [pszTimerName] {
        const std::string contextName(pszTimerName);
        return ContextTimerMax::ShowContextTimer(contextName);
    });
}

// ---- IOC shell bindings ----
// The handlers reach the library only through the C entry points above,
// which let no exception out.

static const iocshFuncDef DisableAllContextTimersFuncDef = {
    "DisableAllContextTimers", 0, NULL TICKWISE_IOCSH_USAGE(
        "Stops timing in every context timer; their statistics are kept.\n"
        "Timing goes on after EnableAllContextTimers.\n")};

static void DisableAllContextTimersCallFunc(const iocshArgBuf *)
{
    DisableAllContextTimers();
}

static void DisableAllContextTimersRegister(void)
{
    iocshRegister(&DisableAllContextTimersFuncDef, DisableAllContextTimersCallFunc);
}

static const iocshFuncDef EnableAllContextTimersFuncDef = {
    "EnableAllContextTimers", 0, NULL TICKWISE_IOCSH_USAGE(
        "Starts timing again in every context timer stopped by DisableAllContextTimers.\n")};

static void EnableAllContextTimersCallFunc(const iocshArgBuf *)
{
    EnableAllContextTimers();
}

static void EnableAllContextTimersRegister(void)
{
    iocshRegister(&EnableAllContextTimersFuncDef, EnableAllContextTimersCallFunc);
}

static const iocshFuncDef ResetAllContextTimersFuncDef = {
    "ResetAllContextTimers", 0, NULL TICKWISE_IOCSH_USAGE(
        "Clears the statistics of every context timer; each rate counts from now.\n")};

static void ResetAllContextTimersCallFunc(const iocshArgBuf *)
{
    ResetAllContextTimers();
}

static void ResetAllContextTimersRegister(void)
{
    iocshRegister(&ResetAllContextTimersFuncDef, ResetAllContextTimersCallFunc);
}

static const iocshFuncDef ShowAllContextTimersFuncDef = {
    "ShowAllContextTimers", 0, NULL TICKWISE_IOCSH_USAGE(
        "Prints one line for each context timer with durations: their sum, maximum,\n"
        "minimum and average in seconds, their count, and their rate in Hz.\n")};

static void ShowAllContextTimersCallFunc(const iocshArgBuf *)
{
    ShowAllContextTimers();
}

static void ShowAllContextTimersRegister(void)
{
    iocshRegister(&ShowAllContextTimersFuncDef, ShowAllContextTimersCallFunc);
}

static const iocshArg ShowContextTimerArg0 = {"contextName", iocshArgString};
static const iocshArg *const ShowContextTimerArgs[1] = {&ShowContextTimerArg0};
static const iocshFuncDef ShowContextTimerFuncDef = {
    "ShowContextTimer", 1, ShowContextTimerArgs TICKWISE_IOCSH_USAGE(
        "Prints the line of each context timer named contextName (the exact name,\n"
        "letter case counts) that has durations: sum, maximum, minimum and average\n"
        "in seconds, count, and rate in Hz.\n")};

static void ShowContextTimerCallFunc(const iocshArgBuf *args)
{
    ShowContextTimer(args[0].sval);
}

static void ShowContextTimerRegister(void)
{
    iocshRegister(&ShowContextTimerFuncDef, ShowContextTimerCallFunc);
}

epicsExportRegistrar(DisableAllContextTimersRegister);
epicsExportRegistrar(EnableAllContextTimersRegister);
epicsExportRegistrar(ResetAllContextTimersRegister);
epicsExportRegistrar(ShowAllContextTimersRegister);
epicsExportRegistrar(ShowContextTimerRegister);
