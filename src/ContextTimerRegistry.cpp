// The registry's state, and its insertion and removal of records, which it
// reaches through their links and name hash alone (ContextTimerRegistryNode.h).
#include "ContextTimerRegistry.h"

namespace tickwise {

RegistryState registryState = {{}, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0};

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
    for (ContextTimerMax *pRec = registryState.pFirst; pRec; pRec = RegistryNode::NextOf(*pRec)) {
        Bucket &bucket = BucketOf(RegistryNode::NameHash(*pRec));
        Append(bucket.pFirst, bucket.pLast, *pRec, RegistryNode::PrevInBucket(),
               RegistryNode::NextInBucket());
    }
}

void Registry::Add(ContextTimerMax &rec)
{
    RegistryNode::SetNameHash(rec, NameHash(RegistryNode::Name(rec)));
    ChangeGuard guard;
    // The one step that may fail (for lack of memory), before anything
    // is linked.
    if (2 * registryState.recordCount >= registryState.bucketCount)
        Grow();
    Bucket &bucket = BucketOf(RegistryNode::NameHash(rec));
    Append(bucket.pFirst, bucket.pLast, rec, RegistryNode::PrevInBucket(),
           RegistryNode::NextInBucket());
    Append(registryState.pFirst, registryState.pLast, rec, RegistryNode::Prev(),
           RegistryNode::Next());
    ++registryState.recordCount;
    ++registryState.changes;
}

void Registry::Remove(ContextTimerMax &rec)
{
    ChangeGuard guard;
    if (!registryState.pBuckets)
        return;
    for (RegistryCursor *pCursor = registryState.pCursors; pCursor; pCursor = pCursor->pNextCursor)
        if (pCursor->pNext == &rec)
            pCursor->pNext = RegistryNode::NextOf(rec);
    Bucket &bucket = BucketOf(RegistryNode::NameHash(rec));
    Unlink(bucket.pFirst, bucket.pLast, rec, RegistryNode::PrevInBucket(),
           RegistryNode::NextInBucket());
    Unlink(registryState.pFirst, registryState.pLast, rec, RegistryNode::Prev(),
           RegistryNode::Next());
    --registryState.recordCount;
    ++registryState.changes;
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

}  // namespace
