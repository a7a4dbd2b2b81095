// The process-wide execution-count cache: sets of 4 ways, 4 victim slots, the empty pair.
#include "RunLoopTestSupport.h"

#include "interpreter/common/GenericSubjectInterpreter.h"
#include "interpreter/common/InterpreterSwitches.h"

namespace {

// Checks the execution counts kept per subject address: how an address picks its set, how a fifth
// address in a full set moves a pair to a victim slot, and what invalidation clears or leaves. The
// tests work on the one shared executionCountCache, filling it through countOneRun and
// forceTranslationNext and reading it back mostly through lookupExecutionCount. A lookup can
// itself move a pair from a victim slot into a way, so direct looks at ways and victims come
// before it. With 8192 sets the stride is 0x8000, so addresses that far apart compete for the same
// four ways.
constexpr uint32_t kSetStride = ExecutionCountCache::kSets << 2;  // same set, next address

class ExecutionCountCacheTest : public RunLoopTest {};

// The process's cache starts empty without a fill at start: the empty cache is a constant.
constexpr ExecutionCountCache kEmptyCache;
static_assert(kEmptyCache.ways[0][0].address == ExecutionCountCache::kEmptyAddress &&
                  kEmptyCache.ways[ExecutionCountCache::kSets - 1][3].address ==
                      ExecutionCountCache::kEmptyAddress &&
                  kEmptyCache.ways[4096][2].count == 0 &&
                  kEmptyCache.victims[3].address == ExecutionCountCache::kEmptyAddress,
              "an empty execution-count cache is a compile-time constant");

TEST_F(ExecutionCountCacheTest, EveryEntryStartsAsTheEmptyPair)
{
    EXPECT_EQ(0xFFFFFFFFu, emptyExecutionCountPair.address);
    EXPECT_EQ(0u, emptyExecutionCountPair.count);
    for (uint32_t w = 0; w < 4; ++w) {
        EXPECT_EQ(0xFFFFFFFFu, executionCountCache.ways[0x1fff][w].address);
        EXPECT_EQ(0u, executionCountCache.ways[0x1fff][w].count);
    }
    for (const ExecutionCountPair& victim : executionCountCache.victims)
        EXPECT_EQ(0xFFFFFFFFu, victim.address);
    EXPECT_EQ(0u, GenericSubjectInterpreter::lookupExecutionCount(0x08048000));
    // The empty address itself is never counted as present with a count.
    EXPECT_EQ(0u, GenericSubjectInterpreter::lookupExecutionCount(0xFFFFFFFFu));
}

// The two low bits are dropped and 13 bits kept: 0x7ffc >> 2 is 0x1fff, the last set, while 0x8000
// >> 2 is 0x2000, which wraps to set 0.
TEST_F(ExecutionCountCacheTest, SetIsAddressBitsTwoToFourteen)
{
    EXPECT_EQ(0u, ExecutionCountCache::setOf(0x8000));
    EXPECT_EQ(1u, ExecutionCountCache::setOf(0x8004));
    EXPECT_EQ(0x1fffu, ExecutionCountCache::setOf(0x7ffc));
    EXPECT_EQ(0u, ExecutionCountCache::setOf(0x3));
}

// With the threshold at 10 a forced address reads 12. Forcing it again after a counted run sets 12
// afresh instead of adding to the old count.
TEST_F(ExecutionCountCacheTest, ForcedAddressExceedsTheThresholdByTwo)
{
    GenericSubjectInterpreter::forceTranslationNext(0x08049000);
    EXPECT_EQ(12u, GenericSubjectInterpreter::lookupExecutionCount(0x08049000));
    countOneRun(0x08049000);
    GenericSubjectInterpreter::forceTranslationNext(0x08049000);
    EXPECT_EQ(12u, GenericSubjectInterpreter::lookupExecutionCount(0x08049000));
}

TEST_F(ExecutionCountCacheTest, EvictedAddressIsFoundInItsVictimSlotAndSwappedBack)
{
    const uint32_t base = 0x10000010;
    for (uint32_t i = 0; i < 4; ++i)
        GenericSubjectInterpreter::forceTranslationNext(base + i * kSetStride);
    // A fifth address of the same set pushes one way's pair into the victim slot of that way.
    GenericSubjectInterpreter::forceTranslationNext(base + 4 * kSetStride);
    // Here the set is 4. The test finds out which address was evicted rather than assuming it, so
    // it holds for any choice of way.
    uint32_t set = ExecutionCountCache::setOf(base);
    int victimsHolding = 0;
    uint32_t evicted = 0;
    for (const ExecutionCountPair& victim : executionCountCache.victims) {
        if (victim.address != 0xFFFFFFFFu) {
            ++victimsHolding;
            evicted = victim.address;
        }
    }
    ASSERT_EQ(1, victimsHolding);
    for (const ExecutionCountPair& way : executionCountCache.ways[set])
        EXPECT_NE(evicted, way.address);
    // This must follow the check of the ways, because the lookup that returns the count also swaps
    // the pair back into a way.
    EXPECT_EQ(12u, GenericSubjectInterpreter::lookupExecutionCount(evicted));
    bool backInAWay = false;
    for (const ExecutionCountPair& way : executionCountCache.ways[set])
        backInAWay = backInAWay || way.address == evicted;
    EXPECT_TRUE(backInAWay);
}

TEST_F(ExecutionCountCacheTest, InvalidationOverAWrappingSetRangeClearsBothEnds)
{
    const uint32_t low = 0x00017ff8;   // set 0x1ffe
    const uint32_t high = 0x00018008;  // set 2
    // The range wraps past the last set, so a plain walk from the lower set number to the higher
    // would visit nothing between 0x1ffe and 2.
    ASSERT_GT(ExecutionCountCache::setOf(low), ExecutionCountCache::setOf(high));
    const uint32_t inside[] = {low, 0x00017ffc, 0x00018000, 0x00018004, high};
    // The first two lie one word beyond each end, in sets 0x1ffd and 3. The third shares set
    // 0x1ffe with low, so it survives only if invalidation compares addresses instead of clearing
    // whole sets.
    const uint32_t outside[] = {low - 4, high + 4, low + kSetStride};
    for (uint32_t a : inside)
        countOneRun(a);
    for (uint32_t a : outside)
        countOneRun(a);
    GenericSubjectInterpreter::invalidateExecutionCounts(low, high);
    for (uint32_t a : inside)
        EXPECT_EQ(0u, GenericSubjectInterpreter::lookupExecutionCount(a)) << std::hex << a;
    for (uint32_t a : outside)
        EXPECT_EQ(1u, GenericSubjectInterpreter::lookupExecutionCount(a)) << std::hex << a;
}

TEST_F(ExecutionCountCacheTest, InvalidationReachesVictimsAndLongRanges)
{
    const uint32_t base = 0x20000020;
    for (uint32_t i = 0; i < 5; ++i)
        GenericSubjectInterpreter::forceTranslationNext(base + i * kSetStride);
    // Both ends are inclusive, so equal bounds clear exactly one address, whether its pair sits in
    // a way or a victim slot.
    GenericSubjectInterpreter::invalidateExecutionCounts(base, base);
    for (uint32_t i = 1; i < 5; ++i)
        EXPECT_EQ(12u, GenericSubjectInterpreter::lookupExecutionCount(base + i * kSetStride));
    EXPECT_EQ(0u, GenericSubjectInterpreter::lookupExecutionCount(base));
    // A range wider than the table visits every entry.
    GenericSubjectInterpreter::invalidateExecutionCounts(base, base + 5 * kSetStride);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(0u, GenericSubjectInterpreter::lookupExecutionCount(base + i * kSetStride));
}

TEST_F(ExecutionCountCacheTest, WithoutAThresholdInvalidationDoesNothing)
{
    countOneRun(0x30000000);
    TRANSLATION_THRESHOLD = 0;
    GenericSubjectInterpreter::invalidateExecutionCounts(0, 0xFFFFFFF0u);
    // The threshold is restored before the lookup, so only the invalidation runs without one.
    TRANSLATION_THRESHOLD = 10;
    EXPECT_EQ(1u, GenericSubjectInterpreter::lookupExecutionCount(0x30000000));
}

}  // namespace
