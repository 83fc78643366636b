// The peer of a shared record with its distribution on: an atomic
// histogram doing what HdrHistogram_c's hdr_record_value_atomic does per
// value (Debian packages no C HdrHistogram, so it is written here from that
// description, not from its source): the value's bucket found by a count of
// leading zeros and a shift (logarithmic buckets of 2^subBits sub-buckets,
// as HdrHistogram's of 2 significant digits), an atomic increment of that
// bucket and of the total count, and the minimum and maximum raised or
// lowered by compare-and-swap when a value passes them.  The header keeps
// its bounds, configuration, extremes, total and counts pointer together,
// as hdr_histogram's struct does, so a pass writes two shared lines (the
// bucket's and the header's).  In a shared library of its own, reached
// through the procedure linkage table as NewDur is.
#ifndef TICKWISE_BENCH_ATOMIC_HISTOGRAM_PEER_H
#define TICKWISE_BENCH_ATOMIC_HISTOGRAM_PEER_H

namespace bench {

struct AtomicHistogram {
    long long lowestTrackable;
    long long highestTrackable;
    int unitMagnitude;
    int subBits;
    int bucketCount;
    int countsLen;
    long long minValue;
    long long maxValue;
    long long totalCount;
    long long *counts;
};

__attribute__((visibility("default"))) AtomicHistogram *AtomicHistogramNew();
__attribute__((visibility("default"))) void AtomicHistogramFree(AtomicHistogram *h);
__attribute__((visibility("default"))) void AtomicHistogramRecord(AtomicHistogram *h, long long value);
__attribute__((visibility("default"))) long long AtomicHistogramTotal(const AtomicHistogram *h);

}  // namespace bench

#endif
