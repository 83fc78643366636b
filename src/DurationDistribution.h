/* DurationDistribution: a copy of a context timer's histogram of durations,
 * and the bucket layout that every record's histogram shares.
 *
 * Bucket 0 holds every duration of 0 ticks or fewer.  Buckets 1 to 7 hold
 * the durations of 1 to 7 ticks, one value each.  From 8 ticks on, every
 * power of two is split into 4 buckets of equal width, so a bucket's width
 * is at most a quarter of its lower bound: bucket [L, U) holds the ticks
 * from L up to but excluding U, and U - L <= L / 4 (the last bucket ends
 * at the largest t_HiResTime, inclusive).  The layout never changes while
 * a process runs: bucket i of one copy is bucket i of every other.
 *
 * A copy is a plain value, owned by whoever took it (see
 * ContextTimerMax::GetDistribution).  Its seconds are converted with
 * HiResTicksToSeconds when asked for, so the first of them in a process may
 * calibrate the clock.
 */
#ifndef INC_DurationDistribution_H
#define INC_DurationDistribution_H

#include <vector>

#include <shareLib.h>

#include "HiResTime.h"

/* An estimate of a percentile, and the bounds of the bucket it falls in:
 * the true value lies between lowerSeconds and upperSeconds. */
struct DurationPercentile {
    double seconds;
    double lowerSeconds;
    double upperSeconds;
};

class epicsShareClass DurationDistribution {
public:
    enum { BucketCount = 248 };

    /* The bucket of a duration in ticks.  Costs a count of leading zeros
     * and a few shifts, the same for every duration of 8 ticks or more
     * (every timed pass): its one branch parts those from the shorter ones,
     * and none depends on which bucket it is. */
    static unsigned int BucketOf(t_HiResTime ticks)
    {
        // A predicted branch, not a conditional move: a timed pass's
        // duration comes from its second clock read, and a branch lets the
        // count of leading zeros start on it at once.
        if (__builtin_expect(ticks < 8, 0))
            return ticks > 0 ? static_cast<unsigned int>(ticks) : 0u;
        const unsigned long long value = static_cast<unsigned long long>(ticks);
        // 63 ^ clz, the highest bit set, is one BSR; 63 - clz is not folded
        // into it.
        const unsigned int power = 63u ^ static_cast<unsigned int>(__builtin_clzll(value));
        const unsigned int quarter = static_cast<unsigned int>(value >> (power - 2)) & 3u;
        return 4u * power + quarter - 4u;
    }

    /* The bounds of bucket index in ticks: lower inclusive, upper exclusive
     * (for bucket 0: lower is the smallest t_HiResTime and upper 1; for the
     * last bucket upper is the largest t_HiResTime, inclusive).  An index
     * from BucketCount on names no bucket: both bounds are 0, an empty
     * range, as its Count is 0. */
    static t_HiResTime BucketLowerTicks(unsigned int index);
    static t_HiResTime BucketUpperTicks(unsigned int index);

    DurationDistribution();

    /* The number of durations in bucket index (0 when out of range), and
     * in all buckets. */
    unsigned long long Count(unsigned int index) const;
    unsigned long long TotalCount() const;

    /* The bounds of bucket index in seconds.  Bucket 0's lower bound is
     * -infinity, its upper bound 0 (durations of 0 ticks or fewer); an
     * index from BucketCount on gets 0 for both. */
    static double LowerSeconds(unsigned int index);
    static double UpperSeconds(unsigned int index);

    /* The duration below or at which a fraction q of the durations lie,
     * for q in (0, 1]: the rank ceil(q * TotalCount()) counted from the
     * shortest.  The estimate lies in the bucket of that rank and never
     * beyond the shortest or longest duration the record saw.  Within the
     * bucket it follows a density that grows or falls exponentially across
     * it, at the rate that the neighbouring buckets' durations per tick
     * give, so the estimates on a rising or falling stretch of the
     * distribution (a tail, where every bucket is wider than the last) do
     * not all fall on one side of the true values.  A bucket that holds the
     * record's shortest or longest duration is taken as flat between that
     * duration and its other end.  For the durations of 0 ticks or fewer
     * the estimate is 0.  Costs a walk of the buckets.  false (and result
     * unchanged) when q is outside (0, 1] or there are no durations. */
    bool Percentile(double q, DurationPercentile &result) const;

    /* The largest and smallest duration of the record when the copy was
     * taken, in ticks; they bound the estimates. */
    t_HiResTime MaxTicks() const { return m_MaxTicks; }
    t_HiResTime MinTicks() const { return m_MinTicks; }

private:
    friend class ContextTimerMax;

    // Percentile, for a total of the counts known already.
    bool PercentileOf(double q, unsigned long long total, DurationPercentile &result) const;

    std::vector<unsigned long long> m_Counts;
    t_HiResTime m_MaxTicks;
    t_HiResTime m_MinTicks;
};

#endif /* INC_DurationDistribution_H */
