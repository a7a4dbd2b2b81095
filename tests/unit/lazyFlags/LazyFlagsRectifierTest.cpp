// The rectifier's edge cases: operand sources, pending INC/DEC, pending x87 items and the word.
#include "RectifierTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr uint32_t kAllFlags = kOF | kSF | kZF | kAF | kPF | kCF;

class LazyFlagsRectifierTest : public testing::TestWithParam<uint32_t> {
protected:
    // Built anew for each test with the swap mode under test. Cases looped over inside one test
    // share it, so each case must set every register and flag its result depends on.
    RectifierThread t{GetParam()};
};

TEST_P(LazyFlagsRectifierTest, RectifiedWordChangesNothing)
{
    t.setFlags(kSF | kPF);
    t.set(REG_EAX, 0x12345678);
    // Bits 34 to 42, which rectify clears once it has used them, are all zero here, so nothing is
    // recorded or pending. The bits that are set must come back as they were.
    uint64_t word = (1ull << 4) | (3ull << 43) | (6ull << 21);
    uint64_t before = word;
    t.rectify(&word);
    EXPECT_EQ(word, before);
    EXPECT_EQ(t.flags(), kSF | kPF);
    EXPECT_EQ(t.get(REG_EAX), 0x12345678u);
    // Applying it again to what it returned changes nothing either.
    t.rectify(&word);
    EXPECT_EQ(word, before);
    EXPECT_EQ(t.flags(), kSF | kPF);
}

// Explicit operand sources: a general register as operand 1, a small constant as operand 2.
TEST_P(LazyFlagsRectifierTest, OperandSources)
{
    // As the cases use them, source 1 is a register number, except that 4 reads REG_LAZY0. Source
    // 2 takes REG_LAZY1 for 7 and a constant for 0 (-1), 2 (1) and 5 (4). In the shift case
    // 0x18000001 << 4 is 0x80000010: the last bit shifted out is bit 28, which is set, hence CF,
    // and bit 31 of the result gives SF.
    struct Case {
        const char* what;
        unsigned encoding, source1, source2;
        uint32_t reg, lazy0, lazy1;
        uint32_t flagsIn, expected;
    } cases[] = {
        // 8-bit SUB of AL - 1 with EAX = 0x12345600: the upper 24 bits never count.
        {"sub8 al-1", 5, 0, 2, 0x12345600, 0, 0, 0, kCF | kSF | kAF | kPF},
        {"sub8 0x100-1 from lazy0", 5, 4, 2, 0, 0x100, 0, 0, kCF | kSF | kAF | kPF},
        // Constant -1: 32-bit ADD of EDI + (-1) with EDI = 1 gives 0 with carry.
        {"add32 edi+(-1)", 2, 7, 0, 1, 0, 0, 0, kZF | kCF | kAF | kPF},
        // Source 6: XOR of a register with itself.
        {"xor32 esi^esi", 7, 6, 6, 0x8000F00F, 0, 0, kAF, kZF | kPF | kAF},
        // Constant 4 as a shift count.
        {"shl32 ebx<<4", 6, 3, 5, 0x18000001, 0, 0, 0, kCF | kSF},
        {"sub16 lazy0-lazy1", 8, 4, 7, 0, 0x1FFFF, 0x2FFFF, 0, kZF | kPF},
    };
    for (const Case& c : cases) {
        // Sources 4 and 5 do not name a register, so EAX stands in for them and the read-only
        // check below still has a register to compare.
        RegisterID reg = RegisterID(c.source1 < 4 || c.source1 > 5 ? c.source1 : REG_EAX);
        t.set(reg, c.reg);
        t.set(REG_LAZY0, c.lazy0);
        t.set(REG_LAZY1, c.lazy1);
        t.setFlags(c.flagsIn);
        uint64_t word = recordWord(c.encoding, c.source1, c.source2);
        t.rectify(&word);
        EXPECT_EQ(t.flags(), c.expected) << c.what;
        EXPECT_EQ(t.get(reg), c.reg) << c.what << ": the operand register is only read";
    }
}

// Single evaluator cases whose operands sit in lazy0/lazy1, with the flags before and after.
TEST_P(LazyFlagsRectifierTest, EvaluatorEdges)
{
    // The carry-in cases catch an evaluator that folds the carry into b first. With b = 0xFFFFFFFF
    // that sum wraps to 0 and the carry out of 0x1234 + b + 1 is lost; with b = 0x7FFFFFFF it
    // changes sign and gives the wrong OF. IMUL sets CF and OF only if the signed product does not
    // fit in 32 bits: -1 * -2^31 is 2^31 and does not fit, while 2 * -2^30 is -2^31 and does.
    struct Case {
        const char* what;
        unsigned encoding;
        uint32_t a, b, flagsIn, expected;
    } cases[] = {
        {"add16 0xFFFF+1", 20, 0xABCDFFFF, 0x12340001, 0, kCF | kZF | kAF | kPF},
        {"adc b=7fffffff cin a>=0", 13, 0x00000000, 0x7FFFFFFF, kCF, kOF | kSF | kAF | kPF},
        {"adc b=7fffffff cin a<0", 13, 0x80000000, 0x7FFFFFFF, kCF, kCF | kZF | kAF | kPF},
        {"adc b=-1 cin", 13, 0x1234, 0xFFFFFFFF, kCF, kCF | kAF},
        {"sbb b=-1 cin", 22, 0x1234, 0xFFFFFFFF, kCF, kCF | kAF},
        {"sbb b=7fffffff cin a<0", 22, 0x80000000, 0x7FFFFFFF, kCF, kOF | kZF | kAF | kPF},
        {"shl1 8 0x80", 26, 0x80, 1, 0, kCF | kZF | kPF | kOF},
        {"inc8 0x7f", 30, 0x7F, 0, kCF, kOF | kSF | kAF | kCF},
        {"imul 2^16*2^16", 11, 0x10000, 0x10000, 0, kCF | kOF},
        {"imul -1*-2^31", 11, 0xFFFFFFFF, 0x80000000, 0, kCF | kOF},
        {"imul 2*-2^30", 11, 2, 0xC0000000, 0, 0},
        {"or keeps AF", 10, 1, 2, kAF | kCF | kOF, kAF | kPF},
        {"and clears AF", 3, 3, 2, kAF | kCF, 0},
        {"fcomi unordered", 23, 7, 0, kSF | kAF | kOF, kCF | kPF | kZF},
        {"clr", 18, 0, 0, kAllFlags, 0},
        {"bsc source zero", 24, 5, 0, kCF, kCF | kZF},
        {"neg 2^31", 17, 0x80000000, 0, 0, kCF | kOF | kSF | kPF},
    };
    for (const Case& c : cases) {
        t.set(REG_LAZY0, c.a);
        t.set(REG_LAZY1, c.b);
        // The incoming flags matter where an operation keeps some of them: INC passes CF through,
        // and OR here leaves AF as it was.
        t.setFlags(c.flagsIn);
        uint64_t word = recordWord(c.encoding, 4, 7);
        t.rectify(&word);
        EXPECT_EQ(t.flags(), c.expected) << c.what << std::hex << " got " << t.flags();
    }
}

TEST_P(LazyFlagsRectifierTest, ZeroShiftCountWritesNoFlag)
{
    // Encoding 27 is an 8-bit shift, and its count too is reduced modulo 32, not modulo 8.
    const unsigned shifts[] = {6, 9, 12, 21, 27, 28};
    for (unsigned encoding : shifts) {
        // Starting from none, all and a mixture shows both a flag wrongly set and one wrongly
        // cleared.
        for (uint32_t flags : {0u, kAllFlags, kOF | kZF}) {
            t.set(REG_LAZY0, 0x80000001);
            t.set(REG_LAZY1, 32); // the count is taken modulo 32
            t.setFlags(flags);
            uint64_t word = recordWord(encoding, 4, 7);
            t.rectify(&word);
            EXPECT_EQ(t.flags(), flags) << "encoding " << encoding;
        }
    }
}

TEST_P(LazyFlagsRectifierTest, PendingIncDec)
{
    // The recorded ADD is evaluated first, then the INC (2) or DEC (3) replaces every status flag
    // but CF. v is the value before the step: DEC of 1 gives 0 with ZF and PF, and the AF that the
    // ADD produced must be gone.
    struct Case {
        const char* what;
        unsigned incDec;
        uint32_t v, expected;
    } cases[] = {
        // Over ADD 0xFFFFFFFF + 1: CF of the addition stays.
        {"inc of all ones", 2, 0xFFFFFFFF, kZF | kAF | kPF | kCF},
        {"dec of 2^31", 3, 0x80000000, kOF | kAF | kPF | kCF},
        {"inc of 2^31-1", 2, 0x7FFFFFFF, kOF | kSF | kAF | kPF | kCF},
        {"dec of 1", 3, 1, kZF | kPF | kCF},
    };
    for (const Case& c : cases) {
        t.set(REG_LAZY0, 0xFFFFFFFF);
        t.set(REG_LAZY1, 1);
        t.set(REG_LAZYINC, c.v);
        // With all flags clear on entry, the CF expected below can only come from the recorded
        // ADD.
        t.setFlags(0);
        uint64_t word = recordWord(2, 4, 7, c.incDec);
        t.rectify(&word);
        EXPECT_EQ(t.flags(), c.expected) << c.what << std::hex << " got " << t.flags();
        EXPECT_EQ(word >> 34 & 0x1FF, 0u);
    }
}

TEST_P(LazyFlagsRectifierTest, PendingNanCompareAndStatusToAx)
{
    X86DataManagement::setDoubleSlot(&t.thread, REG_FP0_LAZY, NAN);
    X86DataManagement::setDoubleSlot(&t.thread, REG_FP1_LAZY, 1.0);
    // FPC1 starts at 1 and the low half of EAX at all ones, so that bits the rectifier has to
    // clear are seen to be cleared.
    t.set(REG_FPC1, 1);
    t.set(REG_EAX, 0xCAFEFFFF);
    // Bit 35 is the pending compare and bit 34 the pending store to AX. The compare has to be done
    // first, because the stored status word contains its condition codes.
    uint64_t word = (1ull << 35) | (1ull << 34) | (1ull << 3) | (5ull << 43) | (1ull << 4);
    t.rectify(&word);
    EXPECT_EQ(t.get(REG_FPC0), 1u);
    EXPECT_EQ(t.get(REG_FPC1), 0u);
    EXPECT_EQ(t.get(REG_FPC2), 1u);
    EXPECT_EQ(t.get(REG_FPC3), 1u);
    // C0, C2 and C3 are all set for an unordered compare. With TOP 5 in bits 11 to 13 and bit 3 of
    // the word appearing as bit 6, AX becomes 0x6D40.
    uint32_t expectedAx = (1u << 8) | (1u << 10) | (1u << 14) | (5u << 11) | (1u << 6);
    EXPECT_EQ(t.get(REG_EAX), 0xCAFE0000u | expectedAx);
    EXPECT_EQ(word, (1ull << 3) | (5ull << 43) | (1ull << 4));
}

// SAHF of the status high byte after a pending compare: CF, PF, ZF take C0, C2, C3; AF takes
// the middle bit of TOP; SF is 0.
TEST_P(LazyFlagsRectifierTest, SahfOfStatusAfterPendingCompare)
{
    // For 1.0 against 2.0 with TOP 2, the status high byte is 0x01 for C0 plus 2 << 3, that is
    // 0x11, which SAHF reads as CF and AF. TOP 5 is binary 101, so its middle bit leaves AF clear.
    struct Case {
        double a, b;
        unsigned top;
        uint32_t expected;
    } cases[] = {
        {1.0, 2.0, 2, kCF | kAF},
        {2.0, 2.0, 0, kZF},
        {3.0, 2.0, 7, kAF},
        {NAN, 2.0, 5, kCF | kPF | kZF},
    };
    for (const Case& c : cases) {
        X86DataManagement::setDoubleSlot(&t.thread, REG_FP0_LAZY, c.a);
        X86DataManagement::setDoubleSlot(&t.thread, REG_FP1_LAZY, c.b);
        // SF is set so that its clearing shows, and OF because SAHF does not load it and it must
        // survive.
        t.setFlags(kSF | kOF);
        // Source 5 makes the status high byte the SAHF operand. Bit 34 stays clear, so the flags
        // must come out right without a store to AX.
        uint64_t word = recordWord(29, 5, 0) | (1ull << 35) | (uint64_t(c.top) << 43);
        t.rectify(&word);
        EXPECT_EQ(t.flags(), c.expected | kOF) << c.a << " vs " << c.b;
    }
}

// Every test runs once in each byte order, as slots have to be read and written correctly in both.
INSTANTIATE_TEST_SUITE_P(SwapModes, LazyFlagsRectifierTest,
                         testing::Values(uint32_t(SWAP_MODE_HOST_ORDER),
                                         uint32_t(SWAP_MODE_BYTE_REVERSED)));

} // namespace
