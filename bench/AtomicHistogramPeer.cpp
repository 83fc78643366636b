/*
 * Counts values in logarithmic buckets that several threads may update at once. A new histogram
 * starts zeroed, with its minimum at the largest value so that the first non-zero one lowers it.
 * Recording changes it in place through atomic operations, and the caller frees it once no thread
 * uses it.
 */
#include "AtomicHistogramPeer.h"

namespace bench {

namespace {

const int subBits = 7;  // 128 sub-buckets per power of two

int IndexOf(const AtomicHistogram *h, long long value)
{
    const int half = h->subBits - 1;
    // The OR keeps the argument non-zero and puts values below 128 in bucket 0. For 1000, power is
    // 9, bucket 3 and sub 125, giving index 256 + 125 - 64 = 317.
    const int power = 63 - __builtin_clzll(static_cast<unsigned long long>(value) | ((1ull << h->subBits) - 1));
    const int bucket = power - half;
    const int sub = static_cast<int>(static_cast<unsigned long long>(value) >> bucket);
    return ((bucket + 1) << half) + sub - (1 << half);
}

}  // namespace

AtomicHistogram *AtomicHistogramNew()
{
    AtomicHistogram *h = new AtomicHistogram();
    h->lowestTrackable = 1;
    h->highestTrackable = 0x7FFFFFFFFFFFFFFFLL;
    h->unitMagnitude = 0;
    h->subBits = subBits;
    h->bucketCount = 64 - subBits;
    // 58 << 6 = 3712 slots; the largest long long lands in the last, 3711.
    h->countsLen = (h->bucketCount + 1) << (subBits - 1);
    h->minValue = 0x7FFFFFFFFFFFFFFFLL;
    h->maxValue = 0;
    h->totalCount = 0;
    h->counts = new long long[h->countsLen]();
    return h;
}

void AtomicHistogramFree(AtomicHistogram *h)
{
    delete[] h->counts;
    delete h;
}

void AtomicHistogramRecord(AtomicHistogram *h, long long value)
{
    if (value < 0)
        return;
    const int index = IndexOf(h, value);
    if (index < 0 || index >= h->countsLen)
        return;
    __atomic_add_fetch(&h->counts[index], 1, __ATOMIC_SEQ_CST);
    __atomic_add_fetch(&h->totalCount, 1, __ATOMIC_SEQ_CST);
    long long seen = __atomic_load_n(&h->minValue, __ATOMIC_RELAXED);
    // A failed exchange reloads seen, so the loop ends once another thread has stored a lower
    // minimum. Zero never becomes the minimum.
    while (value < seen && value != 0 &&
           !__atomic_compare_exchange_n(&h->minValue, &seen, value, true, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
    }
    seen = __atomic_load_n(&h->maxValue, __ATOMIC_RELAXED);
    while (value > seen &&
           !__atomic_compare_exchange_n(&h->maxValue, &seen, value, true, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
    }
}

long long AtomicHistogramTotal(const AtomicHistogram *h)
{
    return __atomic_load_n(&h->totalCount, __ATOMIC_RELAXED);
}

}  // namespace bench
