// Internal to libtickwise, and not exported from it: the process-wide
// registry of context-timer records, which the records, the registry-wide
// operations and the reports share.  It knows a record only as a node of
// its lists (ContextTimerRegistryNode.h): the records use the registry,
// never the reverse.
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
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "ContextTimerRegistryNode.h"

namespace tickwise {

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
    // Raised by every construction and destruction: while it stands, the
    // first record of every name is the same (ContextTimerLookup).
    unsigned long long changes;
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

    // Calls f on each record in construction order, with the lock held.
    template <typename Func>
    static void ForEach(Func f)
    {
        RegistryGuard guard(registryState.lock);
        for (ContextTimerMax *pRec = registryState.pFirst; pRec; pRec = RegistryNode::NextOf(*pRec))
            f(*pRec);
    }

    // The number of records now, under the lock.
    static size_t Size()
    {
        RegistryGuard guard(registryState.lock);
        return registryState.recordCount;
    }

    // Calls f on each record in construction order, with the lock held for
    // at most perSlice records at a time, and sliceDone after each slice,
    // the lock still held.  A record destroyed between two slices is not
    // visited if it had not been; one constructed during the walk is
    // visited if the walk has not ended.  If f throws, the walk ends there.
    template <typename Func, typename SliceDone>
    static void ForEachInSlices(size_t perSlice, Func f, SliceDone sliceDone)
    {
        CursorHold hold;
        for (bool more = true; more; MakeWay()) {
            RegistryGuard guard(registryState.lock);
            if (!hold.attached)
                hold.Attach();
            for (size_t i = 0; i < perSlice && hold.cursor.pNext; ++i) {
                ContextTimerMax &rec = *hold.cursor.pNext;
                hold.cursor.pNext = RegistryNode::NextOf(rec);
                f(rec);
            }
            sliceDone();
            more = hold.cursor.pNext != nullptr;
            if (!more)
                hold.Detach();
        }
    }

    // The first record named contextName in construction order, or null;
    // requires the lock.
    static ContextTimerMax *FirstOfName(const std::string &contextName)
    {
        ContextTimerMax *pFirst = nullptr;
        VisitOfName(contextName, [&pFirst](ContextTimerMax &rec) {
            pFirst = &rec;
            return false;
        });
        return pFirst;
    }

    // Calls f on each record named contextName in construction order, with
    // the lock held; returns how many there were.
    template <typename Func>
    static unsigned int ForEachOfName(const std::string &contextName, Func f)
    {
        RegistryGuard guard(registryState.lock);
        return VisitOfName(contextName, [&f](ContextTimerMax &rec) {
            f(rec);
            return true;
        });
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
    // Calls visit on each record named contextName in construction order
    // until it returns false; requires the lock.  Returns how many records
    // it visited.
    template <typename Visit>
    static unsigned int VisitOfName(const std::string &contextName, Visit visit)
    {
        unsigned int visits = 0;
        if (!registryState.pBuckets)
            return visits;
        const size_t nameHash = NameHash(contextName);
        for (ContextTimerMax *pRec = BucketOf(nameHash).pFirst; pRec; pRec = RegistryNode::NextInBucketOf(*pRec))
            if (RegistryNode::NameHash(*pRec) == nameHash && RegistryNode::Name(*pRec) == contextName) {
                ++visits;
                if (!visit(*pRec))
                    break;
            }
        return visits;
    }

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

    typedef RegistryNode::Link Link;

    static void Append(ContextTimerMax *&pFirst, ContextTimerMax *&pLast, ContextTimerMax &rec,
                       Link prev, Link next);
    static void Unlink(ContextTimerMax *&pFirst, ContextTimerMax *&pLast, ContextTimerMax &rec,
                       Link prev, Link next);
    static void Grow();
};

}  // namespace tickwise

#endif
