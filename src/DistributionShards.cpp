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

// C++11 has no aligned operator new, so the block is aligned by hand, the
// start of what operator new gave kept just before it.
void *AllocateAligned(std::size_t size, std::size_t alignment)
{
    char *const raw = static_cast<char *>(::operator new(size + alignment + sizeof(void *)));
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(raw + sizeof(void *));
    char *const memory = raw + sizeof(void *) + (alignment - first % alignment) % alignment;
    std::memcpy(memory - sizeof(void *), &raw, sizeof(void *));
    std::memset(memory, 0, size);
    return memory;
}

void ReleaseAligned(void *memory)
{
    if (!memory)
        return;
    void *raw;
    std::memcpy(&raw, static_cast<char *>(memory) - sizeof(void *), sizeof(void *));
    ::operator delete(raw);
}

DistributionShards *DistributionShards::Create()
{
    return static_cast<DistributionShards *>(AllocateAligned(sizeof(DistributionShards), alignof(DistributionShards)));
}

void DistributionShards::Release(DistributionShards *shards)
{
    ReleaseAligned(shards);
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
