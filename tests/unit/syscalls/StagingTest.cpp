// Staging buffers between subject memory and host I/O: what each memory-consistency mode stages,
// what a short host read copies back, and how iovec arrays with bad entries are answered.
#include "fuse/syscalls-Slinux/fuseIoBuffers.h"

#include "MemoryModes.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

typedef MultiRangePosixMemoryMapper Mapper;

// The context is made on the first call with the caller's kernel thread id, registered for that
// thread, and then returned again to later tests and parameters. It is never deleted, so state
// left in it by one test is seen by the next. An existing ThreadManager is kept.
ThreadContext* callerContext()
{
    static ThreadContext* context = nullptr;
    if (context == nullptr) {
        if (threadManager == nullptr)
            threadManager = new ThreadManager();
        context = new ThreadContext(false);
        context->tid = static_cast<uint32_t>(syscall(SYS_gettid));
        threadManager->setContextForCaller(context);
    }
    return context;
}

// Four subject pages: 0 and 1 writable, 2 read-only, 3 recorded nowhere (unmapped). Their host
// pages lie in the window that the mode uses: the subject address itself below mode 3, range 5
// in mode 3 (so that anything not going through the page map misses them).
class Staging : public ::testing::TestWithParam<uint32_t> {
protected:
    static constexpr SubjectAddress kBase = 0x05000000;
    static constexpr uint32_t kPage = 4096;

    void SetUp() override
    {
        // The four subject pages, 16384 bytes in all, must be whole host pages, so host pages of
        // 4096, 8192 or 16384 bytes pass and larger ones stop the set-up here.
        ASSERT_EQ(Mapper::hostPageSize() % kPage, 0u);
        ASSERT_LE(Mapper::hostPageSize(), 4 * kPage);
        mode_.set(GetParam());
        range_ = GetParam() == 3 ? 5 : 0;
        hostSize_ = 4 * kPage;
        // MAP_FIXED_NOREPLACE refuses to displace an existing mapping, and a kernel that does not
        // know the flag takes the address as a mere hint. Comparing the result with the wanted
        // address catches both outcomes.
        void* want = reinterpret_cast<void*>(Mapper::hostAddressIn(range_, kBase));
        host_ = static_cast<uint8_t*>(mmap(want, hostSize_, PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                                           -1, 0));
        ASSERT_EQ(want, host_);
        // The tests look for 0xee to prove that a byte was not written, so test data must not
        // contain it.
        memset(host_, 0xee, hostSize_);
        Mapper::clearAndUpdatePageMapRegion(nullptr, kBase, hostSize_, PROT_READ | PROT_WRITE,
                                            range_);
        thread_ = callerContext();
        theFuse = &fuse_;
        RangeMemoryManager::reset();
        // The host memory and the page map are read-write for all four pages. The refusal of page
        // 2 or 3 therefore has to come from these area records, not from a host fault.
        RangeMemoryManager::addArea(kBase, 2 * kPage, true, true, false,
                                    VMArea::KIND_ANONYMOUS, false, nullptr, -1, 0, 0);
        RangeMemoryManager::addArea(kBase + 2 * kPage, kPage, true, false, false,
                                    VMArea::KIND_ANONYMOUS, false, nullptr, -1, 0, 0);
    }

    void TearDown() override
    {
        RangeMemoryManager::reset();
        // theFuse points into this fixture object, so it must not outlive the test.
        theFuse = nullptr;
        Mapper::clearPageRanges(kBase, hostSize_);
        munmap(host_, hostSize_);
        mode_.restore();
    }

    // Reaches the memory behind a subject address directly, without the staging code under test.
    // The address must lie from kBase to kBase + 0x3fff, as nothing checks it.
    uint8_t* at(SubjectAddress address) { return host_ + (address - kBase); }

    // A subject iovec array of {base, length} pairs at `where`.
    void writeIovec(SubjectAddress where, std::initializer_list<uint32_t> words)
    {
        // Each word takes four bytes, so {first, 8, second, 8} fills 16 bytes as two entries of
        // base and length.
        uint32_t offset = 0;
        for (uint32_t word : words) {
            storeSubjectU32(where + offset, word);
            offset += 4;
        }
    }

    // Tells whether buffers for host reads are staged, which holds in modes 1 and 3. Buffers for
    // host writes are staged in mode 3 only, so their tests compare the mode with 3 instead.
    bool staged() const { return GetParam() != 0; }

    MemoryMode mode_;
    uint32_t range_ = 0;
    uint32_t hostSize_ = 0;
    uint8_t* host_ = nullptr;
    ThreadContext* thread_ = nullptr;
    Fuse fuse_{"/bin/probe"};
};

struct Pipe {
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe()
    {
        close(fds[0]);
        close(fds[1]);
    }
    int fds[2];
};

TEST_P(Staging, AShortReadCopiesBackExactlyItsCount)
{
    Pipe p;
    ASSERT_EQ(write(p.fds[1], "hello", 5), 5);
    // Three bytes lie in page 0 and the rest in page 1, so "hel" and "lo" land on different
    // subject pages.
    const SubjectAddress buffer = kBase + kPage - 3;  // runs across a page end
    unsigned char* host = allocateTargetIoBuffer(thread_, buffer, 16);
    // In mode 0 the host read writes straight into subject memory, so the checks after the copy
    // hold there too.
    EXPECT_EQ(host == at(buffer), !staged());
    ssize_t n = read(p.fds[0], host, 16);
    ASSERT_EQ(n, 5);
    bool isError = false;
    copyTargetIoBufferToSubject(thread_, host, buffer, int32_t(n), &isError);
    EXPECT_EQ(memcmp(at(buffer), "hello", 5), 0);
    for (uint32_t i = 5; i < 16; ++i)
        EXPECT_EQ(*at(buffer + i), 0xee) << i;
}

TEST_P(Staging, AFailedOrEmptyReadCopiesNothing)
{
    for (int32_t length : {0, -1, 4}) {
        unsigned char* host = allocateTargetIoBuffer(thread_, kBase + 40, 8);
        // Filling the staging buffer makes a stray copy visible as 'a' in place of 0xee. In mode 0
        // the buffer is the subject memory itself, so there is nothing to compare.
        if (staged())
            memcpy(host, "abcdefgh", 8);
        bool isError = length == 4;  // a failure with a positive value copies nothing either
        copyTargetIoBufferToSubject(thread_, host, kBase + 40, length, &isError);
        if (staged()) {
            EXPECT_EQ(*at(kBase + 40), 0xee) << length;
        }
    }
}

TEST_P(Staging, AWriteBufferIsStagedInModeThreeOnly)
{
    // The bytes must be in place before the allocation, since in mode 3 that is when they are
    // copied out of subject memory.
    memcpy(at(kBase + 100), "payload", 7);
    unsigned char* host = allocateTargetIoBufferFromSubject(thread_, kBase + 100, 7);
    EXPECT_EQ(memcmp(host, "payload", 7), 0);
    EXPECT_EQ(host == at(kBase + 100), GetParam() != 3);
    freeTargetIoBufferFromSubject(thread_, host);
}

TEST_P(Staging, ABufferAtASubjectPageIsStagedHostPageAligned)
{
    if (!staged())
        GTEST_SKIP() << "nothing is staged in mode 0";
    // The subject address is a multiple of 4096, yet the staging buffer must be aligned to the
    // host's page, which may be larger.
    unsigned char* host = allocateTargetIoBuffer(thread_, kBase + kPage, 100);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(host) % uintptr_t(getpagesize()), 0u);
    freeTargetIoBuffer(thread_, host);
}

TEST_P(Staging, AShortReadvCopiesBackOnlyWhatWasTransferred)
{
    Pipe p;
    ASSERT_EQ(write(p.fds[1], "0123456789A", 11), 11);
    const SubjectAddress iov = kBase + 16;
    const SubjectAddress first = kBase + 0x200, second = kBase + kPage - 4;
    writeIovec(iov, {first, 8, second, 8});
    // Starts as true so that a staged allocation has to clear it itself.
    bool isError = true;
    uint64_t result = 0;
    TargetIovecArray* array = allocateTargetIovecArray(thread_, &isError, &result, iov, 2);
    if (staged()) {
        ASSERT_FALSE(isError);
    }
    ssize_t n = readv(p.fds[0], array->entries, int(array->count));
    // Of the 11 bytes, 8 fill the first buffer and 3 go to the second, "89A", whose first 4 bytes
    // end page 0.
    ASSERT_EQ(n, 11);
    // A racing thread redirecting the second entry must not redirect the copy.
    writeIovec(iov + 8, {kBase + 0x300, 8});
    // Mode 0 is not required to have cleared the flag above, and a set flag would suppress the
    // copy.
    isError = false;
    copyTargetIovecArrayToSubject(thread_, array, &isError, uint64_t(n));
    EXPECT_EQ(memcmp(at(first), "01234567", 8), 0);
    EXPECT_EQ(memcmp(at(second), "89A", 3), 0);
    for (uint32_t i = 3; i < 8; ++i)
        EXPECT_EQ(*at(second + i), 0xee) << i;
    EXPECT_EQ(*at(kBase + 0x300), 0xee);
}

TEST_P(Staging, ReadvRefusesAnUnwritableBufferBeforeTheHostCall)
{
    if (!staged())
        GTEST_SKIP() << "in mode 0 the host call itself checks the buffers";
    const SubjectAddress iov = kBase + 16;
    struct Case {
        // Base and length of the first entry, then of the second. A length of 0x80000000 is
        // negative as a signed 32-bit value and gives EINVAL. The third case starts 4 bytes before
        // page 2, so only its last 4 bytes are unwritable.
        std::vector<uint32_t> entries;
        uint64_t error;
    } cases[] = {
        {{kBase + 0x100, 8, kBase + 2 * kPage, 8}, EFAULT},      // read-only second buffer
        {{kBase + 0x100, 8, kBase + 3 * kPage, 8}, EFAULT},      // unmapped
        {{kBase + 2 * kPage - 4, 8, kBase + 0x100, 8}, EFAULT},  // runs into read-only page
        {{kBase + 0x100, 0x80000000u, 0, 0}, EINVAL},
        {{kBase + 2 * kPage, 8, kBase, 0x80000000u}, EINVAL},    // the later error decides
        {{kBase, 0x80000000u, kBase + 2 * kPage, 8}, EFAULT},
    };
    for (const Case& c : cases) {
        uint32_t offset = 0;
        for (uint32_t word : c.entries) {
            storeSubjectU32(iov + offset, word);
            offset += 4;
        }
        bool isError = false;
        uint64_t result = 0;
        TargetIovecArray* array = allocateTargetIovecArray(thread_, &isError, &result, iov, 2);
        EXPECT_TRUE(isError) << std::hex << c.entries[0] << " " << c.entries[2];
        EXPECT_EQ(result, c.error) << std::hex << c.entries[0] << " " << c.entries[2];
        // The count of 16 claims that both buffers were filled, but the error flag must win and
        // keep the copy from happening.
        copyTargetIovecArrayToSubject(thread_, array, &isError, 16);
        EXPECT_EQ(*at(kBase + 0x100), 0xee) << "nothing copied back";
    }
}

TEST_P(Staging, AnEntryWithoutABufferReachesTheHostAsNull)
{
    writeIovec(kBase + 16, {0, 0, kBase + 0x100, 4});
    bool isError = false;
    uint64_t result = 0;
    TargetIovecArray* array = allocateTargetIovecArray(thread_, &isError, &result, kBase + 16, 2);
    EXPECT_FALSE(isError);
    // An address of 0 with no length must stay null, and not become a translated address or a
    // staging buffer.
    EXPECT_EQ(array->entries[0].iov_base, nullptr);
    EXPECT_EQ(array->entries[0].iov_len, 0u);
    EXPECT_EQ(array->entries[1].iov_len, 4u);
    freeTargetIovecArray(thread_, array);
    // An empty array touches no subject memory.
    array = allocateTargetIovecArray(thread_, &isError, &result, kBase + 3 * kPage, 0);
    EXPECT_FALSE(isError);
    copyTargetIovecArrayToSubject(thread_, array, &isError, 0);
}

TEST_P(Staging, WritevInModeThreeRefusesOnlyAnUnreadableFirstBuffer)
{
    if (GetParam() != 3)
        GTEST_SKIP() << "write buffers are staged in mode 3 only";
    const SubjectAddress iov = kBase + 16;
    memcpy(at(kBase + 0x100), "abcd", 4);
    // With the first buffer unreadable nothing could be written before the fault, so the call is
    // refused outright.
    writeIovec(iov, {kBase + 3 * kPage, 4, kBase + 0x100, 4});
    bool isError = false;
    uint64_t result = 0;
    TargetIovecArray* array =
        allocateTargetIovecArrayFromSubject(thread_, &isError, &result, iov, 2);
    EXPECT_TRUE(isError);
    EXPECT_EQ(result, uint64_t(EFAULT));
    freeTargetIovecArrayFromSubject(thread_, array);

    writeIovec(iov, {kBase + 0x100, 4, kBase + 3 * kPage, 4});
    isError = true;
    array = allocateTargetIovecArrayFromSubject(thread_, &isError, &result, iov, 2);
    EXPECT_FALSE(isError);
    ASSERT_NE(array->entries[0].iov_base, nullptr);
    EXPECT_EQ(memcmp(array->entries[0].iov_base, "abcd", 4), 0);
    EXPECT_NE(array->entries[0].iov_base, static_cast<void*>(at(kBase + 0x100)));
    // Page 3 is readable on the host, so passing its real address would let writev send 8 bytes. A
    // null base with the length kept makes the kernel stop there, after the 4 good bytes or with
    // EFAULT.
    EXPECT_EQ(array->entries[1].iov_base, nullptr);
    EXPECT_EQ(array->entries[1].iov_len, 4u);
    Pipe p;
    // The host call decides: a short count or EFAULT, never the unreadable buffer's bytes.
    ssize_t n = writev(p.fds[1], array->entries, 2);
    EXPECT_TRUE(n == 4 || (n == -1 && errno == EFAULT)) << n;
    freeTargetIovecArrayFromSubject(thread_, array);
}

TEST_P(Staging, WriteEntriesOutsideModeThreePointIntoSubjectMemory)
{
    if (GetParam() == 3)
        GTEST_SKIP();
    writeIovec(kBase + 16, {kBase + 0x100, 0x80000000u});
    bool isError = false;
    uint64_t result = 0;
    TargetIovecArray* array =
        allocateTargetIovecArrayFromSubject(thread_, &isError, &result, kBase + 16, 1);
    EXPECT_FALSE(isError);
    EXPECT_EQ(array->entries[0].iov_base, static_cast<void*>(at(kBase + 0x100)));
    // 0x80000000 becomes 0xFFFFFFFF80000000, which the kernel rejects as negative. Zero-extended
    // it would be a valid length of 2 GiB.
    EXPECT_EQ(array->entries[0].iov_len, size_t(int64_t(int32_t(0x80000000u))))
        << "sign-extended for the host to refuse";
    freeTargetIovecArrayFromSubject(thread_, array);
}

// A staging buffer the program sized that cannot be had is no end of the translator: the
// allocators answer null, which the calls turn into ENOMEM. The address space is bounded in a
// child so that the gigabyte cannot be had (qemu's user mode does not apply the bound: there
// the test is skipped).
TEST_P(Staging, ABufferThatCannotBeHadIsNull)
{
    if (!staged())
        GTEST_SKIP() << "mode 0 stages nothing";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit limit;
        getrlimit(RLIMIT_AS, &limit);
        // Lowers only the soft limit, to 64 MiB. Memory already mapped stays, but new mappings
        // beyond the limit fail.
        limit.rlim_cur = 64u << 20;
        void* probe = nullptr;
        // Exit code 2 reports that the bound could not be set or did not hold, and the parent
        // turns it into a skip. _exit keeps the child from running the test framework's own
        // shutdown.
        if (setrlimit(RLIMIT_AS, &limit) != 0 || (probe = malloc(size_t(1) << 30)) != nullptr)
            _exit(2);
        // kBase is page-aligned and kBase + 1 is not, so both kinds of staging buffer are tried.
        // The write allocator is asked in mode 3 only, because in mode 1 it answers with subject
        // memory, which is not null.
        const bool none =
            allocateTargetIoBuffer(thread_, kBase, 0x40000000u) == nullptr &&
            (GetParam() != 3 ||
             allocateTargetIoBufferFromSubject(thread_, kBase, 0x40000000u) == nullptr) &&
            allocateTargetIoBuffer(thread_, kBase + 1, 0x40000000u) == nullptr;
        _exit(none ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal, for example by an abort on the failed allocation, fails here.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "the address space cannot be bounded here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Mode 0 stages nothing, mode 1 stages read buffers, and mode 3 stages both directions with the
// memory in range 5.
INSTANTIATE_TEST_SUITE_P(Modes, Staging, ::testing::Values(0u, 1u, 3u));

} // namespace
