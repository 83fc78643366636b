// The shards of a record's distribution: their allocation, the slots of the
// threads, and what their readers and Reset do out of line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "DistributionShards.h"

namespace tickwise {

__thread unsigned int DistributionShards::threadSlot = DistributionShards::Unassigned;

// Through operator new, as every other allocation of the library, so that
// an allocator a program puts in place (or a test's failing one) sees it;
// C++11 has no aligned operator new, so the block is aligned by hand, the
// start of what operator new gave kept just before it.
DistributionShards *DistributionShards::Create()
{
    const std::size_t alignment = alignof(DistributionShards);
    char *const raw = static_cast<char *>(::operator new(sizeof(DistributionShards) + alignment + sizeof(void *)));
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(raw + sizeof(void *));
    char *const memory = raw + sizeof(void *) + (alignment - first % alignment) % alignment;
    std::memcpy(memory - sizeof(void *), &raw, sizeof(void *));
    std::memset(memory, 0, sizeof(DistributionShards));
    return reinterpret_cast<DistributionShards *>(memory);
}

void DistributionShards::Release(DistributionShards *shards)
{
    if (!shards)
        return;
    void *raw;
    std::memcpy(&raw, reinterpret_cast<char *>(shards) - sizeof(void *), sizeof(void *));
    ::operator delete(raw);
}

void DistributionShards::TakeSlot()
{
    // In turn, so that the first ShardCount threads to feed a distribution
    // get a shard each.
    static unsigned int next = 0;
    static_assert(sizeof(Shard) == 1u << ShardShift, "a shard's offset is its slot shifted by ShardShift");
    static_assert(offsetof(Shard, counts) == 64, "a shard's sum and bits fill its first line");
    threadSlot = __atomic_fetch_add(&next, 1u, __ATOMIC_RELAXED) % ShardCount << ShardShift;
}

void DistributionShards::MarkFilled(unsigned int slotWord, unsigned int bucket)
{
    const unsigned int slot = (slotWord & OffsetMask) >> ShardShift;
    // Releases, so that a reader that sees a bit sees what it names.
    const unsigned int word = bucket / 64;
    __atomic_fetch_or(&shards[slot].occupied[word], 1ull << (bucket % 64), __ATOMIC_RELEASE);
    __atomic_fetch_or(&filledWords, 1ull << (slot * WordsPerShard + word), __ATOMIC_RELEASE);
}

t_HiResTime DistributionShards::Sum() const
{
    const unsigned long long words = __atomic_load_n(&filledWords, __ATOMIC_ACQUIRE);
    unsigned long long sum = 0;
    for (unsigned int s = 0; s < ShardCount; ++s)
        if (words >> (s * WordsPerShard) & ((1u << WordsPerShard) - 1))
            sum += static_cast<unsigned long long>(__atomic_load_n(&shards[s].sum, __ATOMIC_ACQUIRE));
    return static_cast<t_HiResTime>(sum);
}

void DistributionShards::Clear()
{
    // Releases: the record's mark (ContextTimerMax::Reset) goes before
    // them.  The words named are taken first, then their bits, and only
    // the buckets they name cleared.
    const unsigned long long words = __atomic_exchange_n(&filledWords, 0ull, __ATOMIC_ACQ_REL);
    for (unsigned int s = 0; s < ShardCount; ++s) {
        for (unsigned int word = 0; word < WordsPerShard; ++word) {
            if (!(words >> (s * WordsPerShard + word) & 1u))
                continue;
            unsigned long long filled = __atomic_exchange_n(&shards[s].occupied[word], 0ull, __ATOMIC_ACQ_REL);
            while (filled) {
                const unsigned int bit = static_cast<unsigned int>(__builtin_ctzll(filled));
                filled &= filled - 1;
                __atomic_store_n(&shards[s].counts[word * 64 + bit], 0ull, __ATOMIC_RELEASE);
            }
        }
        __atomic_store_n(&shards[s].sum, 0, __ATOMIC_RELEASE);
    }
}

}  // namespace tickwise
