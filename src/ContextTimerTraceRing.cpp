// The trace recorder's rings, the pass a timed thread keeps in its own, and
// the trigger on a new maximum; see ContextTimerTraceRing.h.
//
// The freeze: a thread marks itself busy (a plain store to its own
// thread-local flag) before it reads the rings' generation, and clear
// after its pass is kept; the trace's thread moves the generation on,
// makes every running thread pass a full barrier (membarrier), then waits
// for each ring's thread to be clear.  A thread that read the old
// generation is then seen busy; one that reads the new one leaves its ring
// alone.  Where the system has no such barrier, a thread's pass fences
// itself instead.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include <dirent.h>
#include <errno.h>
#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <epicsThread.h>

#include "ContextTimerFigures.h"
#include "ContextTimerMax.h"
#include "ContextTimerRegistry.h"
#include "ContextTimerRegistryNode.h"
#include "ContextTimerTraceHook.h"
#include "ContextTimerTraceRing.h"

namespace tickwise {

bool traceRecording = false;

namespace {

// A slot: a pass (the timer's index, the start less the previous pass's,
// the duration, in ticks), or, by its first word, a mark of the stream:
// the start a following pass counts from, or what did not fit the pass
// before it.
struct Slot {
    uint32_t w0, w1, w2;
};
static_assert(sizeof(Slot) == bytesPerSlot, "a slot is 12 bytes");

// First words: a timer's index is below noIndex; noIndex is a pass whose
// record follows in a recordSlot.  An anchor holds the start of the pass
// before it, from which the next pass counts on; a jump starts the count
// afresh (the first pass, or a start too far from the last).
const uint32_t noIndex = 0xEFFFFFFFu;
// A record made since the trace began gets an index of its thread's ring,
// from lateIndex on, while the ring has room for it: its first pass names
// it in a recordSlot, and the ring's header keeps it for the reader.
const uint32_t lateIndex = 0xE0000000u;
const unsigned int lateRecords = 64;
const uint32_t anchorSlot = 0xFFFFFFF1u;
const uint32_t jumpSlot = 0xFFFFFFF2u;
const uint32_t longSlot = 0xFFFFFFF3u;    // the duration of the pass before it
const uint32_t recordSlot = 0xFFFFFFF4u;  // the record of the pass before it
// A pass's third word when its duration follows in a longSlot.
const uint32_t longDur = 0xFFFFFFFFu;
// Rings kept ready for threads that come while a trace records, beside
// those made for the threads that exist as it begins.
const unsigned int spareRings = 8;
// Slots a ring holds beyond its passes: the marks in a ring's length.
const size_t ringSlack = 16;

struct CountNote {
    t_HiResTime tick;
    unsigned long long passes;
};

// A ring's header lives as long as the process (the table of them below),
// so that a thread that looks for a ring as a trace ends reads a header,
// never freed memory; its slots are mapped while a trace uses them and for
// a moment after, for the next trace.
struct TraceRing {
    TraceRing() : capacity(0), anchorEvery(0), passes(0), pSlots(nullptr) { clear(0); }
    // Slots for passLimit passes, their memory touched; false without
    // memory.
    bool prepare(size_t slotCount, size_t passLimit)
    {
        if (pSlots && capacity != slotCount)
            release();
        if (!pSlots) {
            const size_t bytes = slotCount * sizeof(Slot);
            void *const pMemory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (pMemory == MAP_FAILED)
                return false;
            const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
            for (size_t at = 0; at < bytes; at += page)
                static_cast<volatile char *>(pMemory)[at] = 0;
            pSlots = static_cast<Slot *>(pMemory);
            capacity = slotCount;
        }
        anchorEvery = slotCount / 4;
        passes = passLimit;
        return true;
    }
    void release()
    {
        if (pSlots)
            munmap(pSlots, capacity * sizeof(Slot));
        pSlots = nullptr;
        capacity = 0;
    }
    // Empty, for a trace that begins, for the thread of id tid if any.
    void clear(long tid)
    {
        nextSlot = 0;
        base = 0;
        sinceAnchor = 0;
        written = false;
        pLastRec = nullptr;
        lastIndex = noIndex;
        lastFed = 0;
        lateCount = 0;
        slotsWritten = 0;
        passCount = 0;
        __atomic_store_n(&reservedTid, tid, __ATOMIC_RELAXED);
        __atomic_store_n(&claim, 0, __ATOMIC_RELAXED);
        osTid = 0;
        name[0] = '\0';
        __atomic_store_n(&pBusy, static_cast<int *>(nullptr), __ATOMIC_RELAXED);
        ownerGone = false;
        counts.clear();
    }

    // The owning thread's alone while the trace records.
    size_t nextSlot;
    t_HiResTime base;  // the previous pass's start
    size_t sinceAnchor;
    bool written;      // a pass is in the ring, so base holds
    const ContextTimerMax *pLastRec;
    uint32_t lastIndex;
    t_HiResTime lastFed;  // when the last pass was fed
    const ContextTimerMax *late[lateRecords];
    unsigned int lateCount;
    unsigned long long slotsWritten;
    unsigned long long passCount;  // also noted by the trace's thread
    // Set as a trace begins.
    size_t capacity;
    size_t anchorEvery;
    size_t passes;  // the most a file takes of it
    Slot *pSlots;
    // A ring made for a thread that existed as the trace began: its id,
    // and 0 until that thread takes it (1), or the trace closes it (2).
    long reservedTid;
    int claim;
    // Set by the thread that takes the ring, before it publishes pBusy.
    long osTid;
    char name[128];
    int *pBusy;  // null while no thread has taken the ring
    // Under ringListLock.
    bool ownerGone;
    std::deque<CountNote> counts;
};

// Constant-initialised and never destroyed, so that threads ending during
// the process's exit still find them.
std::mutex ringListLock;

// The rings of the open trace, in a table of headers made as traces need
// them: the first ringsReserved for the threads that existed as it began,
// then spares; filled and taken in one word (filled << 32 | taken), so
// that a take and the pool's closing never cross.
const unsigned int maxRings = 4096;
TraceRing *ringTable[maxRings];
TraceRing *const *const pRings = ringTable;
unsigned int ringsMax = 0;
unsigned int ringsReserved = 0;
unsigned long long poolState = 0;
size_t ringSlots = 0, ringPasses = 0;

// The slots of the last trace's rings, kept a moment for the next trace:
// freed once lingering ends without one.
std::mutex lingerLock;
std::condition_variable lingerWake;
bool lingerCut = false, lingerHandedOver = false;

// The rings' generation: a thread's ring is its own while the generation
// it took it in is the current one.
unsigned int ringGeneration = 1;
bool passesFence = false;  // no membarrier: each pass fences itself

// The index of the records that existed when the trace began, read by the
// passes while the trace records: open addressing on the record's address.
struct IndexEntry {
    const ContextTimerMax *pRec;
    uint32_t index;
};
IndexEntry *pIndexTable = nullptr;
unsigned int indexShift = 64;
const ContextTimerMax **pIndexRecords = nullptr;
uint32_t indexCount = 0;

unsigned long long lostPasses = 0;

// Initial-exec: the pass reads them without a call into the dynamic
// loader.  Small, so they fit the static TLS that glibc keeps for
// libraries loaded later.
__thread TraceRing *tl_pRing __attribute__((tls_model("initial-exec"))) = nullptr;
__thread unsigned int tl_generation __attribute__((tls_model("initial-exec"))) = 0;
__thread int tl_busy __attribute__((tls_model("initial-exec"))) = 0;

// Marks the thread's ring as its thread's no longer when the thread ends,
// so that a freeze does not wait on a flag that went with it.  A key's
// destructor rather than a thread_local one: registering the latter takes
// memory of the thread's own at its first pass, the very thing a pass must
// not do.  Made as the library loads, while the process has few keys (the
// first 32 take no memory of a thread either), and deleted as it unloads.
void ringOwnerGone(void *pValue)
{
    TraceRing *const pRing = static_cast<TraceRing *>(pValue);
    std::lock_guard<std::mutex> guard(ringListLock);
    // Its ring still, unless a later trace gave the header to another.
    if (__atomic_load_n(&pRing->pBusy, __ATOMIC_ACQUIRE) == &tl_busy)
        pRing->ownerGone = true;
}

struct OwnerKey {
    pthread_key_t key;
    bool made;
    OwnerKey() : made(pthread_key_create(&key, ringOwnerGone) == 0) {}
    ~OwnerKey()
    {
        if (made)
            pthread_key_delete(key);
    }
} ownerKey;

inline uint64_t hashOf(const ContextTimerMax *pRec)
{
    return (reinterpret_cast<uintptr_t>(pRec) >> 4) * 0x9E3779B97F4A7C15ull;
}

uint32_t indexOf(TraceRing &ring, const ContextTimerMax &rec)
{
    if (ring.pLastRec == &rec)
        return ring.lastIndex;
    uint32_t index = noIndex;
    if (pIndexTable) {
        const uint64_t mask = (1ull << (64 - indexShift)) - 1;
        for (uint64_t at = hashOf(&rec) >> indexShift;; at = (at + 1) & mask) {
            const IndexEntry &entry = pIndexTable[at];
            if (entry.pRec == &rec) {
                index = entry.index;
                break;
            }
            if (!entry.pRec)
                break;
        }
    }
    if (index == noIndex) {
        for (unsigned int k = 0; k < ring.lateCount; ++k)
            if (ring.late[k] == &rec)
                index = lateIndex + k;
        if (index == noIndex && ring.lateCount < lateRecords) {
            ring.late[ring.lateCount] = &rec;
            index = lateIndex + ring.lateCount++;
            // Its first pass also names it: escaped with a recordSlot.
            ring.pLastRec = &rec;
            ring.lastIndex = index;
            return noIndex;
        }
    }
    ring.pLastRec = &rec;
    ring.lastIndex = index;
    return index;
}

inline void put(TraceRing &ring, uint32_t w0, uint32_t w1, uint32_t w2)
{
    Slot &slot = ring.pSlots[ring.nextSlot];
    slot.w0 = w0;
    slot.w1 = w1;
    slot.w2 = w2;
    if (++ring.nextSlot == ring.capacity)
        ring.nextSlot = 0;
}

inline void put64(TraceRing &ring, uint32_t kind, uint64_t value)
{
    put(ring, kind, static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32));
}

inline bool fitsInt32(t_HiResTime value)
{
    return value == static_cast<int32_t>(value);
}

// A pass that does not fit one slot, or that an anchor is due before.
__attribute__((noinline)) void keepEscaped(TraceRing &ring, uint32_t index, t_HiResTime start, t_HiResTime dur)
{
    size_t slots = 1;
    t_HiResTime delta = wrappingSub(start, ring.base);
    if (!ring.written || !fitsInt32(delta)) {
        if (ring.written) {
            put64(ring, anchorSlot, static_cast<uint64_t>(ring.base));
            ++slots;
        }
        put64(ring, jumpSlot, static_cast<uint64_t>(start));
        ++slots;
        delta = 0;
        ring.sinceAnchor = 0;
    } else if (ring.sinceAnchor >= ring.anchorEvery) {
        put64(ring, anchorSlot, static_cast<uint64_t>(ring.base));
        ++slots;
        ring.sinceAnchor = 0;
    }
    const bool longPass = static_cast<uint64_t>(dur) >= longDur;
    put(ring, index, static_cast<uint32_t>(delta), longPass ? longDur : static_cast<uint32_t>(dur));
    if (longPass) {
        put64(ring, longSlot, static_cast<uint64_t>(dur));
        ++slots;
    }
    if (index == noIndex) {
        put64(ring, recordSlot, reinterpret_cast<uintptr_t>(ring.pLastRec));
        ++slots;
    }
    ring.sinceAnchor += slots;
    ring.slotsWritten += slots - 1;
    ring.written = true;
}

inline void keep(TraceRing &ring, const ContextTimerMax &rec, t_HiResTime start, t_HiResTime end)
{
    const uint32_t index = indexOf(ring, rec);
    const t_HiResTime delta = wrappingSub(start, ring.base);
    const t_HiResTime dur = wrappingSub(end, start);
    if (__builtin_expect(index != noIndex && fitsInt32(delta) && static_cast<uint64_t>(dur) < longDur &&
                             ring.sinceAnchor < ring.anchorEvery && ring.written,
                         1)) {
        put(ring, index, static_cast<uint32_t>(delta), static_cast<uint32_t>(dur));
        ++ring.sinceAnchor;
    } else {
        keepEscaped(ring, index, start, dur);
    }
    ring.base = start;
    ++ring.slotsWritten;
    __atomic_store_n(&ring.passCount, ring.passCount + 1, __ATOMIC_RELAXED);
}

// The thread's name as its timers give it: EPICS's, which the kernel's
// holds cut to 15 characters.  A thread that kept the process's name is
// none of EPICS's (asking EPICS would register it as one).
void nameThisThread(char *name, size_t size)
{
    char kernel[17] = "";
    prctl(PR_GET_NAME, kernel, 0, 0, 0);
    snprintf(name, size, "%s", kernel);
    if (strlen(kernel) != 15 || strncmp(kernel, program_invocation_short_name, 15) == 0)
        return;
    const char *const epicsName = epicsThreadGetNameSelf();
    if (epicsName && strncmp(epicsName, kernel, 15) == 0)
        snprintf(name, size, "%s", epicsName);
}

// Makes pRing the calling thread's.
TraceRing *adopt(TraceRing *pRing, long tid)
{
    pRing->osTid = tid;
    nameThisThread(pRing->name, sizeof pRing->name);
    pthread_setspecific(ownerKey.key, pRing);
    // The generation the pool was filled in: the trace moved on to it
    // before it filled the pool.
    tl_generation = __atomic_load_n(&ringGeneration, __ATOMIC_ACQUIRE);
    tl_pRing = pRing;
    __atomic_store_n(&pRing->pBusy, &tl_busy, __ATOMIC_RELEASE);
    return pRing;
}

// The calling thread's ring for the trace: the one made for it, or a
// spare; null when none is ready.
__attribute__((noinline)) TraceRing *takeRing()
{
    if (!ownerKey.made)
        return nullptr;
    const long tid = syscall(SYS_gettid);
    unsigned long long state = __atomic_load_n(&poolState, __ATOMIC_ACQUIRE);
    if (state >> 32) {
        const unsigned int reserved = __atomic_load_n(&ringsReserved, __ATOMIC_RELAXED);
        for (unsigned int i = 0; i < reserved; ++i) {
            TraceRing *const pRing = pRings[i];
            int unclaimed = 0;
            if (__atomic_load_n(&pRing->reservedTid, __ATOMIC_RELAXED) == tid &&
                __atomic_compare_exchange_n(&pRing->claim, &unclaimed, 1, false, __ATOMIC_ACQ_REL,
                                            __ATOMIC_RELAXED))
                return adopt(pRing, tid);
        }
    }
    for (;;) {
        const unsigned int filled = static_cast<unsigned int>(state >> 32);
        const unsigned int taken = static_cast<unsigned int>(state);
        if (taken >= filled) {
            if (__atomic_load_n(&traceRecording, __ATOMIC_RELAXED))
                __atomic_fetch_add(&lostPasses, 1ull, __ATOMIC_RELAXED);
            return nullptr;
        }
        if (__atomic_compare_exchange_n(&poolState, &state, state + 1, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE))
            return adopt(__atomic_load_n(&pRings[taken], __ATOMIC_ACQUIRE), tid);
    }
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
                  t_HiResTime since, const TraceRing &ring)
{
    // NewDur has counted dur: it set a new maximum if the maximum is dur
    // and was set since the thread's last pass was fed (the moment a
    // maximum is set is read after the pass's end; an equal one set before
    // is no news).  The first duration after a reset sets the first
    // maximum, which is no news either.
    if (dur != rec.GetDurMax())
        return;
    const ContextTimerStats stats = RecordFigures::Copy(rec);
    if (stats.maxDur != dur || stats.maxTime < since || stats.count <= 1)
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
// before every note (the trace, or the ring, began later), and 0 with none.
unsigned long long countAt(const TraceRing &ring, t_HiResTime tick)
{
    if (ring.counts.empty())
        return 0;
    unsigned long long count = ring.counts.front().passes;
    for (const CountNote &noted : ring.counts)
        if (noted.tick <= tick)
            count = noted.passes;
    return count;
}

// fed: when the pass was fed, as far as the thread knows: its end for a
// pass of known ends, read after its count for a pass that ends as it is
// fed.
inline void keepPass(const ContextTimerMax &rec, t_HiResTime dur, t_HiResTime start, t_HiResTime end,
                     bool endsAsFed)
{
    __atomic_store_n(&tl_busy, 1, __ATOMIC_RELAXED);
    if (__builtin_expect(__atomic_load_n(&passesFence, __ATOMIC_RELAXED), 0))
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
    else
        __atomic_signal_fence(__ATOMIC_SEQ_CST);
    const unsigned int generation = __atomic_load_n(&ringGeneration, __ATOMIC_ACQUIRE);
    TraceRing *pRing = tl_pRing;
    if (__builtin_expect(tl_generation != generation, 0))
        pRing = takeRing();
    if (pRing) {
        keep(*pRing, rec, start, end);
        // A maximum this pass set was set after the thread's last pass was
        // fed, and after this one's end: the later of the two.
        const t_HiResTime since = endsAsFed ? pRing->lastFed : end;
        pRing->lastFed = end;
        if (__atomic_load_n(&triggerArmed, __ATOMIC_ACQUIRE))
            checkTrigger(rec, dur, start, end, since, *pRing);
    }
    __atomic_store_n(&tl_busy, 0, __ATOMIC_RELEASE);
}

// Registers the process for the expedited barrier once; false where the
// system has none (the passes then fence themselves).
bool haveBarrier()
{
    static const bool registered =
        syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    return registered;
}

// The ring at index at of the table, made now or kept from the last
// trace, its memory touched, emptied for tid (0: a spare); null when there
// is no memory for it.
TraceRing *ringAt(unsigned int at, long tid)
{
    TraceRing *pRing = __atomic_load_n(&ringTable[at], __ATOMIC_ACQUIRE);
    if (!pRing) {
        pRing = new (std::nothrow) TraceRing;
        if (!pRing)
            return nullptr;
        __atomic_store_n(&ringTable[at], pRing, __ATOMIC_RELEASE);
    }
    if (!pRing->prepare(ringSlots, ringPasses))
        return nullptr;
    std::lock_guard<std::mutex> guard(ringListLock);
    pRing->clear(tid);
    try {
        // Its count is 0 from now on back: a window that begins earlier
        // holds all its passes.
        pRing->counts.push_back(CountNote{GetHiResTicks(), 0});
    } catch (...) {
        return nullptr;
    }
    return pRing;
}

// Makes rings until spare of them wait untaken, within the budget, at most
// most of them.
void fillPool(unsigned int spare, unsigned int most = maxRings)
{
    for (; most > 0; --most) {
        const unsigned long long state = __atomic_load_n(&poolState, __ATOMIC_ACQUIRE);
        const unsigned int filled = static_cast<unsigned int>(state >> 32);
        if (filled >= ringsMax || filled - static_cast<unsigned int>(state) >= spare)
            return;
        if (!ringAt(filled, 0))
            return;
        // Only this thread fills: the one change meanwhile is a take.
        __atomic_fetch_add(&poolState, 1ull << 32, __ATOMIC_ACQ_REL);
    }
}

// The ids of the process's threads now.  (A type of the library's own, so
// that the vector made for it stays inside the library.)
struct ThreadId {
    long tid;
};
std::vector<ThreadId> threadsNow()
{
    std::vector<ThreadId> tids;
    if (DIR *const pTasks = opendir("/proc/self/task")) {
        while (const dirent *pEntry = readdir(pTasks))
            if (pEntry->d_name[0] != '.')
                tids.push_back(ThreadId{atol(pEntry->d_name)});
        closedir(pTasks);
    }
    return tids;
}

// Builds the index of the records that exist now.
bool buildIndex()
{
    // (A type of the library's own, so that the vector made for it stays
    // inside the library.)
    std::vector<IndexEntry> records;
    try {
        Registry::ForEach([&](ContextTimerMax &rec) { records.push_back(IndexEntry{&rec, 0}); });
    } catch (...) {
        return false;
    }
    unsigned int bits = 6;
    while ((1ull << bits) < 2 * records.size())
        ++bits;
    IndexEntry *const pTable = new (std::nothrow) IndexEntry[1ull << bits]();
    const ContextTimerMax **const pRecords = new (std::nothrow) const ContextTimerMax *[records.size() + 1];
    if (!pTable || !pRecords) {
        delete[] pTable;
        delete[] pRecords;
        return false;
    }
    const uint64_t mask = (1ull << bits) - 1;
    uint32_t count = 0;
    for (const IndexEntry &listed : records) {
        const ContextTimerMax *const pRec = listed.pRec;
        uint64_t at = hashOf(pRec) >> (64 - bits);
        while (pTable[at].pRec && pTable[at].pRec != pRec)
            at = (at + 1) & mask;
        if (pTable[at].pRec || count >= noIndex)
            continue;
        pTable[at] = IndexEntry{pRec, count};
        pRecords[count++] = pRec;
    }
    pIndexTable = pTable;
    pIndexRecords = pRecords;
    indexCount = count;
    indexShift = 64 - bits;
    return true;
}

// No thread writes a ring of the trace after this.
void freeze()
{
    // Closed first: filled brought down to taken, so that no take succeeds.
    unsigned long long state = __atomic_load_n(&poolState, __ATOMIC_ACQUIRE);
    while (!__atomic_compare_exchange_n(&poolState, &state, (state & 0xFFFFFFFFull) << 32 | (state & 0xFFFFFFFFull),
                                        false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    }
    const unsigned int taken = static_cast<unsigned int>(state);
    for (unsigned int i = 0; i < ringsReserved && i < taken; ++i) {
        int unclaimed = 0;
        __atomic_compare_exchange_n(&ringTable[i]->claim, &unclaimed, 2, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE);
    }
    __atomic_fetch_add(&ringGeneration, 1u, __ATOMIC_SEQ_CST);
    if (!__atomic_load_n(&passesFence, __ATOMIC_RELAXED))
        syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
    std::lock_guard<std::mutex> guard(ringListLock);
    for (unsigned int i = 0; i < taken; ++i) {
        TraceRing &ring = *ringTable[i];
        if (i < ringsReserved && __atomic_load_n(&ring.claim, __ATOMIC_ACQUIRE) != 1)
            continue;
        int *pBusy;
        // Taken a moment ago: its thread is about to say where its flag is.
        while (!(pBusy = __atomic_load_n(&ring.pBusy, __ATOMIC_ACQUIRE)))
            std::this_thread::yield();
        while (!ring.ownerGone && __atomic_load_n(pBusy, __ATOMIC_ACQUIRE))
            std::this_thread::yield();
    }
}

// Whether the thread of ring at index i took it.
bool taken(unsigned int i)
{
    return i >= ringsReserved || __atomic_load_n(&ringTable[i]->claim, __ATOMIC_ACQUIRE) == 1;
}

// Visits the passes of a frozen ring in the order they were fed, from its
// slots; the passes before the first mark the ring still holds are found
// back from it (an anchor: the start of the pass before it).
template <typename Visit>
void decodeRing(const TraceRing &ring, Visit visit)
{
    const unsigned long long written = ring.slotsWritten;
    const size_t live = static_cast<size_t>(std::min<unsigned long long>(written, ring.capacity));
    const size_t oldest = static_cast<size_t>((written - live) % ring.capacity);
    const auto slot = [&](size_t i) -> const Slot & {
        const size_t at = oldest + i;
        return ring.pSlots[at < ring.capacity ? at : at - ring.capacity];
    };
    const auto value64 = [](const Slot &s) {
        return static_cast<t_HiResTime>(static_cast<uint64_t>(s.w2) << 32 | s.w1);
    };
    // The pass whose head is at i, and the slots it takes.
    const auto passAt = [&](size_t i, t_HiResTime start, TracePass &pass) {
        size_t used = 1;
        const Slot &head = slot(i);
        t_HiResTime dur = head.w2;
        if (head.w2 == longDur && i + used < live && slot(i + used).w0 == longSlot)
            dur = value64(slot(i + used++));
        pass.pRec = nullptr;
        if (head.w0 == noIndex) {
            if (i + used < live && slot(i + used).w0 == recordSlot)
                pass.pRec = reinterpret_cast<const ContextTimerMax *>(
                    static_cast<uintptr_t>(value64(slot(i + used++))));
        } else if (head.w0 < indexCount) {
            pass.pRec = pIndexRecords[head.w0];
        } else if (head.w0 >= lateIndex && head.w0 - lateIndex < ring.lateCount) {
            pass.pRec = ring.late[head.w0 - lateIndex];
        }
        pass.start = start;
        pass.end = wrappingAdd(start, dur);
        return used;
    };
    const auto isMark = [](uint32_t w0) { return w0 == anchorSlot || w0 == jumpSlot; };
    const auto isExtra = [](uint32_t w0) { return w0 == longSlot || w0 == recordSlot; };
    size_t first = 0;
    while (first < live && isExtra(slot(first).w0))
        ++first;
    size_t mark = first;
    while (mark < live && !isMark(slot(mark).w0))
        ++mark;
    if (mark == live)
        return;
    TracePass pass;
    if (slot(mark).w0 == anchorSlot && first < mark) {
        // The first pass's start: the anchor's less the differences of the
        // passes after it.
        t_HiResTime start = value64(slot(mark));
        bool firstHead = true;
        for (size_t i = first; i < mark;) {
            if (!firstHead)
                start = wrappingSub(start, static_cast<int32_t>(slot(i).w1));
            firstHead = false;
            i += passAt(i, 0, pass);
        }
        for (size_t i = first; i < mark;) {
            if (i != first)
                start = wrappingAdd(start, static_cast<int32_t>(slot(i).w1));
            i += passAt(i, start, pass);
            visit(pass);
        }
    }
    t_HiResTime base = 0;
    for (size_t i = mark; i < live;) {
        const Slot &s = slot(i);
        if (isMark(s.w0)) {
            base = value64(s);
            ++i;
        } else if (isExtra(s.w0)) {
            ++i;
        } else {
            base = wrappingAdd(base, static_cast<int32_t>(s.w1));
            i += passAt(i, base, pass);
            visit(pass);
        }
    }
}

// Parts the frozen rings from their threads and frees the index; the
// rings' slots stay for the next trace, or lingering's end.
void retireRings()
{
    std::lock_guard<std::mutex> guard(ringListLock);
    const unsigned int filled = static_cast<unsigned int>(__atomic_load_n(&poolState, __ATOMIC_ACQUIRE) >> 32);
    for (unsigned int i = 0; i < filled; ++i)
        ringTable[i]->ownerGone = true;
    ringsMax = 0;
    __atomic_store_n(&ringsReserved, 0u, __ATOMIC_RELAXED);
    __atomic_store_n(&poolState, 0ull, __ATOMIC_RELEASE);
    delete[] pIndexTable;
    delete[] pIndexRecords;
    pIndexTable = nullptr;
    pIndexRecords = nullptr;
    indexCount = 0;
    indexShift = 64;
}

// Unmaps every ring's slots.
void releaseSlots()
{
    for (TraceRing *pRing : ringTable)
        if (pRing)
            pRing->release();
}

}  // namespace

void tracePass(const ContextTimerMax &rec, t_HiResTime dur)
{
    const t_HiResTime now = GetHiResTicks();
    keepPass(rec, dur, now - dur, now, true);
}

void tracePass(const ContextTimerMax &rec, t_HiResTime dur, t_HiResTime start, t_HiResTime end)
{
    keepPass(rec, dur, start, end, false);
}

void setTraceRecording(bool on)
{
    __atomic_store_n(&traceRecording, on, __ATOMIC_SEQ_CST);
}

bool openRings(int passesPerThread, long long budgetBytes, t_HiResTime &startTick)
{
    // Each thread's ring takes at most its passes, and the budget holds one
    // for every thread that exists now and the spares.
    const std::vector<ThreadId> threads = threadsNow();
    const long long share = budgetBytes / static_cast<long long>(threads.size() + spareRings);
    const long long sharePasses = share / static_cast<long long>(sizeof(Slot)) - static_cast<long long>(ringSlack);
    ringPasses = static_cast<size_t>(std::max<long long>(1, std::min<long long>(passesPerThread, sharePasses)));
    ringSlots = ringPasses + ringSlack;
    const long long ringBytes = static_cast<long long>(ringSlots * sizeof(Slot) + sizeof(TraceRing));
    ringsMax = static_cast<unsigned int>(std::min<long long>(budgetBytes / ringBytes, maxRings));
    __atomic_store_n(&passesFence, !haveBarrier(), __ATOMIC_RELAXED);
    {
        std::lock_guard<std::mutex> guard(lingerLock);
        lingerCut = lingerHandedOver = false;
    }
    if (!ringsMax || !buildIndex()) {
        retireRings();
        return false;
    }
    __atomic_store_n(&lostPasses, 0ull, __ATOMIC_RELAXED);
    // Slots of another size than the last trace's go now.
    for (unsigned int i = 0; i < maxRings && ringTable[i]; ++i)
        if (ringTable[i]->capacity != ringSlots)
            ringTable[i]->release();
    // The index and the table's rings are published with the generation,
    // which a thread reads before it takes a ring, and with the pool's
    // count.
    unsigned int reserved = 0;
    for (; reserved < threads.size() && reserved < ringsMax; ++reserved)
        if (!ringAt(reserved, threads[reserved].tid))
            break;
    __atomic_store_n(&ringsReserved, reserved, __ATOMIC_RELAXED);
    __atomic_fetch_add(&ringGeneration, 1u, __ATOMIC_SEQ_CST);
    startTick = GetHiResTicks();
    __atomic_store_n(&poolState, static_cast<unsigned long long>(reserved) << 32 | reserved, __ATOMIC_RELEASE);
    fillPool(spareRings);
    if (__atomic_load_n(&poolState, __ATOMIC_ACQUIRE) >> 32 == 0) {
        closeRings();
        return false;
    }
    return true;
}

void keepSpareRings()
{
    // Two at a time, so that the trace's thread keeps to its deadline.
    if (ringsMax)
        fillPool(spareRings, 2);
}

void noteRingCounts(t_HiResTime now, t_HiResTime keepTicks)
{
    std::lock_guard<std::mutex> guard(ringListLock);
    const unsigned int filled = static_cast<unsigned int>(__atomic_load_n(&poolState, __ATOMIC_ACQUIRE) >> 32);
    for (unsigned int i = 0; i < filled; ++i) {
        TraceRing *const pRing = pRings[i];
        pRing->counts.push_back(CountNote{now, __atomic_load_n(&pRing->passCount, __ATOMIC_RELAXED)});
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

std::vector<FrozenThread> freezeRings(t_HiResTime windowStart, unsigned long long &lost)
{
    std::vector<FrozenThread> threads;
    lost = __atomic_load_n(&lostPasses, __ATOMIC_RELAXED);
    if (!ringsMax)
        return threads;
    freeze();
    std::lock_guard<std::mutex> guard(ringListLock);
    const unsigned int filled = static_cast<unsigned int>(__atomic_load_n(&poolState, __ATOMIC_ACQUIRE));
    for (unsigned int r = 0; r < filled; ++r) {
        if (!taken(r))
            continue;
        const TraceRing &ring = *pRings[r];
        const unsigned long long base = countAt(ring, windowStart);
        if (ring.passCount <= base)
            continue;
        unsigned long long held = 0;
        decodeRing(ring, [&held](const TracePass &) { ++held; });
        // The newest of them, no more than the ring's passes and none fed
        // before the window's note.
        const unsigned long long wanted = ring.passCount - base;
        const unsigned long long kept =
            std::min<unsigned long long>(std::min<unsigned long long>(wanted, held), ring.passes);
        FrozenThread thread;
        thread.osTid = ring.osTid;
        thread.threadName = ring.name;
        thread.overwritten = wanted - kept;
        thread.ring = r;
        thread.skipped = held - kept;
        thread.passes = kept;
        threads.push_back(std::move(thread));
    }
    return threads;
}

void passesOf(const FrozenThread &thread, std::vector<TracePass> &passes)
{
    passes.clear();
    passes.reserve(static_cast<size_t>(thread.passes));
    unsigned long long seen = 0;
    decodeRing(*pRings[thread.ring], [&](const TracePass &pass) {
        if (seen++ >= thread.skipped)
            passes.push_back(pass);
    });
}

void closeRings()
{
    if (!ringsMax)
        return;
    freeze();
    retireRings();
}

void lingerThenRelease(double seconds)
{
    std::unique_lock<std::mutex> guard(lingerLock);
    lingerWake.wait_for(guard, std::chrono::duration<double>(seconds), [] { return lingerCut; });
    if (!lingerHandedOver)
        releaseSlots();
}

void cutLinger(bool handOver)
{
    std::lock_guard<std::mutex> guard(lingerLock);
    lingerCut = true;
    lingerHandedOver = handOver;
    lingerWake.notify_all();
}

}  // namespace tickwise
