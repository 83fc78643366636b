// A copy of the whole registry, for the profile and for the table of every
// timer, the kinds of its rows, the test of timers still to come, and the
// wall-clock moment of a tick count (for the time of a record's maximum).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include <epicsTime.h>

#include "ContextTimerFigures.h"
#include "ContextTimerMax.h"
#include "ContextTimerRegistry.h"
#include "DistributionShards.h"

using tickwise::DistributionShards;
using tickwise::RecordFigures;
using tickwise::Registry;

namespace {

// The indices of rows by cumulative time, longest first, and of equal
// times in the order of rows: a radix sort (stable, and without the
// mispredicted branches of a comparison sort, which cost a table of 10,000
// rows more than the copy of their figures), a byte of the key per pass,
// skipping the bytes in which all keys agree.
struct Keyed {
    unsigned long long key;  // ascending: the longest first
    size_t row;
};

template <typename KeyOf>
void OrderByCumDur(size_t n, KeyOf cumDurOf, std::vector<Keyed> &keyed)
{
    keyed.resize(n);
    std::vector<Keyed> spare(n);
    unsigned long long all = ~0ull, any = 0;
    for (size_t i = 0; i < n; ++i) {
        keyed[i].key = ~(static_cast<unsigned long long>(cumDurOf(i)) ^ (1ull << 63));
        keyed[i].row = i;
        all &= keyed[i].key;
        any |= keyed[i].key;
    }
    for (unsigned int shift = 0; shift < 64; shift += 8) {
        if (((all ^ any) >> shift & 0xFFu) == 0)
            continue;
        size_t starts[257] = {0};
        for (size_t i = 0; i < n; ++i)
            ++starts[(keyed[i].key >> shift & 0xFFu) + 1];
        for (unsigned int b = 1; b < 257; ++b)
            starts[b] += starts[b - 1];
        for (size_t i = 0; i < n; ++i)
            spare[starts[keyed[i].key >> shift & 0xFFu]++] = keyed[i];
        keyed.swap(spare);
    }
}

}  // namespace

size_t ContextTimerMax::GetAllRows(std::vector<ContextTimerRow> &rows)
{
    // Under the lock only plain figures are copied: each record's
    // statistics, its name into one buffer of characters, and of a
    // distribution only the buckets with counts (a record's durations fill
    // a few of its 248), one after the other into one vector.  Each p99 is
    // computed after the lock is released, since a conversion may
    // calibrate, in one reused distribution into which a record's buckets
    // are set and then cleared.  The rows are then built in their order,
    // and a row's name reuses the characters of the string the caller's
    // rows hold in that place when they have room, so that a table scanned
    // again and again allocates no string per row.
    const size_t none = static_cast<size_t>(-1);
    // (Types of this function's own, so that no instance of a standard
    // template for them is exported.)
    struct Copy {
        ContextTimerStats stats;
        size_t nameFirst, nameLength;  // in names
        size_t bucketFirst;            // in buckets, or none
        size_t bucketCount;
        unsigned long long total;  // of the buckets' counts
    };
    struct Bucket {
        unsigned int index;
        unsigned long long count;
    };
    std::vector<Copy> copies;
    std::string names;
    std::vector<Bucket> buckets;
    // Room for all beforehand, so that a slice seldom grows them.
    copies.reserve(Registry::Size() + AllRowsSlice);
    names.reserve(copies.capacity() * 32);
    size_t sliceFirst = 0;
    Registry::ForEachInSlices(AllRowsSlice, [&](const ContextTimerMax &rec) {
        Copy copy;
        copy.stats = RecordFigures::CopyFigures(rec);
        copy.nameFirst = names.size();
        copy.nameLength = rec.m_ContextName.size();
        names.append(rec.m_ContextName);
        copy.bucketFirst = none;
        copy.bucketCount = 0;
        copy.total = 0;
        const DistributionShards *const pShards =
            __atomic_load_n(&rec.m_pDistributionFed, __ATOMIC_ACQUIRE);
        if (pShards) {
            copy.bucketFirst = buckets.size();
            copy.total = pShards->ForEachBucket([&buckets](unsigned int index, unsigned long long count) {
                const Bucket bucket = {index, count};
                buckets.push_back(bucket);
            });
            copy.bucketCount = buckets.size() - copy.bucketFirst;
        }
        copies.push_back(copy);
    }, [&] {
        // One ordered clock read for the slice, after all its figures: the
        // read waits for every load before it, which a read per copy would
        // make the scan do at every record.
        const t_HiResTime takenAt = tickwise::ticksAfterEarlierLoads();
        for (; sliceFirst < copies.size(); ++sliceFirst)
            copies[sliceFirst].stats.takenAt = takenAt;
    });

    std::vector<Keyed> order;
    OrderByCumDur(copies.size(), [&copies](size_t i) { return copies[i].stats.cumDur; }, order);
    std::vector<ContextTimerRow> fresh(copies.size());
    DurationDistribution distribution;
    for (size_t i = 0; i < order.size(); ++i) {
        const Copy &copy = copies[order[i].row];
        ContextTimerRow &row = fresh[i];
        row.stats = copy.stats;
        row.p99Seconds = std::numeric_limits<double>::quiet_NaN();
        if (copy.bucketFirst == none)
            continue;
        const Bucket *const first = buckets.data() + copy.bucketFirst;
        const Bucket *const last = first + copy.bucketCount;
        for (const Bucket *b = first; b != last; ++b)
            distribution.m_Counts[b->index] = b->count;
        distribution.m_MaxTicks = copy.stats.maxDur;
        distribution.m_MinTicks = copy.stats.minDur;
        DurationPercentile p99;
        row.p99Seconds = distribution.PercentileOf(0.99, copy.total, p99) ? p99.seconds : 0.0;
        for (const Bucket *b = first; b != last; ++b)
            distribution.m_Counts[b->index] = 0;
    }
    // First the names that need room of their own (which may throw, while
    // rows is still untouched), then those that take the room of the
    // caller's string in their place (which cannot).
    const auto fits = [&rows](size_t i, size_t length) {
        return i < rows.size() && rows[i].name.capacity() >= length;
    };
    for (size_t i = 0; i < order.size(); ++i) {
        const Copy &copy = copies[order[i].row];
        if (!fits(i, copy.nameLength))
            fresh[i].name.assign(names.data() + copy.nameFirst, copy.nameLength);
    }
    for (size_t i = 0; i < order.size(); ++i) {
        const Copy &copy = copies[order[i].row];
        if (fits(i, copy.nameLength)) {
            fresh[i].name.swap(rows[i].name);
            fresh[i].name.assign(names.data() + copy.nameFirst, copy.nameLength);
        }
    }
    rows.swap(fresh);
    return rows.size();
}

bool ContextTimerMax::TickToEpicsTime(t_HiResTime tickCount, epicsTime &when)
{
    if (tickCount == 0)
        return false;
    // Both clocks read back to back, before any conversion, which may
    // calibrate first.
    const t_HiResTime ticksNow = GetCurTime();
    epicsTimeStamp now;
    if (epicsTimeGetCurrent(&now) != 0)
        return false;
    const double ago = HiResTicksToSeconds(tickwise::wrappingSub(ticksNow, tickCount));
    // In whole nanoseconds, which hold any EPICS time exactly.
    const long long nowNs = static_cast<long long>(now.secPastEpoch) * 1000000000LL + now.nsec;
    long long thenNs = nowNs - static_cast<long long>(std::llround(ago * 1e9));
    if (thenNs < 0)
        thenNs = 0;
    epicsTimeStamp then;
    then.secPastEpoch = static_cast<epicsUInt32>(thenNs / 1000000000LL);
    then.nsec = static_cast<epicsUInt32>(thenNs % 1000000000LL);
    when = epicsTime(then);
    return true;
}

bool ContextTimerMax::GetMaxTime(epicsTime &when) const
{
    if (GetDurMax() <= 0)
        return false;
    return TickToEpicsTime(__atomic_load_n(&m_MaxTime, __ATOMIC_RELAXED), when);
}

namespace {

// The prefix of each kind's names, in the order of KindName; code's is
// empty (any other name).
const struct {
    const char *name;
    const char *prefix;
} kinds[ContextTimerMax::KindCount] = {{"code", ""},         {"record", "record "}, {"thread", "thread "},
                                       {"wait", "wait "},     {"interval", "interval "}};

ContextTimerMax::ComingTimerTest comingTimerTest = nullptr;

}  // namespace

unsigned int ContextTimerMax::KindOf(const std::string &name)
{
    for (unsigned int kind = 1; kind < KindCount; ++kind)
        if (name.compare(0, std::strlen(kinds[kind].prefix), kinds[kind].prefix) == 0)
            return kind;
    return 0;
}

const char *ContextTimerMax::KindName(unsigned int kind)
{
    return kind < KindCount ? kinds[kind].name : "";
}

void ContextTimerMax::SetComingTimerTest(ComingTimerTest test)
{
    __atomic_store_n(&comingTimerTest, test, __ATOMIC_RELEASE);
}

bool ContextTimerMax::IsTimerComing(const std::string &name)
{
    const ComingTimerTest test = __atomic_load_n(&comingTimerTest, __ATOMIC_ACQUIRE);
    return test && test(name);
}
