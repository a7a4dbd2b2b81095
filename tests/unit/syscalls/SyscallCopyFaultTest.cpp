// A system call's copy that meets a page it cannot reach: with the call armed, the fault's
// prefilter skips the access and notes it, the copy stops at the exact byte, a load reads 0,
// and disarming reports the fault (the dispatcher's EFAULT). Unarmed, the fault is not the
// prefilter's. Mode 0: the subject address is the host address.
#include "fuse/Slinux-Sx86/SyscallCopyFaultPrefilter.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "translationDataManager/common/SubjectAccessInstruction.h"
#include "translationDataManager/common/SubjectMemoryAccess.h"
#include "translationDataManager/common/SyscallCopyFaults.h"

#include "MemoryModes.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

namespace {

// Runs the subject accessors against a page without access rights and checks what they report. A
// real fault goes through onFault to the prefilter, which must answer HANDLE_RETURN; the
// interrupted copy then continues from the context it was given, and any other answer aborts the
// process. Tests follow one order: arm, access memory around edge(), then disarm, whose result
// says whether a fault still stands. The last two tests raise no fault and call the prefilter and
// the instruction decoder directly.
void onFault(int, siginfo_t* info, void* context)
{
    if (prefilterSyscallCopyFault(info, static_cast<ExceptionState*>(context), nullptr) !=
        HANDLE_RETURN)
        abort();
}

class SyscallCopyFault : public ::testing::Test {
protected:
    static constexpr SubjectAddress kPage = 0x06300000;
    void SetUp() override
    {
        size_ = MultiRangePosixMemoryMapper::hostPageSize();
        // Two host pages are mapped and the second then loses all access. Keeping it mapped,
        // rather than leaving a hole, means no other mapping can land there and make the bytes
        // past the edge reachable.
        host_ = static_cast<uint8_t*>(mmap(reinterpret_cast<void*>(uint64_t(kPage)), 2 * size_,
                                           PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                                           -1, 0));
        ASSERT_EQ(reinterpret_cast<void*>(uint64_t(kPage)), host_);
        ASSERT_EQ(mprotect(host_ + size_, size_, PROT_NONE), 0);
        ASSERT_TRUE(registerSubjectAccessSites());
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_sigaction = onFault;
        // SA_SIGINFO selects the three-argument handler; without it onFault would not be given the
        // siginfo and context that it hands to the prefilter.
        action.sa_flags = SA_SIGINFO;
        sigaction(SIGSEGV, &action, &savedSegv_);
        mode_.set(0);
    }
    void TearDown() override
    {
        // Disarms once more, so that a test that ends early leaves nothing armed for the next one.
        SyscallCopyFaults::disarm();
        mode_.restore();
        sigaction(SIGSEGV, &savedSegv_, nullptr);
        munmap(host_, 2 * size_);
    }
    // The first byte that cannot be reached; a copy starting at edge() - n has exactly n good
    // bytes.
    SubjectAddress edge() const { return kPage + size_; }
    uint8_t* host_ = nullptr;
    uint32_t size_ = 0;
    MemoryMode mode_;
    struct sigaction savedSegv_;
};

TEST_F(SyscallCopyFault, ACopyOutStopsAtTheFirstByteItCannotReach)
{
    uint8_t bytes[40];
    for (uint32_t i = 0; i < sizeof bytes; ++i)
        bytes[i] = uint8_t(i + 1);
    // The starts differ in alignment: edge() - 8 lies on a word boundary, edge() - 13 one byte
    // before one. The count must be exact for each, whether the fault meets a byte or a word.
    for (uint32_t before : {1u, 7u, 8u, 13u}) {
        // Clears what the previous round wrote. The source bytes run from 1 to 40 and are never 0,
        // so a byte that was not copied shows.
        memset(host_ + size_ - 16, 0, 16);
        SyscallCopyFaults::arm();
        EXPECT_EQ(copyTargetToSubjectCounted(bytes, edge() - before, sizeof bytes), before);
        EXPECT_TRUE(SyscallCopyFaults::disarm()) << before;
        EXPECT_EQ(memcmp(host_ + size_ - before, bytes, before), 0) << before;
    }
    SyscallCopyFaults::arm();
    // Three of the four bytes fit; the uncounted form answers false for a partial copy as well.
    EXPECT_FALSE(copyTargetToSubject(bytes, edge() - 3, 4));
    EXPECT_TRUE(SyscallCopyFaults::disarm());
}

TEST_F(SyscallCopyFault, ACopyInStopsThereToo)
{
    for (uint32_t i = 0; i < 16; ++i)
        host_[size_ - 16 + i] = uint8_t(0xa0 + i);
    uint8_t out[32] = {};
    SyscallCopyFaults::arm();
    // The copy asks for 32 bytes but only 11 lie before the edge, 0xa5 to 0xaf in the pattern
    // above.
    EXPECT_EQ(copySubjectToTargetCounted(edge() - 11, out, sizeof out), 11u);
    EXPECT_TRUE(SyscallCopyFaults::disarm());
    EXPECT_EQ(memcmp(out, host_ + size_ - 11, 11), 0);
}

TEST_F(SyscallCopyFault, AWholeCopyReportsNoFault)
{
    const uint8_t bytes[] = {9, 8, 7, 6, 5};
    SyscallCopyFaults::arm();
    // The last byte is at edge() - 1, so touching even one byte more would be noted as a fault.
    EXPECT_TRUE(copyTargetToSubject(bytes, edge() - 5, 5));
    EXPECT_FALSE(SyscallCopyFaults::disarm());
}

TEST_F(SyscallCopyFault, RecordLoadsReadZeroAndStoresAreDropped)
{
    SyscallCopyFaults::arm();
    EXPECT_EQ(loadSubjectU32(edge() + 8), 0u);
    // The first byte of this halfword is reachable and the second is not, so the access faults as
    // a whole.
    EXPECT_EQ(loadSubjectU16(edge() - 1), 0u);
    storeSubjectU32(edge() + 4, 0x12345678);
    EXPECT_EQ(SyscallCopyFaults::count(), 3u) << "the halfword across the edge is one access";
    EXPECT_TRUE(SyscallCopyFaults::disarm());
}

TEST_F(SyscallCopyFault, APartialCountTakenByTheCallClearsOnlyItsCopysFault)
{
    const uint8_t bytes[8] = {};
    SyscallCopyFaults::arm();
    EXPECT_EQ(copyTargetToSubjectCounted(bytes, edge() - 2, 8), 2u);
    // The call returns the 2 bytes as its result, so the fault that cut the copy short is dropped
    // back to the count from before the copy, here 0, and disarming finds nothing.
    SyscallCopyFaults::absorb(0);
    EXPECT_FALSE(SyscallCopyFaults::disarm());
    SyscallCopyFaults::arm();
    EXPECT_EQ(loadSubjectU32(edge()), 0u);
    // Taken after the load's fault and before the copy's. Absorbing back to this mark forgives the
    // copy alone; absorbing to 0 would hide the failed load too.
    const uint32_t before = SyscallCopyFaults::count();
    EXPECT_EQ(copyTargetToSubjectCounted(bytes, edge() - 2, 8), 2u);
    SyscallCopyFaults::absorb(before);
    EXPECT_TRUE(SyscallCopyFaults::disarm()) << "the record's own fault still counts";
}

TEST_F(SyscallCopyFault, AnUnarmedFaultIsNotThePrefiltersBusiness)
{
    // The fault is described by hand, because onFault would abort on the answer expected here. It
    // names the protected page and the access-denied code, and with nothing armed the prefilter
    // must still pass it on.
    siginfo_t info;
    memset(&info, 0, sizeof info);
    info.si_signo = SIGSEGV;
    info.si_code = SEGV_ACCERR;
    info.si_addr = host_ + size_;
    ucontext_t context;
    memset(&context, 0, sizeof context);
    context.uc_mcontext.gp_regs[32] = reinterpret_cast<uint64_t>(&copyBytesChecked);
    EXPECT_EQ(prefilterSyscallCopyFault(&info, &context, nullptr), HANDLE_PASS_ON);
}

// Words as powerpc64-linux-gnu-as assembles the accessors' forms: loads and stores decode with
// their direction and target, the reserving forms and barriers do not.
TEST(SubjectAccessInstructionWords, TheAccessorsLoadsAndStoresDecode)
{
    // The target register is the five-bit field above bit 20: 0x7d40052c >> 21, masked with 31, is
    // 10, hence r10.
    struct Case {
        uint32_t word;
        bool decodes;
        bool isStore;
        uint32_t target;
    } cases[] = {
        {0x7d20042c, true, false, 9},   // lwbrx r9,0,r0
        {0x7c2004ac, false, false, 0},  // lwsync is no access
        {0x7d2000ae, true, false, 9},   // lbzx r9,0,r0
        {0x7d40052c, true, true, 10},   // stwbrx r10,0,r0
        {0x7d20012e, true, true, 9},    // stwx r9,0,r0
        {0x7d200028, false, false, 0},  // lwarx r9,0,r0
        {0x7d20012d, false, false, 0},  // stwcx. r9,0,r0
        {0x7d60482a, true, false, 11},  // ldx r11,0,r9
    };
    for (const Case& c : cases) {
        SubjectAccessInstruction access;
        // For rejected words only the refusal is checked; the false and 0 in their rows are not
        // compared.
        ASSERT_EQ(SubjectAccessInstruction::decode(c.word, &access), c.decodes) << std::hex
                                                                                << c.word;
        if (!c.decodes)
            continue;
        EXPECT_EQ(access.isStore, c.isStore) << std::hex << c.word;
        EXPECT_EQ(access.targetRegister, c.target) << std::hex << c.word;
    }
}

} // namespace
