// The context-timer records, their registry, the registry-wide operations
// and reports (the C entry points and shell commands are in
// ContextTimerShell.cpp).
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <functional>
#include <vector>

#include <mutex>
#include <type_traits>

#include "ContextTimerMax.h"
#include "ShellIo.h"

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

// The bucket of dur, its address chosen by a branch on each bit of the
// index instead of computed from it.  A computed address depends on the
// clock reading that dur comes from, and an atomic addition to it holds
// back everything after it until that reading is in: about 10 ns more per
// pass, measured back to back.  Branches let the processor predict the
// address (a loop's durations fall into few buckets) and go on; a
// mispredicted one costs about as much, so durations that change bucket
// at random gain nothing.  The empty asm keeps the compiler from turning
// the branches back into arithmetic.
inline void stepToBucket(unsigned long long *&pBucket, unsigned int index, unsigned int bit)
{
    if (index & bit) {
        pBucket += bit;
        __asm__ volatile("");
    }
}

inline unsigned long long *bucketFor(unsigned long long *pBuckets, t_HiResTime dur)
{
    static_assert(DurationDistribution::BucketCount <= 256, "one branch per bit of 8");
    const unsigned int index = DurationDistribution::BucketOf(dur);
    stepToBucket(pBuckets, index, 128);
    stepToBucket(pBuckets, index, 64);
    stepToBucket(pBuckets, index, 32);
    stepToBucket(pBuckets, index, 16);
    stepToBucket(pBuckets, index, 8);
    stepToBucket(pBuckets, index, 4);
    stepToBucket(pBuckets, index, 2);
    stepToBucket(pBuckets, index, 1);
    return pBuckets;
}

// The registry and the report lock are constant-initialised and never
// destroyed, so that records may be constructed before and destroyed after
// libtickwise's own initialisation and finalisation.
static_assert(std::is_trivially_destructible<std::mutex>::value,
              "the registry's lock must stay usable after static destruction");

// Keeps reports on several threads from mixing their lines or their format
// changes of std::cout.  Like the registry, it needs no construction.
std::mutex reportOutputLock;

// Writes a finished line and leaves std::cout formatted as the line's last
// field left it: fixed notation, 2 digits.
void writeReportLine(const tickwise::LineStream &line)
{
    tickwise::writeOutLine(line.str());
    std::cout.setf(std::ios_base::fixed, std::ios_base::floatfield);
    std::cout.precision(2);
}

// A duration with three significant digits in ns, us, ms or s, the unit
// that keeps the number below 1000.
std::string readableDuration(double seconds)
{
    static const struct {
        double below;
        double scale;
        const char *unit;
    } units[] = {{0.9995e-6, 1e9, "ns"}, {0.9995e-3, 1e6, "us"}, {0.9995, 1e3, "ms"}};
    double value = seconds;
    const char *unit = "s";
    for (size_t i = 0; i < sizeof units / sizeof units[0]; ++i) {
        if (std::fabs(seconds) < units[i].below) {
            value = seconds * units[i].scale;
            unit = units[i].unit;
            break;
        }
    }
    const double magnitude = std::fabs(value);
    const int decimals = magnitude >= 99.95 ? 0 : magnitude >= 9.995 ? 1 : 2;
    char text[64];
    std::snprintf(text, sizeof text, "%.*f %s", decimals, value, unit);
    return text;
}

// The bar of a bucket line: 40 characters for the fullest bucket, at least
// one for any bucket with durations.
std::string distributionBar(unsigned long long count, unsigned long long fullest)
{
    const unsigned long long width = 40;
    unsigned long long length = (count * width + fullest / 2) / fullest;
    if (length == 0)
        length = 1;
    return std::string(static_cast<size_t>(length), '#');
}

void writeDistribution(const std::string &name, const DurationDistribution &distribution)
{
    const unsigned long long total = distribution.TotalCount();
    unsigned long long fullest = 0;
    for (unsigned int i = 0; i < DurationDistribution::BucketCount; ++i)
        if (distribution.Count(i) > fullest)
            fullest = distribution.Count(i);

    tickwise::LineStream heading;
    heading << "Distribution of " << name << ": " << total << " durations";
    tickwise::writeOutLine(heading.str());
    if (total == 0)
        return;

    for (unsigned int i = 0; i < DurationDistribution::BucketCount; ++i) {
        const unsigned long long count = distribution.Count(i);
        if (count == 0)
            continue;
        const std::string range =
            i == 0 ? std::string("<= 0")
                   : readableDuration(DurationDistribution::LowerSeconds(i)) + " - " +
                         readableDuration(DurationDistribution::UpperSeconds(i));
        tickwise::LineStream line;
        line << std::setw(21) << range << std::setw(11) << count << " |"
             << distributionBar(count, fullest);
        tickwise::writeOutLine(line.str());
    }

    static const struct {
        double q;
        const char *label;
    } percentiles[] = {{0.5, "p50"}, {0.9, "p90"}, {0.99, "p99"}, {0.999, "p99.9"}};
    tickwise::LineStream summary;
    summary << "count = " << total;
    for (size_t i = 0; i < sizeof percentiles / sizeof percentiles[0]; ++i) {
        DurationPercentile percentile;
        distribution.Percentile(percentiles[i].q, percentile);
        summary << ", " << percentiles[i].label << " = " << readableDuration(percentile.seconds);
    }
    summary << ", max = " << readableDuration(HiResTicksToSeconds(distribution.MaxTicks()));
    tickwise::writeOutLine(summary.str());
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
namespace {

struct RegistryBucket {
    ContextTimerMax *pFirst;
    ContextTimerMax *pLast;
};

struct RegistryState {
    std::mutex lock;
    ContextTimerMax *pFirst;  // construction order
    ContextTimerMax *pLast;
    RegistryBucket *pBuckets;
    size_t bucketCount;  // a power of 2, or 0
    size_t recordCount;
};

RegistryState registryState = {{}, nullptr, nullptr, nullptr, 0, 0};

typedef std::lock_guard<std::mutex> RegistryGuard;

// Frees the table at libtickwise's finalisation if no record is left.
struct EmptyIndexRelease {
    ~EmptyIndexRelease()
    {
        RegistryGuard guard(registryState.lock);
        if (registryState.recordCount == 0) {
            delete[] registryState.pBuckets;
            registryState.pBuckets = nullptr;
            registryState.bucketCount = 0;
        }
    }
};

// Its destructor is registered when libtickwise is initialised, so it runs
// after the destruction of every record constructed later and before that
// of every record constructed earlier.
EmptyIndexRelease emptyIndexRelease;

}  // namespace

class tickwise::Registry {
public:
    typedef RegistryBucket Bucket;

    static size_t NameHash(const std::string &name) { return std::hash<std::string>()(name); }

    static Bucket &BucketOf(size_t nameHash)
    {
        return registryState.pBuckets[nameHash & (registryState.bucketCount - 1)];
    }

    // Doubles the table (the first time: allocates it), keeping each
    // bucket's construction order.  Only the allocation may fail, before
    // anything changed.
    static void Grow()
    {
        const size_t newCount = registryState.bucketCount ? 2 * registryState.bucketCount : 64;
        Bucket *pNew = new Bucket[newCount]();
        delete[] registryState.pBuckets;
        registryState.pBuckets = pNew;
        registryState.bucketCount = newCount;
        for (ContextTimerMax *pRec = registryState.pFirst; pRec; pRec = pRec->m_pNext) {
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

    // The two doubly linked lists: a record's links to the neighbours in
    // one of them are the members prev and next.
    typedef ContextTimerMax *ContextTimerMax::*Link;

    static void Append(ContextTimerMax *&pFirst, ContextTimerMax *&pLast, ContextTimerMax &rec,
                       Link prev, Link next)
    {
        rec.*prev = pLast;
        rec.*next = nullptr;
        (pLast ? pLast->*next : pFirst) = &rec;
        pLast = &rec;
    }

    static void Unlink(ContextTimerMax *&pFirst, ContextTimerMax *&pLast, ContextTimerMax &rec,
                       Link prev, Link next)
    {
        ((rec.*prev) ? (rec.*prev)->*next : pFirst) = rec.*next;
        ((rec.*next) ? (rec.*next)->*prev : pLast) = rec.*prev;
    }

    static void Add(ContextTimerMax &rec)
    {
        rec.m_NameHash = NameHash(rec.m_ContextName);
        RegistryGuard guard(registryState.lock);
        // The one step that may fail (for lack of memory), before anything
        // is linked.
        if (2 * registryState.recordCount >= registryState.bucketCount)
            Grow();
        Bucket &bucket = BucketOf(rec.m_NameHash);
        Append(bucket.pFirst, bucket.pLast, rec, &ContextTimerMax::m_pPrevInBucket,
               &ContextTimerMax::m_pNextInBucket);
        Append(registryState.pFirst, registryState.pLast, rec, &ContextTimerMax::m_pPrev,
               &ContextTimerMax::m_pNext);
        ++registryState.recordCount;
    }

    static void Remove(ContextTimerMax &rec)
    {
        RegistryGuard guard(registryState.lock);
        if (!registryState.pBuckets)
            return;
        Bucket &bucket = BucketOf(rec.m_NameHash);
        Unlink(bucket.pFirst, bucket.pLast, rec, &ContextTimerMax::m_pPrevInBucket,
               &ContextTimerMax::m_pNextInBucket);
        Unlink(registryState.pFirst, registryState.pLast, rec, &ContextTimerMax::m_pPrev,
               &ContextTimerMax::m_pNext);
        --registryState.recordCount;
    }

    // Calls f on each record in construction order, with the lock held.
    template <typename Func>
    static void ForEach(Func f)
    {
        RegistryGuard guard(registryState.lock);
        for (ContextTimerMax *pRec = registryState.pFirst; pRec; pRec = pRec->m_pNext)
            f(*pRec);
    }

    // Calls f on each record named contextName in construction order, with
    // the lock held.
    template <typename Func>
    static void ForEachOfName(const std::string &contextName, Func f)
    {
        RegistryGuard guard(registryState.lock);
        if (!registryState.pBuckets)
            return;
        const size_t nameHash = NameHash(contextName);
        for (ContextTimerMax *pRec = BucketOf(nameHash).pFirst; pRec; pRec = pRec->m_pNextInBucket)
            if (pRec->m_NameHash == nameHash && pRec->m_ContextName == contextName)
                f(*pRec);
    }

    static ContextTimerStats StatsOf(const ContextTimerMax &rec)
    {
        ContextTimerStats stats;
        stats.count = rec.CountAll();
        // Right after the count, so that a rate over the two is right
        // however long its conversion takes.
        stats.takenAt = ContextTimerMax::GetCurTime();
        stats.cumDur = rec.GetDurCum();
        stats.maxDur = rec.GetDurMax();
        stats.minDur = rec.GetDurMin();
        stats.rateStartTime = __atomic_load_n(&rec.m_RateStartTime, __ATOMIC_RELAXED);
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
    const ContextTimerStats stats = Registry::StatsOf(*this);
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
    // Acquire, so that the buckets' zeros written before they were
    // published are seen (a plain load on x86-64).  One atomic addition
    // counts the duration, in its bucket or in the record's own count, so
    // the distribution costs a pass no more than finding its bucket.
    unsigned long long *const pBuckets = __atomic_load_n(&m_pDistributionFed, __ATOMIC_ACQUIRE);
    __atomic_fetch_add(pBuckets ? bucketFor(pBuckets, dur) : &m_Count, 1ull, __ATOMIC_RELAXED);
    if (dur > __atomic_load_n(&m_MaxDur, __ATOMIC_RELAXED))
        __atomic_store_n(&m_MaxDur, dur, __ATOMIC_RELAXED);
    if (dur < __atomic_load_n(&m_MinDur, __ATOMIC_RELAXED))
        __atomic_store_n(&m_MinDur, dur, __ATOMIC_RELAXED);
    if (__atomic_load_n(&m_RateStartTime, __ATOMIC_RELAXED) == 0)
        __atomic_store_n(&m_RateStartTime, GetCurTime(), __ATOMIC_RELAXED);
}

unsigned long long ContextTimerMax::CountAll() const
{
    unsigned long long count = __atomic_load_n(&m_Count, __ATOMIC_RELAXED);
    const unsigned long long *const pBuckets =
        __atomic_load_n(&m_pDistributionBuckets, __ATOMIC_ACQUIRE);
    if (pBuckets)
        for (unsigned int i = 0; i < DurationDistribution::BucketCount; ++i)
            count += __atomic_load_n(&pBuckets[i], __ATOMIC_RELAXED);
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
    for (unsigned int i = 0; i < DurationDistribution::BucketCount; ++i)
        __atomic_store_n(&pBuckets[i], 0ull, __ATOMIC_RELAXED);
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
    bool found = false;
    Registry::ForEachOfName(contextName, [&](const ContextTimerMax &rec) {
        if (found)
            return;
        found = true;
        stats = Registry::StatsOf(rec);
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

unsigned int ContextTimerMax::SetDistributionEnabledByName(const std::string &contextName,
                                                           bool enabled)
{
    unsigned int changed = 0;
    Registry::ForEachOfName(contextName, [&](ContextTimerMax &rec) {
        if (enabled)
            rec.EnableDistribution();
        else
            rec.DisableDistribution();
        ++changed;
    });
    return changed;
}

bool ContextTimerMax::GetDistributionByName(const std::string &contextName,
                                            DurationDistribution &distribution)
{
    bool found = false;
    bool copied = false;
    Registry::ForEachOfName(contextName, [&](const ContextTimerMax &rec) {
        if (found)
            return;
        found = true;
        copied = rec.GetDistribution(distribution);
    });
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

int ContextTimerMax::ShowAllContextTimers()
{
    std::vector<Registry::Row> rows;
    Registry::ForEach([&rows](const ContextTimerMax &rec) { Registry::AddRow(rows, rec); });
    for (size_t i = 0; i < rows.size(); ++i) {
        const Registry::LineValues v(rows[i].stats);
        std::lock_guard<std::mutex> guard(reportOutputLock);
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
        std::lock_guard<std::mutex> guard(reportOutputLock);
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

int ContextTimerMax::ShowContextTimerDistribution(const std::string &contextName)
{
    struct Row {
        std::string name;
        bool enabled;
        DurationDistribution distribution;
    };
    std::vector<Row> rows;
    Registry::ForEachOfName(contextName, [&rows](const ContextTimerMax &rec) {
        rows.push_back(Row());
        rows.back().name = rec.m_ContextName;
        rows.back().enabled = rec.GetDistribution(rows.back().distribution);
    });
    if (rows.empty()) {
        tickwise::LineStream line;
        line << "ShowContextTimerDistribution: no context timer named \"" << contextName << '"';
        tickwise::writeErrLine(line.str());
        return -1;
    }
    int result = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        std::lock_guard<std::mutex> guard(reportOutputLock);
        if (rows[i].enabled) {
            writeDistribution(rows[i].name, rows[i].distribution);
        } else {
            tickwise::LineStream line;
            line << "ShowContextTimerDistribution: the distribution of \"" << contextName
                 << "\" is off (EnableContextTimerDistribution " << contextName
                 << " switches it on)";
            tickwise::writeErrLine(line.str());
            result = -1;
        }
    }
    return result;
}
