// The bucket layout of the context timers' histograms and the percentile
// estimate over a copy of one.
#include <cmath>
#include <limits>

#include "DurationDistribution.h"

namespace {

const t_HiResTime largestTicks = std::numeric_limits<t_HiResTime>::max();
const t_HiResTime smallestTicks = std::numeric_limits<t_HiResTime>::min();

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
    if (!(q > 0.0 && q <= 1.0))
        return false;
    const unsigned long long total = TotalCount();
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
        if (m_MinTicks > lowest && m_MinTicks <= highest)
            lowest = m_MinTicks;
        if (m_MaxTicks < highest && m_MaxTicks >= lowest)
            highest = m_MaxTicks;
        // Where the rank falls among the bucket's durations, as a fraction
        // of its ticks; the middle of the rank's share of the bucket.
        const double share = (static_cast<double>(rank - before) - 0.5) /
                             static_cast<double>(m_Counts[index]);
        const double fraction = share;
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
