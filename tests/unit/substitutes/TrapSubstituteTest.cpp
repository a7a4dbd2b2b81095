// The substitutes that end in an x86 exception, LSL and CPUID, run from a planted block.
#include "SubstituteHarness.h"

#include "irConstructor/Sx86/CpuidAnswers.h"

namespace {

constexpr int kSiKernel = 0x80;

struct TrapCase {
    const char* name;
    SubstituteRoutine substitute;
    uint32_t temp1;
    uint32_t siginfoSigno; // trap number in bits 24-31, then the i386 signal
    int code;
    bool addressIsInstruction; // else si_addr is 0
};

// What the i386 kernel reports for each: SIGILL ILL_ILLOPN at the instruction for an undefined
// opcode; SIGSEGV SI_KERNEL without an address for a #GP and for INTO; SIGTRAP SI_KERNEL without
// an address for INT3 and TRAP_BRKPT at the next instruction for INT1.
const TrapCase kTrapCases[] = {
    {"illegal instruction", subst_IllegalInst, SubstituteFixture::kInstructionAt, 0x06000004, ILL_ILLOPN, true},
    {"privileged instruction", subst_CPLViolation, SubstituteFixture::kInstructionAt, 0x0D00000B, kSiKernel, false},
    {"INTO with OF set", subst_INTO, 1, 0x0400000B, kSiKernel, false},
    {"INT3", subst_BreakpointTrap, 3, 0x03000005, kSiKernel, false},
    {"INT1", subst_BreakpointTrap, 1, 0x01000005, TRAP_BRKPT, true},
};

class TrapSubstituteTest : public SubstituteFixture {};

TEST_F(TrapSubstituteTest, EachRaisesTheKernelsSignal)
{
    for (const TrapCase& c : kTrapCases) {
        SCOPED_TRACE(c.name);
        mechanism_.raises.clear();
        thread_.inTranslator = 0;
        set(REG_TEMP1, c.temp1);
        EXPECT_FALSE(runSubstitute(c.substitute));
        ASSERT_EQ(mechanism_.raises.size(), 1u);
        const RecordingMechanism::Raise& r = mechanism_.raises[0];
        EXPECT_EQ(uint32_t(r.info.si_signo), c.siginfoSigno);
        EXPECT_EQ(r.info.si_errno, 0);
        EXPECT_EQ(r.info.si_code, c.code);
        EXPECT_EQ(reinterpret_cast<uint64_t>(r.info.si_addr), c.addressIsInstruction ? kInstructionAt : 0u);
        EXPECT_EQ(r.state.subjectAddress(), kInstructionAt);
        EXPECT_EQ(r.state.stateWord, kStateWord);
        EXPECT_EQ(r.inTranslator, 1u) << "signals deferred before the raise";
    }
}

// INTO and the breakpoint traps go on after a raise that returns; the two faults cannot.
TEST_F(TrapSubstituteTest, ReturningRaises)
{
    mechanism_.deliver = false;
    set(REG_TEMP1, 1);
    EXPECT_TRUE(runSubstitute(subst_INTO));
    set(REG_TEMP1, 3);
    EXPECT_TRUE(runSubstitute(subst_BreakpointTrap));
    EXPECT_EQ(mechanism_.raises.size(), 2u);
    EXPECT_EQ(reloaded(REG_EAX), 0x11111111u);
    EXPECT_EXIT(runSubstitute(subst_IllegalInst), ::testing::ExitedWithCode(1),
                "subst_IllegalInst: returned from raiseSubjectSignal");
    EXPECT_EXIT(runSubstitute(subst_CPLViolation), ::testing::ExitedWithCode(1),
                "subst_CPLViolation: returned from raiseSubjectSignal");
}

TEST_F(TrapSubstituteTest, IntoWithOverflowClearDoesNothing)
{
    set(REG_TEMP1, 0);
    thread_.inTranslator = 0;
    EXPECT_TRUE(runSubstitute(subst_INTO));
    EXPECT_TRUE(mechanism_.raises.empty());
    EXPECT_EQ(thread_.inTranslator, 0u) << "the defer flag is untouched";
    for (uint32_t id = 0; id < 8; ++id)
        EXPECT_EQ(reloaded(RegisterID(id)), registerBlock_[id]);
}

uint32_t textWord(const char* four)
{
    return uint32_t(uint8_t(four[0])) | uint32_t(uint8_t(four[1])) << 8 | uint32_t(uint8_t(four[2])) << 16 |
           uint32_t(uint8_t(four[3])) << 24;
}

// Leaf 0: the highest leaf and "heliart" in EBX, EDX, ECX; every other leaf family 6 model 0
// stepping 1 and the features FPU VME DE PSE TSC MSR PAE MCE CX8 MTRR PGE MCA CMOV PAT PSE36 MMX.
TEST_F(TrapSubstituteTest, CpuidAnswersEachLeaf)
{
    const uint32_t features = 0x1FF | 0x3F << 12 | 1u << 23;
    struct Leaf {
        uint32_t leaf, eax, ebx, ecx, edx;
    } const leaves[] = {
        {0, 1, textWord("heli"), textWord("\0\0\0\0"), textWord("art\0")},
        {1, 0x601, 0, 0, features},
        {2, 0x601, 0, 0, features},
        {0x80000000, 0x601, 0, 0, features},
    };
    for (const Leaf& l : leaves) {
        SCOPED_TRACE(l.leaf);
        set(REG_EAX, l.leaf);
        EXPECT_TRUE(runSubstitute(subst_CPUID));
        EXPECT_EQ(reloaded(REG_EAX), l.eax);
        EXPECT_EQ(reloaded(REG_EBX), l.ebx);
        EXPECT_EQ(reloaded(REG_ECX), l.ecx);
        EXPECT_EQ(reloaded(REG_EDX), l.edx);
        EXPECT_EQ(reloaded(REG_ESI), registerBlock_[REG_ESI]);
    }
}

} // namespace
