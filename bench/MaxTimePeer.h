// NewDur without keeping the moment of a record's maximum: the same fields
// and the same steps, in a shared library of its own so that
// it is reached through the procedure linkage table like the library's
// NewDur.  The peer against which the new-maximum branch is measured.
#ifndef TICKWISE_BENCH_MAX_TIME_PEER_H
#define TICKWISE_BENCH_MAX_TIME_PEER_H

#include <limits>
#include <string>

#include "HiResTime.h"

namespace bench {

struct NoMaxTimeRecord {
    virtual ~NoMaxTimeRecord() = default;
    std::string contextName;
    t_HiResTime maxDur = 0;
    t_HiResTime minDur = std::numeric_limits<t_HiResTime>::max();
    t_HiResTime cumDur = 0;
    t_HiResTime rateStartTime = 0;
    t_HiResTime startTime = -1;
    unsigned long long count = 0;
    bool enabled = true;
    unsigned long long *pDistributionFed = nullptr;
};

__attribute__((visibility("default"))) void NoMaxTimeNewDur(NoMaxTimeRecord &rec,
                                                            const t_HiResTime &aNewDur);

}  // namespace bench

#endif
