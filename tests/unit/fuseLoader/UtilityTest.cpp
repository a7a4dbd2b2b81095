// Process-environment utilities and the parts of the address check that reach other objects.
#include "LoaderTestSupport.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/ProcessEnvironmentUtilities.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/TargetMemoryLayout.h"
#include "utility/SpinLock.h"

#include <pthread.h>

#include <fcntl.h>
#include <unistd.h>

// Checks page and signal arithmetic first, then what an address check or protection change does
// outside the object it is called on. A validated write goes on to the code-write handler, a
// contended region lock costs the thread its cached partition, and the last area of a descriptor
// takes the descriptor with it. The area list, the consistency mode and the region lock are
// process-wide, so an expectation holds only for the state that the steps before it have set up.
// Protection changes are read back from the page protection table or, where the host must refuse
// them, from the exit of a child process.
TEST(ProcessEnvironmentUtilities, AlignmentsAndSignalRanges)
{
    // The last row wraps: 0xfffff001 + 0xfff passes 2^32, so the upward result is 0. A caller that
    // aligns the end of a range must expect 0 for the top page.
    struct {
        uint32_t in, up, down;
    } pages[] = {{0, 0, 0}, {1, 0x1000, 0}, {0x1000, 0x1000, 0x1000}, {0xfffff001u, 0, 0xfffff000u}};
    for (auto& c : pages) {
        EXPECT_EQ(pageAlignUp(c.in), c.up) << c.in;
        EXPECT_EQ(pageAlignDown(c.in), c.down) << c.in;
    }
    EXPECT_EQ(alignUp4(5), 8u);
    EXPECT_EQ(alignUp4(8), 8u);
    EXPECT_EQ(alignUp8(9), 16u);
    // The expectation is built from getpagesize() because the host page may be larger than the
    // subject's 4096 bytes. Three pages and 5 bytes fall back to three pages.
    EXPECT_EQ(hostPageAlignDown(static_cast<uint64_t>(getpagesize()) * 3 + 5),
              static_cast<uint64_t>(getpagesize()) * 3);
    // The realtime range starts at 32 as the kernel numbers it, below the SIGRTMIN that a C
    // library may report.
    EXPECT_FALSE(isRealtimeSignal(31));
    EXPECT_TRUE(isRealtimeSignal(32));
    EXPECT_FALSE(isSignalNumberInRange(0));
    EXPECT_TRUE(isSignalNumberInRange(1));
    EXPECT_TRUE(isSignalNumberInRange(64));
    EXPECT_FALSE(isSignalNumberInRange(65));
    // Without a thread context the subject address is returned as the host address, unchanged.
    EXPECT_EQ(subjectToHostAddress(nullptr, 0x8048000), reinterpret_cast<void*>(0x8048000));
}

namespace {

// Stands in for the code-write handler: it records each call and reports the fault as handled, so
// the check can go on to succeed.
class CountingFuse : public Fuse {
public:
    CountingFuse() : Fuse("/bin/count") {}
    bool handleCodeWriteFault(ThreadContext*, uint32_t address) override
    {
        calls++;
        lastAddress = address;
        // The lock state has to be sampled inside the call, because the check gives the lock back
        // before it returns.
        lockWasHeld = subjectRegionLock != 0;
        return true;
    }
    int calls = 0;
    uint32_t lastAddress = 0;
    bool lockWasHeld = false;
};

class AddressCheckTest : public LoaderTest {};

}  // namespace

TEST_F(AddressCheckTest, WriteChecksDropTranslationsOnlyInTheDefaultConsistencyMode)
{
    RangeMemoryManager::addArea(0x10000, 0x1000, true, true, false, VMArea::KIND_ANONYMOUS,
                                false, nullptr, -1, 0, 0);
    CountingFuse fuse;
    EXPECT_TRUE(fuse.validateSubjectAddress(thread, 0x10010, true, false));
    // A read check in the same area must leave the handler alone.
    EXPECT_EQ(fuse.calls, 0);
    EXPECT_TRUE(fuse.validateSubjectAddress(thread, 0x10020, false, true));
    EXPECT_EQ(fuse.calls, 1);
    // The handler gets the exact address, 0x10020, and not the start of its page, 0x10000.
    EXPECT_EQ(fuse.lastAddress, 0x10020u);
    EXPECT_TRUE(fuse.lockWasHeld);
    // In mode 2 the write is still valid but the handler is skipped, so the count stays at 1.
    memoryConsistencyMode = 2;
    EXPECT_TRUE(fuse.validateSubjectAddress(thread, 0x10020, false, true));
    EXPECT_EQ(fuse.calls, 1);
    // Back to the default mode before the last check; otherwise the unchanged count could come
    // from the mode instead of from the unmapped address. 0x20000 lies outside the area, which
    // ends at 0x10fff.
    memoryConsistencyMode = 0;
    EXPECT_FALSE(fuse.validateSubjectAddress(thread, 0x20000, false, true));
    EXPECT_EQ(fuse.calls, 1);
}

TEST_F(AddressCheckTest, RemovingTheLastAreaOfADescriptorClosesIt)
{
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    // Two references, one for each of the two areas that share the descriptor below.
    RangeMemoryManager::addBankReference(fd, fd);
    RangeMemoryManager::addBankReference(fd, fd);
    RangeMemoryManager::addArea(0x10000, 0x1000, true, false, false, 2, false, "/dev/null", -1,
                                0, 0);
    RangeMemoryManager::addArea(0x20000, 0x1000, true, false, false, 2, false, "/dev/null", -1,
                                0, 0);
    // The head is a sentinel: its next node is the area at 0x10000 and the one after that the area
    // at 0x20000.
    RangeMemoryManager::head()->next->descriptor = fd;
    RangeMemoryManager::head()->next->next->descriptor = fd;
    // chopRange takes the nodes on either side of the range, so before and after must enclose the
    // area being removed.
    VMArea* before = RangeMemoryManager::head();
    VMArea* after = RangeMemoryManager::head()->next->next;
    RangeMemoryManager::chopRange(0x10000, 0x1000, &before, &after);
    // F_GETFD fails only on a closed descriptor, which makes it a test for "still open" without
    // any input or output.
    EXPECT_NE(fcntl(fd, F_GETFD), -1);  // one reference left
    // With the second area as the last one left, the node that follows the range is now the tail.
    after = RangeMemoryManager::tail();
    RangeMemoryManager::chopRange(0x20000, 0x1000, &before, &after);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    RangeMemoryManager::invalidateBankDescriptor(fd);
    EXPECT_EQ(RangeMemoryManager::bank()[0].recordedDescriptor, -1);
}

TEST(FuseObjectProtection, AFailedProtectionChangeIsFatal)
{
    Fuse fuse("/bin/p");
    // A shared mapping of a file opened read-only can never become writable.
    std::string path = "/tmp/heliart-protect-" + std::to_string(getpid());
    writeWholeFile(path, std::vector<uint8_t>(4096, 1));
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int error = 0;
    ASSERT_EQ(MultiRangePosixMemoryMapper::mapFileRegion(testThreadContext(), 0x60000000u, 4096,
                                                         1, false, false, true, true, fd, 0,
                                                         true, &error, 0),
              0x60000000);
    // The mapping and the descriptor outlive the name, so the file can go before the step that
    // ends a process.
    unlink(path.c_str());
    // Recorded as writable for the subject, so that the change asks the host for write access
    // (the translator never asks for more than the subject's own protection).
    MultiRangePosixMemoryMapper::recordProtection(
        0x60000000u, 0x1000,
        MultiRangePosixMemoryMapper::kProtectionRead | MultiRangePosixMemoryMapper::kProtectionWrite,
        0);
    // The call runs in a child process, so its exit with status 1 leaves this process and its
    // mapping alone. The pattern is matched against the child's error output.
    EXPECT_EXIT(fuse.protectRegion(0x60000000u, 0x1000, true, true, false),
                ::testing::ExitedWithCode(1), "Fuse::protectRegion:Cannot protect region");
    close(fd);
}

namespace {
struct DelayedRelease {
    ThreadContext* holder;
};
void* releaseLater(void* raw)
{
    DelayedRelease* release = static_cast<DelayedRelease*>(raw);
    // The pause must outlast the main thread's way from pthread_create to the lock, or the check
    // would find the lock free and ask for no restart.
    usleep(100 * 1000);
    // The lock is released in the name of the context that took it, not of the thread that happens
    // to run this.
    SpinLock::unlock(&subjectRegionLock, release->holder);
    return nullptr;
}
}  // namespace

TEST_F(AddressCheckTest, AThreadThatMustWaitForTheRegionLockGivesUpItsCachedPartition)
{
    RangeMemoryManager::addArea(0x10000, 0x1000, true, true, false, VMArea::KIND_ANONYMOUS,
                                false, nullptr, -1, 0, 0);
    Fuse fuse("/bin/wait");
    // An arbitrary pointer that is only compared here, never followed.
    Partition* const somePartition = reinterpret_cast<Partition*>(0x1000);
    // Uncontended: the cached partition stays.
    thread->cachedPartition = somePartition;
    thread->partitionRestart = 0;
    EXPECT_TRUE(fuse.validateSubjectAddress(thread, 0x10000, true, false));
    EXPECT_EQ(thread->cachedPartition, somePartition);
    EXPECT_EQ(thread->partitionRestart, 0);
    // Held by another thread: the caller drops the partition and asks for a restart, then waits.
    ThreadContext holder(false);
    // A different tid makes the lock belong to someone other than the calling thread.
    holder.tid = thread->tid + 1;
    SpinLock::lock(&subjectRegionLock, &holder);
    DelayedRelease release = {&holder};
    pthread_t releaser;
    ASSERT_EQ(pthread_create(&releaser, nullptr, releaseLater, &release), 0);
    EXPECT_TRUE(fuse.validateSubjectAddress(thread, 0x10000, true, false));
    // The holder and the release record live on this stack frame, so the releaser must have ended
    // before they go out of scope.
    pthread_join(releaser, nullptr);
    EXPECT_EQ(thread->cachedPartition, nullptr);
    EXPECT_EQ(thread->partitionRestart, 1);
    // Zero and no owner show that the check also gave up the lock it had waited for.
    EXPECT_EQ(subjectRegionLock, 0u);
    EXPECT_EQ(subjectRegionLockOwner, nullptr);
    thread->partitionRestart = 0;
}

TEST_F(AddressCheckTest, AddressRangesAreProtectedInclusively)
{
    Fuse fuse("/bin/protect");
    int error = 0;
    const uint32_t base = 0x61000000;
    ASSERT_EQ(MultiRangePosixMemoryMapper::mapAnonymousRegion(thread, base, 0x4000, true, true, false, true,
                                               false, &error, 0),
              base);
    const uint8_t* protections = MultiRangePosixMemoryMapper::getPageProtectionTable();
    // The translator's protection changes read and write; the execute bit stays the
    // subject's (not executable here).
    constexpr uint8_t kLow = MultiRangePosixMemoryMapper::kProtectionLowBits;
    // The end address belongs to the range: base + 0x1fff is the last byte of the second page, so
    // pages 0 and 1 change to read-only (1) and page 2 keeps read and write (3).
    fuse.protectAddressRange(base, base + 0x1fff, true, false, true);
    EXPECT_EQ(protections[base >> 12] & kLow, 1);
    EXPECT_EQ(protections[(base >> 12) + 1] & kLow, 1);
    EXPECT_EQ(protections[(base >> 12) + 2] & kLow, 3);
    // Only the fourth page is covered. Page 2 is read again to show that the change does not reach
    // downwards.
    fuse.protectAddressRange(base + 0x3000, base + 0x3fff, true, false, false);
    EXPECT_EQ(protections[(base >> 12) + 3] & kLow, 1);
    EXPECT_EQ(protections[(base >> 12) + 2] & kLow, 3);
}
