// Backup records of subject code: the windows they keep, and the check against subject memory.
#include "RunLoopTestSupport.h"

#include "irConstructor/Sx86/X86CodeRecorder.h"
#include "runLoop/loop/ControlledTranslationServices.h"
#include "runLoop/loop/SubjectCodeBackup.h"
#include "translationDataManager/common/TranslationSettings.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/SubjectMemoryAccess.h"

#include <string.h>
#include <sys/mman.h>

namespace {

// Builds backup records from stretches of subject code and checks their layout and the verdict of
// verifySubjectCodeBackup once subject memory has changed. A SubjectCodeChunkList passes through
// copySubjectCodeToBackup into a record, which keeps a chunk's address and length and an
// eight-byte-aligned window of bytes around it. The fixture's tests share one page at a fixed
// address, so its bytes and the access switches are set anew before each of them. The chunk list
// is also tested by itself at the end, without the fixture.
constexpr uint32_t kSubjectPage = 0x31000000;

// Subject addresses serve unchanged as host addresses, so the page must be mapped at exactly
// 0x31000000 before a pointer from here is read or written.
uint8_t* subject(uint32_t address)
{
    return reinterpret_cast<uint8_t*>(uintptr_t(address));
}

class SubjectCodeBackupTest : public RunLoopTest {
protected:
    void SetUp() override
    {
        RunLoopTest::SetUp();
        // Mapping happens once per process: MAP_FIXED_NOREPLACE refuses a range that is already
        // mapped, so a second attempt would fail the assertion.
        static bool mapped = false;
        if (!mapped) {
            void* want = subject(kSubjectPage);
            ASSERT_EQ(want, mmap(want, 4096, PROT_READ | PROT_WRITE,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0));
            // The page-range table has to know the page too, because verification reads through it
            // when directSubjectAccess is 0.
            MultiRangePosixMemoryMapper::clearAndUpdatePageMapRegion(
                nullptr, kSubjectPage, 4096, PROT_READ | PROT_WRITE, 0);
            mapped = true;
        }
        // Refilled for every test, since some of them flip bytes. The factor 7 makes neighbouring
        // bytes differ, so a window copied from a shifted address would not compare equal.
        for (uint32_t i = 0; i < 4096; ++i)
            subject(kSubjectPage)[i] = uint8_t(i * 7 + 1);
        directSubjectAccess = 1;
        memoryConsistencyActive = 0;
        blockAt(kSubjectPage);  // the thread's partition holds the record
    }

    // A record of the given chunks, their bytes taken from subject memory as the front end
    // would have read them.
    SubjectCodeBackup* recordOf(std::initializer_list<std::pair<uint32_t, uint32_t>> stretches)
    {
        SubjectCodeChunkList list;
        for (auto& s : stretches)
            list.append(subject(s.first), s.first, s.second);
        return copySubjectCodeToBackup(&list, thread, 0);
    }

    // The chunk's header, two 32-bit words, follows the record directly, and the window starts at
    // the next multiple of eight behind it. A header at an address ending in 4 ends at 12, which
    // rounds up to 16; one at 0 ends at 8 and needs no gap.
    static const uint8_t* windowOfFirstChunk(SubjectCodeBackup* record)
    {
        uintptr_t header = reinterpret_cast<uintptr_t>(record + 1);
        return reinterpret_cast<const uint8_t*>((header + 8 + 7) & ~uintptr_t(7));
    }
};

// The last two fields are the fill bytes on either side of the chunk: the start address modulo
// eight, and the distance from the end to the next multiple of eight. Offset 0x3e with length 11
// starts 6 past a boundary and ends at 73, 7 short of 80, so its window has 24 bytes.
struct WindowCase {
    uint32_t offset;
    uint32_t length;
    uint32_t before;
    uint32_t after;
};

TEST_F(SubjectCodeBackupTest, WindowCoversTheChunkToEightByteBoundaries)
{
    const WindowCase cases[] = {{0x1003 & 0xfff, 5, 3, 0}, {0x1005 & 0xfff, 2, 5, 1},
                                {0x10, 8, 0, 0}, {0x21, 1, 1, 6}, {0x3e, 11, 6, 7}};
    for (const WindowCase& c : cases) {
        uint32_t address = kSubjectPage + c.offset;
        SCOPED_TRACE(c.offset);
        SubjectCodeBackup* record = recordOf({{address, c.length}});
        const uint32_t* header = reinterpret_cast<const uint32_t*>(record + 1);
        EXPECT_EQ(address, header[0]);
        EXPECT_EQ(c.length, header[1]);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(windowOfFirstChunk(record)) & 7);
        uint32_t windowBytes = c.before + c.length + c.after;
        EXPECT_EQ(0u, windowBytes % 8);
        // The fill bytes are compared along with the chunk, so they must hold what subject memory
        // has next to it.
        EXPECT_EQ(0, memcmp(windowOfFirstChunk(record), subject(address - c.before), windowBytes));
        EXPECT_EQ(address, record->lowestAddress);
        EXPECT_EQ(address + c.length, record->highestEnd);
    }
}

TEST_F(SubjectCodeBackupTest, ChunkBytesComeFromTheFrontEndsCopyNotFromMemory)
{
    // Memory holds 0x08, 0x0f and 0x16 at these offsets, so finding the values below in the record
    // proves that they came from the list.
    const uint8_t asRead[3] = {0xaa, 0xbb, 0xcc};
    SubjectCodeChunkList list;
    list.append(asRead, kSubjectPage + 0x101, 3);
    SubjectCodeBackup* record = copySubjectCodeToBackup(&list, thread, 7);
    EXPECT_EQ(7u, record->codeStamp);
    // Offset 0x101 lies one past an eight-byte boundary, so the chunk begins at the second byte of
    // its window.
    EXPECT_EQ(0, memcmp(windowOfFirstChunk(record) + 1, asRead, 3));
}

// A JIT's group can read more subject bytes than one chunk of the backup store holds (2 MiB
// here, above every size class's chunk): no record, so that the group shrinks, and the store
// goes on serving records that fit.
TEST_F(SubjectCodeBackupTest, BytesBeyondOneChunkGetNoRecordAndTheStoreGoesOn)
{
    SubjectCodeChunkList list;
    // Listing the same page 512 times reaches 2 MiB without mapping more memory.
    for (int i = 0; i < 512; ++i)
        list.append(subject(kSubjectPage), kSubjectPage, 4096);
    EXPECT_EQ(nullptr, copySubjectCodeToBackup(&list, thread, 0));
    SubjectCodeBackup* small = recordOf({{kSubjectPage + 0x40, 16}});
    ASSERT_NE(nullptr, small);
    EXPECT_EQ(kSubjectPage + 0x40, small->lowestAddress);
}

TEST_F(SubjectCodeBackupTest, ChangeInsideAChunkIsFoundOutsideItIsNot)
{
    BasicBlock* block = blockAt(kSubjectPage + 0x203);
    uint32_t first = kSubjectPage + 0x203, second = kSubjectPage + 0x2a5;
    block->subjectCodeBackup = recordOf({{first, 5}, {second, 2}});
    EXPECT_EQ(first, block->subjectCodeBackup->lowestAddress);
    EXPECT_EQ(second + 2, block->subjectCodeBackup->highestEnd);
    EXPECT_TRUE(verifySubjectCodeBackup(block, block->subjectCodeBackup));

    // The windows cover 0x200 to 0x208 and 0x2a0 to 0x2a8. The bytes flipped here, at 0x202 and
    // 0x2a7, are therefore stored in the record but belong to no chunk, and the comparison has to
    // leave them out.
    subject(first - 1)[0] ^= 0xff;   // window byte before the first chunk
    subject(second + 2)[0] ^= 0xff;  // window byte after the second chunk
    EXPECT_TRUE(verifySubjectCodeBackup(block, block->subjectCodeBackup));
    // Read through the page-range table as well.
    directSubjectAccess = 0;
    EXPECT_TRUE(verifySubjectCodeBackup(block, block->subjectCodeBackup));

    subject(second + 1)[0] ^= 0x01;  // last byte of the second chunk
    EXPECT_FALSE(verifySubjectCodeBackup(block, block->subjectCodeBackup));
    directSubjectAccess = 1;
    EXPECT_FALSE(verifySubjectCodeBackup(block, block->subjectCodeBackup));
}

TEST_F(SubjectCodeBackupTest, OnlyAGroupHeadMayBeCheckedAgainstAnotherRecord)
{
    BasicBlock* block = blockAt(kSubjectPage + 0x300);
    BasicBlock* other = blockAt(kSubjectPage + 0x340);
    other->subjectCodeBackup = recordOf({{kSubjectPage + 0x340, 4}});
    // Without a record of its own the block can only be checked against another's, and that is
    // refused until the group-head flag is set.
    block->subjectCodeBackup = nullptr;
    block->flags = uint8_t(block->flags & ~BLOCK_GROUP_HEAD);
    EXPECT_FALSE(verifySubjectCodeBackup(block, other->subjectCodeBackup));
    block->flags |= BLOCK_GROUP_HEAD;
    EXPECT_TRUE(verifySubjectCodeBackup(block, other->subjectCodeBackup));
    // Null is refused although the head flag is set and the block's own record pointer is null as
    // well.
    EXPECT_FALSE(verifySubjectCodeBackup(block, nullptr));
}

TEST_F(SubjectCodeBackupTest, EmptyRecordAlwaysVerifies)
{
    SubjectCodeChunkList empty;
    BasicBlock* block = blockAt(kSubjectPage + 0x400);
    block->subjectCodeBackup = copySubjectCodeToBackup(&empty, thread, 0);
    EXPECT_EQ(0u, block->subjectCodeBackup->chunkCount);
    // With no chunks the lowest address stays at the maximum and the highest end at zero, an
    // inverted range that contains no address. Verification then has nothing to compare and
    // succeeds.
    EXPECT_EQ(0xFFFFFFFFu, block->subjectCodeBackup->lowestAddress);
    EXPECT_EQ(0u, block->subjectCodeBackup->highestEnd);
    EXPECT_TRUE(verifySubjectCodeBackup(block, block->subjectCodeBackup));
}

TEST_F(SubjectCodeBackupTest, WindowIsReadThroughThePageTableWhileConsistencyIsActive)
{
    memoryConsistencyActive = 1;
    uint32_t address = kSubjectPage + 0x507;
    // Only the copy runs with consistency active. The chunk starts 7 past a boundary, so 7 fill
    // bytes, 6 chunk bytes and 3 more fill bytes make the 16 compared below.
    SubjectCodeBackup* record = recordOf({{address, 6}});
    memoryConsistencyActive = 0;
    EXPECT_EQ(0, memcmp(windowOfFirstChunk(record), subject(address - 7), 16));
}

// The front end hands over what it decoded of a basic block of a volatile partition: the runs
// of bytes become the block's own record, which holds while memory is unchanged.
TEST_F(SubjectCodeBackupTest, FrontEndCopyBecomesTheBlocksOwnRecord)
{
    translationSettings.volatilePartition = 1;
    EXPECT_TRUE(controlledTranslationServices.wantsSubjectCodeCopy());
    translationSettings.volatilePartition = 0;
    EXPECT_FALSE(controlledTranslationServices.wantsSubjectCodeCopy());

    const uint32_t first = kSubjectPage + 0x103, second = kSubjectPage + 0x201;
    X86CodeRecorder recorder;
    // The first two pieces join into 0x103 to 0x108, while the third stands alone from 0x201 to
    // 0x207. That gives the two chunks and the highest end expected below.
    recorder.append(first, subject(first), 3);
    recorder.append(first + 3, subject(first + 3), 2);  // follows on: the same run
    recorder.append(second, subject(second), 6);        // a jump further on: another run
    BasicBlock* block = blockAt(first);
    controlledTranslationServices.setThread(thread);
    controlledTranslationServices.storeSubjectCode(block, recorder);
    SubjectCodeBackup* record = block->subjectCodeBackup;
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->chunkCount, 2u);
    EXPECT_EQ(record->codeStamp, 0u);
    EXPECT_EQ(record->lowestAddress, first);
    EXPECT_EQ(record->highestEnd, second + 6);
    EXPECT_TRUE(verifySubjectCodeBackup(block, record));
    subject(second + 5)[0] ^= 0xff;
    EXPECT_FALSE(verifySubjectCodeBackup(block, record));
}

}  // namespace

// The chunk list keeps reading order across its nodes; two lists are the same when stretch by
// stretch address, length and bytes agree, wherever the bytes were read into.
TEST(SubjectCodeChunkListTest, OrderAcrossNodesAndComparison)
{
    // Two arrays with equal contents give the lists different pointers, so sameAs can succeed only
    // by comparing the bytes. An offset of at most 119 plus a length of at most 7 stays within the
    // 128 bytes.
    static uint8_t bytes[2][128];
    for (uint32_t i = 0; i < 128; ++i)
        bytes[0][i] = bytes[1][i] = uint8_t(i * 3);
    // Enough to fill two nodes and start a third, so that both appending and walking cross node
    // borders.
    const uint32_t n = 2 * SubjectCodeChunkList::kChunksPerNode + 3;
    SubjectCodeChunkList a, b;
    for (uint32_t i = 0; i < n; ++i) {
        a.append(&bytes[0][i % 120], 0x08048000 + 8 * i, 1 + i % 7);
        b.append(&bytes[1][i % 120], 0x08048000 + 8 * i, 1 + i % 7);
    }
    EXPECT_EQ(n, a.count());
    uint32_t seen = 0;
    bool inOrder = true;
    a.forEach([&](const SubjectCodeChunk& c) {
        inOrder = inOrder && c.address == 0x08048000 + 8 * seen && c.length == 1 + seen % 7;
        ++seen;
    });
    EXPECT_EQ(n, seen);
    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(a.sameAs(b));

    // Each row departs from the one-byte stretch in x, whose byte is 0, in just the property it
    // names, so a comparison that skipped that property would wrongly report equality.
    struct Row {
        const char* what;
        uint32_t address;
        uint32_t length;
        uint8_t byte;
    } rows[] = {{"address", 0x08049000, 1, 0},
                {"length", 0x08048000, 2, 0},
                {"bytes", 0x08048000, 1, 0x77}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        static uint8_t other[2];
        other[0] = row.byte;
        SubjectCodeChunkList x, y;
        x.append(bytes[0], 0x08048000, 1);
        y.append(other, row.address, row.length);
        EXPECT_FALSE(x.sameAs(y));
    }
    // This stretch equals the first one of the long list, so only the number of stretches can tell
    // the two lists apart.
    SubjectCodeChunkList shorter;
    shorter.append(bytes[0], 0x08048000, 1);
    EXPECT_FALSE(a.sameAs(shorter));
    a.clear();
    EXPECT_EQ(0u, a.count());
}
