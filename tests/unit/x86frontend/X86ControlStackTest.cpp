// Control transfers, stack operations and INT over assembled x86 cases, run by the reference
// evaluator. Expected values follow the x86 rules of each instruction.
#include "RectifierTestSupport.h"
#include "X86OperationRows.h"

#include "errorManager/tamber/ErrorManagerSwitches.h"
#include "irConstructor/Sx86/X86DecodeTables.h"
#include "irConstructor/Sx86/X86FrontEnd.h"
#include "irConstructor/Sx86/X86Operations.h"
#include "irConstructor/Sx86/X86RegisterClasses.h"
#include "irConstructor/Sx86/X86SubstituteFunctions.h"

namespace {

// Bits of the state word that a block is built under, passed to buildCase or as the last field of
// a Row. With bit 0 set the stack is addressed through SP, so the upper half of ESP has to
// survive. With bit 47 set, REG_CS_BASE takes part in control transfers: it is added to a computed
// target and subtracted from the return address that is pushed.
constexpr uint64_t kStack16 = 1ull << 0;
constexpr uint64_t kDirectionDown = 1ull << 4;
constexpr uint64_t kCsBase = 1ull << 47;

TEST(X86StackOperations, PushesAndPops)
{
    // Each row gives the case, a description, registers and memory in, registers and memory out,
    // and the state word. ENTER 8, 3 makes four pushes (old EBP, two copied pointers, the new
    // frame pointer), which is 16 bytes, and 8 bytes of locals bring ESP to kStack - 24. Level 33
    // counts as 1 because x86 takes the level modulo 32. PUSHA stores ESP as its fifth push, hence
    // kStack - 20, and the value stored is ESP from before the first push.
    const Row rows[] = {
        {"push_esp", "PUSH ESP pushes ESP before the push", {}, {}, {{REG_ESP, kStack - 4}}, {{kStack - 4, kStack, 4}}, 0},
        {"pop_esp", "POP ESP keeps the popped value", {}, {{kStack, 0x1234, 4}}, {{REG_ESP, 0x1234}}, {}, 0},
        {"pop_into_stack", "POP [ESP+4] addresses with ESP after the pop", {}, {{kStack, 0xAA, 4}},
         {{REG_ESP, kStack + 4}}, {{kStack + 8, 0xAA, 4}}, 0},
        {"pusha_popa", "PUSHA then POPA restores every register",
         {{REG_EAX, 1}, {REG_ECX, 2}, {REG_EDX, 3}, {REG_EBX, 4}, {REG_EBP, 6}, {REG_ESI, 7}, {REG_EDI, 8}}, {},
         {{REG_EAX, 1}, {REG_ECX, 2}, {REG_EDX, 3}, {REG_EBX, 4}, {REG_ESP, kStack}, {REG_EBP, 6}, {REG_ESI, 7}, {REG_EDI, 8}},
         {{kStack - 20, kStack, 4}}, 0},
        {"enter_16_0", "ENTER 16, 0", {{REG_EBP, 0x5555}}, {}, {{REG_EBP, kStack - 4}, {REG_ESP, kStack - 20}},
         {{kStack - 4, 0x5555, 4}}, 0},
        {"enter_8_1", "ENTER 8, 1 pushes EBP and the new frame pointer", {{REG_EBP, 0x20000}}, {},
         {{REG_EBP, kStack - 4}, {REG_ESP, kStack - 16}}, {{kStack - 4, 0x20000, 4}, {kStack - 8, kStack - 4, 4}}, 0},
        {"enter_8_33", "ENTER level 33 is level 1", {{REG_EBP, 0x20000}}, {},
         {{REG_EBP, kStack - 4}, {REG_ESP, kStack - 16}}, {{kStack - 4, 0x20000, 4}, {kStack - 8, kStack - 4, 4}}, 0},
        // x86 reserves the locals below the copied frame pointers and the new frame pointer.
        {"enter_8_3", "ENTER 8, 3 copies two enclosing frame pointers", {{REG_EBP, 0x20000}},
         {{0x20000 - 4, 0xA1, 4}, {0x20000 - 8, 0xA2, 4}}, {{REG_EBP, kStack - 4}, {REG_ESP, kStack - 24}},
         {{kStack - 4, 0x20000, 4}, {kStack - 8, 0xA1, 4}, {kStack - 12, 0xA2, 4}, {kStack - 16, kStack - 4, 4}}, 0},
        {"leave", "LEAVE", {{REG_EBP, 0x3000}}, {{0x3000, 0x77, 4}}, {{REG_EBP, 0x77}, {REG_ESP, 0x3004}}, {}, 0},
        {"leave", "LEAVE on a 16-bit stack reloads SP from BP", {{REG_EBP, 0x12340100}, {REG_ESP, 0xFFFF0000}},
         {{0x100, 0xCAFEBABE, 4}}, {{REG_EBP, 0xCAFEBABE}, {REG_ESP, 0xFFFF0104}}, {}, kStack16},
        {"pushf_popf", "PUSHF has bit 1, bit 9 and DF", {{REG_EAX, 0}}, {}, {{REG_ESP, kStack}}, {}, kDirectionDown},
    };
    for (const Row& row : rows)
        check(row);
    // PUSHF: bits 1 and 9 always, DF from the word, ID and AC from their slots.
    for (uint64_t word : {uint64_t(0), kDirectionDown}) {
        X86BlockHarness h;
        ASSERT_TRUE(buildCase(h, "pushf_popf", word));
        // Row 0 has no registers or memory of its own, so it adds no input that could disturb the
        // flag image.
        prepare(h, rows[0]);
        // ID and AC get opposite values, so an image that swapped the two slots, or read both from
        // one place, would fail the last check of the loop.
        h.eval.registers[REG_ID] = 1;
        h.eval.registers[REG_AC] = 0;
        uint32_t image = h.reg(REG_EAX);
        EXPECT_EQ(image & 0x202u, 0x202u);
        EXPECT_EQ((image >> 10) & 1, word ? 1u : 0u);
        // Bit 21 is ID and bit 18 is AC. The mask keeps both, so the check also proves that AC
        // stayed clear.
        EXPECT_EQ(image & ((1u << 21) | (1u << 18)), 1u << 21);
    }
}

// POPF loads flags that are known only at run time, among them DF, which is otherwise a constant
// of the state word. The block therefore stops before a POPF that is not first, and a block that
// starts with one holds nothing else.
TEST(X86StackOperations, PopfBeginsABlockOfItsOwn)
{
    X86BlockHarness late;
    ASSERT_TRUE(buildCase(late, "popf_third"));
    EXPECT_EQ(late.context->endKind, uint32_t(X86E_FALL_THROUGH));
    // The block falls through to the POPF itself, two bytes in, so the next block starts with it.
    EXPECT_EQ(late.context->nextAddress, kCaseStart + 2);

    X86BlockHarness first;
    ASSERT_TRUE(buildCase(first, "popf_first"));
    first.eval.registers[REG_ESP] = kStack;
    // 0x8D5 is OF (0x800), SF (0x80), ZF (0x40), AF (0x10), PF (4) and CF (1); 0x400 adds DF. TF,
    // bit 8, stays clear, which the check of REG_TEMP4 relies on.
    first.eval.writeMemory(kStack, 0x8D5 | 0x400, 4); // all six flags and DF
    EXPECT_EQ(first.constructor->instructionCount, 1u);
    EXPECT_TRUE(first.constructor->lazyState.modeChanged);
    for (uint32_t flag : {REG_OF, REG_SF, REG_ZF, REG_AF, REG_PF, REG_CF, REG_DF})
        EXPECT_EQ(first.reg(flag), 1u) << flag;
    EXPECT_EQ(first.reg(REG_ESP), kStack + 4);
    EXPECT_EQ((first.context->lazyFlagsWord >> 16) & 3, 2u); // DF is read from its slot
    // The substitute that hands a set TF to the interpreter gets TF (clear here) and the next
    // instruction.
    EXPECT_EQ(first.ir->pendingBlockHelper, &subst_TrapFlagLoaded);
    EXPECT_EQ(first.reg(REG_TEMP4), 0u);
    // POPF is one byte long, so execution resumes at kCaseStart + 1.
    EXPECT_EQ(first.reg(REG_TEMP3), kCaseStart + 1);
    X86BlockHarness traced;
    ASSERT_TRUE(buildCase(traced, "popf_first"));
    traced.eval.registers[REG_ESP] = kStack;
    // 0x302 is TF (0x100), IF (0x200) and the fixed bit 1. This second run shows that REG_TEMP4
    // follows the popped image and is not a constant 0.
    traced.eval.writeMemory(kStack, 0x302, 4); // TF and IF
    EXPECT_EQ(traced.reg(REG_TEMP4), 1u);
}

TEST(X86ControlTransfer, CallsAndReturns)
{
    // The return address is that of the next instruction. The 16-bit CALL is 4 bytes long and
    // pushes the low half of 0x08049004, which is 0x9004, moving ESP by 2. With a code-segment
    // base of 0x100 the pushed value is an offset in the segment: 0x08049002 - 0x100 = 0x08048F02.
    // RET 8 pops 4 bytes and drops 8 more, so ESP rises by 12.
    const Row rows[] = {
        {"call_sixteen", "CALL with a 16-bit operand pushes 16 bits", {}, {},
         {{REG_ESP, kStack - 2}}, {{kStack - 2, (kCaseStart + 4) & 0xFFFF, 2}}, 0},
        {"call_indirect", "CALL r/m", {{REG_EAX, 0x1234}}, {}, {{REG_ESP, kStack - 4}}, {{kStack - 4, kCaseStart + 2, 4}}, 0},
        {"call_indirect", "CALL r/m with a code-segment base", {{REG_EAX, 0x1234}, {REG_CS_BASE, 0x100}}, {},
         {{REG_ESP, kStack - 4}}, {{kStack - 4, kCaseStart + 2 - 0x100, 4}}, kCsBase},
        {"ret_release", "RET 8 releases 8 more bytes", {}, {{kStack, 0x4000, 4}}, {{REG_ESP, kStack + 12}}, {}, 0},
        {"loop", "LOOP decrements ECX", {{REG_ECX, 1}}, {}, {{REG_ECX, 0}}, {}, 0},
        {"jecxz", "JECXZ leaves ECX", {{REG_ECX, 1}}, {}, {{REG_ECX, 1}}, {}, 0},
    };
    for (const Row& row : rows)
        check(row);
    // The exit value is a linear address, so the segment base is added to the register: 0x1234 +
    // 0x100 = 0x1334. The table above checks the opposite conversion on the pushed return address.
    const struct {
        const char* name;
        uint32_t eax, csBase;
        uint64_t word;
        uint32_t target;
    } computed[] = {
        {"call_indirect", 0x1234, 0, 0, 0x1234},
        {"call_indirect", 0x1234, 0x100, kCsBase, 0x1334},
        {"jump_register", 0x4321, 0, 0, 0x4321},
    };
    for (const auto& c : computed) {
        X86BlockHarness h;
        ASSERT_TRUE(buildCase(h, c.name, c.word));
        h.eval.registers[REG_ESP] = kStack;
        h.eval.registers[REG_EAX] = c.eax;
        h.eval.registers[REG_CS_BASE] = c.csBase;
        // An assertion rather than an expectation, because exitValue() evaluates the exit
        // expression, which is a target address when the block ends in a computed exit and a
        // condition when it ends in a conditional one.
        ASSERT_EQ(h.context->endKind, uint32_t(X86E_COMPUTED)) << c.name;
        EXPECT_EQ(h.exitValue(), c.target) << c.name;
    }
    X86BlockHarness ret;
    ASSERT_TRUE(buildCase(ret, "ret_release"));
    ret.eval.registers[REG_ESP] = kStack;
    ret.eval.writeMemory(kStack, 0x4000, 4);
    // The target is the word loaded from the stack; the 8 released bytes have no part in it.
    EXPECT_EQ(ret.exitValue(), 0x4000u);
}

// A jump to a constant address does not end the block: building goes on at the target, and the
// exit kind is that of a later instruction.
TEST(X86ControlTransfer, ConstantJumpsExtendTheBlock)
{
    X86BlockHarness h;
    ASSERT_TRUE(buildCase(h, "jump_on"));
    // Starting from 0 makes the expected 1 the work of the INC alone.
    h.eval.registers[REG_EAX] = 0;
    EXPECT_EQ(h.reg(REG_EAX), 1u); // the INC after the jump is in the same block
    EXPECT_EQ(h.context->endKind, uint32_t(X86E_COMPUTED));
}

// The exit condition is true when the branch goes to the LOOP's target.
TEST(X86ControlTransfer, LoopsAndCountZeroJumps)
{
    // The count is decremented before it is tested. LOOPNE with ECX 1 reaches 0 and leaves; with
    // ECX 5 it reaches 4 and goes on only while ZF is clear. LOOP ignores ZF, so ECX 2 with ZF set
    // still branches.
    const struct {
        const char* name;
        uint32_t ecx, zf;
        bool toTarget;
    } cases[] = {
        {"loopne", 1, 0, false}, {"loopne", 5, 1, false}, {"loopne", 5, 0, true},
        {"loop", 1, 0, false},   {"loop", 2, 1, true},
    };
    for (const auto& c : cases) {
        X86BlockHarness h;
        ASSERT_TRUE(buildCase(h, c.name));
        h.eval.registers[REG_ECX] = c.ecx;
        h.eval.registers[REG_ZF] = c.zf;
        ASSERT_EQ(h.context->endKind, uint32_t(X86E_CONDITIONAL));
        EXPECT_EQ(h.exitValue() != 0, c.toTarget) << c.name << " ecx " << c.ecx << " zf " << c.zf;
    }
    // JECXZ: the condition (count not zero) sends it to the fall-through.
    for (uint32_t ecx : {0u, 1u}) {
        X86BlockHarness h;
        ASSERT_TRUE(buildCase(h, "jecxz"));
        h.eval.registers[REG_ECX] = ecx;
        EXPECT_EQ(h.exitValue() != 0, ecx != 0);
        // The two exits change places for JECXZ. Its jump target, past the 2-byte jump and the
        // 1-byte NOP, is stored as the fall-through address, and a true condition means that the
        // jump is not taken. Code that reads a conditional exit must not assume that the
        // fall-through address is the next instruction.
        EXPECT_EQ(h.context->fallThroughAddress, kCaseStart + 2 + 1); // the target is after the NOP
    }
}

// Does nothing, because the test compares its address and does not call it.
void syscallForTest(ThreadContext*, BasicBlock*) {}

TEST(X86Interrupts, Int80EndsTheBlockWithTheSystemCallEntry)
{
    // The routine is a global, so the old one is kept here and put back on the last line. The
    // replacement has to be in place before buildCase, since the build stores it as the block's
    // helper.
    SubstituteRoutine saved = syscallInterruptRoutine;
    syscallInterruptRoutine = syscallForTest;
    X86BlockHarness h;
    ASSERT_TRUE(buildCase(h, "int80"));
    EXPECT_EQ(h.constructor->instructionCount, 1u);
    EXPECT_EQ(h.ir->pendingBlockHelper, &syscallForTest);
    // INT 0x80 is 2 bytes long, and both slots hold the address after it: a system call returns
    // past the instruction.
    EXPECT_EQ(h.reg(REG_TEMP1), kCaseStart + 2);
    EXPECT_EQ(h.reg(REG_EIP), kCaseStart + 2);
    syscallInterruptRoutine = saved;
}

TEST(X86Interrupts, OtherIntWarnsAndFaultsAtItself)
{
    // The harness is created before the switches are changed, because its constructor sets
    // front-end switches to their defaults. The capture surrounds the build alone: the warning is
    // printed while the block is translated, not when it runs.
    X86BlockHarness h;
    bool saved = SHOW_WARNINGS;
    uint32_t savedStream = LOGFILE_STREAM;
    SHOW_WARNINGS = true;
    LOGFILE_STREAM = LOG_TO_STDERR;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(buildCase(h, "int21"));
    std::string log = testing::internal::GetCapturedStderr();
    SHOW_WARNINGS = saved;
    LOGFILE_STREAM = savedStream;
    EXPECT_NE(log.find("Received non-syscall interrupt (0x21)"), std::string::npos) << log;
    EXPECT_EQ(h.ir->pendingBlockHelper, &subst_CPLViolation);
    // Both slots hold the address of the INT itself, unlike INT 0x80, because a fault is reported
    // at the instruction that raised it.
    EXPECT_EQ(h.reg(REG_TEMP1), kCaseStart);
    EXPECT_EQ(h.reg(REG_EIP), kCaseStart);
}

TEST(X86Operations, X87AndMmxIdsCoverTheEscapeRecords)
{
    // Every record of the x87 escapes is among those ids, unless it is an invalid form or FNOP (which
    // builds nothing). The register forms (from 720) are {key, action, id, sub-operation, flags}.
    for (size_t i = 656; i < oneByteOpcodeTable.size(); ++i) {
        const X86DecodeRecord& record = oneByteOpcodeTable[i];
        bool registerForm = i >= 720;
        // The leading key of a register form shifts the fields by one, so the member called
        // instructionId holds the action and operandCode holds the id. Reading these records by
        // their member names would test the wrong bytes.
        uint8_t action = registerForm ? record.instructionId : record.action;
        uint8_t id = registerForm ? record.operandCode : record.instructionId;
        if (action != X86A_INVALID && id != X86I_ILLEGAL && id != X86I_FLAG_ONLY) {
            EXPECT_TRUE(isX87OrMmxInstructionId(id)) << "record " << i;
        }
    }
    // The first and last MMX ids pin both ends of the range against an off-by-one error.
    for (unsigned id : {unsigned(X86I_EMMS), unsigned(X86I_MOVD), unsigned(X86I_MOVQ), unsigned(X86I_FIRST_MMX),
                        unsigned(X86I_LAST_MMX)})
        EXPECT_TRUE(isX87OrMmxInstructionId(id)) << id;
    // The negative half: a predicate that returned true for everything would pass all the checks
    // above.
    for (unsigned id : {unsigned(X86I_ALU), unsigned(X86I_MOV), unsigned(X86I_STRING), unsigned(X86I_DIV),
                        unsigned(X86I_INT_N)})
        EXPECT_FALSE(isX87OrMmxInstructionId(id)) << id;
}

TEST(X86FrontEndObject, RegisterClassesAndWidths)
{
    // The width of a register is not simply that of its class: register 100 is in class 0, whose
    // width is 32, yet is 64 bits wide itself. The widths of 180 and 181 mark an upper limit, 32
    // bits on one side and 0 on the other.
    EXPECT_EQ(frontEndRegisters::registerClassOf(100), 0u);
    EXPECT_EQ(frontEndRegisters::registerClassOf(130), 1u);
    EXPECT_EQ(frontEndRegisters::registerClassOf(170), 4u);
    EXPECT_EQ(frontEndRegisters::registerClassOf(0x8005), 4u);
    EXPECT_EQ(frontEndRegisters::registerWidthOf(100), 64u);
    EXPECT_EQ(frontEndRegisters::registerWidthOf(130), 64u);
    EXPECT_EQ(frontEndRegisters::registerWidthOf(112), 64u); // an x87 register's integer image
    EXPECT_EQ(frontEndRegisters::registerWidthOf(126), 64u);
    EXPECT_EQ(frontEndRegisters::registerWidthOf(40), 32u);
    EXPECT_EQ(frontEndRegisters::registerWidthOf(180), 32u);
    EXPECT_EQ(frontEndRegisters::registerWidthOf(181), 0u);
    EXPECT_EQ(frontEndRegisters::registerClassWidth(1), 64u);
    EXPECT_EQ(frontEndRegisters::registerClassWidth(3), 64u);
    EXPECT_EQ(frontEndRegisters::registerClassWidth(0), 32u);
    EXPECT_EQ(frontEndRegisters::registerClassWidth(2), 0u);
}

TEST(X86FrontEndObject, PairedSlotsOnlyIn80BitBlocks)
{
    // Declared first so that it is destroyed last: the reader and the front end are handed
    // pointers and go before it.
    HarnessServices services;
    ArrayCodeReader reader(kCaseStart, {0x90});
    X86FrontEnd frontEnd(&services, &reader);
    EXPECT_TRUE(frontEnd.trapsOnDivideByZero());
    frontEnd.context.lazyFlagsWord = 0;
    EXPECT_FALSE(frontEnd.isPairedRegister(132, true));
    // Bit 7 of the word turns pairing on. The same query for 132 gave false with the word at 0, so
    // the answer depends on the block's state and not on the register alone; 160 stays unpaired
    // even now.
    frontEnd.context.lazyFlagsWord = 1ull << 7;
    EXPECT_TRUE(frontEnd.isPairedRegister(132, true));
    EXPECT_TRUE(frontEnd.isPairedRegister(134, false));
    EXPECT_FALSE(frontEnd.isPairedRegister(160, true));
    EXPECT_EQ(frontEnd.pairedRegister(132), 134u);
}

// Run-time code asks the front end for a thread's EIP and lazy-flags word.
TEST(X86FrontEndObject, ExecutionStateOfAThread)
{
    HarnessServices services;
    ArrayCodeReader reader(kCaseStart, {0x90});
    X86FrontEnd frontEnd(&services, &reader);
    RectifierThread thread(swapMode);
    // The 64-bit state word is kept in two 32-bit slots, with REG_COMPTAG1 as the high half. The
    // two values differ, so swapped halves would show.
    thread.set(REG_COMPTAG1, 0x00000123);
    thread.set(REG_COMPTAG2, 0x456789AB);
    thread.set(REG_EIP, 0x08048123);
    SubjectExecutionState state = frontEnd.getSubjectExecutionState(&thread.thread);
    EXPECT_EQ(state.stateWord, 0x00000123456789ABull);
    EXPECT_EQ(state.subjectAddress(), 0x08048123u);
}

} // namespace
