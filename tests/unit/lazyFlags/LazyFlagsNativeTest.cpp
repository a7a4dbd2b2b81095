// Every lazily recordable operation against the flags the build machine's own x86 processor
// produced for the same operands (rows generated at build time, undefined flags masked).
#include "RectifierTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

struct NativeFlagCase {
    unsigned encoding;
    unsigned incDec;
    uint32_t flagsIn, flagsOut, mask;
    uint32_t a, b, d, v;
};

struct NativeCompareCase {
    uint64_t x, y;
    uint32_t flagsIn, status, sahfFlags, fcomiFlags;
};

#include "NativeFlagCases.inc"

double asDouble(uint64_t bits)
{
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Bits the rectifier must leave alone: direction flag, x87 precision, TOP, stack fault.
constexpr uint64_t kUnrelatedBits = (1ull << 4) | (1ull << 7) | (5ull << 43) | (1ull << 3) |
                                    (1ull << 50);

class LazyFlagsNative : public testing::TestWithParam<uint32_t> {};

TEST_P(LazyFlagsNative, RecordedOperationsGiveTheHostFlags)
{
    RectifierThread t(GetParam());
    unsigned failures = 0;
    for (const NativeFlagCase& c : kNativeFlagCases) {
        t.setFlags(c.flagsIn);
        t.set(REG_LAZY0, c.a);
        t.set(REG_LAZY1, c.b);
        t.set(REG_LAZY2, c.d);
        t.set(REG_LAZYINC, c.v);
        uint64_t word = recordWord(c.encoding, 4, 7, c.incDec) | kUnrelatedBits;
        uint64_t expectedWord = word & ~(0x1FFull << 34);
        t.rectify(&word);
        uint32_t got = t.flags();
        if (((got ^ c.flagsOut) & c.mask) != 0 || (got & 0x8000) != 0) {
            if (++failures <= 20)
                ADD_FAILURE() << "encoding " << c.encoding << " incdec " << c.incDec << std::hex
                              << " a=" << c.a << " b=" << c.b << " d=" << c.d << " v=" << c.v
                              << " in=" << c.flagsIn << ": got " << got << " host "
                              << c.flagsOut << " mask " << c.mask;
        }
        EXPECT_EQ(word, expectedWord) << "only the header and pending bits are cleared";
    }
    EXPECT_EQ(failures, 0u);
}

// FUCOM; FNSTSW AX; SAHF recorded as a pending compare, a pending store to AX and a SAHF whose
// operand is the status word's high byte.
TEST_P(LazyFlagsNative, PendingCompareStatusToAxAndSahf)
{
    RectifierThread t(GetParam());
    for (const NativeCompareCase& c : kNativeCompareCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.x << " vs " << c.y);
        uint64_t top = (c.status >> 11) & 7;
        uint64_t word = recordWord(29, 5, 0) | (1ull << 35) | (1ull << 34) | (top << 43);
        X86DataManagement::setDoubleSlot(&t.thread, REG_FP0_LAZY, asDouble(c.x));
        X86DataManagement::setDoubleSlot(&t.thread, REG_FP1_LAZY, asDouble(c.y));
        t.set(REG_EAX, 0xDEAD0000u | 0xBEEF);
        t.setFlags(c.flagsIn);
        t.rectify(&word);
        uint32_t eax = t.get(REG_EAX);
        EXPECT_EQ(eax >> 16, 0xDEADu);
        EXPECT_EQ(eax & 0x7F00, c.status & 0x7F00) << "C0-C3 and TOP";
        EXPECT_EQ(eax & 0x80FF, 0u);
        EXPECT_EQ(t.get(REG_FPC1), 0u);
        uint32_t sahf = kSF | kZF | kAF | kPF | kCF;
        EXPECT_EQ(t.flags() & sahf, c.sahfFlags & sahf);
        EXPECT_EQ(t.flags() & kOF, c.flagsIn & kOF) << "SAHF leaves OF";
        EXPECT_EQ(word, recordWord(0, 5, 0) | (top << 43));
    }
}

// FCOMI recorded with its result bits: bit 0 less or unordered, 1 unordered, 2 equal or
// unordered.
TEST_P(LazyFlagsNative, FcomiResultBits)
{
    RectifierThread t(GetParam());
    for (const NativeCompareCase& c : kNativeCompareCases) {
        double x = asDouble(c.x), y = asDouble(c.y);
        bool unordered = std::isnan(x) || std::isnan(y);
        uint32_t bits = (unordered || x < y ? 1 : 0) | (unordered ? 2 : 0) |
                        (unordered || x == y ? 4 : 0);
        t.set(REG_LAZY0, bits);
        t.setFlags(c.flagsIn);
        uint64_t word = recordWord(23, 4, 7);
        t.rectify(&word);
        EXPECT_EQ(t.flags(), c.fcomiFlags) << std::hex << c.x << " vs " << c.y;
    }
}

INSTANTIATE_TEST_SUITE_P(SwapModes, LazyFlagsNative,
                         testing::Values(uint32_t(SWAP_MODE_HOST_ORDER),
                                         uint32_t(SWAP_MODE_BYTE_REVERSED)));

} // namespace
