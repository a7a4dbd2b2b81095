// A block whose translation planted a fault exits to the flush block; the fault is raised once,
// with x86's record, and the thread restarts at the instruction's restart state.
#include "RunLoopTestSupport.h"

#include "irConstructor/Sx86/X86DataManagement.h"
#include "runLoop/loop/RunLoop.h"
#include "subjectMachineStateManager/common/RegisterID.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/Partition.h"
#include "translationDataManager/common/RunLoopGlueNeighbours.h"

#include <signal.h>

namespace {

// What the last raise reported. A second raise would overwrite the fields, and only `count` would
// show it.
struct RaisedRecord {
    int count = 0;
    int signo = 0, code = 0;
    uint64_t address = 0;
    uint32_t stateAddress = 0;
    uint64_t stateWord = 0;
};

// Stands in for the global exceptionMechanism. Only raiseSubjectSignal records anything; the other
// overrides do nothing, so a fault delivered by another route leaves `count` at 0 and the test
// fails.
class RecordingMechanism : public ExceptionMechanism {
public:
    void handleSignal(ThreadContext*, siginfo_t*, ExceptionState*) override {}
    void deliverHostSignal(siginfo_t*, ExceptionState*, ThreadContext*) override {}
    int deliverSignal(siginfo_t*, ExceptionState*, ThreadContext*) override { return 0; }
    void restartRunLoop(ThreadContext*, SubjectExecutionState) override {}
    void handleInterrupt(SubjectExecutionState, ThreadContext*) override {}
    void raiseSubjectSignal(ThreadContext*, siginfo_t* info, SubjectExecutionState state) override
    {
        ++raised.count;
        raised.signo = info->si_signo;
        raised.code = info->si_code;
        raised.address = reinterpret_cast<uint64_t>(info->si_addr);
        raised.stateAddress = state.subjectAddress();
        raised.stateWord = state.stateWord;
    }
    RaisedRecord raised;
};

class PlantedFaultTest : public RunLoopTest {};

struct PlantedCase {
    const char* name;
    uint32_t signal, faultAddress;
    // What x86 Linux reports: trap number << 24 | signal, si_code, si_addr.
    int signo, code;
    // The instruction's address changes from case to case and can't be written in the table. When
    // this is set, `address` is ignored and the instruction's address is expected.
    bool addressIsInstruction;
    uint64_t address;
};

// The expected signo packs the trap number above the signal: with SIGSEGV as 11, (14 << 24) | 11
// is 0x0e00000b. The first two cases plant the same signal and differ in whether the page of the
// address is mapped, which decides between SEGV_MAPERR and SEGV_ACCERR. A planted SIGSEGV with
// address 0 is expected as trap 13 instead of 14.
const PlantedCase kPlantedCases[] = {
    {"unreadable code: page fault at the code address", SIGSEGV, 0x0806a123,
     (14 << 24) | SIGSEGV, SEGV_MAPERR, false, 0x0806a123},
    {"code on a mapped page without execute permission: an access error", SIGSEGV, 0x0806b456,
     (14 << 24) | SIGSEGV, SEGV_ACCERR, false, 0x0806b456},
    {"invalid opcode at the instruction", SIGILL, 0, (6 << 24) | SIGILL, ILL_ILLOPN, true, 0},
    {"general protection without an address", SIGSEGV, 0, (13 << 24) | SIGSEGV, 128, false, 0},
};

TEST_F(PlantedFaultTest, RaisedOnceAtTheRestartState)
{
    RecordingMechanism mechanism;
    ExceptionMechanism* saved = exceptionMechanism;
    exceptionMechanism = &mechanism;
    // With a null new set the call only reads the signal mask, which is put back after the loop.
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    uint32_t base = 0x08063000;
    // The second case's page is mapped, readable and writable only.
    using Mapper = MultiRangePosixMemoryMapper;
    const uint32_t dataPage = 0x0806b000 >> Mapper::kSubjectPageShift;
    // The first case's page, 0x0806a, gets no entry and has to stay unmapped. These tables are
    // reached statically and outlive the test, so both entries are reset at the end.
    Mapper::getPageRangeTable()[dataPage] = Mapper::kRangeZeroEntry;
    Mapper::getPageProtectionTable()[dataPage] = Mapper::kProtectionRead | Mapper::kProtectionWrite;
    for (const PlantedCase& c : kPlantedCases) {
        SCOPED_TRACE(c.name);
        mechanism.raised = RaisedRecord();
        counting->runs = 0;
        // Blocks stay in the partition after a case, so each case takes fresh addresses: the first
        // has its block at 0x08063100 and its instruction at 0x08063117, the second at 0x08063200
        // and 0x08063217.
        const uint32_t blockAddress = base += 0x100;
        const uint32_t instruction = blockAddress + 0x17;
        // Differs from the 0 that the exiting block runs with, so a restart that kept the old
        // state word would be noticed.
        const uint64_t stateWord = 0x80;
        // The exiting block ends at the flush block's code; the restart point leaves the loop.
        blockAt(blockAddress)->setTargetCodePtr(currentOrderEntry(glue::cacheFlushStub()));
        uint64_t word = stateWord;
        // Relies on the blockAt call above, which sets the thread's cachedPartition.
        thread->cachedPartition->findOrCreateBlock(thread, instruction, &word)
            ->setTargetCodePtr(currentOrderEntry(glue::leaveStub()));
        // Plants the fault as the translated block would leave it: signal and address in the two
        // temporaries, the restart point in EIP and the flags word.
        X86DataManagement::setRegister(thread, REG_TEMP1, c.signal);
        X86DataManagement::setRegister(thread, REG_TEMP2, c.faultAddress);
        X86DataManagement::setRegister(thread, REG_EIP, instruction);
        X86DataManagement::setFlagsWord(thread, stateWord);
        thread->resumePoint.subjectAddress = blockAddress;
        thread->resumePoint.stateWord = 0;
        runLoop(&thread->resumePoint, thread);
        EXPECT_EQ(1, mechanism.raised.count);
        EXPECT_EQ(c.signo, mechanism.raised.signo);
        EXPECT_EQ(c.code, mechanism.raised.code);
        EXPECT_EQ(c.addressIsInstruction ? instruction : c.address, mechanism.raised.address);
        EXPECT_EQ(instruction, mechanism.raised.stateAddress);
        EXPECT_EQ(stateWord, mechanism.raised.stateWord);
        // The loop went on at the instruction, and the planted signal is used up.
        EXPECT_EQ(2u, counting->runs);
        EXPECT_EQ(instruction, counting->lastAddress);
        EXPECT_EQ(0u, X86DataManagement::getRegister(thread, nullptr, REG_TEMP1, 0));
    }
    Mapper::getPageRangeTable()[dataPage] = Mapper::kUnmappedRange;
    Mapper::getPageProtectionTable()[dataPage] = 0;
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    exceptionMechanism = saved;
}

using PlantedFaultDeathTest = PlantedFaultTest;

// A zero in REG_TEMP1 means that no signal is planted. EXPECT_EXIT runs the loop in a child
// process, so the exit doesn't end the test program; the message is matched on the child's stderr,
// where SetUp sends the log.
TEST_F(PlantedFaultDeathTest, FlushBlockWithoutAPlantedFaultIsFatal)
{
    blockAt(0x08064000)->setTargetCodePtr(currentOrderEntry(glue::cacheFlushStub()));
    X86DataManagement::setRegister(thread, REG_TEMP1, 0);
    thread->resumePoint.subjectAddress = 0x08064000;
    thread->resumePoint.stateWord = 0;
    EXPECT_EXIT(runLoop(&thread->resumePoint, thread), ::testing::ExitedWithCode(1),
                "execCacheFlush: Not yet supported on this platform");
}

}  // namespace
