// The signal path steps a context left anywhere in a level-1 generated block to the block's
// next precise point with the real interpreter, and takes the state the block's fault data
// gives there.
#include "../faults/FaultDataTestSupport.h"
#include "PreciseTestSupport.h"

#include "platform/ExecutableMemory.h"
#include "translationDataManager/common/BasicBlock.h"
#include "subjectMachineStateManager/exceptions/common/FaultMapCache.h"
#include "subjectMachineStateManager/exceptions/common/SubjectRectificationTable.h"
#include "subjectMachineStateManager/exceptions/common/TargetCodeFaultMapper.h"
#include "targetInterpreter/FaultAnalysisHooks.h"
#include "targetInterpreter/PPCTargetInterpreter.h"
#include "translationDataManager/common/TargetCodeBuffer.h"

#include <string.h>

// Puts one small block of generated code into executable memory, gives it fault data with its
// entry noted, and delivers a signal at five addresses inside it. SetUp copies the words, has the
// mapper write the fault data behind them, and points the scripted services at that range and at
// the real interpreter. The test asks the fault data for the state at the entry, then compares the
// registers and pending state left by each delivery with that answer and with a table of expected
// values.
extern "C" const uint32_t steppedBlockWords[], steppedBlockWordsEnd[];

namespace {

constexpr uint32_t kEndOfCode = 0xFCFFFFFC;

TargetInterpreter* makeRealInterpreter(void* storage, size_t size)
{
    return PPCTargetInterpreter::createIn(storage, size);
}

class PreciseSteppingTest : public PreciseMechanismTest {
protected:
    void SetUp() override
    {
        // Has to come first: it resets ScriptedServices and clears subjectRectificationTable, so
        // anything set below would be lost if it ran later.
        PreciseMechanismTest::SetUp();
        installFaultAnalysisHooks();
        views_.install();
        setRectificationLevel(1);
        ASSERT_TRUE(code_.map(4096));
        // The difference of two uint32_t pointers counts words, not bytes, hence the factor 4
        // where the buffer starts.
        const size_t count = size_t(steppedBlockWordsEnd - steppedBlockWords);
        entry_ = reinterpret_cast<uint64_t>(code_.append(steppedBlockWords, count));
        TargetCodeFaultMapper* mapper = new TargetCodeFaultMapper();
        // From here the global owns the mapper: the base TearDown deletes whatever
        // subjectRectificationTable points to.
        subjectRectificationTable = mapper;
        TargetCodeBuffer buffer;
        // Starts the buffer right behind the copied words, for five words at entry_ + 20, so that
        // the end word and the fault data follow the code without touching it.
        buffer.init(entry_ + 4 * count, reinterpret_cast<uint64_t>(code_.base()) + code_.size());
        block_.initialise(0x08049000, 0x80);
        mapper->beginTargetCode(entry_, &block_, 0);
        mapper->noteBlockEntry(entry_, SubjectExecutionState(&block_));
        buffer.emit(kEndOfCode);
        mapper->writeFaultData(&buffer);
        ASSERT_TRUE(buffer.ok());
        code_.flush();
        ScriptedServices::generatedLow = entry_;
        // Read after the fault data is written, so the range that counts as generated code covers
        // the words, the end word and the data.
        ScriptedServices::generatedHigh = buffer.cursor();
        ScriptedServices::makeInterpreter = makeRealInterpreter;
    }
    void TearDown() override
    {
        setRectificationLevel(0);
        PreciseMechanismTest::TearDown();
    }

    ScriptedViews views_;
    BasicBlock block_;
    ExecutableMemory code_;
    uint64_t entry_ = 0;
};

TEST_F(PreciseSteppingTest, ASignalAnywhereInTheBlockIsTakenAtItsEntryWithTheSteppedRegisters)
{
    // The state the fault data gives at the entry: the oracle for the delivered state.
    ExceptionState atEntry;
    memset(&atEntry, 0, sizeof atEntry);
    // gp_regs[32] is the next instruction address in a 64-bit PowerPC Linux context.
    atEntry.uc_mcontext.gp_regs[32] = entry_;
    FaultMapCache cache;
    ASSERT_TRUE(subjectRectificationTable->isPrecisePoint(&atEntry, &cache));
    const SubjectExecutionState mapped =
        subjectRectificationTable->getSubjectExecutionState(thread_, &atEntry, &cache);

    // A start before the load must pick up 41 from here through r27 and end with 42 in r26. From
    // instruction 1, r25 also goes from 5 to 6, while r24 is already 6 and stays so.
    uint32_t cell = 41;
    struct Start {
        uint32_t instruction;  // where the signal left the thread
        uint64_t r24, r25, r26;
        uint64_t expected24, expected25, expected26;
    };
    const Start starts[] = {
        {0, 5, 5, 5, 5, 5, 5},     // at the precise point itself: no step
        {1, 6, 5, 5, 6, 6, 42},    // after the first addi
        {2, 6, 6, 5, 6, 6, 42},    // at the load
        {3, 6, 6, 41, 6, 6, 42},   // after the load
        {4, 6, 6, 42, 6, 6, 42},   // at the branch back
    };
    for (const Start& s : starts) {
        SCOPED_TRACE(s.instruction);
        // Clears what the previous delivery left, so that a stale pending state cannot satisfy the
        // comparisons below.
        thread_->inTranslator = 0;
        thread_->signalPending = 0;
        thread_->pendingState = SubjectExecutionState(0, 0);
        ExceptionState context;
        memset(&context, 0, sizeof context);
        context.uc_mcontext.gp_regs[32] = entry_ + 4 * s.instruction;
        context.uc_mcontext.gp_regs[24] = s.r24;
        context.uc_mcontext.gp_regs[25] = s.r25;
        context.uc_mcontext.gp_regs[26] = s.r26;
        context.uc_mcontext.gp_regs[27] = reinterpret_cast<uint64_t>(&cell);
        siginfo_t info;
        memset(&info, 0, sizeof info);
        info.si_signo = SIGUSR1;
        info.si_code = SI_USER;
        mechanism_->deliverHostSignal(&info, &context, thread_);
        EXPECT_EQ(thread_->signalPending, 0);
        EXPECT_EQ(context.uc_mcontext.gp_regs[32], entry_);
        EXPECT_EQ(context.uc_mcontext.gp_regs[24], s.expected24);
        EXPECT_EQ(context.uc_mcontext.gp_regs[25], s.expected25);
        EXPECT_EQ(context.uc_mcontext.gp_regs[26], s.expected26);
        EXPECT_EQ(thread_->pendingState.stateWord, mapped.stateWord);
        EXPECT_EQ(thread_->pendingState.subjectAddress(), mapped.subjectAddress());
        // Checked against the constant as well, because a wrong address in the fault data would
        // show up on both sides of the comparison above.
        EXPECT_EQ(mapped.subjectAddress(), 0x08049000u);
    }
}

} // namespace
