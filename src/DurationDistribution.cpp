// The bucket layout of the context timers' histograms and the percentile
// estimate over a copy of one.
#include <cmath>
#include <limits>

#include "DurationDistribution.h"

namespace {

const t_HiResTime largestTicks = std::numeric_limits<t_HiResTime>::max();
const t_HiResTime smallestTicks = std::numeric_limits<t_HiResTime>::min();

// Where, as a fraction of bucket index's width, the given share of its
// durations lies below.
double withinSlopedBucket(const std::vector<unsigned long long> &counts, unsigned int index,
                          double share)
{
    // The densities of durations per tick in the buckets on either side
    // (buckets 1 to 7 hold one tick each; bucket 0, unbounded, and empty
    // buckets give none) set how the density grows or falls across this
    // one: exponentially, as the log of the density through the
    // neighbours' centres.  In a layout whose buckets widen with their
    // ticks, a flat density puts every estimate of a falling tail too high
    // (by up to 7 % on lognormal durations), and a straight line, which
    // must stop at a density of 0, follows a steep tail less well (up to
    // 1.7 %, against 0.6 %).
    struct Point {
        double centre, logDensity;
        bool known;
    };
    const auto pointOf = [&counts](unsigned int i) {
        Point point = {0.0, 0.0, false};
        if (i == 0 || i >= DurationDistribution::BucketCount || counts[i] == 0)
            return point;
        const double lower = static_cast<double>(DurationDistribution::BucketLowerTicks(i));
        const double width = static_cast<double>(DurationDistribution::BucketUpperTicks(i)) - lower;
        point.centre = lower + width / 2.0;
        point.logDensity = std::log(static_cast<double>(counts[i]) / width);
        point.known = true;
        return point;
    };
    const Point here = pointOf(index);
    const Point below = pointOf(index - 1);
    const Point above = pointOf(index + 1);
    const Point &from = below.known ? below : here;
    const Point &to = above.known ? above : here;
    if (to.centre <= from.centre)
        return share;
    const double width = static_cast<double>(DurationDistribution::BucketUpperTicks(index)) -
                         static_cast<double>(DurationDistribution::BucketLowerTicks(index));
    // The density across the bucket, at a fraction u of its width, is
    // proportional to exp(growth u).
    const double growth = (to.logDensity - from.logDensity) / (to.centre - from.centre) * width;
    if (std::fabs(growth) < 1e-9)
        return share;
    // The u below which lies the given share of the bucket's durations.
    return std::log1p(share * std::expm1(growth)) / growth;
}

}  // namespace

t_HiResTime DurationDistribution::BucketLowerTicks(unsigned int index)
{
    if (index >= BucketCount)
        return 0;
    if (index == 0)
        return smallestTicks;
    if (index < 8)
        return index;
    const unsigned int power = index / 4 + 1;
    return static_cast<t_HiResTime>(4u + index % 4) << (power - 2);
}

t_HiResTime DurationDistribution::BucketUpperTicks(unsigned int index)
{
    if (index >= BucketCount)
        return 0;
    if (index + 1 == BucketCount)
        return largestTicks;
    return index == 0 ? 1 : BucketLowerTicks(index + 1);
}

DurationDistribution::DurationDistribution()
    : m_Counts(BucketCount, 0ull), m_MaxTicks(0), m_MinTicks(largestTicks)
{
}

unsigned long long DurationDistribution::Count(unsigned int index) const
{
    return index < m_Counts.size() ? m_Counts[index] : 0ull;
}

unsigned long long DurationDistribution::TotalCount() const
{
    unsigned long long total = 0;
    for (size_t i = 0; i < m_Counts.size(); ++i)
        total += m_Counts[i];
    return total;
}

double DurationDistribution::LowerSeconds(unsigned int index)
{
    if (index == 0)
        return -std::numeric_limits<double>::infinity();
    return HiResTicksToSeconds(BucketLowerTicks(index));
}

double DurationDistribution::UpperSeconds(unsigned int index)
{
    return index == 0 ? 0.0 : HiResTicksToSeconds(BucketUpperTicks(index));
}

bool DurationDistribution::Percentile(double q, DurationPercentile &result) const
{
    return PercentileOf(q, TotalCount(), result);
}

bool DurationDistribution::PercentileOf(double q, unsigned long long total, DurationPercentile &result) const
{
    if (!(q > 0.0 && q <= 1.0))
        return false;
    if (total == 0)
        return false;
    unsigned long long rank = static_cast<unsigned long long>(std::ceil(q * static_cast<double>(total)));
    if (rank < 1)
        rank = 1;
    if (rank > total)
        rank = total;

    unsigned int index = 0;
    unsigned long long before = 0;
    while (before + m_Counts[index] < rank) {
        before += m_Counts[index];
        ++index;
    }

    t_HiResTime estimateTicks;
    if (index == 0) {
        // Nothing is known of how the durations of 0 ticks or fewer spread.
        estimateTicks = 0;
    } else {
        // The bucket's ticks, [lowest, highest], narrowed by the record's
        // own extremes when they fall inside it.  Integers throughout: the
        // top bucket ends at the largest t_HiResTime, which a double rounds
        // up to one past it.
        t_HiResTime lowest = BucketLowerTicks(index);
        t_HiResTime highest = index + 1 == BucketCount ? largestTicks : BucketLowerTicks(index + 1) - 1;
        bool narrowed = false;
        if (m_MinTicks > lowest && m_MinTicks <= highest) {
            lowest = m_MinTicks;
            narrowed = true;
        }
        if (m_MaxTicks < highest && m_MaxTicks >= lowest) {
            highest = m_MaxTicks;
            narrowed = true;
        }
        // Where the rank falls among the bucket's durations, as a fraction
        // of its ticks; the middle of the rank's share of the bucket.
        const double share = (static_cast<double>(rank - before) - 0.5) /
                             static_cast<double>(m_Counts[index]);
        // Within a bucket that the record's extremes narrowed, nothing says
        // which way the durations lean.
        const double fraction = narrowed ? share : withinSlopedBucket(m_Counts, index, share);
        const t_HiResTime span = highest - lowest;
        const double offset = fraction * (static_cast<double>(span) + 1.0);
        estimateTicks = lowest + (offset >= static_cast<double>(span)
                                      ? span
                                      : offset > 0.0 ? static_cast<t_HiResTime>(offset) : 0);
    }

    result.seconds = HiResTicksToSeconds(estimateTicks);
    result.lowerSeconds = LowerSeconds(index);
    result.upperSeconds = UpperSeconds(index);
    return true;
}
