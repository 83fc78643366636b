// The trace recorder's rings, the pass a timed thread keeps in its own, and
// the trigger on a new maximum; see ContextTimerTraceRing.h.
#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "ContextTimerFigures.h"
#include "ContextTimerMax.h"
#include "ContextTimerRegistryNode.h"
#include "ContextTimerTraceHook.h"
#include "ContextTimerTraceRing.h"

namespace tickwise {

bool traceRecording = false;

namespace {

// The count of a ring's passes noted at a tick.  (The library's own types,
// so that the containers made for them stay inside the library.)
struct CountNote {
    t_HiResTime tick;
    unsigned long long count;
};

struct TraceRing {
    TraceRing(size_t passCount, TracePass *passes, long tid, const std::string &name)
        : nextSlot(0), lastFed(0), started(0), committed(0), capacity(passCount), pPasses(passes), osTid(tid),
          threadName(name), ownerGone(false), pNext(nullptr)
    {
    }
    ~TraceRing() { delete[] pPasses; }

    // The owning thread's alone.
    size_t nextSlot;
    t_HiResTime lastFed;
    // Written by the owner, read by the writer: the passes announced and
    // those complete.  A pass of index i lies in slot i % capacity.
    unsigned long long started;
    unsigned long long committed;
    const size_t capacity;
    TracePass *const pPasses;
    const long osTid;
    const std::string threadName;
    // Under ringListLock.
    bool ownerGone;
    // The writer's alone, under ringListLock: the counts noted and when.
    std::deque<CountNote> counts;
    TraceRing *pNext;
};

// The setting a ring's size is read from, given by the trace's session.
const int *pRingPassesSetting = nullptr;

// Constant-initialised and never destroyed, so that threads ending during
// the process's exit still find them.
std::mutex ringListLock;
TraceRing *pFirstRing = nullptr;

// Initial-exec: the pass reads its ring without a call into the dynamic
// loader.  Only a pointer, so it fits the static TLS that glibc keeps for
// libraries loaded later.
__thread TraceRing *tl_pRing __attribute__((tls_model("initial-exec"))) = nullptr;

// Marks the thread's ring as orphaned when the thread ends; made at the
// thread's first pass while recording, off the common path.
struct RingOwner {
    TraceRing *pRing = nullptr;
    ~RingOwner()
    {
        if (!pRing)
            return;
        std::lock_guard<std::mutex> guard(ringListLock);
        pRing->ownerGone = true;
    }
};
thread_local RingOwner tl_owner;

std::string currentThreadName()
{
    char name[64] = "";
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0)
        name[0] = '\0';
    return name;
}

// The calling thread's ring, made now if it has none; null when there is no
// memory for one (its passes are then not kept).
TraceRing *ringOfThisThread()
{
    TraceRing *pRing = tl_pRing;
    if (pRing)
        return pRing;
    const int *const pSetting = __atomic_load_n(&pRingPassesSetting, __ATOMIC_ACQUIRE);
    int passes = pSetting ? __atomic_load_n(pSetting, __ATOMIC_RELAXED) : defaultRingPasses;
    if (passes < minRingPasses || passes > maxRingPasses)
        passes = defaultRingPasses;
    TracePass *const pPasses = new (std::nothrow) TracePass[passes];
    if (!pPasses)
        return nullptr;
    try {
        pRing = new TraceRing(static_cast<size_t>(passes), pPasses, syscall(SYS_gettid),
                              currentThreadName());
    } catch (...) {
        delete[] pPasses;
        return nullptr;
    }
    try {
        std::lock_guard<std::mutex> guard(ringListLock);
        // Its count is 0 from now on back: a window that begins earlier
        // holds all its passes.
        pRing->counts.push_back(CountNote{GetHiResTicks(), 0});
        pRing->pNext = pFirstRing;
        pFirstRing = pRing;
    } catch (...) {
        delete pRing;
        return nullptr;
    }
    tl_owner.pRing = pRing;
    tl_pRing = pRing;
    return pRing;
}

void keep(TraceRing &ring, const ContextTimerMax &rec, t_HiResTime start, t_HiResTime end)
{
    const unsigned long long index = ring.committed;
    // Announced before the slot is overwritten: a reader that copied the
    // slot and then sees the announcement drops its copy.
    __atomic_store_n(&ring.started, index + 1, __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_RELEASE);
    TracePass &slot = ring.pPasses[ring.nextSlot];
    __atomic_store_n(&slot.pRec, &rec, __ATOMIC_RELAXED);
    __atomic_store_n(&slot.start, start, __ATOMIC_RELAXED);
    __atomic_store_n(&slot.end, end, __ATOMIC_RELAXED);
    __atomic_store_n(&ring.committed, index + 1, __ATOMIC_RELEASE);
    if (++ring.nextSlot == ring.capacity)
        ring.nextSlot = 0;
}

// The trigger: armed while triggerArmed is 1; the name is set before and
// not changed while armed.  The first pass that fires it takes it to 0 and
// fills the hit, then sets triggerHitReady.
int triggerArmed = 0;
int triggerHitReady = 0;
std::string *pTriggerName = nullptr;
TriggerHit triggerHit;

// Passes reading the trigger's name now.  A name replaced by a new arming
// is freed once no pass reads any name: a pass counts itself in before it
// loads the name, and the arming stores the new name before it reads the
// count, both sequentially consistent, so a pass not yet counted will load
// the new name.  Names that passes still held are kept for a later arming
// (a list that a pass, which holds a name for a comparison, keeps short).
// The arming's own lock, so that the list is the armings' alone.
int triggerNameReaders = 0;
std::mutex armingLock;
// (A type of the library's own, so that the vector made for it stays
// inside the library.)
struct RetiredName {
    std::string *pName;
};
std::vector<RetiredName> *pRetiredNames = nullptr;

void checkTrigger(const ContextTimerMax &rec, t_HiResTime dur, t_HiResTime start, t_HiResTime end,
                  t_HiResTime lastEnd, const TraceRing &ring)
{
    // NewDur has counted dur: it set a new maximum if the maximum is dur
    // and was set since the thread's last pass was kept (an equal one set
    // before is no new maximum).  The first duration after a reset sets the
    // first maximum, which is no news.
    if (dur != rec.GetDurMax())
        return;
    const ContextTimerStats stats = RecordFigures::Copy(rec);
    if (stats.maxDur != dur || stats.maxTime < lastEnd || stats.count <= 1)
        return;
    const std::string &name = RegistryNode::Name(rec);
    __atomic_fetch_add(&triggerNameReaders, 1, __ATOMIC_SEQ_CST);
    const bool named = name == *__atomic_load_n(&pTriggerName, __ATOMIC_SEQ_CST);
    __atomic_fetch_sub(&triggerNameReaders, 1, __ATOMIC_RELEASE);
    if (!named)
        return;
    int armed = 1;
    if (!__atomic_compare_exchange_n(&triggerArmed, &armed, 0, false, __ATOMIC_ACQUIRE,
                                     __ATOMIC_RELAXED))
        return;
    // Atomic stores, since a late hit of an earlier arming may race them.
    __atomic_store_n(&triggerHit.pRec, &rec, __ATOMIC_RELAXED);
    __atomic_store_n(&triggerHit.start, start, __ATOMIC_RELAXED);
    __atomic_store_n(&triggerHit.end, end, __ATOMIC_RELAXED);
    __atomic_store_n(&triggerHit.newMax, dur, __ATOMIC_RELAXED);
    __atomic_store_n(&triggerHit.osTid, ring.osTid, __ATOMIC_RELAXED);
    __atomic_store_n(&triggerHitReady, 1, __ATOMIC_RELEASE);
}

// The count noted last at or before tick; the first noted when tick lies
// before every note (the trace, or the ring, began later).  Every ring has
// a note, from when it was made.
unsigned long long countAt(const TraceRing &ring, t_HiResTime tick)
{
    unsigned long long count = ring.counts.front().count;
    for (const CountNote &noted : ring.counts)
        if (noted.tick <= tick)
            count = noted.count;
    return count;
}

// Keeps the pass with the ends given.  now, read once the pass was counted,
// is when the thread's pass was fed: later than any maximum it set.
void keepPass(const ContextTimerMax &rec, t_HiResTime dur, t_HiResTime start, t_HiResTime end, t_HiResTime now)
{
    TraceRing *const pRing = ringOfThisThread();
    if (!pRing)
        return;
    // When the thread's last pass was fed (0: none kept yet).
    const t_HiResTime lastEnd = pRing->lastFed;
    pRing->lastFed = now;
    keep(*pRing, rec, start, end);
    if (__atomic_load_n(&triggerArmed, __ATOMIC_ACQUIRE))
        checkTrigger(rec, dur, start, end, lastEnd, *pRing);
}

}  // namespace

void tracePass(const ContextTimerMax &rec, t_HiResTime dur)
{
    const t_HiResTime now = GetHiResTicks();
    keepPass(rec, dur, now - dur, now, now);
}

void tracePass(const ContextTimerMax &rec, t_HiResTime dur, t_HiResTime start, t_HiResTime end)
{
    keepPass(rec, dur, start, end, GetHiResTicks());
}

void readRingPassesFrom(const int *pSetting)
{
    __atomic_store_n(&pRingPassesSetting, pSetting, __ATOMIC_RELEASE);
}

void setTraceRecording(bool on)
{
    __atomic_store_n(&traceRecording, on, __ATOMIC_SEQ_CST);
}

t_HiResTime markTraceStart()
{
    const t_HiResTime now = GetHiResTicks();
    std::lock_guard<std::mutex> guard(ringListLock);
    for (TraceRing *pRing = pFirstRing; pRing; pRing = pRing->pNext) {
        pRing->counts.clear();
        pRing->counts.push_back(CountNote{now, __atomic_load_n(&pRing->committed, __ATOMIC_ACQUIRE)});
    }
    return now;
}

void noteRingCounts(t_HiResTime now, t_HiResTime keepTicks)
{
    std::lock_guard<std::mutex> guard(ringListLock);
    for (TraceRing *pRing = pFirstRing; pRing; pRing = pRing->pNext) {
        pRing->counts.push_back(CountNote{now, __atomic_load_n(&pRing->committed, __ATOMIC_ACQUIRE)});
        // Keep the newest note older than the window, for the window's start.
        while (pRing->counts.size() > 1 && pRing->counts[1].tick <= now - keepTicks)
            pRing->counts.pop_front();
    }
}

void armTrigger(const std::string &name)
{
    std::lock_guard<std::mutex> guard(armingLock);
    std::string *const pOld = __atomic_load_n(&pTriggerName, __ATOMIC_RELAXED);
    if (!pOld || *pOld != name) {
        if (!pRetiredNames)
            pRetiredNames = new std::vector<RetiredName>;
        std::unique_ptr<std::string> pNew(new std::string(name));
        if (pOld)
            pRetiredNames->reserve(pRetiredNames->size() + 1);
        __atomic_store_n(&pTriggerName, pNew.release(), __ATOMIC_SEQ_CST);
        if (pOld)
            pRetiredNames->push_back(RetiredName{pOld});
        // A pass holds a name for one comparison: a short wait frees the
        // names now, and one not freed is tried again at the next arming.
        for (int tries = 0; tries < 100 && __atomic_load_n(&triggerNameReaders, __ATOMIC_SEQ_CST) != 0; ++tries)
            std::this_thread::yield();
        if (__atomic_load_n(&triggerNameReaders, __ATOMIC_SEQ_CST) == 0) {
            for (const RetiredName &retired : *pRetiredNames)
                delete retired.pName;
            pRetiredNames->clear();
        }
    }
    __atomic_store_n(&triggerHitReady, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&triggerArmed, 1, __ATOMIC_RELEASE);
}

void disarmTrigger()
{
    __atomic_store_n(&triggerArmed, 0, __ATOMIC_RELEASE);
}

bool triggerFired(TriggerHit &hit)
{
    if (!__atomic_load_n(&triggerHitReady, __ATOMIC_ACQUIRE))
        return false;
    hit.pRec = __atomic_load_n(&triggerHit.pRec, __ATOMIC_RELAXED);
    hit.start = __atomic_load_n(&triggerHit.start, __ATOMIC_RELAXED);
    hit.end = __atomic_load_n(&triggerHit.end, __ATOMIC_RELAXED);
    hit.newMax = __atomic_load_n(&triggerHit.newMax, __ATOMIC_RELAXED);
    hit.osTid = __atomic_load_n(&triggerHit.osTid, __ATOMIC_RELAXED);
    return true;
}

std::vector<ThreadPasses> collectPasses(t_HiResTime windowStart)
{
    std::vector<ThreadPasses> threads;
    std::lock_guard<std::mutex> guard(ringListLock);
    for (TraceRing *pRing = pFirstRing; pRing; pRing = pRing->pNext) {
        const unsigned long long base = countAt(*pRing, windowStart);
        const unsigned long long committed = __atomic_load_n(&pRing->committed, __ATOMIC_ACQUIRE);
        if (committed <= base)
            continue;
        const unsigned long long capacity = pRing->capacity;
        const unsigned long long first = committed - base > capacity ? committed - capacity : base;
        ThreadPasses thread;
        thread.osTid = pRing->osTid;
        thread.threadName = pRing->threadName;
        thread.passes.reserve(static_cast<size_t>(committed - first));
        for (unsigned long long i = first; i < committed; ++i) {
            const TracePass &slot = pRing->pPasses[i % capacity];
            TracePass pass;
            pass.pRec = __atomic_load_n(&slot.pRec, __ATOMIC_RELAXED);
            pass.start = __atomic_load_n(&slot.start, __ATOMIC_RELAXED);
            pass.end = __atomic_load_n(&slot.end, __ATOMIC_RELAXED);
            thread.passes.push_back(pass);
        }
        // Passes the thread announced while they were copied may have
        // overwritten the oldest copies.
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        const unsigned long long started = __atomic_load_n(&pRing->started, __ATOMIC_RELAXED);
        unsigned long long torn = 0;
        if (started > capacity && started - capacity > first)
            torn = std::min<unsigned long long>(started - capacity - first, thread.passes.size());
        thread.passes.erase(thread.passes.begin(), thread.passes.begin() + static_cast<long>(torn));
        thread.overwritten = (first - base) + torn;
        threads.push_back(std::move(thread));
    }
    return threads;
}

void freeOrphanedRings()
{
    std::lock_guard<std::mutex> guard(ringListLock);
    for (TraceRing **ppRing = &pFirstRing; *ppRing;) {
        TraceRing *const pRing = *ppRing;
        if (pRing->ownerGone) {
            *ppRing = pRing->pNext;
            delete pRing;
        } else {
            ppRing = &pRing->pNext;
        }
    }
}

}  // namespace tickwise
