// The subject memory accessors: byte order, what they record, and the ranges of mode 3.
#include "InterpreterTestSupport.h"

#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "platform/HostFaultInfo.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

#include "Snippets.h"
#include "InterpreterFaultTestDelivery.h"
#include "subjectMachineStateManager/exceptions/common/KnownFaultSiteTable.h"
#include "subjectMachineStateManager/common/SubjectRegionLock.h"
#include "targetInterpreter/SubjectMemoryFaultFilter.h"
#include "interpreter/Sx86/X86InterpreterInstall.h"

#include <sys/mman.h>
#include <ucontext.h>

namespace {

// A signal handler's fixed parameters leave no room for a thread, so the test that installs
// hostFaultHandler must store its thread here before the load that faults.
ThreadContext* faultingThread;

// Stands for the host signal hook: a fault at an interpreter site is the subject's.
void hostFaultHandler(int, siginfo_t* info, void* context)
{
    // With SA_SIGINFO the third argument is the interrupted context, and its PT_NIP slot holds the
    // address of the host instruction that faulted.
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
    uint64_t nip = uc->uc_mcontext.gp_regs[PT_NIP];
    deliverInterpreterFault(faultingThread, info, nip);
    // Reached only if the delivery returns. With the default action back, returning from the
    // handler runs the same host instruction again, and its second fault ends the process.
    signal(SIGSEGV, SIG_DFL); // not an interpreter site: let it crash
}

class SubjectMemory : public InterpreterTest {};

TEST_F(SubjectMemory, LittleEndianReadsAndWrites)
{
    // Lowest address first: 0x78 at offset 0 is the low byte of 0x12345678, whatever the host's
    // own byte order.
    const uint8_t bytes[4] = {0x78, 0x56, 0x34, 0x12};
    memcpy(data(kDataBase), bytes, 4);
    EXPECT_EQ(in->readSubjectU32(kDataBase), 0x12345678u);
    // The same two bytes are read both ways: 0xFFFE must be sign-extended to -2 by one accessor
    // and stay 65534 in the other.
    data(kDataBase + 8)[0] = 0xFE;
    data(kDataBase + 8)[1] = 0xFF;
    EXPECT_EQ(in->readSubjectS16(kDataBase + 8), -2);
    EXPECT_EQ(in->readSubjectU16(kDataBase + 8), 0xFFFEu);
    in->writeSubjectU64(kDataBase + 16, 0x0102030405060708ull);
    const uint8_t expected[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(memcmp(data(kDataBase + 16), expected, 8), 0);
    EXPECT_EQ(in->readSubjectU64(kDataBase + 16), 0x0102030405060708ull);
    // The record covers the whole 8-byte read from its start, even if the accessor makes it in two
    // halves.
    EXPECT_EQ(in->lastAccessAddress, kDataBase + 16);
    EXPECT_EQ(in->lastAccessSize, 8u);
    // An odd address checks an unaligned store; the low byte 0xB2 goes to the lower address.
    in->writeSubjectU16(kDataBase + 3, 0xA1B2);
    EXPECT_EQ(data(kDataBase + 3)[0], 0xB2);
    EXPECT_EQ(in->lastAccessSize, 2u);
    in->writeSubjectU32(kDataBase + 24, 0xFFFFFFF0);
    EXPECT_EQ(in->readSubjectS32(kDataBase + 24), -16);
}

TEST_F(SubjectMemory, TenByteAccessRecordsItsLastByte)
{
    uint8_t out[10];
    const uint8_t in10[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    in->writeSubjectBytes10(kDataBase + 0x40, in10);
    // The ten bytes occupy 0x40 to 0x49, and the record left behind is the final byte alone with
    // size 1, not the start with size 10. The read below must leave the same address.
    EXPECT_EQ(in->lastAccessAddress, kDataBase + 0x49);
    EXPECT_EQ(in->lastAccessSize, 1u);
    in->readSubjectBytes10(kDataBase + 0x40, out);
    EXPECT_EQ(memcmp(out, in10, 10), 0);
    EXPECT_EQ(in->lastAccessAddress, kDataBase + 0x49);
}

// Mode 3 keeps a page in its own range: subject address + range << 32 on the host.
TEST_F(SubjectMemory, ModeThreeReachesThePageThroughItsRange)
{
    typedef MultiRangePosixMemoryMapper Mapper;
    const uint32_t page = 0x03000000;
    const uint32_t range = 5;
    // For range 5 the host address is 0x03000000 + (5 << 32) = 0x503000000.
    void* want = reinterpret_cast<void*>(Mapper::hostAddressIn(range, page));
    // MAP_FIXED_NOREPLACE makes mmap fail if something already lives there, where MAP_FIXED would
    // silently replace it. The comparison with want then stops the test.
    void* host = mmap(want, 4096, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_EQ(want, host);
    // The mapping alone is not enough: the mapper must also record that this page lives in range 5
    // before mode 3 accesses look for it.
    Mapper::clearAndUpdatePageMapRegion(nullptr, page, 4096, PROT_READ | PROT_WRITE, range);
    memoryConsistencyMode = 3;
    in->writeSubjectU32(page + 12, 0xCAFEBABE);
    // Reading through the host pointer shows that the store reached the page in range 5; 0xBE is
    // the low byte of the value.
    EXPECT_EQ(static_cast<uint8_t*>(host)[12], 0xBE);
    EXPECT_EQ(in->readSubjectU32(page + 12), 0xCAFEBABEu);
    EXPECT_EQ(in->lastAccessAddress, page + 12) << "the subject address is recorded";
    // The mode is a global, so it goes back to 0 for later tests. The checks above are EXPECTs
    // because a failing ASSERT would return before this cleanup.
    memoryConsistencyMode = 0;
    Mapper::clearPageRanges(page, 4096);
    munmap(host, 4096);
}

TEST_F(SubjectMemory, EveryAccessInstructionIsAKnownFaultSite)
{
    unsigned data = 0, code = 0;
    const KnownFaultSite* sites = KnownFaultSiteTable::entries();
    for (size_t i = 0; i < KnownFaultSiteTable::kEntries; ++i) {
        // Each comparison adds 0 or 1; entries with a zero address are not counted.
        data += sites[i].address != 0 && sites[i].kind == KnownFaultSiteTable::kInterpreterAccess;
        code += sites[i].address != 0 && sites[i].kind == KnownFaultSiteTable::kInterpreterFetch;
    }
    // Data: 4 reads of 8 to 32 bits, one of 64 (two halves), 2 signed, 4 writes (the 64-bit one
    // in two halves). Code: 3 reads and one of 64 bits.
    EXPECT_GE(data, 12u);
    EXPECT_GE(code, 5u);
}

TEST_F(SubjectMemory, UnmappedLoadBecomesTheSubjectsSegvAtTheInstruction)
{
    const uint32_t unmapped = 0x5FFF0000;
    // If something were mapped here the load would succeed and no fault would be tested.
    ASSERT_FALSE(isHostWordReadable(reinterpret_cast<void*>(uintptr_t(unmapped))));
    faultingThread = thread;
    thread->interpreter = in;
    struct sigaction action = {};
    struct sigaction old;
    action.sa_sigaction = hostFaultHandler;
    // SA_NODEFER keeps SIGSEGV unblocked while the handler runs, so leaving the handler by a jump
    // instead of a return does not leave the signal blocked.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGSEGV, &action, &old);
    set(REG_EBX, unmapped);
    set(REG_ECX, 0);
    bool completed = runOne(kCodeBase + kSnippet_movSibScaled);
    // The old handler returns before any check runs, so a later fault is not taken for the
    // subject's.
    sigaction(SIGSEGV, &old, nullptr);
    thread->interpreter = nullptr;
    EXPECT_FALSE(completed);
    EXPECT_EQ(raisedSignal.signo, (14 << 24) | SIGSEGV);
    EXPECT_EQ(raisedSignal.code, SEGV_MAPERR);
    // ECX is 0, so the scaled index adds nothing and the address is EBX plus 8, 0x5FFF0008.
    EXPECT_EQ(raisedSignal.address, unmapped + 8);
    EXPECT_EQ(raisedSignal.stateAddress, kCodeBase + kSnippet_movSibScaled);
    EXPECT_EQ(in->lastAccessAddress, unmapped + 8);
}

// Mode 3: a word that crosses from a page in one thread window into a page in another faults
// at an interpreter site; the memory-consistency filter learns the access from the interpreter,
// moves both pages to the shared window and has the interpreter start the instruction again.
TEST_F(SubjectMemory, TheFaultFilterPromotesBothPagesOfTheInterpretersAccess)
{
    typedef MultiRangePosixMemoryMapper Mapper;
    const uint32_t first = 0x03100000;
    const uint32_t second = first + 4096;
    // Neighbouring subject pages get distant host addresses, 0x503100000 and 0x603101000, so no
    // single host access can span both.
    const uint32_t ranges[2] = {5, 6};
    for (int i = 0; i < 2; ++i) {
        const uint32_t page = i == 0 ? first : second;
        void* want = reinterpret_cast<void*>(Mapper::hostAddressIn(ranges[i], page));
        ASSERT_EQ(mmap(want, 4096, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0),
                  want);
        // Marks the first and last byte of the word at first + 4094: 0xA0 at offset 4094 of the
        // first page and 0xA1 at offset 1 of the second. The two bytes between stay zero.
        static_cast<uint8_t*>(want)[i == 0 ? 4094 : 1] = uint8_t(0xA0 + i);
        Mapper::clearAndUpdatePageMapRegion(nullptr, page, 4096, PROT_READ | PROT_WRITE,
                                            uint8_t(ranges[i]));
    }
    uint64_t dataSite = 0;
    const KnownFaultSite* sites = KnownFaultSiteTable::entries();
    // Any data access site will do; the loop stops at the first one with a nonzero address.
    for (size_t i = 0; i < KnownFaultSiteTable::kEntries && dataSite == 0; ++i)
        if (sites[i].kind == KnownFaultSiteTable::kInterpreterAccess)
            dataSite = sites[i].address;
    ASSERT_NE(dataSite, 0u);

    // Installing the services overwrites a global table, so a copy is kept to put back at the end.
    const SubjectMemoryFaultServices saved = subjectMemoryFaultServices;
    installInterpreterFaultServices();
    memoryConsistencyMode = 3;
    thread->interpreter = in;
    in->interpretNext = 0;
    // This record is what names both pages: 4 bytes from offset 4094 end 2 bytes into the next
    // page, while the fault address below lies only in the second.
    in->lastAccessAddress = first + 4094;
    in->lastAccessSize = 4;
    siginfo_t info = {};
    info.si_signo = SIGSEGV;
    info.si_code = SEGV_MAPERR;
    // Continuing past the first page inside range 5 leads to 0x503101000, where this test mapped
    // nothing, because the second page is in range 6.
    info.si_addr = reinterpret_cast<void*>(Mapper::hostAddressIn(5, second));
    ucontext_t context = {};
    context.uc_mcontext.gp_regs[PT_NIP] = dataSite;
    // The filter is called directly with a made-up signal frame; no real fault is raised.
    EXPECT_EQ(recoverSubjectMemoryFault(&info, &context, thread), HANDLE_RESTART);
    EXPECT_EQ(Mapper::getPageRange(first), 0u);
    EXPECT_EQ(Mapper::getPageRange(second), 0u);
    EXPECT_EQ(in->interpretNext, 1);
    // The filter must have released the region lock by the time it returns.
    EXPECT_EQ(subjectRegionLock, 0u);
    // The bytes moved with their pages: the word now reads whole at the subject address.
    EXPECT_EQ(in->readSubjectU32(first + 4094), 0xA10000A0u);
    thread->interpreter = nullptr;
    memoryConsistencyMode = 0;
    subjectMemoryFaultServices = saved;
    // Both pages now sit in range 0, where host and subject addresses are equal, so one call
    // unmaps the two together.
    munmap(reinterpret_cast<void*>(uintptr_t(first)), 2 * 4096);
    Mapper::clearPageRanges(first, 2 * 4096);
}

} // namespace
