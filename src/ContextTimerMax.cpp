// The context-timer records, their registry, the registry-wide operations
// and reports, and their IOC shell bindings.
#include <algorithm>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <vector>

#include <pthread.h>

#include <iocsh.h>

#include "ContextTimerMax.h"

#include <epicsExport.h>

static_assert(sizeof(unsigned int) == 4, "the count wraps in 32 bits");

namespace {

// Two's-complement subtraction without signed overflow.
inline t_HiResTime wrappingSub(t_HiResTime a, t_HiResTime b)
{
    return static_cast<t_HiResTime>(static_cast<unsigned long long>(a) -
                                    static_cast<unsigned long long>(b));
}

double durAvg(t_HiResTime cumDur, unsigned int count)
{
    return HiResTicksToSeconds(cumDur) / static_cast<double>(count);
}

double rateSince(t_HiResTime rateStartTime, unsigned int count)
{
    const t_HiResTime dur = wrappingSub(ContextTimerMax::GetCurTime(), rateStartTime);
    const double durSec = HiResTicksToSeconds(dur);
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

// Report lines are made in a stream of their own, which starts from the
// format of standard output, and written whole; this lock keeps reports on
// several threads from mixing their lines or their format changes of
// standard output.  Like the registry, it needs no construction.
pthread_mutex_t reportOutputLock = PTHREAD_MUTEX_INITIALIZER;

// Writes a finished line and leaves standard output formatted as the
// line's last field left it: fixed notation, 2 digits.
void writeReportLine(std::ostringstream &line)
{
    line << '\n';
    std::cout << line.str() << std::flush;
    std::cout.setf(std::ios_base::fixed, std::ios_base::floatfield);
    std::cout.precision(2);
}

}  // namespace

// The registry is constant-initialised (a static mutex and a null pointer)
// and has no destructor, so it is usable before any dynamic initialisation
// and after every static destructor of the process.  The list itself is
// allocated by the first registration.  It is freed only when libtickwise
// is finalised (by dlclose or at exit) and no record is left in it, so that
// unloading the library leaks nothing; a record registered after that starts
// a new list.  Records still listed then, those of code finalised after
// libtickwise, keep the list.
struct ContextTimerMax::Registry {
    pthread_mutex_t lock;
    std::vector<ContextTimerMax *> *pRows;  // construction order

    // Frees the list at libtickwise's finalisation if it is empty.
    struct EmptyListRelease {
        ~EmptyListRelease()
        {
            Guard guard;
            if (ms_Instances.pRows && ms_Instances.pRows->empty()) {
                delete ms_Instances.pRows;
                ms_Instances.pRows = NULL;
            }
        }
    };
    static EmptyListRelease ms_emptyListRelease;

    // What a report line needs of a record, copied under the lock.
    struct Row {
        std::string name;
        t_HiResTime cumDur;
        t_HiResTime maxDur;
        t_HiResTime minDur;
        t_HiResTime rateStartTime;
        unsigned int count;
    };

    class Guard : public LockGuard {
    public:
        Guard() : LockGuard(ms_Instances.lock) {}
    };

    // Calls f on each record, with the lock held.
    template <typename Func>
    static void ForEach(Func f)
    {
        Guard guard;
        if (!ms_Instances.pRows)
            return;
        for (size_t i = 0; i < ms_Instances.pRows->size(); ++i) {
            ContextTimerMax *pContextTimerMax = (*ms_Instances.pRows)[i];
            if (pContextTimerMax)
                f(*pContextTimerMax);
        }
    }

    // A report line's numbers, converted in the order in which the line names
    // them, so that any diagnostic lines of a conversion come before the line.
    struct LineValues {
        explicit LineValues(const Row &row)
            : cumDurSec(HiResTicksToSeconds(row.cumDur)),
              maxDurSec(HiResTicksToSeconds(row.maxDur)),
              minDurSec(HiResTicksToSeconds(row.minDur)),
              rate(rateSince(row.rateStartTime, row.count)),
              avg(durAvg(row.cumDur, row.count))
        {
        }
        double cumDurSec;
        double maxDurSec;
        double minDurSec;
        double rate;
        double avg;
    };

    // The records with durations, and with the given name if pName is not
    // null, as they are now.
    static std::vector<Row> TakeRows(const std::string *pName)
    {
        std::vector<Row> rows;
        ForEach([&rows, pName](const ContextTimerMax &rec) {
            const unsigned int count = rec.GetCount();
            if (count == 0 || (pName && rec.m_ContextName != *pName))
                return;
            Row row;
            row.name = rec.m_ContextName;
            row.cumDur = rec.GetDurCum();
            row.maxDur = rec.GetDurMax();
            row.minDur = rec.GetDurMin();
            row.rateStartTime = __atomic_load_n(&rec.m_RateStartTime, __ATOMIC_RELAXED);
            row.count = count;
            rows.push_back(row);
        });
        return rows;
    }
};

ContextTimerMax::Registry ContextTimerMax::ms_Instances = {PTHREAD_MUTEX_INITIALIZER, NULL};
// Its destructor is registered when libtickwise is initialised, so it runs
// after the destruction of every record constructed later and before that
// of every record constructed earlier.
ContextTimerMax::Registry::EmptyListRelease ContextTimerMax::Registry::ms_emptyListRelease;

ContextTimerMax::~ContextTimerMax()
{
    Registry::Guard guard;
    std::vector<ContextTimerMax *> *pRows = ms_Instances.pRows;
    if (!pRows)
        return;
    std::vector<ContextTimerMax *>::iterator it = std::find(pRows->begin(), pRows->end(), this);
    if (it != pRows->end())
        pRows->erase(it);
}

void ContextTimerMax::AddToRegistry()
{
    Registry::Guard guard;
    if (!ms_Instances.pRows)
        ms_Instances.pRows = new std::vector<ContextTimerMax *>;
    ms_Instances.pRows->push_back(this);
}

double ContextTimerMax::GetDurAvg() const
{
    return durAvg(GetDurCum(), GetCount());
}

double ContextTimerMax::GetRate() const
{
    return rateSince(__atomic_load_n(&m_RateStartTime, __ATOMIC_RELAXED), GetCount());
}

void ContextTimerMax::NewDur(const t_HiResTime &aNewDur)
{
    const t_HiResTime dur = aNewDur;
    // Atomic additions keep the sum and the count exact when threads share
    // a record; the maximum, the minimum and the rate window's start are
    // plain stores, of which a racing one may be lost.  (The additions
    // wrap: GCC's atomic arithmetic is two's complement.)
    __atomic_fetch_add(&m_CumDur, dur, __ATOMIC_RELAXED);
    __atomic_fetch_add(&m_Count, 1u, __ATOMIC_RELAXED);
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
    Registry::ForEach([&](const ContextTimerMax &rec) {
        if (found || rec.m_ContextName != contextName)
            return;
        found = true;
        stats.count = rec.GetCount();
        stats.cumDur = rec.GetDurCum();
        stats.maxDur = rec.GetDurMax();
        stats.minDur = rec.GetDurMin();
        stats.rateStartTime = __atomic_load_n(&rec.m_RateStartTime, __ATOMIC_RELAXED);
        stats.takenAt = GetCurTime();
        stats.enabled = rec.IsEnabled();
    });
    return found;
}

unsigned int ContextTimerMax::SetEnabledByName(const std::string &contextName, bool enabled)
{
    unsigned int changed = 0;
    Registry::ForEach([&](ContextTimerMax &rec) {
        if (rec.m_ContextName != contextName)
            return;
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
    Registry::ForEach([&](ContextTimerMax &rec) {
        if (rec.m_ContextName != contextName)
            return;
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
    const std::vector<Registry::Row> rows = Registry::TakeRows(NULL);
    for (size_t i = 0; i < rows.size(); ++i) {
        const Registry::LineValues v(rows[i]);
        LockGuard guard(reportOutputLock);
        std::ostringstream line;
        line.copyfmt(std::cout);
        line << "CUM = " << std::scientific << std::setprecision(3) << std::setw(9) << v.cumDurSec
             << "sec, MAX = " << std::setprecision(3) << std::setw(9) << v.maxDurSec
             << "sec, MIN = " << std::setprecision(4) << std::setw(10) << v.minDurSec
             << "sec, AVG = " << std::setprecision(4) << std::setw(10) << v.avg
             << "sec, Cnt = " << std::setw(7) << rows[i].count << ", Rate = " << std::fixed
             << std::setprecision(2) << std::setw(7) << v.rate << "Hz, context = " << rows[i].name;
        writeReportLine(line);
    }
    return 0;
}

int ContextTimerMax::ShowContextTimer(const std::string &contextName)
{
    const std::vector<Registry::Row> rows = Registry::TakeRows(&contextName);
    for (size_t i = 0; i < rows.size(); ++i) {
        const Registry::LineValues v(rows[i]);
        LockGuard guard(reportOutputLock);
        std::ostringstream line;
        line.copyfmt(std::cout);
        line << std::left << std::setw(60) << rows[i].name << std::right << ": CUM="
             << std::scientific << std::setprecision(3) << std::setw(9) << v.cumDurSec
             << "sec, MAX=" << std::setprecision(3) << std::setw(9) << v.maxDurSec
             << "sec, MIN=" << std::setprecision(4) << std::setw(10) << v.minDurSec
             << "sec, AVG=" << std::setprecision(4) << std::setw(10) << v.avg
             << "sec, Cnt=" << std::setw(7) << rows[i].count << ", Rate = " << std::fixed
             << std::setprecision(2) << std::setw(6) << v.rate << "Hz";
        writeReportLine(line);
        std::cout.setf(std::ios_base::right, std::ios_base::adjustfield);
    }
    return 0;
}

// ---- C entry points ----

int DisableAllContextTimers(void)
{
    ContextTimerMax::DisableAllContextTimers();
    return 0;
}

int EnableAllContextTimers(void)
{
    ContextTimerMax::EnableAllContextTimers();
    return 0;
}

int ResetAllContextTimers(void)
{
    ContextTimerMax::ResetAllContextTimers();
    return 0;
}

int ShowAllContextTimers(void)
{
    return ContextTimerMax::ShowAllContextTimers();
}

int ShowContextTimer(const char *pszTimerName)
{
    // The shell passes a null name when the argument is left out.
    if (!pszTimerName)
        return 0;
    const std::string contextName(pszTimerName);
    return ContextTimerMax::ShowContextTimer(contextName);
}

// ---- IOC shell bindings ----

static const iocshFuncDef DisableAllContextTimersFuncDef = {"DisableAllContextTimers", 0, NULL};

static void DisableAllContextTimersCallFunc(const iocshArgBuf *)
{
    DisableAllContextTimers();
}

static void DisableAllContextTimersRegister(void)
{
    iocshRegister(&DisableAllContextTimersFuncDef, DisableAllContextTimersCallFunc);
}

static const iocshFuncDef EnableAllContextTimersFuncDef = {"EnableAllContextTimers", 0, NULL};

static void EnableAllContextTimersCallFunc(const iocshArgBuf *)
{
    EnableAllContextTimers();
}

static void EnableAllContextTimersRegister(void)
{
    iocshRegister(&EnableAllContextTimersFuncDef, EnableAllContextTimersCallFunc);
}

static const iocshFuncDef ResetAllContextTimersFuncDef = {"ResetAllContextTimers", 0, NULL};

static void ResetAllContextTimersCallFunc(const iocshArgBuf *)
{
    ResetAllContextTimers();
}

static void ResetAllContextTimersRegister(void)
{
    iocshRegister(&ResetAllContextTimersFuncDef, ResetAllContextTimersCallFunc);
}

static const iocshFuncDef ShowAllContextTimersFuncDef = {"ShowAllContextTimers", 0, NULL};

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
static const iocshFuncDef ShowContextTimerFuncDef = {"ShowContextTimer", 1, ShowContextTimerArgs};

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
