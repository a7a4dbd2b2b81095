// Subject region operations on real host mappings in window 0: tables and the code manager
// kept in step, mappings outside the window refused, and partial failures recorded as far as
// they got.
#include "TranslationDataTestEnvironment.h"

#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/LibraryDescriptor.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/SubjectCodeManager.h"

#include "utility/SpinLock.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

typedef MultiRangePosixMemoryMapper Mapper;

// Page numbers in the tables are addresses shifted right by 12, which matches this size: base_ is
// page 0x38000.
const uint32_t kPage = 4096;

// Gives each test a code manager of its own and sixteen pages from base_ to map into. A test acts
// through Mapper and then checks both sides: the page tables through Mapper's getters and the
// partition descriptions through manager_.
class RegionOperations : public ::testing::Test {
protected:
    void SetUp() override
    {
        thread_ = testThreadContext();
        manager_ = new SubjectCodeManager();
        // The Mapper calls take no manager argument, so this global is how their news reaches the
        // manager the test looks at. It has to be set before the first mapping.
        subjectCodeManager = manager_;
    }
    void TearDown() override
    {
        int error = 0;
        // Runs while the global still points to a live manager, because unmapping a region also
        // discards its descriptions and partitions there. The sixteen pages cover the targets at
        // base_ + 8 pages too. The error is not looked at, since a test may have unmapped part of
        // the range already.
        Mapper::unmapRegion(thread_, base_, 16 * kPage, &error);
        delete manager_;
        subjectCodeManager = nullptr;
    }

    // Maps private anonymous memory at exactly `address`. With `write` the pages are recorded with
    // protection 3 (read and write), without it with 1 (read). Tests use the difference to get
    // neighbouring runs that can be told apart. An error fails the test but does not stop it, and
    // the host result still goes back to the caller.
    int64_t mapFixed(SubjectAddress address, uint32_t length, bool write = true)
    {
        int error = 0;
        int64_t host = Mapper::mapAnonymousRegion(thread_, address, length, 1, write, false, true,
                                                  false, &error, 0);
        EXPECT_EQ(0, error);
        return host;
    }

    ThreadContext* thread_ = nullptr;
    SubjectCodeManager* manager_ = nullptr;
    // Lies below 4 GB, in window 0, where a subject address and its host address are the same
    // number. That is why tests can cast base_ straight to a pointer.
    const SubjectAddress base_ = 0x38000000;
};

// One two-page mapping has to show up in the range table, the protection table and the manager
// alike.
TEST_F(RegionOperations, AFixedMappingIsRecordedAndDescribed)
{
    ASSERT_EQ(static_cast<int64_t>(base_), mapFixed(base_, 2 * kPage));
    EXPECT_EQ(Mapper::kRangeZeroEntry, Mapper::getPageRangeTable()[base_ >> 12]);
    EXPECT_EQ(3u, Mapper::getPageProtection(base_ + kPage));
    // 127 is the range value of a page with no mapping. Page 2 is the first one past the end, so
    // this catches a table update that runs one page too far.
    EXPECT_EQ(127u, Mapper::getPageRange(base_ + 2 * kPage));
    // The lookup takes any address inside the partition, not just its start or a page boundary.
    PartitionDescription* d = manager_->findPartitionDescription(base_ + 5);
    ASSERT_NE(nullptr, d);
    // `high` is inclusive: for two pages from 0x38000000 it is 0x38001fff.
    EXPECT_EQ(base_ + 2 * kPage - 1, d->high);
    // The flag is 1 here for writable memory. Once a run becomes read-only it is 0, as the protect
    // test further down shows.
    EXPECT_EQ(1, d->volatileFlag);
}

// Asks for an address without insisting on it. A result outside the window cannot be expressed as
// a subject address, so the mapping must be taken back and leave no trace in the manager.
TEST_F(RegionOperations, AHintTheHostDidNotFollowOutsideTheWindowIsUndoneWithENOMEM)
{
    // Occupies the page first, so that the host cannot follow the hint in the next call.
    ASSERT_EQ(static_cast<int64_t>(base_), mapFixed(base_, kPage));
    int error = 0;
    // The hint is taken, so the host places the mapping elsewhere.
    int64_t host = Mapper::mapAnonymousRegion(thread_, base_, kPage, 1, true, false, false, false,
                                              &error, 0);
    // The host is free to choose the place, so both outcomes are accepted: refused with an error
    // code, or kept below 4 GB.
    if (host == -1) {
        EXPECT_EQ(5, error) << "ENOMEM's map code";
    } else {
        // A host that placed it inside window 0 may keep it.
        EXPECT_LT(static_cast<uint64_t>(host), 1ull << 32);
        // A mapping that was kept has its own description. It must go before the count below,
        // which allows for the first mapping alone.
        Mapper::unmapRegion(thread_, static_cast<SubjectAddress>(host), kPage, &error);
    }
    EXPECT_EQ(1u, manager_->descriptionCount());
}

// Cuts the middle two pages out of four. The outer pages must keep their entries and descriptions,
// while the translated partition goes.
TEST_F(RegionOperations, UnmappingClearsTheTablesAndDiscardsThePartition)
{
    mapFixed(base_, 4 * kPage);
    // Code runs there: a partition is made only for memory x86 may execute.
    Mapper::recordProtection(base_, 4 * kPage, PROT_READ | PROT_WRITE | PROT_EXEC, 0);
    // The manager's lock is held around acquirePartition and released before the unmap.
    SpinLock::lock(manager_->lockWord(), thread_);
    ASSERT_NE(nullptr, manager_->acquirePartition(base_));
    SpinLock::unlock(manager_->lockWord(), thread_);
    // Starts at -1 so that the later check for 0 proves the call stores a result on success too.
    int error = -1;
    EXPECT_EQ(0, Mapper::unmapRegion(thread_, base_ + kPage, 2 * kPage, &error));
    EXPECT_EQ(0, error);
    EXPECT_EQ(127u, Mapper::getPageRange(base_ + kPage));
    EXPECT_EQ(0u, Mapper::getPageProtection(base_ + 2 * kPage));
    // Page 3 lies just behind the hole and keeps range 0, so the clearing stopped at the right
    // page.
    EXPECT_EQ(0u, Mapper::getPageRange(base_ + 3 * kPage));
    // The partition was acquired through base_, a page that stays mapped. It still has to go,
    // because the memory described with it has partly disappeared.
    EXPECT_EQ(0u, manager_->activeCount());
    EXPECT_EQ(nullptr, manager_->findPartitionDescription(base_ + kPage));
    EXPECT_NE(nullptr, manager_->findPartitionDescription(base_ + 3 * kPage));
}

// Asks for two pages where one is mapped. The host changes the first page and then fails, so the
// tables must show that partial result rather than all or nothing.
TEST_F(RegionOperations, ProtectingPastTheMappedEndRecordsTheRunThatChanged)
{
    mapFixed(base_, kPage);
    MemoryProtectError error = PROTECT_OK;
    Mapper::protectSubjectRegion(thread_, base_, 2 * kPage, 1, false, true, false, false, error,
                                 false);
    EXPECT_EQ(PROTECT_ENOMEM, error);
    // 5 is read plus execute, the protection asked for; before the call the page had 3.
    EXPECT_EQ(5u, Mapper::getPageProtection(base_)) << "the mapped page did change";
    EXPECT_EQ(0u, Mapper::getPageProtection(base_ + kPage));
    PartitionDescription* d = manager_->findPartitionDescription(base_);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(0, d->volatileFlag) << "the manager heard of the read-only run";
    // The description ends with the page that changed, at 0x38000fff, not at the end of the
    // requested range.
    EXPECT_EQ(base_ + kPage - 1, d->high);
}

// The range has no mapped page at all, so the error must come back without a description being
// made for it.
TEST_F(RegionOperations, ProtectingUnmappedMemoryFailsWithENOMEM)
{
    MemoryProtectError error = PROTECT_OK;
    Mapper::protectSubjectRegion(thread_, base_ + 8 * kPage, kPage, 1, true, false, false, false,
                                 error, false);
    EXPECT_EQ(PROTECT_ENOMEM, error);
    EXPECT_EQ(0u, manager_->descriptionCount());
}

// Moves two pages to a new place and grows them to three in one call, then checks old place, new
// place and content.
TEST_F(RegionOperations, RemapMovesTheRunsAndTheirDescription)
{
    // The word written next travels with the pages; finding it at the target shows that the memory
    // was moved and not mapped afresh.
    mapFixed(base_, 2 * kPage);
    *reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(base_)) = 0x5a5a1234;
    const SubjectAddress target = base_ + 8 * kPage;
    EXPECT_EQ(static_cast<int64_t>(target),
              Mapper::remapRegion(thread_, base_, 2 * kPage, 3 * kPage, target));
    EXPECT_EQ(0x5a5a1234u, *reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(target)));
    EXPECT_EQ(127u, Mapper::getPageRange(base_));
    // Page 2 of the target did not exist before the move. It takes range 0 and protection 3 like
    // the run it extends, and the moved description reaches over it.
    EXPECT_EQ(0u, Mapper::getPageRange(target + 2 * kPage));
    EXPECT_EQ(3u, Mapper::getPageProtection(target + 2 * kPage));
    EXPECT_EQ(nullptr, manager_->findPartitionDescription(base_));
    EXPECT_NE(nullptr, manager_->findPartitionDescription(target + 2 * kPage));
}

// Passing the old address as the target asks for growth in place. With the next page occupied this
// must fail without moving or overwriting anything.
TEST_F(RegionOperations, ARefusedInPlaceGrowthFailsAndLeavesTheMappingWhereItWas)
{
    mapFixed(base_, kPage);
    // Read-only, so its protection 1 shows afterwards that this neighbour was not replaced by the
    // growth.
    mapFixed(base_ + kPage, kPage, false);  // a different mapping in the way
    int64_t result = Mapper::remapRegion(thread_, base_, kPage, 2 * kPage, base_);
    // remapRegion reports failure as a negative errno in its return value, whereas unmapRegion
    // returns -1 and stores a code through its error pointer.
    EXPECT_EQ(-ENOMEM, result);
    EXPECT_EQ(0u, Mapper::getPageRange(base_));
    EXPECT_EQ(3u, Mapper::getPageProtection(base_));
    EXPECT_EQ(1u, Mapper::getPageProtection(base_ + kPage));
    // Still mapped at its place.
    *reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(base_)) = 1;
}

// Fails the unmap of the second run it is asked for.
int failSecondUnmap(uint64_t host, uint64_t length)
{
    // Kept across calls because the hook is a plain function without state. It goes back to 0 on
    // the failure, so a later use starts counting afresh.
    static int calls = 0;
    if (++calls == 2) {
        calls = 0;
        // Nothing is unmapped on this path, so the second run really is still there when the
        // tables are checked. The hook's result is 0 for success or an errno value.
        return EINVAL;
    }
    return munmap(reinterpret_cast<void*>(host), length) == 0 ? 0 : errno;
}

// Three runs are unmapped in one call and the second fails. The first is gone by then and must be
// recorded as gone, together with its translations; the rest must stay as it was.
TEST_F(RegionOperations, AnUnmapThatFailsPartWayRecordsAndDiscardsWhatWentAway)
{
    mapFixed(base_, kPage);
    // The differing protection keeps this page from forming one run with its neighbours, so the
    // hook is called separately for it.
    mapFixed(base_ + kPage, kPage, false);  // a second run (other protection)
    mapFixed(base_ + 2 * kPage, kPage);
    Mapper::recordProtection(base_, kPage, PROT_READ | PROT_WRITE | PROT_EXEC, 0);
    SpinLock::lock(manager_->lockWord(), thread_);
    ASSERT_NE(nullptr, manager_->acquirePartition(base_));
    SpinLock::unlock(manager_->lockWord(), thread_);
    Mapper::setHostUnmapFunction(failSecondUnmap);
    int error = 0;
    EXPECT_EQ(-1, Mapper::unmapRegion(thread_, base_, 3 * kPage, &error));
    // Must be put back before TearDown, which needs real unmaps to free the two pages left over.
    Mapper::setHostUnmapFunction(nullptr);
    EXPECT_EQ(1, error);
    EXPECT_EQ(127u, Mapper::getPageRange(base_)) << "the first run is gone";
    EXPECT_EQ(0u, Mapper::getPageRange(base_ + kPage));
    // The third run was never tried: the work stops at the first failure.
    EXPECT_EQ(0u, Mapper::getPageRange(base_ + 2 * kPage));
    EXPECT_EQ(nullptr, manager_->findActivePartition(base_)) << "no translation survives";
    EXPECT_EQ(nullptr, manager_->findPartitionDescription(base_));
    EXPECT_NE(nullptr, manager_->findPartitionDescription(base_ + kPage));
}

// Each run moves on its own, page 0 to target and page 1 to target + 1 page. The extra page must
// follow the last run, because growth after the first would land where the second belongs.
TEST_F(RegionOperations, GrowingATwoRunRegionAddsTheGrowthToTheSecondRunOnly)
{
    mapFixed(base_, kPage);
    mapFixed(base_ + kPage, kPage, false);
    const SubjectAddress target = base_ + 8 * kPage;
    EXPECT_EQ(static_cast<int64_t>(target),
              Mapper::remapRegion(thread_, base_, 2 * kPage, 3 * kPage, target));
    EXPECT_EQ(127u, Mapper::getPageRange(base_ + kPage));
    for (uint32_t page = 0; page < 3; ++page) {
        EXPECT_EQ(0u, Mapper::getPageRange(target + page * kPage));
    }
    // The growth is mapped behind the second run: the third page can be written.
    *reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(target)) = 7;
    // The read would fault if the growth were not mapped; new anonymous memory reads as 0.
    EXPECT_EQ(0u, *reinterpret_cast<volatile uint32_t*>(
                      static_cast<uintptr_t>(target + 2 * kPage)));
    int error = 0;
    Mapper::unmapRegion(thread_, target, 3 * kPage, &error);
}

// The first page moves, then the unmapped second one fails with EFAULT. The caller must find the
// region as before: content, range entry and description back at base_ and nothing left at the
// target.
TEST_F(RegionOperations, ARemapThatFailsOnALaterRunMovesTheEarlierRunsBack)
{
    mapFixed(base_, kPage);  // the page after it stays unmapped
    *reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(base_)) = 0x77;
    const SubjectAddress target = base_ + 8 * kPage;
    EXPECT_EQ(-EFAULT, Mapper::remapRegion(thread_, base_, 2 * kPage, 2 * kPage, target));
    EXPECT_EQ(0u, Mapper::getPageRange(base_));
    EXPECT_EQ(127u, Mapper::getPageRange(target));
    EXPECT_EQ(0x77u, *reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(base_)));
    EXPECT_NE(nullptr, manager_->findPartitionDescription(base_));
    EXPECT_EQ(nullptr, manager_->findPartitionDescription(target));
}

// Going from three pages to one, the last two must leave the host, the range table and the
// descriptions, while the first keeps its entry.
TEST_F(RegionOperations, ShrinkingInPlaceUnmapsAndRecordsTheTail)
{
    mapFixed(base_, 3 * kPage);
    EXPECT_EQ(static_cast<int64_t>(base_),
              Mapper::remapRegion(thread_, base_, 3 * kPage, kPage, base_));
    EXPECT_EQ(0u, Mapper::getPageRange(base_));
    EXPECT_EQ(127u, Mapper::getPageRange(base_ + kPage));
    EXPECT_EQ(127u, Mapper::getPageRange(base_ + 2 * kPage));
    EXPECT_EQ(nullptr, manager_->findPartitionDescription(base_ + 2 * kPage));
}

// Maps a file twice, first with execute and then without. The descriptor that names the file
// belongs to the executable mapping alone.
TEST_F(RegionOperations, AnExecutableFileMappingIsDescribedWithTheFilesIdentity)
{
    char path[] = "/tmp/heliart-region-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The open descriptor keeps the file alive, so nothing is left behind in /tmp even when a
    // check fails.
    unlink(path);
    char bytes[2 * kPage] = {};
    // The marker is the first byte of the second page. Since the mapping uses file offset 4096,
    // reading it at base_ proves that the offset was applied.
    bytes[kPage] = 'x';
    ASSERT_EQ(static_cast<ssize_t>(sizeof bytes), write(fd, bytes, sizeof bytes));
    struct stat status;
    fstat(fd, &status);
    int error = 0;
    int64_t host = Mapper::mapFileRegion(thread_, base_, kPage, 1, false, true, true, false, fd,
                                         kPage, false, &error, 0);
    ASSERT_EQ(static_cast<int64_t>(base_), host) << "error " << error;
    EXPECT_EQ('x', *reinterpret_cast<volatile char*>(static_cast<uintptr_t>(base_)));
    EXPECT_EQ(5u, Mapper::getPageProtection(base_));
    PartitionDescription* d = manager_->findPartitionDescription(base_);
    ASSERT_NE(nullptr, d);
    ASSERT_NE(nullptr, d->descriptor);
    EXPECT_EQ(static_cast<uint64_t>(status.st_ino), d->descriptor->inode);
    EXPECT_EQ(static_cast<uint64_t>(kPage), d->descriptor->fileOffset);
    // The mapping was made at a fixed address, and the descriptor carries that on.
    EXPECT_TRUE(d->descriptor->requiresFixedAddress());
    // Without execute no descriptor is made.
    host = Mapper::mapFileRegion(thread_, base_ + 4 * kPage, kPage, 1, false, false, true, false,
                                 fd, 0, false, &error, 0);
    ASSERT_EQ(static_cast<int64_t>(base_ + 4 * kPage), host);
    // The partition is still described; just its descriptor is null.
    EXPECT_EQ(nullptr, manager_->findPartitionDescription(base_ + 4 * kPage)->descriptor);
    close(fd);
}

// Asks for a shared mapping while the updateFile argument is false. The death test runs the call
// in a child process, so the exit with code 1 does not end the test program.
TEST_F(RegionOperations, ASharedFileMappingThatDoesNotUpdateTheFileEndsTheProcess)
{
    int error = 0;
    EXPECT_EXIT(Mapper::mapFileRegion(thread_, base_, kPage, 1, true, false, true, true, 0, 0,
                                      false, &error, 0),
                ::testing::ExitedWithCode(1), "requires updateFile==shared!");
}

// Attaches two pages of SysV memory at a chosen address and checks the second one, so that
// recording the first page alone would not pass.
TEST_F(RegionOperations, SharedMemoryAttachIsRecordedWritableAndDescribed)
{
    int segment = shmget(IPC_PRIVATE, 2 * kPage, IPC_CREAT | 0600);
    if (segment < 0) {
        GTEST_SKIP() << "no SysV shared memory here";
    }
    int error = 0;
    int64_t host = Mapper::attachSharedMemory(thread_, segment, base_ + 4 * kPage, false, false,
                                              false, &error, 2 * kPage);
    // Marks the segment for removal while it is attached. The system frees it at the last detach,
    // so a failing check below leaves no segment behind.
    shmctl(segment, IPC_RMID, nullptr);
    ASSERT_EQ(static_cast<int64_t>(base_ + 4 * kPage), host) << "error " << error;
    EXPECT_EQ(3u, Mapper::getPageProtection(base_ + 5 * kPage));
    EXPECT_NE(nullptr, manager_->findPartitionDescription(base_ + 5 * kPage));
    shmdt(reinterpret_cast<void*>(host));
    // shmdt goes straight to the host and the tables hear nothing of it, so the ranges are cleared
    // by hand before TearDown walks over these pages.
    Mapper::clearPageRanges(base_ + 4 * kPage, 2 * kPage);
}

}  // namespace
