// mmap and mmap2: argument checks, placement, the attributes recorded for the area, file
// mappings, and the precise-exception raise for writable shared memory.
#include "MemoryCallFixture.h"
#include "ReviewRecordingEnvironment.h"

#include "fuse/Slinux/FileDescriptorEntry.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/MemorySyscallSupport.h"
#include "subjectMachineStateManager/common/MemoryConsistency.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "subjectMachineStateManager/common/SharedRecords.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

// The precise-exception level and the consistency-mode calls are recorded here: these bodies
// replace the weak ones for this test program.
std::vector<int> preciseRaises;
// recordingEnvironment holds a pointer to this list, so a test can compare the whole sequence of
// policy calls, not just whether one happened.
std::vector<std::string> consistencyCalls;

// The process's policy reports each review through its environment (reviews change nothing
// here); the permission flags show what was disallowed.
namespace {
// Objects of one source file are constructed in the order of their definitions, so
// consistencyCalls has to stay above this line.
ReviewRecordingEnvironment recordingEnvironment(&consistencyCalls);
}  // namespace

// The mode, the policy and the list of calls are globals. Mmap::SetUp runs this before each test
// so that permissions one test took away are not carried into the next.
void recordConsistencyCalls()
{
    consistencyCalls.clear();
    MEMORY_CONSISTENCY_MODE = 2;  // a process whose mode may be reviewed
    memoryConsistencyPolicy.reset();
    memoryConsistencyPolicy.setEnvironment(&recordingEnvironment);
}

namespace neighbours {
// Only notes the reason. A test can then tell that no raise happened, or that exactly one did and
// for which reason.
void raisePreciseExceptionLevel(int reason)
{
    preciseRaises.push_back(reason);
}
}  // namespace neighbours

namespace {


constexpr uint32_t kShared = 0x1;
constexpr uint32_t kPrivate = 0x2;
constexpr uint32_t kFixed = 0x10;
constexpr uint32_t kAnonymous = 0x20;
constexpr uint32_t kRead = 0x1;
constexpr uint32_t kWrite = 0x2;
constexpr uint32_t kExec = 0x4;
// All ones is descriptor -1 as a 32-bit word, which is what an anonymous mapping passes.
constexpr uint32_t kNone = uint32_t(-1);
constexpr uint32_t kPage = 4096;

// Drives both entry points: mmap2 takes its arguments straight from registers, while the old call
// takes one pointer to six words in subject memory, which oldMmap lays out first.
class Mmap : public MemoryCallTest {
protected:
    void SetUp() override
    {
        MemoryCallTest::SetUp();
        preciseRaises.clear();
        recordConsistencyCalls();
    }

    // The old call: its six words in a block of subject memory.
    int32_t oldMmap(uint32_t address, uint32_t length, uint32_t protection, uint32_t flags,
                    uint32_t fd, uint32_t offset)
    {
        // The block has to be mapped before the words are stored. The first use therefore adds an
        // area of its own to the region list, which matters to tests that count areas.
        prepareBlock();
        const uint32_t words[6] = {address, length, protection, flags, fd, offset};
        for (int i = 0; i < 6; ++i)
            storeSubjectU32(block_ + 4 * i, words[i]);
        return call(PSyscalls::Linux_mmap, block_);
    }

    // Maps the block once per test and reuses it afterwards. Address 0 can stand for "not mapped
    // yet" because the search places the block high, below the ceiling.
    void prepareBlock()
    {
        if (block_ == 0)
            block_ = mapAnonymous(0, kPage, kRead | kWrite, kPrivate | kAnonymous);
    }

    uint32_t block_ = 0;
};

// One refused call. Protection and descriptor are the same for every row, so a refusal can only
// come from the fields held here.
struct RefusedCase {
    const char* behaviour;
    bool oldCall;
    uint32_t address;
    uint32_t length;
    uint32_t flags;
    uint32_t offset;
};

// Rows come in pairs where both calls share a rule. The address rows differ on purpose: the old
// call refuses an unaligned address even as a hint, while mmap2 refuses it only with MAP_FIXED.
// The last row has no mmap2 partner, since 100 is a byte offset there and mmap2 counts in pages.
const RefusedCase kRefused[] = {
    {"old call, unaligned address without MAP_FIXED", true, 0x50000010, kPage,
     kPrivate | kAnonymous, 0},
    {"mmap2, unaligned address with MAP_FIXED", false, 0x50000010, kPage,
     kPrivate | kAnonymous | kFixed, 0},
    {"old call, both MAP_SHARED and MAP_PRIVATE", true, 0, kPage,
     kShared | kPrivate | kAnonymous, 0},
    {"mmap2, both MAP_SHARED and MAP_PRIVATE", false, 0, kPage,
     kShared | kPrivate | kAnonymous, 0},
    {"old call, neither", true, 0, kPage, kAnonymous, 0},
    {"mmap2, neither", false, 0, kPage, kAnonymous, 0},
    {"old call, length 0", true, 0, 0, kPrivate | kAnonymous, 0},
    {"mmap2, length 0", false, 0, 0, kPrivate | kAnonymous, 0},
    {"old call, anonymous with an unaligned offset", true, 0, kPage, kPrivate | kAnonymous,
     100},
};

TEST_F(Mmap, RefusesBadArgumentsWithEinvalAndMapsNothing)
{
    // Must come before the first count. Otherwise the first old call would map the argument block
    // between the two counts, and the list would grow by one although the call was refused.
    prepareBlock();
    for (const RefusedCase& c : kRefused) {
        const size_t before = areas().size();
        const int32_t result =
            c.oldCall ? oldMmap(c.address, c.length, kRead, c.flags, kNone, c.offset)
                      : call(PSyscalls::Linux_mmap2, c.address, c.length, kRead, c.flags, kNone,
                             c.offset);
        EXPECT_TRUE(isError) << c.behaviour;
        EXPECT_EQ(result, EINVAL) << c.behaviour;
        EXPECT_EQ(areas().size(), before) << c.behaviour;
    }
}

// mmap2 counts its offset in pages: any value is whole pages, and an anonymous mapping has no
// use for it.
TEST_F(Mmap, Mmap2MapsAnonymousMemoryAtAnyPageOffset)
{
    // 0xfffff is the last page whose byte offset, 0xfffff000, still fits in 32 bits. 0xffffffff
    // pages is far beyond that, so a 32-bit multiplication or a range check on the offset would
    // show up here.
    for (uint32_t offset : {1u, 0xfffffu, 0xffffffffu}) {
        const int32_t result = call(PSyscalls::Linux_mmap2, 0, kPage, kRead | kWrite,
                                    kPrivate | kAnonymous, kNone, offset);
        EXPECT_FALSE(isError) << offset;
        EXPECT_TRUE(isMapped(uint32_t(result))) << offset;
    }
}

// The old call refuses this same address in kRefused. Here 0x50000010 loses its low bits and gives
// 0x50000000, which is a multiple of both 4 KiB and 64 KiB, so the result is the same for either
// host page size.
TEST_F(Mmap, Mmap2TakesAnUnalignedAddressAsAHintRoundedDown)
{
    const uint32_t at = mapAnonymous(0x50000010, kPage, kRead | kWrite, kPrivate | kAnonymous);
    EXPECT_EQ(at, 0x50000000u & ~(Mapper::hostPageSize() - 1));
    EXPECT_TRUE(isMapped(at));
}

TEST_F(Mmap, WithoutAHintTheMappingGoesUnderTheCeilingAndIsUsable)
{
    uint32_t expected = 0;
    // Asked before the mapping exists, so the answer is the place the call itself should find.
    // With an empty list and 4 KiB host pages that is 0xBF000000 - 0x3000 = 0xBEFFD000.
    ASSERT_TRUE(RangeMemoryManager::findFreeRange(3 * kPage, &expected));
    // 3 * 4096 - 10 = 12278 bytes round up to 12288. The area must therefore record three whole
    // pages and land where a search for three pages lands.
    const uint32_t at = mapAnonymous(0, 3 * kPage - 10, kRead | kWrite, kPrivate | kAnonymous);
    EXPECT_EQ(at, expected);
    EXPECT_LE(uint64_t(at) + 3 * kPage, 0xBF000000u);
    // Byte 5 of the third page shows that the last page is backed by host memory too, not only the
    // first.
    bytes(at + 2 * kPage)[5] = 0x5a;
    EXPECT_EQ(bytes(at + 2 * kPage)[5], 0x5a);
    ASSERT_NE(areaAt(at), nullptr);
    EXPECT_EQ(areaAt(at)->size, 3 * kPage);
}

TEST_F(Mmap, AHintOverlappingAnAreaByOnePageIsIgnored)
{
    const uint32_t first = mapAnonymous(0x50000000, 4 * kPage, kRead, kPrivate | kAnonymous);
    ASSERT_EQ(first, 0x50000000u);
    // The hint 0x4FFFD000 plus four pages ends at 0x50001000, one page inside the first area.
    // Without MAP_FIXED this is no error: the hint is dropped and the area already there stays
    // untouched.
    const uint32_t second =
        mapAnonymous(0x50000000 - 3 * kPage, 4 * kPage, kRead, kPrivate | kAnonymous);
    EXPECT_NE(second, 0x50000000u - 3 * kPage);
    // The fallback search works down from the ceiling, so the second mapping lies above the end of
    // the first at 0x50004000.
    EXPECT_GE(second, 0x50000000u + 4 * kPage);
}

// The executable field is what the region list should record for the area, not what the host page
// was given.
struct ExecuteCase {
    bool oldCall;
    uint32_t protection;
    bool executable;
};

// The old call takes PROT_READ for execute and never looks at PROT_EXEC.
const ExecuteCase kExecute[] = {
    {true, kExec, false},
    {false, kExec, true},
    {true, kRead, true},
    {false, kRead, false},
};

TEST_F(Mmap, TheOldCallRecordsReadableAsExecutableAndMmap2RecordsExec)
{
    // Nothing is unmapped between rows, so each one gets a fresh address and is looked up by the
    // start that its own call returned.
    for (const ExecuteCase& c : kExecute) {
        const int32_t at =
            c.oldCall ? oldMmap(0, kPage, c.protection, kPrivate | kAnonymous, kNone, 0)
                      : call(PSyscalls::Linux_mmap2, 0, kPage, c.protection,
                             kPrivate | kAnonymous, kNone, 0);
        ASSERT_FALSE(isError);
        VMArea* area = areaAt(static_cast<uint32_t>(at));
        ASSERT_NE(area, nullptr);
        EXPECT_EQ(bool(area->executable), c.executable)
            << (c.oldCall ? "mmap " : "mmap2 ") << c.protection;
    }
}

TEST_F(Mmap, AnUnreadableArgumentBlockGivesEfault)
{
    // Nothing is mapped at 0x7000000 in a fresh fixture, so reading the six words fails. The
    // handler is called directly because oldMmap would first map a valid block.
    EXPECT_EQ(call(PSyscalls::Linux_mmap, 0x7000000), EFAULT);
    EXPECT_TRUE(isError);
}

TEST_F(Mmap, AWritableSharedMappingRaisesThePreciseLevelWithReason16)
{
    // The read-only shared mapping comes first to show that sharing alone raises nothing. Only
    // shared and writable together do.
    mapAnonymous(0, kPage, kRead, kShared | kAnonymous);
    EXPECT_TRUE(preciseRaises.empty());
    EXPECT_TRUE(consistencyCalls.empty());
    const uint32_t at = mapAnonymous(0, kPage, kRead | kWrite, kShared | kAnonymous);
    // Comparing the whole list also catches a second raise for the same mapping.
    EXPECT_EQ(preciseRaises, std::vector<int>{16});
    // Both permissions are withdrawn and one review is requested, all by this single mapping.
    EXPECT_FALSE(exclusiveModeAllowed());
    EXPECT_FALSE(affinityModeAllowed());
    EXPECT_EQ(consistencyCalls, std::vector<std::string>{"reviewMemoryConsistencyMode"});
    ASSERT_NE(areaAt(at), nullptr);
    EXPECT_TRUE(areaAt(at)->shared);
}

TEST_F(Mmap, FixedRangesPastTheSubjectSpaceGiveEnomem)
{
    // 0xBFFFF000 plus two pages ends at 0xC0001000. The first page would still fit, yet the whole
    // request is refused.
    const int32_t past = call(PSyscalls::Linux_mmap2, 0xBFFFF000, 2 * kPage, kRead,
                              kPrivate | kAnonymous | kFixed, kNone, 0);
    EXPECT_TRUE(isError);
    EXPECT_EQ(past, ENOMEM);
    // 0xFFFFFFFF rounded up to whole pages is 0x100000000, which is 0 in 32 bits. ENOMEM, not
    // EINVAL, shows that the length is not taken for zero after rounding.
    const int32_t huge = call(PSyscalls::Linux_mmap2, 0, 0xFFFFFFFF, kRead, kPrivate | kAnonymous,
                              kNone, 0);
    EXPECT_TRUE(isError);
    EXPECT_EQ(huge, ENOMEM);
    EXPECT_TRUE(areas().empty());
    // Refusal leaves no part of the range behind, not even the page that lay inside the space.
    EXPECT_FALSE(isMapped(0xBFFFF000));
}

// A file of three pages, each filled with its own number, open as a plain host file entry.
class FileMmap : public Mmap {
protected:
    void SetUp() override
    {
        Mmap::SetUp();
        // mkstemp writes the final name over the X's, so this has to be a writable array, and
        // path_ is copied from it only afterwards.
        char path[] = "/tmp/heliart-mmap-XXXXXX";
        fd_ = mkstemp(path);
        ASSERT_GE(fd_, 0);
        path_ = path;
        for (uint8_t page = 0; page < 3; ++page) {
            // The pages hold 0xA0, 0xA1 and 0xA2, so any single byte read through a mapping tells
            // which file page is behind it.
            std::vector<uint8_t> content(kPage, uint8_t(0xA0 + page));
            ASSERT_EQ(write(fd_, content.data(), kPage), ssize_t(kPage));
        }
        table_ = new FileDescriptorTable();
        // The table is indexed by descriptor number, so it needs one slot more than fd_. calloc
        // leaves the other slots null, meaning not open.
        table_->capacity = uint32_t(fd_) + 1;
        table_->entries = static_cast<FileDescriptorEntry**>(
            calloc(table_->capacity, sizeof(FileDescriptorEntry*)));
        entry_ = new FileDescriptorEntry();
        entry_->type = 0;
        entry_->hostPath = strdup(path);
        entry_->pathFixed = 1;
        table_->entries[fd_] = entry_;
        caller.thread.descriptorTable = table_;
    }
    void TearDown() override
    {
        // The mappings go first, while the descriptor table and the file still exist.
        Mmap::TearDown();
        caller.thread.descriptorTable = nullptr;
        // The fixture frees the entry and its path itself, so the slot is emptied before the table
        // is deleted.
        table_->entries[fd_] = nullptr;
        delete table_;
        free(entry_->hostPath);
        delete entry_;
        close(fd_);
        unlink(path_.c_str());
    }

    int fd_ = -1;
    std::string path_;
    FileDescriptorTable* table_ = nullptr;
    FileDescriptorEntry* entry_ = nullptr;
};

TEST_F(FileMmap, Mmap2OffsetsCountInUnitsThatNeedNotBeAlignedForAFile)
{
    // Offset 1 means one page, so the first byte comes from the file's second page, 0xA1, and the
    // area records the offset in bytes as 4096.
    const int32_t at = call(PSyscalls::Linux_mmap2, 0, kPage, kRead, kPrivate, uint32_t(fd_), 1);
    ASSERT_FALSE(isError) << at;
    EXPECT_EQ(bytes(uint32_t(at))[0], 0xA1);
    VMArea* area = areaAt(uint32_t(at));
    ASSERT_NE(area, nullptr);
    EXPECT_STREQ(area->name, path_.c_str());
    EXPECT_EQ(area->fileOffset, kPage);
    struct stat status;
    ASSERT_EQ(fstat(fd_, &status), 0);
    // The inode must be the host file's own, so it is compared with what fstat reports for the
    // same descriptor.
    EXPECT_EQ(area->inode, status.st_ino);
}

TEST_F(FileMmap, TheOldCallTakesItsOffsetInBytes)
{
    // 8192 is a byte offset here and selects the third page, 0xA2. The second page of the mapping
    // lies past the end of the file, so only the first is read.
    const int32_t at = oldMmap(0, 2 * kPage, kRead, kPrivate, uint32_t(fd_), 2 * kPage);
    ASSERT_FALSE(isError) << at;
    EXPECT_EQ(bytes(uint32_t(at))[100], 0xA2);
    ASSERT_NE(areaAt(uint32_t(at)), nullptr);
    EXPECT_EQ(areaAt(uint32_t(at))->fileOffset, 2 * kPage);
}

// Sends each errno through both conversions, host errno to mapper code and mapper code back to
// errno. No value may be lost or merged with another on the way.
TEST(MapErrors, HostErrnosOutsideTheTableReachTheSubjectUnchanged)
{
    struct Row {
        int hostErrno;
        int subjectErrno;
    };
    const Row rows[] = {{EBADF, EBADF},   {EINVAL, EINVAL}, {ENOMEM, ENOMEM},
                        {ENODEV, ENODEV}, {EACCES, EACCES}, {EAGAIN, EAGAIN},
                        {EFAULT, EFAULT}, {EPERM, EPERM},   {EOVERFLOW, EOVERFLOW},
                        {ETXTBSY, ETXTBSY}};
    for (const Row& row : rows) {
        const int code = MultiRangePosixMemoryMapper::mapErrorCodeFor(row.hostErrno);
        EXPECT_EQ(memoryCalls::convertMemoryMapErrorToErrno(code), row.subjectErrno)
            << row.hostErrno;
    }
}

}  // namespace

namespace {

// A merged account file's descriptor (type 57) whose entry holds a two-page merged text, first
// page 'A's and second 'B's, over a one-line world copy.
class MergedFileMmap : public Mmap {
protected:
    void SetUp() override
    {
        Mmap::SetUp();
        char path[] = "/tmp/heliart-merged-XXXXXX";
        fd_ = mkstemp(path);
        ASSERT_GE(fd_, 0);
        path_ = path;
        // The file holds only five bytes of other text, so an 'A' or 'B' seen through a mapping
        // can only have come from the entry's merged text.
        ASSERT_EQ(write(fd_, "copy\n", 5), 5);
        table_ = new FileDescriptorTable();
        table_->capacity = uint32_t(fd_) + 1;
        table_->entries = static_cast<FileDescriptorEntry**>(
            calloc(table_->capacity, sizeof(FileDescriptorEntry*)));
        entry_ = FileDescriptorEntry::create(57, path, 0);
        entry_->pathFixed = 1;
        entry_->cached[0].bytes = static_cast<uint8_t*>(malloc(2 * kPage));
        memset(entry_->cached[0].bytes, 'A', kPage);
        memset(entry_->cached[0].bytes + kPage, 'B', kPage);
        entry_->cached[0].size = 2 * kPage;
        table_->entries[fd_] = entry_;
        caller.thread.descriptorTable = table_;
    }
    void TearDown() override
    {
        Mmap::TearDown();
        caller.thread.descriptorTable = nullptr;
        // The slot is emptied first because the entry is let go through its own release call, not
        // by way of the table.
        table_->entries[fd_] = nullptr;
        entry_->release();
        delete table_;  // frees the array
        close(fd_);
        unlink(path_.c_str());
    }
    // Reads the file itself, past any merged text. pread leaves the descriptor's position alone,
    // and a failed read gives an empty string, which no expectation would match.
    std::string copyText()
    {
        char text[64] = {};
        const ssize_t got = pread(fd_, text, sizeof text, 0);
        return std::string(text, got > 0 ? size_t(got) : 0);
    }

    int fd_ = -1;
    std::string path_;
    FileDescriptorTable* table_ = nullptr;
    FileDescriptorEntry* entry_ = nullptr;
};

TEST_F(MergedFileMmap, Mmap2MapsTheMergedTextFromItsPageOffset)
{
    // Page offset 1 applies to the merged text, not to the five-byte file, which has no second
    // page. Checking the first and last byte shows that the whole page is 'B'.
    const int32_t at = call(PSyscalls::Linux_mmap2, 0, kPage, kRead, kPrivate, uint32_t(fd_), 1);
    ASSERT_FALSE(isError) << at;
    EXPECT_EQ(bytes(uint32_t(at))[0], 'B');
    EXPECT_EQ(bytes(uint32_t(at))[kPage - 1], 'B');
    VMArea* area = areaAt(uint32_t(at));
    ASSERT_NE(area, nullptr);
    EXPECT_STREQ(area->name, path_.c_str());
}

TEST_F(MergedFileMmap, SharedStoresReachNeitherTheTextNorTheCopy)
{
    const int32_t at =
        call(PSyscalls::Linux_mmap2, 0, 2 * kPage, kRead | kWrite, kShared, uint32_t(fd_), 0);
    ASSERT_FALSE(isError) << at;
    EXPECT_EQ(bytes(uint32_t(at))[0], 'A');
    // Stores through the host pointer, as subject code writing to the shared mapping would. The
    // two checks below then look at both places the store must not reach.
    bytes(uint32_t(at))[0] = 'Z';
    EXPECT_EQ(entry_->cached[0].bytes[0], 'A');
    EXPECT_EQ(copyText(), "copy\n");
    // A descriptor that cannot read gives the temporary file the same access: refused.
    fcntl(fd_, F_SETFL, 0);
    const int writer = open(path_.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    // dup2 puts the write-only file under the same number, so the table slot and the close in
    // TearDown still refer to a valid descriptor.
    ASSERT_EQ(dup2(writer, fd_), fd_);
    close(writer);
    const int32_t refused =
        call(PSyscalls::Linux_mmap2, 0, kPage, kRead, kPrivate, uint32_t(fd_), 0);
    EXPECT_TRUE(isError);
    EXPECT_EQ(refused, EACCES);
}

} // namespace
