// Control transfer, the stack, INT 0x80 and the traps in the interpreter: block counting of
// near transfers, stack effects, far calls and returns through the selector check, the system
// call gate, and the subject signals of INT3, INT1, INTO, INT n, undefined opcodes and a far
// call to selector 0.
#include "InterpreterTestSupport.h"
#include "Snippets.h"

#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SyscallEntryServices.h"
#include "translationDataManager/common/BasicBlock.h"

#include <signal.h>
#include <string.h>

namespace {

// Checks where control goes after jumps, calls, returns and traps, and what each leaves on the
// stack. The fixture puts ESP in the middle of the data window and describes two code segments, so
// that far transfers find valid selectors. Most tests run one instruction and look at the program
// counter, ESP and the stack words. The call and system call tests use interpret(), which goes on
// until the interpreter stops, and look at the block it stopped at.
constexpr uint32_t kStackTop = kDataBase + 0x800;
// Set in the tag after a far transfer to the code segment based at 0x1000, and clear after one to
// the standard segment 0x23.
constexpr uint64_t kTagCodeSegment = 1ull << 47;

// Tests change ESP freely, since SetUp gives each of them a fresh one; within a test it has to be
// set again between instructions that move it.
class ControlTransfer : public InterpreterTest {
protected:
    void SetUp() override
    {
        InterpreterTest::SetUp();
        set(REG_ESP, kStackTop);
        // Contents 2 (flag bit 2): code; the far transfers refuse a data segment.
        describeGdt(4, 0, 0xFFFFF, 1 | 4 | 16);      // 0x23, the standard code segment
        // A selector is the descriptor index times 8 plus the privilege level: 6 * 8 + 3 is 0x33,
        // and 4 * 8 + 3 is 0x23. The nonzero base lets tests tell an offset from a linear address.
        describeGdt(6, 0x1000, 0xFFFFF, 1 | 4 | 16); // 0x33, a code segment based at 0x1000
    }

    // Returns false when the instruction raised a signal, so tests assert whichever outcome they
    // expect.
    bool run(uint32_t offset) { return runOne(kCodeBase + offset); }

    // Puts the word together byte by byte in little-endian order, so the result does not depend on
    // the host's order or on alignment.
    uint32_t stackWord(uint32_t address)
    {
        const uint8_t* p = data(address);
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }

    void putStackWord(uint32_t address, uint32_t value)
    {
        for (unsigned b = 0; b < 4; ++b)
            data(address)[b] = uint8_t(value >> (8 * b));
    }

    // Counts are kept by subject address, so the snippet's offset needs the code base added.
    uint32_t count(uint32_t offset)
    {
        return GenericSubjectInterpreter::lookupExecutionCount(kCodeBase + offset);
    }
};

TEST_F(ControlTransfer, JeCountsTheTargetWhenTakenAndTheNextInstructionOtherwise)
{
    // The jump is two bytes long: not taken it goes on at +2, taken it skips two more bytes to +4.
    const uint32_t taken = kSnippet_jeForward + 4, notTaken = kSnippet_jeForward + 2;
    for (uint32_t zf = 0; zf < 2; ++zf) {
        // Each path is entered twice, because a single entry leaves a count of 0, which would not
        // show that later entries are counted.
        for (int entry = 0; entry < 2; ++entry) {
            set(REG_ZF, zf);
            ASSERT_TRUE(run(kSnippet_jeForward));
            EXPECT_EQ(in->pc, kCodeBase + (zf ? taken : notTaken));
        }
    }
    // The first entry makes a count of 0, the second raises it.
    EXPECT_EQ(count(taken), 1u);
    EXPECT_EQ(count(notTaken), 1u);
}

TEST_F(ControlTransfer, CallThenReturnComesBackWithTheStackRestored)
{
    // The call takes 5 bytes and returns to a one-byte instruction. The ARPL behind it stops
    // interpretation, and the callee follows that.
    const uint32_t after = kSnippet_callThenReturn + 5, halt = after + 1, callee = after + 3;
    for (int entry = 0; entry < 2; ++entry) {
        set(REG_ESP, kStackTop);
        uint64_t tag = 0;
        BasicBlock* stop = nullptr;
        ASSERT_TRUE(interpret(kCodeBase + kSnippet_callThenReturn, &tag, &stop));
        EXPECT_EQ(subjectAddressOf(stop), kCodeBase + halt) << "stops at the ARPL after the call";
        EXPECT_EQ(get(REG_ESP), kStackTop);
        // The return only raises ESP, so the address the call pushed can still be read just below
        // the stack top.
        EXPECT_EQ(stackWord(kStackTop - 4), kCodeBase + after) << "the pushed return address";
    }
    // Each was counted on both entries: made at 0, then raised to 1.
    EXPECT_EQ(count(callee), 1u) << "the callee's entry";
    EXPECT_EQ(count(after), 1u) << "the return address";
}

TEST_F(ControlTransfer, ReturnsReleaseTheirImmediate)
{
    putStackWord(kStackTop, kCodeBase + 0x40);
    ASSERT_TRUE(run(kSnippet_ret8));
    EXPECT_EQ(in->pc, kCodeBase + 0x40);
    // Four bytes for the return address plus the immediate 8 make 12.
    EXPECT_EQ(get(REG_ESP), kStackTop + 12);

    set(REG_ESP, kStackTop);
    putStackWord(kStackTop, 0x40);
    putStackWord(kStackTop + 4, 0x23);
    ASSERT_TRUE(run(kSnippet_retf4));
    EXPECT_EQ(in->pc, 0x40u);
    // A far return pops offset and selector, 8 bytes, and then releases its immediate 4.
    EXPECT_EQ(get(REG_ESP), kStackTop + 12);
    EXPECT_EQ(get(REG_CS), 0x23u);
    EXPECT_EQ(in->tag & kTagCodeSegment, 0u);
}

TEST_F(ControlTransfer, FarReturnToASelectorWithoutDescriptorIsGeneralProtection)
{
    putStackWord(kStackTop, 0x40);
    // Selector 0x10B shifted right by 3 is 33.
    putStackWord(kStackTop + 4, 0x10B); // GDT index 33: past the 32 entries of the copy
    EXPECT_FALSE(run(kSnippet_retf4));
    EXPECT_EQ(raisedSignal.signo, (13 << 24) | SIGSEGV);
    EXPECT_EQ(raisedSignal.code, 128);
    // The selector has to be checked before ESP moves, so that the instruction can be run again
    // from the same state.
    EXPECT_EQ(get(REG_ESP), kStackTop) << "nothing popped";
}

TEST_F(ControlTransfer, LeaveRestoresTheFrame)
{
    set(REG_EBP, kStackTop + 0x20);
    putStackWord(kStackTop + 0x20, 0xCAFEF00D);
    ASSERT_TRUE(run(kSnippet_leave));
    // LEAVE copies EBP to ESP and then pops EBP, so ESP ends 4 above the frame address.
    EXPECT_EQ(get(REG_ESP), kStackTop + 0x24);
    EXPECT_EQ(get(REG_EBP), 0xCAFEF00Du);
}

TEST_F(ControlTransfer, PopAddressesWithTheRaisedStackPointer)
{
    putStackWord(kStackTop, 0x11223344);
    // Clears the destination so that the value found there must come from the pop.
    putStackWord(kStackTop + 8, 0);
    ASSERT_TRUE(run(kSnippet_popToStackPlus4));
    // The address is worked out after the pop has raised ESP: kStackTop + 4 + 4. Using the old ESP
    // would write to kStackTop + 4.
    EXPECT_EQ(stackWord(kStackTop + 8), 0x11223344u) << "[ESP+4] after ESP rose by 4";
    EXPECT_EQ(get(REG_ESP), kStackTop + 4);

    set(REG_ESP, kStackTop);
    putStackWord(kStackTop, 0x30008400);
    ASSERT_TRUE(run(kSnippet_popEsp));
    // The usual increment by 4 must not be applied on top of the loaded value.
    EXPECT_EQ(get(REG_ESP), 0x30008400u) << "the popped value wins";
}

TEST_F(ControlTransfer, PushOfSignExtendedByte)
{
    ASSERT_TRUE(run(kSnippet_pushMinusOne));
    EXPECT_EQ(get(REG_ESP), kStackTop - 4);
    // The immediate is one byte, but a full word of ones is pushed and ESP moves by 4.
    EXPECT_EQ(stackWord(kStackTop - 4), 0xFFFFFFFFu);
}

// The dispatcher is a plain function, so it reports the number it saw through this variable.
uint32_t dispatchedNumber = 0;

// Stands in for a real system call and answers with a fixed number that the test can recognise in
// EAX and EBX.
void answerWithPid(ThreadContext* t)
{
    dispatchedNumber = subjectConventions->getSyscallNumber(t);
    subjectConventions->setSyscallReturn(t, 4242, false);
}

// The system call's result is in EAX and interpretation goes on after INT 0x80 in the same
// interpretBlock call.
TEST_F(ControlTransfer, IntEightyPutsTheResultInEaxAndInterpretationGoesOn)
{
    // Made once and then left in place, as later tests may use the same object.
    if (subjectConventions == nullptr)
        subjectConventions = new SubjectConventions();
    // Loading the call number takes 5 bytes, INT 0x80 takes 2 and the move to EBX takes 2, so the
    // stop lies at +9.
    const uint32_t halt = kSnippet_getpidThenMove + 9;
    struct Case {
        SyscallDispatcher dispatcher;
        // With no dispatcher set the call gives -38, which is ENOSYS on Linux.
        uint32_t result;
    } cases[] = {{nullptr, uint32_t(-38)}, {answerWithPid, 4242}};
    for (const Case& c : cases) {
        setSyscallDispatcher(c.dispatcher);
        dispatchedNumber = 0;
        set(REG_EBX, 0);
        uint64_t tag = 0;
        BasicBlock* stop = nullptr;
        ASSERT_TRUE(interpret(kCodeBase + kSnippet_getpidThenMove, &tag, &stop));
        EXPECT_EQ(subjectAddressOf(stop), kCodeBase + halt);
        EXPECT_EQ(get(REG_EBX), c.result) << "the instruction after INT 0x80 saw the result";
        EXPECT_EQ(get(REG_EAX), c.result);
        // The EIP slot keeps the address behind INT 0x80, 5 + 2 bytes into the snippet, although
        // interpretation went on past it.
        EXPECT_EQ(get(REG_EIP), kCodeBase + kSnippet_getpidThenMove + 7);
    }
    // Only the second case has a dispatcher, and 20 is getpid in the 32-bit x86 numbering.
    EXPECT_EQ(dispatchedNumber, 20u);
    // The dispatcher outlasts the test, so it is taken out again for the tests that follow.
    setSyscallDispatcher(nullptr);
}

enum TrapAddress { kNoAddress, kNextInstruction, kTrappingInstruction };

// The length is needed to work out the next instruction, which some of the signals report.
struct TrapCase {
    const char* what;
    uint32_t snippet, length;
    int signo, code;
    TrapAddress address; // si_addr
    bool stateIsNext;    // else the trapping instruction
};

TEST_F(ControlTransfer, TrapsRaiseTheirSignals)
{
    // Traps such as INT3 and INTO report the state after the instruction, as it has completed. INT
    // 0x21 and the undefined opcodes are faults and report the instruction itself. The top byte of
    // each signal number is the trap number.
    const TrapCase cases[] = {
        {"INT3", kSnippet_int3, 1, (3 << 24) | SIGTRAP, 128, kNoAddress, true},
        {"INT1", kSnippet_int1, 1, (1 << 24) | SIGTRAP, TRAP_BRKPT, kNextInstruction, true},
        {"INTO with OF", kSnippet_into, 1, (4 << 24) | SIGSEGV, 128, kNoAddress, true},
        {"INT 0x21", kSnippet_int21, 2, (13 << 24) | SIGSEGV, 128, kNoAddress, false},
        // #UD: SIGILL at the instruction, which has not run.
        {"UD2", kSnippet_ud2, 2, (6 << 24) | SIGILL, ILL_ILLOPN, kTrappingInstruction, false},
        {"FISTTP m32", kSnippet_fisttpMemory, 2, (6 << 24) | SIGILL, ILL_ILLOPN,
         kTrappingInstruction, false},
    };
    for (const TrapCase& c : cases) {
        raisedSignal = RaisedSignal();
        set(REG_OF, 1);
        // OF was just set for every row because INTO traps only with overflow; the other rows do
        // not depend on it.
        uint32_t at = kCodeBase + c.snippet, next = at + c.length;
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(run(c.snippet)) << c.what;
        // Ends the capture within the same pass, before the next one starts its own, and keeps the
        // text for the INT 0x21 row.
        std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(raisedSignal.signo, c.signo) << c.what;
        EXPECT_EQ(raisedSignal.code, c.code) << c.what;
        const uintptr_t address = c.address == kNextInstruction      ? next
                                  : c.address == kTrappingInstruction ? at
                                                                      : 0u;
        EXPECT_EQ(raisedSignal.address, address) << c.what;
        EXPECT_EQ(raisedSignal.stateAddress, c.stateIsNext ? next : at) << c.what;
        if (c.snippet == kSnippet_int21) {
            // The message gives the number in decimal, and 0x21 is 33.
            EXPECT_NE(errors.find("Unimplemented interrupt number: 33"), std::string::npos)
                << errors;
        }
    }
}

TEST_F(ControlTransfer, IntoWithoutOverflowDoesNothing)
{
    set(REG_OF, 0);
    ASSERT_TRUE(run(kSnippet_into));
    EXPECT_EQ(raisedSignal.count, 0);
    // INTO is one byte long, so without overflow control simply goes to the next byte.
    EXPECT_EQ(in->pc, kCodeBase + kSnippet_into + 1);
}

TEST_F(ControlTransfer, FarCallToSelectorZeroFaultsBeforeAnyPush)
{
    // A far call would push two words, 8 bytes, right below ESP. The filled 16 bytes show whether
    // either push happened before the fault.
    memset(data(kStackTop - 16), 0xA5, 16);
    set(REG_CS, 0x23);
    EXPECT_FALSE(run(kSnippet_farCallImmediate));
    EXPECT_EQ(raisedSignal.signo, (13 << 24) | SIGSEGV);
    EXPECT_EQ(raisedSignal.code, 128);
    EXPECT_EQ(raisedSignal.address, 0u);
    EXPECT_EQ(raisedSignal.stateAddress, kCodeBase + kSnippet_farCallImmediate);
    EXPECT_EQ(get(REG_ESP), kStackTop);
    for (unsigned i = 0; i < 16; ++i)
        EXPECT_EQ(data(kStackTop - 16)[i], 0xA5) << "byte " << i;
}

TEST_F(ControlTransfer, FarCallsSetOrClearTheCodeSegmentMark)
{
    set(REG_CS, 0x23);
    ASSERT_TRUE(run(kSnippet_farCallOther));
    EXPECT_NE(in->tag & kTagCodeSegment, 0u);
    // The target offset 0x100 is added to the segment's base 0x1000.
    EXPECT_EQ(in->pc, 0x1100u) << "the new base plus the offset";
    EXPECT_EQ(get(REG_CS), 0x33u);
    // Only the low half is compared, as a selector has 16 bits.
    EXPECT_EQ(stackWord(kStackTop - 4) & 0xFFFF, 0x23u) << "the old selector first";
    // The far call is 7 bytes long: one opcode byte, four for the offset and two for the selector.
    EXPECT_EQ(stackWord(kStackTop - 8), kCodeBase + kSnippet_farCallOther + 7);
    EXPECT_EQ(get(REG_ESP), kStackTop - 8);

    set(REG_ESP, kStackTop);
    ASSERT_TRUE(run(kSnippet_farCallStandard));
    // The first call left the mark set, so this shows that going back to the standard segment
    // clears it.
    EXPECT_EQ(in->tag & kTagCodeSegment, 0u);
    EXPECT_EQ(in->pc, 0x30000100u);
    EXPECT_EQ(get(REG_CS), 0x23u);
}

TEST_F(ControlTransfer, JecxzAndIndirectJump)
{
    // With 0x10000 the low 16 bits are zero but ECX is not, so a test of CX alone would wrongly
    // jump.
    for (uint32_t ecx : {0u, 1u, 0x10000u}) {
        set(REG_ECX, ecx);
        ASSERT_TRUE(run(kSnippet_jecxzForward));
        EXPECT_EQ(in->pc, kCodeBase + kSnippet_jecxzForward + (ecx == 0 ? 4 : 2)) << ecx;
    }
    set(REG_EAX, kCodeBase + 0x123);
    ASSERT_TRUE(run(kSnippet_jumpThroughEax));
    EXPECT_EQ(in->pc, kCodeBase + 0x123);
}

TEST_F(ControlTransfer, InterruptReturnPopsOffsetSelectorAndFlags)
{
    putStackWord(kStackTop, 0x30000040);
    putStackWord(kStackTop + 4, 0x23);
    // The value is 0x0481: 0x400 is DF, 0x80 is SF and 0x01 is CF.
    putStackWord(kStackTop + 8, 0x0401 | 0x0080); // DF, SF and CF
    set(REG_CF, 0);
    ASSERT_TRUE(run(kSnippet_interruptReturn));
    EXPECT_EQ(in->pc, 0x30000040u);
    // Offset, selector and flags are three words of 4 bytes.
    EXPECT_EQ(get(REG_ESP), kStackTop + 12);
    EXPECT_EQ(get(REG_CF), 1u);
    EXPECT_EQ(get(REG_SF), 1u);
    EXPECT_EQ(get(REG_ZF), 0u);
    // The direction flag lives in the tag and not in a register slot like the other flags checked
    // here.
    EXPECT_NE(in->tag & kTagDirection, 0u);
}

TEST_F(ControlTransfer, PopFlagsSetsTheSlotsAndTheDirection)
{
    // Sets OF, ZF, AF and PF, in that order. CF, SF and the direction are absent from the value
    // and are preset to 1 below, so the instruction must both set and clear.
    putStackWord(kStackTop, 0x0800 | 0x0040 | 0x0010 | 0x0004);
    for (RegisterID f : {REG_CF, REG_SF})
        set(f, 1);
    in->tag = kTagDirection;
    ASSERT_TRUE(run(kSnippet_popFlags));
    EXPECT_EQ(get(REG_ESP), kStackTop + 4);
    const RegisterID flags[] = {REG_OF, REG_SF, REG_ZF, REG_AF, REG_PF, REG_CF};
    // In the order of the list above: OF 1, SF 0, ZF 1, AF 1, PF 1, CF 0.
    const uint32_t want[] = {1, 0, 1, 1, 1, 0};
    for (unsigned i = 0; i < 6; ++i)
        EXPECT_EQ(get(flags[i]), want[i]) << "flag slot " << int(flags[i]);
    EXPECT_EQ(in->tag & kTagDirection, 0u);
}

} // namespace
