// NewDur without the trace recorder's branch: the same fields in the same
// order and the same steps, in a shared library of its own so that
// it is reached through the procedure linkage table like the library's
// NewDur.  The peer against which the recorder's cost while off is measured.
#ifndef TICKWISE_BENCH_TRACE_PEER_H
#define TICKWISE_BENCH_TRACE_PEER_H

#include <limits>
#include <string>

#include "HiResTime.h"

namespace bench {

struct UntracedRecord {
    virtual ~UntracedRecord() = default;
    t_HiResTime maxDur = 0;
    t_HiResTime minDur = std::numeric_limits<t_HiResTime>::max();
    t_HiResTime rateStartTime = 0;
    unsigned long long *pDistributionFed = nullptr;
    bool enabled = true;
    size_t nameHash = 0;
    void *pNextInBucket = nullptr;
    unsigned long long *pDistributionBuckets = nullptr;
    std::string contextName;
    alignas(16) t_HiResTime cumDur = 0;
    unsigned long long count = 0;
    t_HiResTime startTime = -1;
    void *pPrev = nullptr;
    void *pNext = nullptr;
    void *pPrevInBucket = nullptr;
    t_HiResTime maxTime = 0;
};

__attribute__((visibility("default"))) void UntracedNewDur(UntracedRecord &rec, const t_HiResTime &aNewDur);
// The same for a pass given by its ends, as ContextTimer gives NewPass.
__attribute__((visibility("default"))) void UntracedNewPass(UntracedRecord &rec, t_HiResTime start,
                                                            t_HiResTime end);

}  // namespace bench

#endif
