// The record update as it was while the count had 32 bits: the same fields
// in the same order and the same steps, in a shared library of its own so
// that it is reached through the procedure linkage table like the
// library's NewDur.  It is the peer against which NewDur's cost with the
// 64-bit count is measured, in the same run.
#ifndef TICKWISE_BENCH_PREVIOUS_NEWDUR_H
#define TICKWISE_BENCH_PREVIOUS_NEWDUR_H

#include <string>

#include "HiResTime.h"

namespace bench {

struct PreviousRecord {
    virtual ~PreviousRecord() = default;
    std::string contextName;
    t_HiResTime maxDur = 0;
    t_HiResTime minDur = 0x7FFFFFFFFFFFFFFFLL;
    t_HiResTime cumDur = 0;
    t_HiResTime rateStartTime = 0;
    t_HiResTime startTime = -1;
    unsigned int count = 0;
    bool enabled = true;
};

__attribute__((visibility("default"))) void PreviousNewDur(PreviousRecord &rec,
                                                           const t_HiResTime &aNewDur);

}  // namespace bench

#endif
