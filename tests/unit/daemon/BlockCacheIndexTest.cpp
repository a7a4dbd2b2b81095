// The block cache's index: its space check against both limits, eviction of unused files in
// least-recently-used order, its entry limit and the removal of a replaced file.
#include "DaemonTestSupport.h"

#include "daemon/BlockCacheIndex.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Drives the block cache index directly, with free disk space and process liveness replaced by the
// two variables here, so each test decides how full the disk is and which pids still run. The
// index reaches them through function pointers, which is why they are globals; the fixture's
// constructor resets both. Entries are made in a scratch directory by opening, naming a client and
// setting a size, in that order. What eviction removed is read from a listener that records names,
// and what remains from the index itself.
std::set<int32_t> livePids;
uint64_t freeSpace = 0;

bool fakeSpace(uint64_t* bytes)
{
    *bytes = freeSpace;
    return true;
}

bool fakeLiveness(int32_t pid)
{
    return livePids.count(pid) != 0;
}

constexpr uint64_t kMiB = 1ull << 20;

class RecordingListener : public BlockCacheEvictionListener {
public:
    void cacheEvicted(const BlockCacheEntry& entry) override { evicted.push_back(entry.name); }
    std::vector<std::string> evicted;
};

class BlockCacheIndexTest : public ::testing::Test {
protected:
    // The index keeps using the listener, so listener_ is declared before index_ and is destroyed
    // after it.
    BlockCacheIndexTest() : index_(&listener_, BlockCacheEnvironment{&fakeSpace, &fakeLiveness})
    {
        livePids.clear();
        freeSpace = 1ull << 40;
    }

    std::string name(const char* leaf) const { return scratch_.file(leaf); }

    // A written cache file of `size` bytes asked for by `pid`.
    void add(const char* leaf, uint64_t size, int32_t pid)
    {
        std::string path = name(leaf);
        LibraryDescriptorWire descriptor;
        memset(&descriptor, 0, sizeof descriptor);
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_GE(index_.openCache(path.c_str(), descriptor, true), 0) << leaf;
        index_.addClient(path.c_str(), pid);
        index_.setSize(path.c_str(), size);
    }
    // Touches an entry again, a little later than anything before.
    void use(const char* leaf)
    {
        // Two milliseconds keep this use apart from the previous one, since the eviction order
        // depends on which came later.
        usleep(2000);
        LibraryDescriptorWire descriptor;
        memset(&descriptor, 0, sizeof descriptor);
        ASSERT_GE(index_.openCache(name(leaf).c_str(), descriptor, false), 0) << leaf;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < index_.entryCount(); i++)
            out.push_back(index_.entry(i).name);
        return out;
    }

    ScratchDirectory scratch_;
    RecordingListener listener_;
    BlockCacheIndex index_;
};

TEST_F(BlockCacheIndexTest, AFileTooLargeForTheSizeLimitWantsAQuarterOfItFreedAndFails)
{
    // 600 MiB exceeds the 512 MiB limit by 88, but a quarter of the limit is 128, and the larger
    // of the two becomes the amount to free. With no entries to evict, the request fails.
    EXPECT_FALSE(index_.ensureSpace(600 * kMiB, 512, 75));
    // The excess is 88 MiB; a quarter of the 512 MiB limit is more.
    EXPECT_EQ(128 * kMiB, index_.lastAmountToFree());
    EXPECT_TRUE(index_.ensureSpace(500 * kMiB, 512, 75));
}

TEST_F(BlockCacheIndexTest, TheRatioOfFreeSpaceLimitsWhenItIsTheSmaller)
{
    freeSpace = 100 * kMiB;
    // 75 percent of 100 MiB free is 75 MiB, below the fixed 512, so 75 just fits and 76 does not.
    EXPECT_TRUE(index_.ensureSpace(75 * kMiB, 512, 75));
    EXPECT_FALSE(index_.ensureSpace(76 * kMiB, 512, 75));
    EXPECT_FALSE(index_.ensureSpace(101 * kMiB, 512, 100)) << "more than the disk holds";
}

TEST_F(BlockCacheIndexTest, EvictionSkipsFilesInUseAndEmptyOnes)
{
    // Only pid 200 runs, so "running" is in use. The entries hold 10 + 20 + 0 + 30 = 60 bytes,
    // which is why asking for 61 evicts nothing.
    livePids = {200};
    add("gone", 10, 100);
    add("running", 20, 200);
    add("empty", 0, 100);
    add("gone2", 30, 101);
    EXPECT_EQ(0u, index_.evict(61)) << "more than all entries hold: nothing is evicted";
    EXPECT_EQ(4u, index_.entryCount());
    // 10 from "gone" and 30 from "gone2" make exactly 40. The walk passes over "running" and
    // "empty", which keep their order.
    EXPECT_EQ(40u, index_.evict(40));
    EXPECT_EQ((std::vector<std::string>{name("running"), name("empty")}), names());
    EXPECT_EQ((std::vector<std::string>{name("gone"), name("gone2")}), listener_.evicted);
    EXPECT_EQ(20u, index_.usedBytes()) << "the accounted bytes follow the entries";
}

TEST_F(BlockCacheIndexTest, AfterAnEvictionTheNextBeginsWithTheLeastRecentlyUsed)
{
    add("a", 10, 100);
    add("b", 10, 100);
    add("c", 10, 100);
    add("d", 10, 100);
    use("a");
    use("b");
    // Until the first eviction the walk goes in creation order.
    EXPECT_EQ(10u, index_.evict(10));
    // "a" goes first although it was just used, because it was created first. Of the remaining b,
    // c and d, only b was touched again, so c is next.
    EXPECT_EQ((std::vector<std::string>{name("a")}), listener_.evicted);
    EXPECT_EQ(10u, index_.evict(10));
    EXPECT_EQ(name("c"), listener_.evicted.back()) << "c was used longest ago, b just now";
}

TEST_F(BlockCacheIndexTest, The769thEntryIsNeverCreated)
{
    // Pid 100 is not alive, so these entries count as unused; even so, none is evicted to make
    // room for one more.
    for (size_t i = 0; i < BlockCacheIndex::kMaxEntries; i++)
        add(std::to_string(i).c_str(), 1, 100);
    LibraryDescriptorWire descriptor;
    memset(&descriptor, 0, sizeof descriptor);
    EXPECT_EQ(-1, index_.openCache(name("one-more").c_str(), descriptor, true));
    EXPECT_EQ(BlockCacheIndex::kMaxEntries, index_.entryCount());
    struct stat status;
    EXPECT_NE(0, stat(name("one-more").c_str(), &status)) << "no file was made for it";
}

TEST_F(BlockCacheIndexTest, FilesAreUnlinkedOnceOpenAndReadingNeverCreates)
{
    add("written", 5, 100);
    struct stat status;
    EXPECT_NE(0, stat(name("written").c_str(), &status));
    LibraryDescriptorWire descriptor;
    memset(&descriptor, 0, sizeof descriptor);
    EXPECT_EQ(-1, index_.openCache(name("never").c_str(), descriptor, false));
    EXPECT_EQ(1u, index_.entryCount());
}

TEST_F(BlockCacheIndexTest, RemovalByTheOnlyUserRemovesAndAnotherLiveUserKeepsIt)
{
    livePids = {100, 300};
    add("mine", 7, 100);
    // The return value is the number of bytes released, 7 here. The asking pid is alive but does
    // not count as a user that keeps the entry.
    EXPECT_EQ(7u, index_.removeEntryIfUnused(name("mine").c_str(), 100));
    EXPECT_EQ(0u, index_.entryCount());
    add("shared", 9, 100);
    index_.addClient(name("shared").c_str(), 300);
    EXPECT_EQ(0u, index_.removeEntryIfUnused(name("shared").c_str(), 100));
    // Pid 300 is still recorded as a client but no longer runs, so it stops holding the entry.
    livePids = {100};
    EXPECT_EQ(9u, index_.removeEntryIfUnused(name("shared").c_str(), 100));
    EXPECT_EQ(0u, index_.usedBytes());
}

} // namespace
