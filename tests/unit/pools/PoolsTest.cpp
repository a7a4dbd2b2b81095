// MemoryPool, Lite_Array and Lite_Map.
#include "utility/pools/LiteArray.h"
#include "utility/pools/LiteMap.h"
#include "utility/pools/MemoryPool.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(MemoryPoolTest, RecordsAreDistinctAndReleasedOnesComeBackFirst)
{
    MemoryPool pool(24, 4);
    std::set<void*> seen;
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(seen.insert(pool.allocate()).second);
    // Ten records at four a block fill two blocks and take two records of a third.
    EXPECT_EQ(pool.blockCount(), 3u);
    // The set's first element is the lowest address, not necessarily the newest record, and the
    // third block still has unused records, so getting it back shows that released records go
    // first.
    void* record = *seen.begin();
    pool.release(record);
    EXPECT_EQ(pool.allocate(), record);
}

TEST(MemoryPoolTest, EmptyingKeepsOneBlockAndHandsItsRecordsOutAgain)
{
    MemoryPool pool(32, 20);
    void* first = pool.allocate();
    for (int i = 0; i < 45; ++i)
        pool.allocate();
    // One record and 45 more make 46: two full blocks of 20 and six in the third.
    EXPECT_EQ(pool.blockCount(), 3u);
    pool.empty();
    EXPECT_EQ(pool.blockCount(), 1u);
    std::set<void*> again;
    for (int i = 0; i < 20; ++i)
        again.insert(pool.allocate());
    EXPECT_EQ(pool.blockCount(), 1u);
    EXPECT_EQ(again.size(), 20u);
    // Finding the very first record again shows that the block kept is the oldest one.
    EXPECT_EQ(again.count(first), 1u);
}

// The order records come in: translation hashes node addresses, so the same requests must get
// the same records whatever the pool's bookkeeping.
TEST(MemoryPoolTest, RecordsComeInAddressOrderAfterTheReleasedOnes)
{
    const size_t size = 48;
    MemoryPool pool(size, 5);
    char* first = static_cast<char*>(pool.allocate());
    for (size_t i = 1; i < 5; ++i)
        EXPECT_EQ(first + i * size, pool.allocate()) << i;
    char* second = static_cast<char*>(pool.allocate()); // a new block
    EXPECT_EQ(2u, pool.blockCount());
    // Released records come back last in, first out: the first record, released second, is handed
    // out before the third.
    pool.release(first + 2 * size);
    pool.release(first);
    EXPECT_EQ(first, pool.allocate());
    EXPECT_EQ(first + 2 * size, pool.allocate());
    // With the released ones used up, the pool goes on where it had stopped in the second block.
    EXPECT_EQ(second + size, pool.allocate());
    pool.release(second);
    pool.empty(); // released records are forgotten; the oldest block is handed out again
    EXPECT_EQ(1u, pool.blockCount());
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(first + i * size, pool.allocate()) << i;
    EXPECT_EQ(1u, pool.blockCount());
    pool.allocate();
    EXPECT_EQ(2u, pool.blockCount());
}

TEST(LiteArrayTest, DoublesWhenFull)
{
    Lite_Array<uint32_t> array(2);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_TRUE(array.addItem(i * 3));
    EXPECT_EQ(array.count(), 5u);
    // The third item doubles the capacity from 2 to 4, the fifth from 4 to 8.
    EXPECT_EQ(array.capacity(), 8u);
    EXPECT_EQ(array[4], 12u);
}

TEST(LiteMapTest, FindsTheNewestNodeOfAKeyAndDeletesIt)
{
    Lite_Map<uint32_t> map;
    EXPECT_EQ(map.bucketCount(), 73u);
    EXPECT_EQ(map.bucketOf(0xFFFFFFFFull), (0xFFFFFFFFull >> 2) % 73);
    map.insert(40, 1);
    map.insert(40, 2);
    // The key is 332: 332 >> 2 is 83, and 83 % 73 is 10, the bucket of 40 (40 >> 2).
    map.insert(40 + 4 * 73, 3); // same bucket, other key
    EXPECT_EQ(map.find(40)->value, 2u);
    EXPECT_EQ(map.find(40 + 4 * 73)->value, 3u);
    EXPECT_TRUE(map.deleteFirst(40));
    EXPECT_EQ(map.find(40)->value, 1u);
    // 41 >> 2 is also 10, so this key meets the nodes of 40 in its bucket and must still not match
    // them.
    EXPECT_FALSE(map.deleteFirst(41));
    EXPECT_EQ(map.find(41), nullptr);
    map.clear();
    EXPECT_EQ(map.count(), 0u);
    EXPECT_EQ(map.find(40), nullptr);
}

} // namespace
