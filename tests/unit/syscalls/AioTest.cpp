// Asynchronous I/O against a fake host whose rings live in this program's memory (the emulated
// hosts here have no asynchronous I/O): the ring area and its mirrored header, one host record
// per subject iocb, completions converted back to the subject's iocb addresses, the refused
// arguments, and the ring given back at io_destroy.
#include "HandlerFixture.h"

#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "fuse/Slinux/FileDescriptorEntry.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/AioContexts.h"
#include "fuse/syscalls-Slinux/AioHost.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "subjectMachineStateManager/common/MemoryConsistency.h"
#include "subjectMachineStateManager/common/MemoryConsistencyPolicy.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>

#include <vector>

namespace {

constexpr uint32_t kMagic = 0xA10A10A1;
constexpr uint32_t kFile = 5;  // the descriptor the iocbs name; it has a table entry

// The fake host: io_setup makes a ring of 4 KB; io_submit completes every request at once into
// the ring (res = nbytes); io_getevents takes them from the ring and rewrites the timeout.
std::vector<uint64_t> submitted;
std::vector<uint64_t> cancelled;
// The host iovecs of the vector requests, as the host saw them during io_submit.
std::vector<struct iovec> vectors;

// What the fake host does with a request's buffers while it takes it: a read fills each
// buffer with letters from 'A' on, a write is only seen.
void serveVectors(const HostIocb& iocb)
{
    if (iocb.opcode != 7 && iocb.opcode != 8)
        return;
    const struct iovec* entries = reinterpret_cast<const struct iovec*>(iocb.buf);
    char letter = 'A';
    for (uint64_t i = 0; i < iocb.nbytes; ++i) {
        vectors.push_back(entries[i]);
        for (size_t k = 0; iocb.opcode == 7 && k < entries[i].iov_len; ++k)
            static_cast<char*>(entries[i].iov_base)[k] = letter++;
    }
}

struct FakeRing {
    uint32_t id, nr, head, tail, magic, compat, incompat, headerLength;
    HostIoEvent events[126];
};

uint64_t fakeAio(ThreadContext*, bool* isError, uint64_t number, uint64_t a1, uint64_t a2,
                 uint64_t a3, uint64_t a4, uint64_t a5)
{
    *isError = false;
    FakeRing* ring = reinterpret_cast<FakeRing*>(a1);
    switch (number) {
    case aioCalls::kHostIoSetup: {
        uint64_t* context = reinterpret_cast<uint64_t*>(a2);
        if (*context != 0) {
            *isError = true;
            return EINVAL;
        }
        FakeRing* made = static_cast<FakeRing*>(calloc(1, sizeof(FakeRing)));
        made->nr = 126;
        made->magic = kMagic;
        made->compat = 1;
        made->headerLength = 32;
        *context = reinterpret_cast<uint64_t>(made);
        return 0;
    }
    case aioCalls::kHostIoDestroy:
        free(ring);
        return 0;
    case aioCalls::kHostIoSubmit: {
        const uint64_t* records = reinterpret_cast<const uint64_t*>(a3);
        for (uint64_t i = 0; i < a2; ++i) {
            const HostIocb* iocb = reinterpret_cast<const HostIocb*>(records[i]);
            submitted.push_back(records[i]);
            serveVectors(*iocb);
            ring->events[ring->tail++] = {iocb->data, records[i], int64_t(iocb->nbytes), 0};
        }
        return a2;
    }
    case aioCalls::kHostIoGetevents: {
        HostIoEvent* out = reinterpret_cast<HostIoEvent*>(a4);
        uint64_t n = 0;
        while (ring->head < ring->tail && n < a3)
            out[n++] = ring->events[ring->head++];
        if (a5 != 0) {
            int64_t* limit = reinterpret_cast<int64_t*>(a5);
            limit[0] = 0;
            limit[1] = 250;
        }
        return n;
    }
    case aioCalls::kHostIoCancel: {
        const HostIocb* iocb = reinterpret_cast<const HostIocb*>(a2);
        cancelled.push_back(a2);
        *reinterpret_cast<HostIoEvent*>(a3) = {iocb->data, a2, -125, 0};
        return 0;
    }
    default:
        *isError = true;
        return ENOSYS;
    }
}

class Aio : public HandlerFixture {
protected:
    static constexpr SubjectAddress kVariable = kBuffer;
    static constexpr SubjectAddress kIocb = kBuffer + 0x40;
    static constexpr SubjectAddress kSecondIocb = kBuffer + 0x80;
    static constexpr SubjectAddress kSlots = kBuffer + 0xC0;
    static constexpr SubjectAddress kEvents = kSecond;

    void SetUp() override
    {
        // Window 0: the host reaches the subject's buffers at their own addresses.
        pages_.map(0, 2);
        submitted.clear();
        cancelled.clear();
        vectors.clear();
        aioCalls::setAioHostFunction(fakeAio);
        table_.capacity = 16;
        table_.entries = static_cast<FileDescriptorEntry**>(calloc(16, sizeof(void*)));
        table_.entries[kFile] = FileDescriptorEntry::create(0, nullptr, 0);
        t_.thread.descriptorTable = &table_;
        putIocb(kIocb, 0x1122334455667788ull, 100);
        putIocb(kSecondIocb, 2, 200);
    }
    void TearDown() override
    {
        if (ring_ != 0)
            call(&SyscallHandler::Linux_io_destroy, ring_);
        aioCalls::setAioHostFunction(nullptr);
        t_.thread.descriptorTable = nullptr;
        table_.entries[kFile]->release();
        free(table_.entries);
        table_.entries = nullptr;  // the table's own destructor finds nothing left
        table_.capacity = 0;
    }

    void putIocb(SubjectAddress at, uint64_t data, uint32_t bytes)
    {
        fill(at, 64, 0);
        putU32(at, uint32_t(data));
        putU32(at + 4, uint32_t(data >> 32));
        putU16(at + 16, 0);  // IOCB_CMD_PREAD
        putU32(at + 20, kFile);
        putU32(at + 24, kSecond + 0x400);
        putU32(at + 32, bytes);
    }
    SubjectAddress setUpContext()
    {
        putU32(kVariable, 0);
        EXPECT_EQ(call(&SyscallHandler::Linux_io_setup, 128, kVariable), 0);
        EXPECT_FALSE(isError_);
        ring_ = u32(kVariable);
        return ring_;
    }
    SyscallReturn submit(std::vector<SubjectAddress> iocbs)
    {
        for (size_t i = 0; i < iocbs.size(); ++i)
            putU32(kSlots + 4 * uint32_t(i), iocbs[i]);
        return call(&SyscallHandler::Linux_io_submit, ring_, uint32_t(iocbs.size()), kSlots);
    }
    uint32_t recordCount()
    {
        AioContext* context = aioContexts::acquire(ring_);
        uint32_t count = 0;
        for (AioRequest* r = context != nullptr ? context->requests : nullptr; r; r = r->next)
            ++count;
        if (context != nullptr)
            aioContexts::release(context);
        return count;
    }
    static uint64_t subject64(SubjectAddress a)
    {
        return loadSubjectU32(a) | uint64_t(loadSubjectU32(a + 4)) << 32;
    }

    FileDescriptorTable table_;
    SubjectAddress ring_ = 0;
};

TEST_F(Aio, SetupMapsTheRingBelowTheCeilingAndMirrorsTheHeader)
{
    const SubjectAddress ring = setUpContext();
    const uint64_t length = (8192 + MultiRangePosixMemoryMapper::hostPageSize() - 1) /
                            MultiRangePosixMemoryMapper::hostPageSize() *
                            MultiRangePosixMemoryMapper::hostPageSize();
    EXPECT_EQ(uint64_t(ring) + length, uint64_t(RangeMemoryManager::kPlacementCeiling));
    ASSERT_NE(RangeMemoryManager::findArea(ring), nullptr);
    EXPECT_EQ(loadSubjectU32(ring), ring);
    EXPECT_EQ(loadSubjectU32(ring + 4), 255u);
    EXPECT_EQ(loadSubjectU32(ring + 8), 0u);
    EXPECT_EQ(loadSubjectU32(ring + 12), 0u);
    EXPECT_EQ(loadSubjectU32(ring + 16), kMagic);
    EXPECT_EQ(loadSubjectU32(ring + 28), 32u);
}

TEST_F(Aio, ANonZeroVariableIsRefusedAndNothingMapped)
{
    putU32(kVariable, 7);
    EXPECT_EQ(call(&SyscallHandler::Linux_io_setup, 128, kVariable), EINVAL);
    EXPECT_TRUE(isError_);
    EXPECT_EQ(u32(kVariable), 7u);
    EXPECT_EQ(RangeMemoryManager::findArea(RangeMemoryManager::kPlacementCeiling - 4096), nullptr);
    EXPECT_EQ(call(&SyscallHandler::Linux_io_setup, 128, pages_.unmappedAddress() - 2), EFAULT);
}

TEST_F(Aio, OneRecordPerIocbUntilACancelSucceeds)
{
    setUpContext();
    EXPECT_EQ(submit({kIocb}), 1);
    EXPECT_EQ(submit({kIocb}), 1);
    ASSERT_EQ(submitted.size(), 2u);
    EXPECT_EQ(submitted[0], submitted[1]);
    EXPECT_EQ(recordCount(), 1u);
    EXPECT_EQ(call(&SyscallHandler::Linux_io_cancel, ring_, kIocb, kSecond + 0x200), 0);
    EXPECT_EQ(subject64(kSecond + 0x208), uint64_t(kIocb));  // obj: the subject's iocb
    EXPECT_EQ(int64_t(subject64(kSecond + 0x210)), -125);
    EXPECT_EQ(recordCount(), 0u);
    EXPECT_EQ(call(&SyscallHandler::Linux_io_cancel, ring_, kIocb, kSecond + 0x200), EINVAL);
    EXPECT_EQ(submit({kIocb}), 1);
    EXPECT_EQ(recordCount(), 1u);
}

TEST_F(Aio, AnUnmappedIocbSubmitsNothing)
{
    setUpContext();
    EXPECT_EQ(submit({kIocb, pages_.unmappedAddress() - 32}), EFAULT);
    EXPECT_TRUE(isError_);
    EXPECT_TRUE(submitted.empty());
    EXPECT_EQ(recordCount(), 1u);  // the first iocb's record stays
    putU32(kSecondIocb + 32, 0x80000000);
    EXPECT_EQ(submit({kSecondIocb}), EINVAL);
    putIocb(kSecondIocb, 2, 200);
    putU32(kSecondIocb + 20, 9);  // no table entry: the translator's own, or none
    EXPECT_EQ(submit({kSecondIocb}), EBADF);
    EXPECT_TRUE(submitted.empty());
    EXPECT_EQ(call(&SyscallHandler::Linux_io_submit, ring_, uint32_t(-1), kSlots), EINVAL);
    EXPECT_EQ(call(&SyscallHandler::Linux_io_submit, 0x1234, 1, kSlots), EINVAL);
}

TEST_F(Aio, CompletionsNameTheSubjectsIocbs)
{
    const SubjectAddress ring = setUpContext();
    ASSERT_EQ(submit({kIocb, kSecondIocb}), 2);
    // The mirror shows the two pending events.
    EXPECT_EQ(loadSubjectU32(ring + 12), 2u);
    EXPECT_EQ(subject64(ring + 32 + 8), uint64_t(kIocb));
    EXPECT_EQ(subject64(ring + 64 + 8), uint64_t(kSecondIocb));
    putU32(kSecond + 0x300, 5);
    putU32(kSecond + 0x304, 0);
    fill(kEvents, 128, 0xAA);
    EXPECT_EQ(call6(&SyscallHandler::Linux_io_getevents, {ring, 1, 3, kEvents, kSecond + 0x300}), 2);
    EXPECT_EQ(subject64(kEvents), 0x1122334455667788ull);
    EXPECT_EQ(subject64(kEvents + 8), uint64_t(kIocb));
    EXPECT_EQ(subject64(kEvents + 16), 100u);
    EXPECT_EQ(subject64(kEvents + 32 + 8), uint64_t(kSecondIocb));
    EXPECT_EQ(subject64(kEvents + 32 + 16), 200u);
    EXPECT_EQ(u32(kEvents + 64), 0xAAAAAAAAu);
    EXPECT_EQ(u32(kSecond + 0x300), 0u);  // the host's rewritten timeout
    EXPECT_EQ(u32(kSecond + 0x304), 250u);
    EXPECT_EQ(loadSubjectU32(ring + 8), 2u);  // head caught up
}

TEST_F(Aio, GeteventsChecksItsArgumentsBeforeTheLookup)
{
    EXPECT_EQ(call6(&SyscallHandler::Linux_io_getevents, {0x1234, 0, uint32_t(-1), kEvents, 0}),
              EINVAL);
    EXPECT_EQ(call6(&SyscallHandler::Linux_io_getevents,
                    {0x1234, 0, 4, pages_.unmappedAddress() - 64, 0}),
              EFAULT);
    EXPECT_EQ(call6(&SyscallHandler::Linux_io_getevents, {0x1234, 0, 4, kEvents, 0}), EINVAL);
}

TEST_F(Aio, DestroyGivesTheRingBack)
{
    const SubjectAddress ring = setUpContext();
    EXPECT_EQ(call(&SyscallHandler::Linux_io_destroy, ring), 0);
    ring_ = 0;
    EXPECT_EQ(RangeMemoryManager::findArea(ring), nullptr);
    EXPECT_EQ(MultiRangePosixMemoryMapper::getPageRange(ring),
              MultiRangePosixMemoryMapper::kUnmappedRange);
    EXPECT_EQ(call6(&SyscallHandler::Linux_io_getevents, {ring, 0, 4, kEvents, 0}), EINVAL);
    EXPECT_EQ(call(&SyscallHandler::Linux_io_destroy, ring), EINVAL);
}

// Vector requests: the host gets 16-byte host iovecs made from the subject's 8-byte entries, and
// fills the subject's own buffers through them.
TEST_F(Aio, VectorRequestsGiveTheHostIovecsOfTheSubjectsBuffers)
{
    setUpContext();
    const SubjectAddress array = kSecond + 0x300;
    putU32(array, kSecond + 0x400);
    putU32(array + 4, 5);
    putU32(array + 8, kSecond + 0x500);
    putU32(array + 12, 3);
    fill(kSecond + 0x400, 0x200, '.');
    putU16(kIocb + 16, 7);  // IOCB_CMD_PREADV
    putU32(kIocb + 24, array);
    putU32(kIocb + 32, 2);
    ASSERT_EQ(submit({kIocb}), 1);
    ASSERT_EQ(vectors.size(), 2u);
    EXPECT_EQ(vectors[0].iov_base, static_cast<void*>(pages_.at(kSecond + 0x400)));
    EXPECT_EQ(vectors[0].iov_len, 5u);
    EXPECT_EQ(vectors[1].iov_base, static_cast<void*>(pages_.at(kSecond + 0x500)));
    EXPECT_EQ(vectors[1].iov_len, 3u);
    EXPECT_EQ(text(kSecond + 0x400, 6), "ABCDE.");
    EXPECT_EQ(text(kSecond + 0x500, 4), "FGH.");
    // The subject's iocb keeps the subject's array, whatever the host was handed.
    EXPECT_EQ(u32(kIocb + 24), array);

    vectors.clear();
    putU16(kSecondIocb + 16, 8);  // IOCB_CMD_PWRITEV
    putU32(kSecondIocb + 24, array);
    putU32(kSecondIocb + 32, 1);
    ASSERT_EQ(submit({kSecondIocb}), 1);
    ASSERT_EQ(vectors.size(), 1u);
    EXPECT_EQ(vectors[0].iov_base, static_cast<void*>(pages_.at(kSecond + 0x400)));
    EXPECT_EQ(text(kSecond + 0x400, 6), "ABCDE.");  // written from, never into
}

TEST_F(Aio, UnknownOpcodesAndBuffersOutsideSubjectMemoryAreRefused)
{
    setUpContext();
    const SubjectAddress end = pages_.unmappedAddress();
    const SubjectAddress array = kSecond + 0x300;
    const struct {
        const char* what;
        uint16_t opcode;
        uint32_t buf, nbytes;
        uint32_t base, length;  // the one subject iovec of the vector requests
        int answer;
    } cases[] = {
        {"poll", 5, 0, 0, 0, 0, EINVAL},
        {"noop", 6, 0, 0, 0, 0, EINVAL},
        {"beyond the opcodes", 9, 0, 0, 0, 0, EINVAL},
        {"far beyond", 0xFFFF, kSecond, 4, 0, 0, EINVAL},
        {"read into an unmapped tail", 0, end - 8, 16, 0, 0, EFAULT},
        {"write from an unmapped tail", 1, end - 8, 16, 0, 0, EFAULT},
        {"read into an unmapped page", 0, end, 1, 0, 0, EFAULT},
        {"an array running out", 7, end - 4, 1, 0, 0, EFAULT},
        {"an entry running out", 7, array, 1, end - 2, 4, EFAULT},
        {"a written entry running out", 8, array, 1, end - 2, 4, EFAULT},
        {"a negative entry", 7, array, 1, kSecond, 0x80000000u, EINVAL},
        {"too many entries", 7, array, 1025, kSecond, 4, EINVAL},
    };
    for (const auto& c : cases) {
        putIocb(kIocb, 1, 0);
        putU16(kIocb + 16, c.opcode);
        putU32(kIocb + 24, c.buf);
        putU32(kIocb + 32, c.nbytes);
        putU32(array, c.base);
        putU32(array + 4, c.length);
        EXPECT_EQ(submit({kIocb}), c.answer) << c.what;
        EXPECT_TRUE(isError_) << c.what;
    }
    EXPECT_TRUE(submitted.empty());
    // The syncs take no buffer; an empty vector and a zero-length read none either.
    for (uint16_t opcode : {2, 3, 7, 0}) {
        putIocb(kIocb, 1, 0);
        putU16(kIocb + 16, opcode);
        putU32(kIocb + 24, 0);
        EXPECT_EQ(submit({kIocb}), 1) << opcode;
    }
}

// The host works on a request's buffers at window 0's addresses while the program runs on: a
// process with a context never takes the mode with a window per thread, and one already in it
// gives it up. In children: the policy and the mode are the process's.
TEST_F(Aio, AContextKeepsSubjectMemoryInWindowZero)
{
    EXPECT_EXIT(
        {
            memoryConsistencyPolicy.reset();  // earlier contexts of this process disallowed it
            if (!syncSharedPagesModeAllowed())
                _exit(10);
            putU32(kVariable, 0);
            if (call(&SyscallHandler::Linux_io_setup, 128, kVariable) != 0)
                _exit(11);
            _exit(syncSharedPagesModeAllowed() ? 12 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            MemoryMode mode;
            mode.set(3);
            putU32(kVariable, 0);
            if (call(&SyscallHandler::Linux_io_setup, 128, kVariable) != 0)
                _exit(11);
            _exit(memoryConsistencyMode == 4 && directSubjectAccess ? 0 : 12);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
