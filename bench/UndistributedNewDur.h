// The record update as it is without a distribution: the fields of a
// record before the distribution's pointer was added, and NewDur's steps
// without its last load and branch, in a shared library of its own so that
// it is reached through the procedure linkage table like the library's
// NewDur.  It is the peer against which the cost of a pass with the
// distribution off is measured, in the same run.
#ifndef TICKWISE_BENCH_UNDISTRIBUTED_NEWDUR_H
#define TICKWISE_BENCH_UNDISTRIBUTED_NEWDUR_H

#include <string>

#include "HiResTime.h"

namespace bench {

struct UndistributedRecord {
    virtual ~UndistributedRecord() = default;
    std::string contextName;
    t_HiResTime maxDur = 0;
    t_HiResTime minDur = 0x7FFFFFFFFFFFFFFFLL;
    t_HiResTime cumDur = 0;
    t_HiResTime rateStartTime = 0;
    t_HiResTime startTime = -1;
    unsigned long long count = 0;
    bool enabled = true;
};

__attribute__((visibility("default"))) void UndistributedNewDur(UndistributedRecord &rec,
                                                                const t_HiResTime &aNewDur);

// The scoped timer's steps on such a record.
class UndistributedTimer {
public:
    explicit UndistributedTimer(UndistributedRecord &rec) : m_start(-1), m_rec(rec)
    {
        if (__atomic_load_n(&m_rec.enabled, __ATOMIC_RELAXED))
            m_start = GetHiResTicks();
    }
    ~UndistributedTimer()
    {
        if (__atomic_load_n(&m_rec.enabled, __ATOMIC_RELAXED) && m_start != -1) {
            const t_HiResTime dur = GetHiResTicks() - m_start;
            UndistributedNewDur(m_rec, dur);
        }
    }

private:
    t_HiResTime m_start;
    UndistributedRecord &m_rec;
};

}  // namespace bench

#endif
