// The block loop: counting entries against the threshold, blocks that are never interpreted,
// instructions left to translated code, and single stepping.
#include "InterpreterTestSupport.h"
#include "Snippets.h"

#include "interpreter/common/InterpreterSwitches.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"
#include "subjectMachineStateManager/common/InterpreterHooks.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "utility/SpinLock.h"

#include <signal.h>

#include "subjectMachineStateManager/common/ThreadStop.h"

namespace {

class BlockLoop : public InterpreterTest {};

TEST_F(BlockLoop, ThresholdTenInterpretsElevenEntriesAndReturnsTheTwelfth)
{
    const uint32_t block = kCodeBase + kSnippet_movThenHalt;
    // The entry is counted before the comparison: entry 11 brings the count to 11 and is still
    // interpreted, while entry 12 brings it to threshold + 2 = 12 and hands the block back.
    for (int entry = 1; entry <= 11; ++entry) {
        set(REG_EAX, 0);
        uint64_t tag = 0;
        BasicBlock* next = nullptr;
        ASSERT_TRUE(interpret(block, &tag, &next));
        // This status is the normal end of an interpreted entry here: the move runs, then the loop
        // meets ARPL, for which it has no handler.
        EXPECT_EQ(in->status, uint32_t(INTERPRETER_CANNOT_INTERPRET)) << "entry " << entry;
        EXPECT_EQ(get(REG_EAX), 1u) << "entry " << entry;
        EXPECT_EQ(subjectAddressOf(next), block + 5) << "stops at ARPL";
    }
    set(REG_EAX, 0);
    uint64_t tag = 0;
    BasicBlock* next = nullptr;
    ASSERT_TRUE(interpret(block, &tag, &next));
    EXPECT_EQ(in->status, uint32_t(INTERPRETER_THRESHOLD_REACHED));
    // The block comes back at its start, not past the move, so translated code can run it from the
    // beginning without repeating any effect.
    EXPECT_EQ(subjectAddressOf(next), block);
    EXPECT_EQ(get(REG_EAX), 0u) << "nothing of the block ran";
    EXPECT_EQ(GenericSubjectInterpreter::lookupExecutionCount(block),
              uint32_t(TRANSLATION_THRESHOLD) + 2);
}

TEST_F(BlockLoop, InterpretOnlyAndInterruptedThreadsNeverStopForTranslation)
{
    const uint32_t block = kCodeBase + kSnippet_movThenHalt;
    struct Case {
        const char* what;
        bool interpretOnly;
        uint8_t interrupted;
    } cases[] = {{"INTERPRET_ONLY", true, 0}, {"threads being interrupted", false, 1}};
    for (const Case& c : cases) {
        // Counts are kept per block and both cases use the same one, so the second case has to
        // start again from zero.
        GenericSubjectInterpreter::resetExecutionCounts();
        INTERPRET_ONLY = c.interpretOnly;
        threadsBeingInterrupted = c.interrupted;
        // Thirty entries are well past the twelfth, at which the threshold of 10 would otherwise
        // stop the interpretation.
        for (int entry = 1; entry <= 30; ++entry) {
            uint64_t tag = 0;
            BasicBlock* next = nullptr;
            ASSERT_TRUE(interpret(block, &tag, &next));
            EXPECT_EQ(in->status, uint32_t(INTERPRETER_CANNOT_INTERPRET)) << c.what << entry;
        }
    }
    // Both switches are globals, so they are put back for the tests that follow.
    INTERPRET_ONLY = false;
    threadsBeingInterrupted = 0;
}

// A state the interpreter does not run (bit 2: an override prefix pending) is translated at
// once. A code segment other than the flat one is not such a state: its thread stays here.
TEST_F(BlockLoop, RefusedStateIsTranslatedAtOnceWithLazyFlags)
{
    static_assert((kTagStaysInterpreted & (1ull << 47)) != 0, "CS other than flat stays interpreted");
    const uint32_t block = kCodeBase + kSnippet_movThenHalt;
    // A pending 32-bit SUB record: interpreting would have rectified it into the flag slots.
    uint64_t lazy = (1ull << 38) | (4ull << 21) | (7ull << 18);
    uint64_t tag = lazy | (1ull << 2);
    set(REG_LAZY0, 1);
    set(REG_LAZY1, 2);
    // A marker value: still finding 77 afterwards shows that the loop returned without setting a
    // status.
    in->status = 77;
    BasicBlock* next = nullptr;
    ASSERT_TRUE(interpret(block, &tag, &next));
    EXPECT_EQ(subjectAddressOf(next), block);
    EXPECT_EQ(in->status, 77u);
    EXPECT_EQ(tag, lazy | (1ull << 2));
    // The pending record is 1 - 2, which would set CF if it were rectified. CF still 0 and the
    // unchanged tag show that the record was left for translated code to evaluate.
    EXPECT_EQ(get(REG_CF), 0u) << "flags stay lazy";
    EXPECT_EQ(get(REG_EAX), 0u);
    // A single refused entry raises the count straight to the value that the twelfth ordinary
    // entry reaches, so the block is already due for translation.
    EXPECT_EQ(GenericSubjectInterpreter::lookupExecutionCount(block),
              uint32_t(TRANSLATION_THRESHOLD) + 2);
}

TEST_F(BlockLoop, EntryRectifiesAndExitMarksTheFlagsExplicit)
{
    const uint32_t block = kCodeBase + kSnippet_movThenHalt;
    // The same pending subtraction as in the refused case, but with bit 4, the direction flag, in
    // place of the override bit, so this entry is interpreted.
    uint64_t tag = (1ull << 38) | (4ull << 21) | (7ull << 18) | (1ull << 4);
    set(REG_LAZY0, 1);
    set(REG_LAZY1, 2);
    BasicBlock* next = nullptr;
    ASSERT_TRUE(interpret(block, &tag, &next));
    EXPECT_EQ(get(REG_CF), 1u) << "1 - 2 borrows";
    // 1 - 2 is 0xFFFFFFFF, whose top bit is set.
    EXPECT_EQ(get(REG_SF), 1u);
    // Bits 36 to 42 and 18 to 23 held the lazy record. They must be clear on exit, or the flags
    // now in their slots would be computed again from stale operands.
    EXPECT_EQ(in->tag & ((0x7Full << 36) | (0x3Full << 18)), 0u);
    EXPECT_NE(in->tag & (1ull << 4), 0u) << "DF is kept";
    EXPECT_EQ(in->pc, 0u);
}

TEST_F(BlockLoop, InstructionWithoutHandlerReturnsTheBlockAtItWithEarlierResults)
{
    const uint32_t block = kCodeBase + kSnippet_movesThenArpl;
    uint64_t tag = 0;
    BasicBlock* next = nullptr;
    ASSERT_TRUE(interpret(block, &tag, &next));
    EXPECT_EQ(in->status, uint32_t(INTERPRETER_CANNOT_INTERPRET));
    EXPECT_EQ(subjectAddressOf(next), block + 10) << "ARPL follows two 5-byte moves";
    EXPECT_EQ(get(REG_EAX), 5u);
    EXPECT_EQ(get(REG_EBX), 6u);
    EXPECT_EQ(get(REG_ECX), 0u);
    // origPC stays on the instruction that could not be run, the same address as the returned
    // block.
    EXPECT_EQ(in->origPC, block + 10);
}

TEST_F(BlockLoop, SingleStepRunsOneInstructionAndRaisesTheTrapAfterIt)
{
    const uint32_t block = kCodeBase + kSnippet_twoMoves;
    raisedSignal = RaisedSignal();
    set(REG_EAX, 0);
    set(REG_EBX, 0);
    // Bit 50 asks for single stepping; the block has a second move so that running on too far
    // would show in EBX.
    uint64_t tag = 1ull << 50;
    BasicBlock* next = nullptr;
    EXPECT_FALSE(interpret(block, &tag, &next)) << "the trap goes to the subject";
    EXPECT_EQ(get(REG_EAX), 1u) << "the first move ran";
    EXPECT_EQ(get(REG_EBX), 0u) << "the second did not";
    // x86: a trace trap after one instruction is SIGTRAP with TRAP_TRACE at the next EIP.
    EXPECT_EQ(raisedSignal.count, 1);
    EXPECT_EQ(raisedSignal.signo, SIGTRAP);
    EXPECT_EQ(raisedSignal.code, TRAP_TRACE);
    EXPECT_EQ(raisedSignal.address, uintptr_t(block + 5));
    EXPECT_EQ(raisedSignal.stateAddress, block + 5);
    // The step mark is cleared both in the state handed on with the signal and in the
    // interpreter's own tag, so it does not outlast the trap it caused.
    EXPECT_EQ(raisedSignal.stateWord & (1ull << 50), 0u);
    EXPECT_EQ(in->tag & (1ull << 50), 0u);
}

TEST_F(BlockLoop, ThresholdZeroStillInterpretsWhenAskedForTheNextBlock)
{
    // A threshold of zero turns interpretation off by default. Either interpretNext or
    // INTERPRET_ONLY is enough on its own to turn it on, which is why interpretNext is cleared
    // before the second switch is tried.
    TRANSLATION_THRESHOLD = 0;
    EXPECT_FALSE(in->shouldInterpret());
    in->interpretNext = 1;
    EXPECT_TRUE(in->shouldInterpret());
    INTERPRET_ONLY = true;
    in->interpretNext = 0;
    EXPECT_TRUE(in->shouldInterpret());
}

} // namespace

namespace {

TEST(InterpreterHooks, EveryNewThreadContextGetsItsOwnInterpreter)
{
    ThreadContext* t = new ThreadContext(false);
    // initialise is called before the interpreter is looked at; the interpreter must then point
    // back to this context as its owner.
    t->initialise();
    ASSERT_NE(t->interpreter, nullptr);
    EXPECT_EQ(t->interpreter->owner, t);
    EXPECT_TRUE(t->interpreter->shouldInterpret()) << "threshold 10";
    delete t;
}

TEST(InterpreterHooks, ReleaseFreesTheInterpreterLockTakenByTheThread)
{
    ThreadContext* t = threadManager->getCurrentContext(true);
    // The lock is taken in the name of the same context that is passed to the release; the lock
    // word reads 0 when it is free.
    SpinLock::lock(&interpreterLock, t);
    releaseInterpreterLockOf(t);
    EXPECT_EQ(interpreterLock, 0u);
}

} // namespace

namespace {

class Precision : public InterpreterTest {};

// 80-bit images of doubles by the x87 memory format: explicit integer bit, bias 16383.
TEST_F(Precision, SwitchToExtendedRewritesEveryRegisterAsEightyBits)
{
    // The tag marks no register as valid, yet all eight must be converted. A TOP other than 0
    // shows that they are addressed by physical number and not relative to the top of the stack.
    in->tag = 6ull << 43; // TOP 6
    const double values[8] = {1.5, -2.0, 0.0, 1.0, 3.0, -0.5, 4.0, 0.25};
    for (unsigned p = 0; p < 8; ++p)
        X86DataManagement::setDoubleSlot(thread, x87RegisterId(p), values[p]);
    in->switchToExtendedPrecision();
    EXPECT_NE(in->tag & 0x80, 0u);
    // For 1.5, binary 1.1, the significand is 0xC000000000000000 and the exponent 16383 + 0. For
    // -0.5 the exponent is 16382 = 0x3FFE, and the sign bit makes it 0xBFFE. Zero is the exception
    // without the integer bit: all its bits are clear.
    struct Expected {
        uint64_t significand;
        uint16_t signExponent;
    } expected[8] = {{0xC000000000000000ull, 0x3FFF}, {0x8000000000000000ull, 0xC000},
                     {0, 0},                          {0x8000000000000000ull, 0x3FFF},
                     {0xC000000000000000ull, 0x4000}, {0x8000000000000000ull, 0xBFFE},
                     {0x8000000000000000ull, 0x4001}, {0x8000000000000000ull, 0x3FFD}};
    for (unsigned p = 0; p < 8; ++p) {
        // The significand fills the first 8 bytes of the slot, and the sign with the exponent the
        // next 2, both read in host byte order.
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&thread->registerBlock[x87RegisterId(p)]);
        uint64_t significand;
        uint16_t signExponent;
        memcpy(&significand, bytes, 8);
        memcpy(&signExponent, bytes + 8, 2);
        EXPECT_EQ(significand, expected[p].significand) << p;
        EXPECT_EQ(signExponent, expected[p].signExponent) << p;
    }
}

TEST_F(Precision, EmptyStackInMixedModeStartsACountedBlockInDoublePrecision)
{
    const uint32_t savedType = X87_PRECISION_TYPE;
    X87_PRECISION_TYPE = 2;
    // The block to be counted is the one at pc, so pc must be set before the call.
    in->pc = kCodeBase + kSnippet_twoMoves;
    in->status = 0;
    in->tag = 0x80 | (1ull << 24); // one valid register: stays 80-bit
    in->leaveExtendedPrecisionIfStackEmpty();
    EXPECT_NE(in->tag & 0x80, 0u);
    in->tag = 0x80;
    // Each call clears bit 0x80, so it is set again to make the next call switch once more. Twelve
    // switches bring the block at pc to the count at which a threshold of 10 is reached.
    for (int entry = 0; entry < 12; ++entry) {
        in->tag |= 0x80;
        in->leaveExtendedPrecisionIfStackEmpty();
        EXPECT_EQ(in->tag & 0x80, 0u);
    }
    EXPECT_EQ(in->status, uint32_t(INTERPRETER_THRESHOLD_REACHED)) << "counted as a block entry";
    // The precision mode is global; the saved value goes back for later tests.
    X87_PRECISION_TYPE = savedType;
}

} // namespace
