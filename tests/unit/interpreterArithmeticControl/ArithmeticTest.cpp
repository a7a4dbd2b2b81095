// Integer arithmetic in the interpreter beyond what the flag table compares with qemu-i386:
// the divide error (also for quotients too wide), IN, OUT and the privileged instructions, LOCK
// forms and SALC.
#include "InterpreterTestSupport.h"
#include "Snippets.h"

#include <signal.h>

namespace {

// Runs integer instructions one at a time and checks either their results or the signal they
// raise. Tests for faults clear raisedSignal, load registers, run a snippet and then check the
// signal's fields and that registers and memory kept their values. Tests for completed
// instructions compare results and flags with fixed numbers. The last test instead runs a locked
// and a plain form from the same start and compares the two outcomes, so it needs no table of
// expected values.
class Arithmetic : public InterpreterTest {
protected:
    // Hands back the result instead of asserting it, because a raised signal makes it false and
    // many tests here expect that.
    bool run(uint32_t offset) { return runOne(kCodeBase + offset); }
};

// Signal numbers carry the x86 trap number in the top byte. The divide error is trap 0, so the
// value equals plain SIGFPE.
constexpr int kDivideErrorSignal = (0 << 24) | SIGFPE;

// The dividend is EDX:EAX for the 32-bit forms, DX:AX for the 16-bit form and AX for the 8-bit
// form; the divisor is in ECX, CX or CL.
struct DivideCase {
    const char* what;
    uint32_t snippet;
    uint32_t eax, edx, ecx;
};

// x86 raises the divide error for a zero divisor and for every quotient that does not fit its
// register; nothing is written and the registers keep their values.
TEST_F(Arithmetic, DivideErrorForZeroDivisorAndEveryQuotientTooWide)
{
    // For unsigned division the quotient is too wide as soon as the upper half reaches the
    // divisor: 0x12340000 / 0x1234 is 0x10000, one more than 16 bits hold. Signed forms have
    // uneven limits: 128 / 1 fails in 8 bits although -128 would fit. The quotient of -2^63 by -1
    // does not even fit in 64 bits, so a plain host division cannot be used to find out.
    const DivideCase cases[] = {
        {"div by zero", kSnippet_divEcx, 0x11111111, 0x22222222, 0},
        {"div of 2^32 by 1", kSnippet_divEcx, 0, 1, 1},
        {"div of edx = divisor", kSnippet_divEcx, 0, 7, 7},
        {"idiv of -2^63 by -1", kSnippet_idivEcx, 0, 0x80000000, 0xFFFFFFFF},
        {"idiv of -2^31 by -1", kSnippet_idivEcx, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFF},
        {"idiv of 2^31 by 1", kSnippet_idivEcx, 0x80000000, 0, 1},
        {"idiv8 of -32768 by -1", kSnippet_idivCl, 0x8000, 0, 0xFF},
        {"idiv8 of 128 by 1", kSnippet_idivCl, 0x0080, 0, 1},
        {"div16 of dx = cx", kSnippet_divCx, 0, 0x1234, 0x1234},
    };
    for (const DivideCase& c : cases) {
        // Cleared for each case, so that the count of 1 below belongs to this instruction alone.
        raisedSignal = RaisedSignal();
        set(REG_EAX, c.eax);
        set(REG_EDX, c.edx);
        set(REG_ECX, c.ecx);
        set(REG_CF, 1);
        uint32_t at = kCodeBase + c.snippet;
        EXPECT_FALSE(runOne(at)) << c.what;
        EXPECT_EQ(raisedSignal.count, 1) << c.what;
        EXPECT_EQ(raisedSignal.signo, kDivideErrorSignal) << c.what;
        EXPECT_EQ(raisedSignal.code, FPE_INTDIV) << c.what;
        // Both the signal's address and the saved state point at the division itself, not behind
        // it, as the instruction has not completed.
        EXPECT_EQ(raisedSignal.address, uintptr_t(at)) << c.what;
        EXPECT_EQ(raisedSignal.stateAddress, at) << c.what;
        EXPECT_EQ(get(REG_EAX), c.eax) << c.what;
        EXPECT_EQ(get(REG_EDX), c.edx) << c.what;
        // Carry was set beforehand, so a fault that cleared or recomputed flags would show.
        EXPECT_EQ(get(REG_CF), 1u) << c.what;
    }
}

TEST_F(Arithmetic, QuotientsThatJustFitAreWritten)
{
    // The largest unsigned case: 7 * 0xFFFFFFFF + 6 is 7 * 2^32 - 1, which is 6 in EDX and
    // 0xFFFFFFFF in EAX. The signed rows reach the lowest quotient, -2^31, and the negated
    // maximum, 0x80000001.
    const struct {
        const char* what;
        uint32_t snippet, eax, edx, ecx, quotient, remainder;
    } cases[] = {
        {"div edx one below divisor", kSnippet_divEcx, 0xFFFFFFFF, 6, 7, 0xFFFFFFFF, 6},
        {"idiv -2^31 by 1", kSnippet_idivEcx, 0x80000000, 0xFFFFFFFF, 1, 0x80000000, 0},
        {"idiv 2^31-1 by -1", kSnippet_idivEcx, 0x7FFFFFFF, 0, 0xFFFFFFFF, 0x80000001, 0},
    };
    for (const auto& c : cases) {
        set(REG_EAX, c.eax);
        set(REG_EDX, c.edx);
        set(REG_ECX, c.ecx);
        // Stops at the first failure, since the registers would otherwise still hold the inputs
        // and the checks below would mislead.
        ASSERT_TRUE(runOne(kCodeBase + c.snippet)) << c.what;
        EXPECT_EQ(get(REG_EAX), c.quotient) << c.what;
        EXPECT_EQ(get(REG_EDX), c.remainder) << c.what;
    }
}

// Without I/O permission, IN, OUT and the string forms are a general protection fault, as are
// HLT, CLI and STI: SIGSEGV with SI_KERNEL and no address, at the instruction, nothing done.
TEST_F(Arithmetic, PortAndPrivilegedInstructionsFaultWithNothingDone)
{
    const struct {
        const char* what;
        uint32_t snippet;
    } cases[] = {
        {"IN AL, 0x60", kSnippet_inAl60},  {"OUT DX, AL", kSnippet_outDxAl},
        {"IN EAX, DX", kSnippet_inEaxDx},  {"OUT 0x80, EAX", kSnippet_outImmediateEax},
        {"INSB", kSnippet_insByte},        {"OUTSD", kSnippet_outsLong},
        {"HLT", kSnippet_halt},            {"CLI", kSnippet_clearInterrupts},
        {"STI", kSnippet_setInterrupts},
    };
    for (const auto& c : cases) {
        raisedSignal = RaisedSignal();
        set(REG_EAX, 0x12345678);
        set(REG_EDX, 0x60);
        set(REG_ESI, kDataBase);
        set(REG_EDI, kDataBase + 0x10);
        // INSB would store at EDI, so a known byte there shows whether anything was written before
        // the fault.
        data(kDataBase + 0x10)[0] = 0xA5;
        EXPECT_FALSE(run(c.snippet)) << c.what;
        EXPECT_EQ(raisedSignal.count, 1) << c.what;
        // Trap 13 is the general protection fault.
        EXPECT_EQ(raisedSignal.signo, (13 << 24) | SIGSEGV) << c.what;
        EXPECT_EQ(raisedSignal.code, 128) << c.what;
        EXPECT_EQ(raisedSignal.address, 0u) << c.what;
        EXPECT_EQ(raisedSignal.stateAddress, kCodeBase + c.snippet) << c.what;
        // An IN would replace part or all of EAX, and the string forms would move ESI or EDI. The
        // marked value and the pointers show that none of this happened.
        EXPECT_EQ(get(REG_EAX), 0x12345678u) << c.what;
        EXPECT_EQ(get(REG_EDX), 0x60u) << c.what;
        EXPECT_EQ(get(REG_ESI), kDataBase) << c.what;
        EXPECT_EQ(get(REG_EDI), kDataBase + 0x10) << c.what;
        EXPECT_EQ(data(kDataBase + 0x10)[0], 0xA5) << c.what;
    }
}

// x86 refuses LOCK on a register destination (#UD): SIGILL at the instruction, nothing written.
TEST_F(Arithmetic, LockWithRegisterDestinationRaisesSigill)
{
    // One form has a memory source and the other two registers. What counts is the destination, so
    // both must be refused.
    for (uint32_t snippet : {kSnippet_lockAddEaxFromMemory, kSnippet_lockXorEaxEbx}) {
        raisedSignal = RaisedSignal();
        set(REG_EAX, 5);
        set(REG_EBX, 3);
        EXPECT_FALSE(run(snippet));
        // Trap 6 is the undefined opcode exception.
        EXPECT_EQ(raisedSignal.signo, (6 << 24) | SIGILL);
        EXPECT_EQ(raisedSignal.address, uintptr_t(kCodeBase + snippet));
        EXPECT_EQ(get(REG_EAX), 5u);
    }
}

TEST_F(Arithmetic, SalcCopiesCarryIntoAlAndKeepsTheFlags)
{
    // AL starts as 0x55, which is neither of the two possible results, and the upper 24 bits must
    // come through unchanged.
    for (uint32_t carry = 0; carry < 2; ++carry) {
        set(REG_EAX, 0x12345655);
        set(REG_CF, carry);
        set(REG_ZF, 1);
        ASSERT_TRUE(run(kSnippet_salc));
        EXPECT_EQ(get(REG_EAX), carry ? 0x123456FFu : 0x12345600u);
        EXPECT_EQ(get(REG_CF), carry);
        // AL is zero in one pass and 0xFF in the other, yet ZF stays 1: SALC does not derive flags
        // from its result.
        EXPECT_EQ(get(REG_ZF), 1u);
    }
}

TEST_F(Arithmetic, AddOneToFfSetsTheDocumentedFlags)
{
    set(REG_EAX, 0xFF);
    set(REG_OF, 1);
    set(REG_SF, 1);
    // OF and SF were set to 1 above because the addition has to clear them.
    ASSERT_TRUE(run(kSnippet_addAlOne));
    // The byte wraps to 0 and the carry goes to CF, not into AH; otherwise EAX would be 0x100.
    EXPECT_EQ(get(REG_EAX), 0u);
    const RegisterID flags[] = {REG_CF, REG_ZF, REG_PF, REG_AF, REG_SF, REG_OF};
    // Carry leaves bit 7 and bit 3, so CF and AF are 1. A zero result gives ZF and even parity. As
    // signed bytes this is -1 + 1 = 0, so there is no overflow and no sign.
    const uint32_t want[] = {1, 1, 1, 1, 0, 0};
    for (unsigned i = 0; i < 6; ++i)
        EXPECT_EQ(get(flags[i]), want[i]) << "flag slot " << int(flags[i]);
}

} // namespace

namespace {

class LockedArithmetic : public InterpreterTest {};

// Both snippets must do the same operation on the same operands, as the comparison says nothing
// about whether a shared result is right.
struct LockedPair {
    const char* what;
    uint32_t locked, plain;
};

// A locked read-modify-write leaves memory, registers and flags as the plain instruction does,
// at aligned and misaligned addresses (the latter through the locked fallback), and leaves the
// neighbouring bytes alone.
TEST_F(LockedArithmetic, LockedFormsAgreeWithThePlainInstruction)
{
    const LockedPair pairs[] = {
        {"add", kSnippet_lockedAddLong, kSnippet_plainAddLong},
        {"adc", kSnippet_lockedAdcLong, kSnippet_plainAdcLong},
        {"sbb", kSnippet_lockedSbbLong, kSnippet_plainSbbLong},
        {"sub16", kSnippet_lockedSubWord, kSnippet_plainSubWord},
        {"and8", kSnippet_lockedAndByte, kSnippet_plainAndByte},
        {"or", kSnippet_lockedOrLong, kSnippet_plainOrLong},
        {"xor16", kSnippet_lockedXorWord, kSnippet_plainXorWord},
        {"inc8", kSnippet_lockedIncByte, kSnippet_plainIncByte},
        {"dec16", kSnippet_lockedDecWord, kSnippet_plainDecWord},
        {"neg", kSnippet_lockedNegLong, kSnippet_plainNegLong},
        {"neg8", kSnippet_lockedNegByte, kSnippet_plainNegByte},
        {"not", kSnippet_lockedNotLong, kSnippet_plainNotLong},
        {"adc8 0xff", kSnippet_lockedAdcByteImmediate, kSnippet_plainAdcByteImmediate},
    };
    // Chosen for the borders of the signed and unsigned ranges. In 0x000080FF the low byte is all
    // ones and the low word is negative, so the 8-bit and 16-bit forms meet such borders as well.
    const uint32_t memoryValues[] = {0, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x000080FF};
    const uint32_t eaxValues[] = {1, 0xFFFFFFFF, 0x80008080};
    const RegisterID flags[] = {REG_OF, REG_SF, REG_ZF, REG_AF, REG_PF, REG_CF};
    for (const LockedPair& p : pairs)
        for (uint32_t offset : {0u, 1u, 2u, 3u, 6u})
            for (uint32_t m : memoryValues)
                for (uint32_t eax : eaxValues)
                    for (uint32_t carry = 0; carry < 2; ++carry) {
                        // Index 0 holds the locked form's outcome and index 1 the plain one's.
                        uint8_t after[2][16];
                        uint32_t flagValues[2][6];
                        for (int form = 0; form < 2; ++form) {
                            uint8_t* area = data(kDataBase + 0x100);
                            // Refilled before each form, since the first run has changed the
                            // operand. The operand starts at byte 4 + offset and ends at byte 13
                            // at the latest, so filler remains on both sides to reveal a stray
                            // write.
                            memset(area, 0xC3, 16);
                            for (unsigned b = 0; b < 4; ++b)
                                area[4 + offset + b] = uint8_t(m >> (8 * b));
                            set(REG_ESI, kDataBase + 0x104 + offset);
                            set(REG_EAX, eax);
                            // All six flags get the same start value. ADC and SBB read the carry,
                            // and flags an instruction leaves alone, such as CF for INC or all of
                            // them for NOT, are then compared as untouched.
                            for (RegisterID f : flags)
                                set(f, carry);
                            ASSERT_TRUE(runOne(kCodeBase + (form == 0 ? p.locked : p.plain)))
                                << p.what;
                            ASSERT_EQ(in->status, 0u) << p.what << (form ? " plain" : " locked");
                            memcpy(after[form], area, 16);
                            for (unsigned f = 0; f < 6; ++f)
                                flagValues[form][f] = get(flags[f]);
                        }
                        // Compares all 16 bytes, so a write beside the operand counts as a
                        // difference too.
                        EXPECT_EQ(memcmp(after[0], after[1], 16), 0)
                            << p.what << " at +" << offset << " of " << std::hex << m << ", eax "
                            << eax << ", cf " << carry;
                        for (unsigned f = 0; f < 6; ++f)
                            EXPECT_EQ(flagValues[0][f], flagValues[1][f])
                                << p.what << " flag slot " << int(flags[f]) << " at +" << offset
                                << " of " << std::hex << m << ", eax " << eax << ", cf " << carry;
                    }
}

} // namespace
