// The registry's state, its insertion and removal of records, and the
// operations on records by name and on all of them.
#include "ContextTimerRegistry.h"

namespace tickwise {

RegistryState registryState = {{}, nullptr, nullptr, nullptr, 0, 0, nullptr, 0};

void Registry::Append(ContextTimerMax *&pFirst, ContextTimerMax *&pLast, ContextTimerMax &rec,
                      Link prev, Link next)
{
    rec.*prev = pLast;
    rec.*next = nullptr;
    (pLast ? pLast->*next : pFirst) = &rec;
    pLast = &rec;
}

void Registry::Unlink(ContextTimerMax *&pFirst, ContextTimerMax *&pLast, ContextTimerMax &rec,
                      Link prev, Link next)
{
    ((rec.*prev) ? (rec.*prev)->*next : pFirst) = rec.*next;
    ((rec.*next) ? (rec.*next)->*prev : pLast) = rec.*prev;
}

// Doubles the table (the first time: allocates it), keeping each
// bucket's construction order.  Only the allocation may fail, before
// anything changed.
void Registry::Grow()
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

void Registry::Add(ContextTimerMax &rec)
{
    rec.m_NameHash = NameHash(rec.m_ContextName);
    ChangeGuard guard;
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

void Registry::Remove(ContextTimerMax &rec)
{
    ChangeGuard guard;
    if (!registryState.pBuckets)
        return;
    for (RegistryCursor *pCursor = registryState.pCursors; pCursor; pCursor = pCursor->pNextCursor)
        if (pCursor->pNext == &rec)
            pCursor->pNext = rec.m_pNext;
    Bucket &bucket = BucketOf(rec.m_NameHash);
    Unlink(bucket.pFirst, bucket.pLast, rec, &ContextTimerMax::m_pPrevInBucket,
           &ContextTimerMax::m_pNextInBucket);
    Unlink(registryState.pFirst, registryState.pLast, rec, &ContextTimerMax::m_pPrev,
           &ContextTimerMax::m_pNext);
    --registryState.recordCount;
}

// A release, so that a copy that sees the start also sees the duration
// counted.
void Registry::BeginRateWindow(ContextTimerMax &rec)
{
    t_HiResTime notBegun = 0;
    __atomic_compare_exchange_n(&rec.m_RateStartTime, &notBegun, ContextTimerMax::GetCurTime(),
                                false, __ATOMIC_RELEASE, __ATOMIC_RELAXED);
}

}  // namespace tickwise

namespace {

using tickwise::RegistryGuard;
using tickwise::registryState;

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

// Calls f on the first record named contextName, with the registry's lock
// held; false when there is none.
template <typename Func>
bool forFirstOfName(const std::string &contextName, Func f)
{
    bool found = false;
    tickwise::Registry::ForEachOfName(contextName, [&](const ContextTimerMax &rec) {
        if (found)
            return;
        found = true;
        f(rec);
    });
    return found;
}

}  // namespace

using tickwise::Registry;

bool ContextTimerMax::GetStatsByName(const std::string &contextName, ContextTimerStats &stats)
{
    return forFirstOfName(contextName, [&](const ContextTimerMax &rec) { stats = Registry::StatsOf(rec); });
}

bool ContextTimerMax::GetStatsAndDistributionByName(const std::string &contextName, ContextTimerStats &stats,
                                                    DurationDistribution &distribution,
                                                    bool &distributionCopied)
{
    distributionCopied = false;
    return forFirstOfName(contextName, [&](const ContextTimerMax &rec) {
        stats = Registry::StatsOf(rec);
        distributionCopied = rec.GetDistribution(distribution);
    });
}

unsigned int ContextTimerMax::SetEnabledByName(const std::string &contextName, bool enabled)
{
    return Registry::ForEachOfName(contextName, [enabled](ContextTimerMax &rec) {
        if (enabled)
            rec.Enable();
        else
            rec.Disable();
    });
}

unsigned int ContextTimerMax::ResetByName(const std::string &contextName)
{
    return Registry::ForEachOfName(contextName, [](ContextTimerMax &rec) { rec.Reset(); });
}

unsigned int ContextTimerMax::SetDistributionEnabledByName(const std::string &contextName,
                                                           bool enabled)
{
    return Registry::ForEachOfName(contextName, [enabled](ContextTimerMax &rec) {
        if (enabled)
            rec.EnableDistribution();
        else
            rec.DisableDistribution();
    });
}

bool ContextTimerMax::GetDistributionByName(const std::string &contextName,
                                            DurationDistribution &distribution)
{
    bool copied = false;
    forFirstOfName(contextName, [&](const ContextTimerMax &rec) { copied = rec.GetDistribution(distribution); });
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
