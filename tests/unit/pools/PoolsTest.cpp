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
    EXPECT_EQ(pool.blockCount(), 3u);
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
    EXPECT_EQ(pool.blockCount(), 3u);
    pool.empty();
    EXPECT_EQ(pool.blockCount(), 1u);
    std::set<void*> again;
    for (int i = 0; i < 20; ++i)
        again.insert(pool.allocate());
    EXPECT_EQ(pool.blockCount(), 1u);
    EXPECT_EQ(again.size(), 20u);
    EXPECT_EQ(again.count(first), 1u);
}

TEST(LiteArrayTest, DoublesWhenFull)
{
    Lite_Array<uint32_t> array(2);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_TRUE(array.addItem(i * 3));
    EXPECT_EQ(array.count(), 5u);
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
    map.insert(40 + 4 * 73, 3); // same bucket, other key
    EXPECT_EQ(map.find(40)->value, 2u);
    EXPECT_EQ(map.find(40 + 4 * 73)->value, 3u);
    EXPECT_TRUE(map.deleteFirst(40));
    EXPECT_EQ(map.find(40)->value, 1u);
    EXPECT_FALSE(map.deleteFirst(41));
    EXPECT_EQ(map.find(41), nullptr);
    map.clear();
    EXPECT_EQ(map.count(), 0u);
    EXPECT_EQ(map.find(40), nullptr);
}

} // namespace
