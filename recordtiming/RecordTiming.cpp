// Timing of record processing: the patterns, the swap of each matching
// record's record support pointer at iocInit, and the timed process entry
// with its per-thread stack of the processings in progress.
#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

// 7.0 declares the typed table only on request; 3.15 has one table type.
#define USE_TYPED_RSET

#include <dbAccess.h>
#include <dbBase.h>
#include <dbCommon.h>
#include <dbLock.h>
#include <dbStaticLib.h>
#include <epicsMutex.h>
#include <epicsString.h>
#include <epicsThread.h>
#include <initHooks.h>
#include <recSup.h>

#include "ContextTimerMax.h"
#include "RecordTimingState.h"
#include "ShellIo.h"

#define epicsExportSharedSymbols
#include "RecordTiming.h"

namespace tickwise {
namespace recordtiming {

// The record support table as this Base's dbCommon points to it.
typedef std::remove_pointer<decltype(static_cast<dbCommon *>(nullptr)->rset)>::type SupportTable;
typedef long (*ProcessFunction)(dbCommon *);

namespace {

// 3.15's table declares its entries without parameters; the entry Base
// calls takes the record, as on 7.0.  The cast goes through void (*)(void),
// the type gcc takes as "any function".
template <typename To, typename From>
To functionCast(From f)
{
    return reinterpret_cast<To>(reinterpret_cast<void (*)(void)>(f));
}

// One timed record: precord->rset points to table, the copy of the table
// the record pointed to before (which may itself be another module's
// wrapper), so every entry but process stays what it was.  Standard
// layout, with the table first, so the pointer Base passes back is the
// record's own entry.
//
// The cycle's ticks are read and written only in the record's process
// entry, which Base and device support call with the record locked, so the
// record's lock orders them between the phases' threads.
struct TimedRecord {
    SupportTable table;
    ProcessFunction originalProcess;
    ContextTimerMax *timer;
    ContextTimerMax *interval;
    // Made at the record's first asynchronous completion, under the
    // library's lock; null until then (and for a record that never
    // completes asynchronously).
    ContextTimerMax *wait;
    // When the record's latest cycle began (the start of a processing
    // entered with pact clear); 0 before its first.
    t_HiResTime cycleStart;
    // When the phase that left pact set ended, until a processing entered
    // with pact set completes it; 0 while none is pending.
    t_HiResTime pendingEnd;
    const std::string *type;
};
static_assert(std::is_standard_layout<TimedRecord>::value, "the table must lie at the start");

long timedProcess(dbCommon *precord);

// The processing in progress in this thread: where the time of a timed
// processing inside it is added (null when none is), and the thread's
// timer once it has one.  A plain thread-local, so the hot path reads it
// with no initialisation guard, in the initial-exec model, so that it is
// one load from the thread pointer rather than a call of __tls_get_addr
// (the library is linked by the IOC, not opened later).
struct ThreadTiming {
    t_HiResTime *innerTicks;
    ContextTimerMax *timer;
};
__thread ThreadTiming tlsTiming __attribute__((tls_model("initial-exec")));

enum Phase { Collecting, Installed };

// The library's state, created on first use and never freed: the timers
// and tables it holds are pointed to by records and threads to the end of
// the process.
struct State {
    epicsMutexId lock;
    Phase phase;
    std::vector<std::string> patterns;
    std::vector<TimedRecord *> records;
    std::vector<std::string> names;  // the record names, parallel to records
    std::set<std::string> types;
    std::map<std::string, ContextTimerMax *> threadTimers;
    State() : lock(epicsMutexMustCreate()), phase(Collecting) {}
};

State &state()
{
    static State *s = new State;
    return *s;
}

// The thread's timer, created at its first timed processing; null when
// that fails (no memory), in which case the thread goes untimed.  Out of
// line: the timed processing reads the thread-local itself.
__attribute__((noinline, cold)) ContextTimerMax *newThreadTimer()
{
    try {
        State &s = state();
        const char *self = epicsThreadGetNameSelf();
        const std::string name = self ? self : "";
        epicsMutexMustLock(s.lock);
        ContextTimerMax *&timer = s.threadTimers[name];
        try {
            if (!timer)
                timer = new ContextTimerMax(("thread " + name).c_str());
        } catch (...) {
            s.threadTimers.erase(name);
            epicsMutexUnlock(s.lock);
            throw;
        }
        tlsTiming.timer = timer;
        epicsMutexUnlock(s.lock);
    } catch (...) {
        return nullptr;
    }
    return tlsTiming.timer;
}

// The record's wait timer, made at its first asynchronous completion
// (once per record, so the registry's insertion stays off the other
// processings); null when that fails, in which case that wait goes
// unfed.
__attribute__((noinline, cold)) ContextTimerMax *newWaitTimer(TimedRecord &timed, const char *recordName)
{
    try {
        State &s = state();
        epicsMutexMustLock(s.lock);
        try {
            if (!timed.wait)
                __atomic_store_n(&timed.wait, new ContextTimerMax((std::string("wait ") + recordName).c_str()),
                                 __ATOMIC_RELEASE);
        } catch (...) {
            epicsMutexUnlock(s.lock);
            throw;
        }
        epicsMutexUnlock(s.lock);
    } catch (...) {
        return nullptr;
    }
    return timed.wait;
}

// The record's cycle, from the two clock reads of the processing: a
// processing entered with pact clear starts a cycle (a synchronous one, or
// the first phase of an asynchronous one), and feeds the interval since
// the previous cycle's start; one entered with pact set completes the
// phase that left it set, and feeds the wait from that phase's end to its
// own start.  A processing Base skips because the record is active never
// reaches the entry, so it feeds nothing; a completion that never comes
// leaves its end pending and feeds nothing either.
inline void feedCycle(TimedRecord &timed, const dbCommon *precord, bool completing, t_HiResTime start,
                      t_HiResTime end)
{
    if (!completing) {
        const t_HiResTime previous = timed.cycleStart;
        timed.cycleStart = start;
        // On the timeline an interval is the instant its cycle begins, so
        // that it nests within the thread's passes.
        if (previous && timed.interval->IsEnabled())
            ContextTimerMaxNewSpan(*timed.interval, start - previous, start, start);
    } else if (const t_HiResTime since = timed.pendingEnd) {
        timed.pendingEnd = 0;
        ContextTimerMax *const made = __atomic_load_n(&timed.wait, __ATOMIC_RELAXED);
        ContextTimerMax *const wait = made ? made : newWaitTimer(timed, precord->name);
        if (wait && wait->IsEnabled())
            ContextTimerMaxNewSpan(*wait, start - since, since, start);
    }
    if (precord->pact)
        timed.pendingEnd = end;
}

long timedProcess(dbCommon *precord)
{
    TimedRecord *timed = reinterpret_cast<TimedRecord *>(precord->rset);
    const bool completing = precord->pact != 0;
    t_HiResTime inner = 0;
    t_HiResTime *const outer = tlsTiming.innerTicks;
    tlsTiming.innerTicks = &inner;
    const t_HiResTime start = GetHiResTicks();
    const long status = timed->originalProcess(precord);
    const t_HiResTime end = GetHiResTicks();
    tlsTiming.innerTicks = outer;
    const t_HiResTime whole = end - start;
    if (outer) {
        *outer += whole;
    } else {
        ContextTimerMax *thread = tlsTiming.timer ? tlsTiming.timer : newThreadTimer();
        if (thread && thread->IsEnabled())
            feedRecordTimer(*thread, start, end, whole);
    }
    if (timed->timer->IsEnabled())
        feedRecordTimer(*timed->timer, start, end, whole - inner);
    feedCycle(*timed, precord, completing, start, end);
    return status;
}

bool matchesAny(const std::vector<std::string> &patterns, const char *name, std::vector<bool> &matched)
{
    bool any = false;
    for (size_t i = 0; i < patterns.size(); ++i)
        if (epicsStrGlobMatch(name, patterns[i].c_str())) {
            matched[i] = true;
            any = true;
        }
    return any;
}

// The copy of one record's table, listed in s; null when its support has
// no process entry.  The caller swaps the pointer.
TimedRecord *timingFor(State &s, dbCommon *precord, const char *typeName)
{
    SupportTable *original = precord->rset;
    if (!original || !original->process)
        return nullptr;
    TimedRecord *timed = new TimedRecord;
    timed->table = *original;
    timed->table.process = functionCast<decltype(timed->table.process)>(&timedProcess);
    timed->originalProcess = functionCast<ProcessFunction>(original->process);
    timed->type = &*s.types.insert(typeName ? typeName : "").first;
    timed->timer = nullptr;
    timed->interval = nullptr;
    timed->wait = nullptr;
    timed->cycleStart = 0;
    timed->pendingEnd = 0;
    try {
        timed->timer = new ContextTimerMax((std::string("record ") + precord->name).c_str());
        timed->interval = new ContextTimerMax((std::string("interval ") + precord->name).c_str());
        s.names.push_back(precord->name);
        s.records.push_back(timed);
    } catch (...) {
        delete timed->interval;
        delete timed->timer;
        delete timed;
        throw;
    }
    return timed;
}

// The timers this library makes, for the note of timers that do not exist
// yet: while records are timed, "thread NAME" of a thread that runs now
// (the scan and callback threads Base starts at iocInit, scanOnce,
// dbCaLink...) or that Base starts for each Channel Access client
// ("CAS-client"), and "record NAME", "interval NAME" and "wait NAME" of a
// timed record (its wait's at its first asynchronous completion).
bool comingTimer(const std::string &name)
{
    static const std::string threadPrefix = "thread ";
    static const char *const recordPrefixes[] = {"record ", "interval ", "wait "};
    const bool thread = name.compare(0, threadPrefix.size(), threadPrefix) == 0;
    size_t prefix = thread ? threadPrefix.size() : 0;
    for (size_t i = 0; !thread && !prefix && i < sizeof recordPrefixes / sizeof *recordPrefixes; ++i)
        if (name.compare(0, std::strlen(recordPrefixes[i]), recordPrefixes[i]) == 0)
            prefix = std::strlen(recordPrefixes[i]);
    if (!prefix)
        return false;
    const std::string rest = name.substr(prefix);
    State &s = state();
    epicsMutexMustLock(s.lock);
    const bool timing = !s.records.empty();
    const bool timedRecord = !thread && std::find(s.names.begin(), s.names.end(), rest) != s.names.end();
    epicsMutexUnlock(s.lock);
    if (!thread)
        return timedRecord;
    return timing && (rest == "CAS-client" || epicsThreadGetId(rest.c_str()) != nullptr);
}

void quotedLine(const char *before, const std::string &pattern, const char *after)
{
    LineStream line;
    line << before << '"' << pattern << '"' << after;
    writeErrLine(line.str());
}

// At iocInit, after the database is initialised: every record (and every
// alias's record) whose name matches a pattern, each record once.
void installTiming()
{
    State &s = state();
    epicsMutexMustLock(s.lock);
    s.phase = Installed;
    const std::vector<std::string> patterns = s.patterns;
    epicsMutexUnlock(s.lock);
    if (patterns.empty() || !pdbbase)
        return;
    std::vector<bool> matched(patterns.size(), false);
    std::set<dbCommon *> seen;
    std::vector<std::pair<dbCommon *, TimedRecord *> > swaps;
    DBENTRY entry;
    dbInitEntry(pdbbase, &entry);
    epicsMutexMustLock(s.lock);
    try {
        for (long t = dbFirstRecordType(&entry); t == 0; t = dbNextRecordType(&entry)) {
            const char *typeName = dbGetRecordTypeName(&entry);
            for (long r = dbFirstRecord(&entry); r == 0; r = dbNextRecord(&entry)) {
                if (!matchesAny(patterns, dbGetRecordName(&entry), matched))
                    continue;
                dbCommon *precord = static_cast<dbCommon *>(entry.precnode->precord);
                if (precord && seen.insert(precord).second)
                    if (TimedRecord *timed = timingFor(s, precord, typeName))
                        swaps.push_back(std::make_pair(precord, timed));
            }
        }
    } catch (const std::exception &e) {
        reportFailure("TimeRecordProcessing", e.what());
    }
    epicsMutexUnlock(s.lock);
    dbFinishEntry(&entry);
    // Each record's lock is taken with the library's released, as a timed
    // processing takes the library's (its thread's first) under the
    // record's.
    for (size_t i = 0; i < swaps.size(); ++i) {
        dbScanLock(swaps[i].first);
        swaps[i].first->rset = &swaps[i].second->table;
        dbScanUnlock(swaps[i].first);
    }
    if (!swaps.empty())
        ContextTimerMax::SetComingTimerTest(comingTimer);
    for (size_t i = 0; i < patterns.size(); ++i)
        if (!matched[i])
            quotedLine("TimeRecordProcessing: ", patterns[i], " matches no record");
}

void initHook(initHookState when)
{
    if (when == initHookAfterInitDatabase)
        runGuarded("TimeRecordProcessing", installTiming);
}

}  // namespace

// Registers the init hook once, whichever comes first: the registrar or the
// first pattern.
void registerInitHook()
{
    static bool registered = false;
    State &s = state();
    epicsMutexMustLock(s.lock);
    if (!registered && initHookRegister(initHook) == 0)
        registered = true;
    epicsMutexUnlock(s.lock);
}

std::vector<TimedRecordView> timedRecords()
{
    State &s = state();
    std::vector<TimedRecordView> views;
    epicsMutexMustLock(s.lock);
    try {
        views.reserve(s.records.size());
        for (size_t i = 0; i < s.records.size(); ++i) {
            const TimedRecord &timed = *s.records[i];
            TimedRecordView view = {s.names[i], *timed.type, timed.timer, timed.interval,
                                    __atomic_load_n(&timed.wait, __ATOMIC_ACQUIRE)};
            views.push_back(view);
        }
    } catch (...) {
        epicsMutexUnlock(s.lock);
        throw;
    }
    epicsMutexUnlock(s.lock);
    return views;
}

std::vector<ThreadTimerView> threadTimers()
{
    State &s = state();
    std::vector<ThreadTimerView> views;
    epicsMutexMustLock(s.lock);
    try {
        for (std::map<std::string, ContextTimerMax *>::const_iterator it = s.threadTimers.begin();
             it != s.threadTimers.end(); ++it) {
            ThreadTimerView view = {it->first, it->second};
            views.push_back(view);
        }
    } catch (...) {
        epicsMutexUnlock(s.lock);
        throw;
    }
    epicsMutexUnlock(s.lock);
    return views;
}

std::string scanOf(const std::string &recordName)
{
    if (!pdbbase)
        return std::string();
    DBENTRY entry;
    dbInitEntry(pdbbase, &entry);
    std::string scan;
    if (dbFindRecord(&entry, recordName.c_str()) == 0 && dbFindField(&entry, "SCAN") == 0) {
        const char *text = dbGetString(&entry);
        if (text)
            scan = text;
    }
    dbFinishEntry(&entry);
    return scan;
}

}  // namespace recordtiming
}  // namespace tickwise

using namespace tickwise::recordtiming;

int TimeRecordProcessing(const char *glob)
{
    return tickwise::callGuarded("TimeRecordProcessing", -1, [glob] {
        if (!glob || !*glob) {
            tickwise::writeErrLine("TimeRecordProcessing: no glob of record names given");
            return -1;
        }
        registerInitHook();
        State &s = state();
        epicsMutexMustLock(s.lock);
        const bool late = s.phase != Collecting || interruptAccept;
        if (!late) {
            try {
                s.patterns.push_back(glob);
            } catch (...) {
                epicsMutexUnlock(s.lock);
                throw;
            }
        }
        epicsMutexUnlock(s.lock);
        if (late) {
            quotedLine("TimeRecordProcessing: ", glob,
                       " is too late: records are timed only if asked for before iocInit");
            return -1;
        }
        return 0;
    });
}

unsigned long RecordTimingBytesPerRecord(void)
{
    // What the heap holds per record: the table copy and its malloc header,
    // the name kept for the report (its heap block when it is too long for
    // the string itself), and the two list slots.
    State &s = state();
    epicsMutexMustLock(s.lock);
    unsigned long long total = 0;
    const size_t n = s.records.size();
    for (size_t i = 0; i < n; ++i) {
        total += sizeof(TimedRecord) + 16;
        if (s.names[i].capacity() > 15)
            total += s.names[i].capacity() + 1 + 16;
    }
    total += s.records.capacity() * sizeof(TimedRecord *) + s.names.capacity() * sizeof(std::string);
    epicsMutexUnlock(s.lock);
    return n ? static_cast<unsigned long>(total / n) : 0;
}

unsigned long RecordTimingCount(void)
{
    State &s = state();
    epicsMutexMustLock(s.lock);
    const unsigned long n = s.records.size();
    epicsMutexUnlock(s.lock);
    return n;
}
