// Record updates that each lack one part of NewDur's design: the same
// fields in the same order and the same steps otherwise, in a shared
// library of their own so that they are reached through the procedure
// linkage table like the library's NewDur, and each with the trace
// recorder's branch (a flag nothing sets), which has a row of its own.
// They are the peers against which the cost of each part is measured, in
// the same run:
//   PreviousRecord       the count of 32 bits
//   UndistributedRecord  the count of 64 bits, without a distribution
//   UnshardedRecord      the distribution in one block of buckets that
//                        all threads count into (no shards)
//   PreviousFigures      one set of figures for all threads (the reading's
//                        peer: its count and sum read out of line, as the
//                        record's exported CountAll and CumDurAll were)
#ifndef TICKWISE_BENCH_PREVIOUS_NEWDUR_H
#define TICKWISE_BENCH_PREVIOUS_NEWDUR_H

#include <string>

#include "HiResTime.h"

namespace bench {

template <typename Count>
struct PeerRecord {
    virtual ~PeerRecord() = default;
    std::string contextName;
    t_HiResTime maxDur = 0;
    t_HiResTime minDur = 0x7FFFFFFFFFFFFFFFLL;
    t_HiResTime cumDur = 0;
    t_HiResTime rateStartTime = 0;
    t_HiResTime startTime = -1;
    Count count = 0;
    bool enabled = true;
};

template <typename Count>
__attribute__((visibility("default"))) void PeerNewDur(PeerRecord<Count> &rec,
                                                       const t_HiResTime &aNewDur);
extern template void PeerNewDur<unsigned int>(PeerRecord<unsigned int> &, const t_HiResTime &);
extern template void PeerNewDur<unsigned long long>(PeerRecord<unsigned long long> &,
                                                    const t_HiResTime &);

using PreviousRecord = PeerRecord<unsigned int>;
using UndistributedRecord = PeerRecord<unsigned long long>;

inline void PreviousNewDur(PreviousRecord &rec, const t_HiResTime &aNewDur) { PeerNewDur(rec, aNewDur); }

// A record whose distribution's counts lie in one block, with no shards:
// its pass adds the duration to the record's sum and counts
// it in its bucket (or the record's count while off) by a second atomic
// addition at a computed address, then the extremes and the window.
struct UnshardedRecord {
    UnshardedRecord();
    ~UnshardedRecord();
    t_HiResTime maxDur = 0;
    t_HiResTime minDur = 0x7FFFFFFFFFFFFFFFLL;
    t_HiResTime rateStartTime = 0;
    unsigned long long *fed = nullptr;
    bool enabled = true;
    unsigned long long *buckets = nullptr;
    alignas(16) t_HiResTime cumDur = 0;
    unsigned long long count = 0;
    t_HiResTime maxTime = 0;
};
__attribute__((visibility("default"))) void UnshardedNewDur(UnshardedRecord &rec, const t_HiResTime &aNewDur);

// The scoped timer's steps on a record without a distribution.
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
            PeerNewDur(m_rec, dur);
        }
    }

private:
    t_HiResTime m_start;
    UndistributedRecord &m_rec;
};

// The figures a record kept before it kept them per thread slot, in their
// order, with the distribution's shards (DistributionShards.h) or null.
struct PreviousFigures {
    t_HiResTime maxDur = 0;
    t_HiResTime minDur = 0x7FFFFFFFFFFFFFFFLL;
    t_HiResTime rateStartTime = 0;
    const void *fed = nullptr;
    bool enabled = true;
    size_t nameHash = 0;
    void *nextInBucket = nullptr;
    const void *shards = nullptr;
    std::string name;
    alignas(16) t_HiResTime cumDur = 0;
    unsigned long long count = 0;
    t_HiResTime startTime = -1;
    void *links[3] = {};
    t_HiResTime maxTime = 0;
};
__attribute__((visibility("default"))) unsigned long long PreviousCountAll(const PreviousFigures &rec);
__attribute__((visibility("default"))) t_HiResTime PreviousCumDurAll(const PreviousFigures &rec);

}  // namespace bench

#endif
