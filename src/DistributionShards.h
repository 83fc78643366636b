// Internal to libtickwise, and not exported from it: the counts behind a
// record's distribution (ContextTimerMax::EnableDistribution).
//
// Threads sharing a record would take turns at the lines a pass writes, so
// the distribution's counts and its sum are kept in ShardCount shards, each
// on lines of its own, and each thread feeds the shard of its slot
// (handed out in turn to the threads as they first feed a distribution;
// a thread's first duration goes to shard 0): up to ShardCount threads
// then write no line another writes.
// Every duration is counted once, in one bucket of one shard, by an atomic
// addition, whichever slots the threads get; the readers sum the shards.
//
// So that a reader need not walk every bucket of every shard, each shard
// has one bit per bucket, set by the pass that finds the bucket empty (the
// only pass that writes it, once per bucket between two clearings), and one
// bit in filledWords per word of those bits, set after it.  A bucket with a
// count always has both bits set, except while the pass that counted its
// first duration is between those steps; a set bit over an empty bucket
// reads as 0.  A shard's bits share its first line with its sum, so a
// reader reads filledWords, then the first line of each shard it names
// (its bits and its sum), then the buckets they name: a record fed by one
// thread reads two lines besides its buckets, for its distribution and its
// sum alike.  Only passes that fill a bucket write the bits.
//
// Size: one line for filledWords and ShardCount shards of 2,048 bytes (a
// line for the sum and the bits, then 248 counts): 16,448 bytes, allocated
// once per record by its first EnableDistribution.
#ifndef INC_tickwise_DistributionShards_H
#define INC_tickwise_DistributionShards_H

#include <cstddef>

#include "DurationDistribution.h"

namespace tickwise {

// size bytes aligned to alignment, through operator new (so that an
// allocator a program puts in place, or a test's failing one, sees them),
// zeroed; throws std::bad_alloc.  ReleaseAligned frees what it gave (null:
// nothing).
void *AllocateAligned(std::size_t size, std::size_t alignment);
void ReleaseAligned(void *memory);

struct DistributionShards {
    enum { ShardCount = 8, WordsPerShard = (DurationDistribution::BucketCount + 63) / 64 };

    struct alignas(64) Shard {
        t_HiResTime sum;  // wraps, as the record's own
        // Bit b of word w: bucket 64 * w + b may have a count.
        unsigned long long occupied[WordsPerShard];
        alignas(64) unsigned long long counts[DurationDistribution::BucketCount];
    };

    // Zeroed; throws std::bad_alloc.  Release frees what Create gave.
    static DistributionShards *Create();
    static void Release(DistributionShards *shards);

    // The calling thread's slot word: the byte offset of its shard from
    // the first shard in the bits of OffsetMask, and Unassigned until it
    // was given a slot (it feeds shard 0 till then).  A pass finds its
    // shard with one mask and an addition, and tests Unassigned with the
    // rest of what it seldom does.
    enum : unsigned int {
        ShardShift = 11,  // sizeof(Shard) is 1 << ShardShift
        OffsetMask = (ShardCount - 1u) << ShardShift,
        Unassigned = 1u << 31
    };
    static unsigned int ThreadSlot() { return threadSlot; }
    static bool SlotUnassigned(unsigned int slotWord) { return slotWord & Unassigned; }
    // Gives the calling thread the next slot in turn.
    static void TakeSlot();

    // One duration, counted in the shard of slotWord (a ThreadSlot): the
    // sum, then the bucket.  Returns whether the bucket was empty: the
    // caller then sets its bit (MarkFilled), last and out of line, so that
    // a pass makes no call on its way and carries no bucket index past
    // this.
    bool Count(unsigned int slotWord, t_HiResTime dur)
    {
        Shard &shard = *reinterpret_cast<Shard *>(reinterpret_cast<char *>(shards) + (slotWord & OffsetMask));
        __atomic_fetch_add(&shard.sum, dur, __ATOMIC_RELAXED);
        return __atomic_fetch_add(&shard.counts[DurationDistribution::BucketOf(dur)], 1ull, __ATOMIC_RELAXED) ==
               0;
    }
    void MarkFilled(unsigned int slotWord, unsigned int bucket);

    // Calls f(bucket, count) for every bucket with a count in any shard, in
    // the order of the buckets, with the count of all shards; returns the
    // sum of the counts.  Acquire loads, so that a reader that sees a
    // count a Reset cleared also sees what it cleared before (the record's
    // mark, RecordFigures::Copy).
    template <typename Func>
    unsigned long long ForEachBucket(Func f) const
    {
        unsigned long long total = 0;
        const unsigned long long words = __atomic_load_n(&filledWords, __ATOMIC_ACQUIRE);
        for (unsigned int word = 0; word < WordsPerShard && words; ++word) {
            unsigned long long filled[ShardCount];
            unsigned long long any = 0;
            for (unsigned int s = 0; s < ShardCount; ++s) {
                filled[s] = words >> (s * WordsPerShard + word) & 1u
                                ? __atomic_load_n(&shards[s].occupied[word], __ATOMIC_ACQUIRE)
                                : 0;
                any |= filled[s];
            }
            while (any) {
                const unsigned int bit = static_cast<unsigned int>(__builtin_ctzll(any));
                any &= any - 1;
                const unsigned int bucket = word * 64 + bit;
                unsigned long long count = 0;
                for (unsigned int s = 0; s < ShardCount; ++s)
                    if (filled[s] >> bit & 1u)
                        count += __atomic_load_n(&shards[s].counts[bucket], __ATOMIC_ACQUIRE);
                if (count) {
                    total += count;
                    f(bucket, count);
                }
            }
        }
        return total;
    }

    unsigned long long Total() const
    {
        return ForEachBucket([](unsigned int, unsigned long long) {});
    }

    // The sum of the shards that have counted a duration (a shard whose
    // bits are all clear has none since it was cleared); after
    // ForEachBucket, it reads the lines that read.  Inline, as the rest of
    // a record's copy (ContextTimerFigures.h), which the device support's
    // library makes too.
    t_HiResTime Sum() const
    {
        const unsigned long long words = __atomic_load_n(&filledWords, __ATOMIC_ACQUIRE);
        unsigned long long sum = 0;
        for (unsigned int s = 0; s < ShardCount; ++s)
            if (words >> (s * WordsPerShard) & ((1u << WordsPerShard) - 1))
                sum += static_cast<unsigned long long>(__atomic_load_n(&shards[s].sum, __ATOMIC_ACQUIRE));
        return static_cast<t_HiResTime>(sum);
    }

    // Empties every bucket and sum.  The bits of a shard are taken first
    // and only their buckets cleared: a bucket filled meanwhile keeps its
    // bit and its duration.
    void Clear();

    // Bit WordsPerShard * shard + word: that word of the shard's bits may
    // have a bit set.
    alignas(64) unsigned long long filledWords;
    Shard shards[ShardCount];

private:

    // The slot word.  __thread with a constant initialiser, so that
    // reading it needs no check of an initialiser, in the initial-exec
    // model, so that it is one load relative to the thread pointer (four
    // bytes of the static TLS space that glibc also keeps for libraries
    // loaded later).
    static __thread unsigned int threadSlot __attribute__((tls_model("initial-exec")));
};

}  // namespace tickwise

#endif
