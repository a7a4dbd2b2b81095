// The interpreter's x87 state: pushes and pops at the stack's limits, the exact integer beside
// a FILD m64, the control and status words, the environment and save images, the switch to
// 80-bit precision and back, FFREE, and faults on an image.
#include "InterpreterTestSupport.h"

#include "Snippets.h"
#include "InterpreterFaultTestDelivery.h"
#include "platform/HostFaultInfo.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"

#include <fenv.h>
#include <string.h>
#include <ucontext.h>

namespace {

// Runs single x87 instructions through the interpreter and checks the registers, the tag, the flag
// slots and the bytes left in subject memory. A test sets the state directly, points EBX at the
// image area when its instruction uses memory, and calls run(). Much of the state sits in one
// 64-bit tag: bit 3 is the stack fault, bit 7 the 80-bit form, bits 8 to 15 the exact-integer
// marks, bits 24 to 31 the valid registers and bits 43 to 45 TOP. The fixture saves the precision
// settings before a test and puts them back afterwards. The suite runs once in each of two swap
// modes.
constexpr uint32_t kImage = kDataBase + 0x200;
// Valid bits go by physical register, not by stack position: 3 << 30 sets bits 30 and 31, which
// are 24 + 6 and 24 + 7. With TOP at 6, ST(i) is register (6 + i) mod 8.
constexpr uint64_t kTop6Two = (6ull << 43) | (3ull << 30); // ST(0), ST(1) in registers 6, 7

// Copying the bytes keeps the exact pattern, so NaNs and denormals can be written down as hex
// constants.
double bitsToDouble(uint64_t bits)
{
    double d;
    memcpy(&d, &bits, 8);
    return d;
}

// Comparing patterns is needed for NaNs, which are unequal to themselves, and for -0.0, which
// equals +0.0.
uint64_t doubleBits(double d)
{
    uint64_t bits;
    memcpy(&bits, &d, 8);
    return bits;
}

// Subject memory is little-endian.
void storeLittle(uint8_t* at, uint64_t value, unsigned bytes)
{
    // Shifting the value makes the layout independent of the host's byte order: 0x0C7F in two
    // bytes becomes 7F 0C. The count must not pass 8, because a shift by 64 bits is undefined.
    for (unsigned i = 0; i < bytes; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

uint64_t loadLittle(const uint8_t* at, unsigned bytes)
{
    uint64_t value = 0;
    // The byte is widened before the shift; as a plain int it would lose its bits from the fifth
    // byte on.
    for (unsigned i = 0; i < bytes; ++i)
        value |= uint64_t(at[i]) << (8 * i);
    return value;
}

// The test parameter is the swap mode, so each TEST_P body runs against both register layouts.
class X87State : public InterpreterTest, public ::testing::WithParamInterface<uint32_t> {
protected:
    void SetUp() override
    {
        // The base class has to come first, since the next steps write through the interpreter and
        // registers it sets up.
        InterpreterTest::SetUp();
        swapMode = GetParam();
        // The masked control word again, in this swap mode's order.
        set(REG_FPCW, 0x3f);
        // These settings outlive a test, so the old values are kept for TearDown. Tests start from
        // 0 for both and choose another precision type themselves.
        savedType = X87_PRECISION_TYPE;
        savedFild = X87_FILD_MODE;
        X87_PRECISION_TYPE = 0;
        X87_FILD_MODE = 0;
    }
    void TearDown() override
    {
        X87_PRECISION_TYPE = savedType;
        X87_FILD_MODE = savedFild;
        // Some tests end in another rounding mode, FLDENV for one with mode 3. The reset goes
        // through the interpreter and so must come before the base class's TearDown.
        in->setFpuRM(0);
        InterpreterTest::TearDown();
    }
    // For instructions that must complete. A failed ASSERT leaves only this helper, so the calling
    // test goes on and may report follow-up failures; look at the first one.
    void run(uint32_t snippet)
    {
        ASSERT_TRUE(runOne(kCodeBase + snippet));
        ASSERT_EQ(in->status, uint32_t(INTERPRETER_CONTINUE));
    }
    // Reads subject memory in its little-endian order whatever the swap mode, so expected words
    // can be written as plain numbers.
    uint32_t word(uint32_t address) { return uint32_t(loadLittle(data(address), 4)); }
    uint32_t savedType = 0, savedFild = 0;
};

TEST_P(X87State, PushOntoAFullStackStoresTheIndefiniteAndStillMovesTop)
{
    for (uint64_t precision : {0ull, 0x80ull}) {
        // TOP is 0 and all eight valid bits are set, so the push wraps to register 7 and finds it
        // occupied.
        in->tag = (0xFFull << 24) | precision;
        run(kSnippet_x87Fld1);
        EXPECT_EQ(in->x87Top(), 7u);
        EXPECT_NE(in->tag & 8, 0u) << "stack fault";
        // On a stack fault C1 tells the direction: 1 for an overflow as here, 0 for an underflow.
        EXPECT_EQ(get(REG_FPC1), 1u);
        EXPECT_EQ(get(REG_FPIE), 1u);
        if (precision) {
            floatx80 v = in->readExtendedSlot(x87RegisterId(7));
            // The indefinite at 80 bits: sign and all exponent bits set, and the top two bits of
            // the significand.
            EXPECT_EQ(v.low, 0xC000000000000000ull);
            EXPECT_EQ(v.high, 0xFFFF);
        } else {
            // The same indefinite as a double. It is a NaN, so its bits are compared, not its
            // value.
            EXPECT_EQ(doubleBits(in->readDoubleSlot(x87RegisterId(7))), 0xFFF8000000000000ull);
        }
    }
}

// A second result pushed onto a full stack: the indefinite in ST(0) and in the pushed register,
// whatever ST(0) held, with the stack fault, C1 and the invalid flag.
TEST_P(X87State, SecondResultOntoAFullStackLeavesTheIndefiniteInBoth)
{
    // Each of these three replaces ST(0) and then pushes a second result, so the overflow touches
    // two registers.
    for (uint32_t snippet : {kSnippet_x87Fptan, kSnippet_x87Fsincos, kSnippet_x87Fxtract})
        for (uint64_t precision : {0ull, 0x80ull}) {
            SCOPED_TRACE(snippet);
            in->tag = (0xFFull << 24) | precision; // TOP 0
            // Both branches store 1.5, an ordinary operand, so an indefinite found later can only
            // come from the overflow. At 80 bits 1.5 is significand 0xC000000000000000 with the
            // exponent bias 0x3FFF.
            if (precision)
                in->writeExtendedSlot(x87RegisterId(0), floatx80{0xC000000000000000ull, 0x3FFF});
            else
                in->writeDoubleSlot(x87RegisterId(0), 1.5);
            run(snippet);
            EXPECT_EQ(in->x87Top(), 7u);
            EXPECT_NE(in->tag & 8, 0u) << "stack fault";
            EXPECT_EQ(get(REG_FPC1), 1u);
            EXPECT_EQ(get(REG_FPIE), 1u);
            // Register 0 was ST(0) before the push, and register 7 is the new top after TOP
            // wrapped.
            for (unsigned physical : {0u, 7u}) {
                if (precision) {
                    floatx80 v = in->readExtendedSlot(x87RegisterId(physical));
                    EXPECT_EQ(v.low, 0xC000000000000000ull);
                    EXPECT_EQ(v.high, 0xFFFF);
                } else {
                    EXPECT_EQ(doubleBits(in->readDoubleSlot(x87RegisterId(physical))), 0xFFF8000000000000ull);
                }
            }
        }
}

// Above 2^53 only the integer beside the double keeps the value; any later write of the
// register drops it.
TEST_P(X87State, FildThenFistpKeepsTheExactIntegerUntilTheRegisterIsWritten)
{
    // The value 2^60 + 1 needs 61 significant bits, while a double has 53. Doubles near 2^60 lie
    // 256 apart, so the double alone would give 2^60.
    const int64_t big = (1ll << 60) + 1;
    storeLittle(data(kImage), uint64_t(big), 8);
    set(REG_EBX, kImage);
    in->tag = 0;
    run(kSnippet_x87FildllEbx);
    // From TOP 0 the load goes to register 7, whose exact-integer mark is bit 8 + 7.
    EXPECT_NE(in->tag & (1ull << (8 + 7)), 0u);
    run(kSnippet_x87FistpllEbx);
    EXPECT_EQ(int64_t(loadLittle(data(kImage), 8)), big);
    // The store also popped, so no register is valid and the next load starts from an empty stack
    // again.
    EXPECT_EQ(in->tag & (0xFFull << 24), 0u);

    run(kSnippet_x87FildllEbx);
    // Two sign changes cancel out, so the double is the same as before. Only the mark is gone,
    // which shows that writing the register is what drops it.
    run(kSnippet_x87Fchs);
    run(kSnippet_x87Fchs);
    EXPECT_EQ(in->tag & (1ull << (8 + 7)), 0u);
    run(kSnippet_x87FistpllEbx);
    // Without the integer beside it the store converts the rounded double, and the added 1 is
    // lost.
    EXPECT_EQ(int64_t(loadLittle(data(kImage), 8)), 1ll << 60);
}

TEST_P(X87State, FsPrefixedStoreAddsTheBaseOnce)
{
    set(RegisterID(REG_FS + 36), 0x100);
    set(REG_EBX, kImage);
    in->tag = kTop6Two;
    in->writeDoubleSlot(x87RegisterId(6), 2.5);
    // Clears the range first so that a leftover value cannot pass for the store.
    memset(data(kImage), 0, 0x200);
    run(kSnippet_x87FsFstlEbx);
    // EBX plus the base of 0x100 gives kImage + 0x100. A base added twice would reach kImage +
    // 0x200 and leave this place zero; a base left out would hit kImage, which the next check
    // rules out.
    EXPECT_EQ(loadLittle(data(kImage + 0x100), 8), doubleBits(2.5));
    EXPECT_EQ(word(kImage), 0u);
}

TEST_P(X87State, FninitResetsTheUnitAndTheHostRounding)
{
    // Rounding, TOP, valid bits, stack fault, condition codes and the invalid flag all start away
    // from their reset values, so each must really be changed.
    in->setFpuRM(3);
    in->tag = kTop6Two | 8;
    set(REG_FPCW, 0xC7F);
    in->setX87ConditionCodes(1, 1, 1, 1);
    set(REG_FPIE, 1);
    run(kSnippet_x87Fninit);
    // The reset control word: six exceptions masked, 64-bit significand, rounding to nearest.
    EXPECT_EQ(get(REG_FPCW), 0x37Fu);
    // Two bits for each register, and 3 means empty, so an empty stack reads as sixteen ones.
    EXPECT_EQ(get(REG_FPTAG), 0xFFFFu);
    EXPECT_EQ(get(REG_FPRM), 0u);
    EXPECT_EQ(in->tag & ((0xFFull << 24) | (7ull << 43) | 8), 0u);
    EXPECT_EQ(fegetround(), FE_TONEAREST);
    set(REG_EAX, 0xFFFFFFFF);
    run(kSnippet_x87FnstswAx);
    // FNSTSW AX writes only the low half. The zeros there are the cleared status word, and the
    // ones above must survive.
    EXPECT_EQ(get(REG_EAX), 0xFFFF0000u);
}

TEST_P(X87State, FldcwSetsTheRoundingOfTheHostAndKeepsTheWord)
{
    // The rounding field is bits 10 and 11 of the control word: (0x0C7F >> 10) & 3 is 3, toward
    // zero. The last row goes back to nearest, so leaving a directed mode is tested too.
    struct Case {
        uint16_t controlWord;
        unsigned rc;
        int host;
    } cases[] = {{0x0C7F, 3, FE_TOWARDZERO}, {0x047F, 1, FE_DOWNWARD}, {0x087F, 2, FE_UPWARD},
                 {0x037F, 0, FE_TONEAREST}};
    set(REG_EBX, kImage);
    for (const Case& c : cases) {
        storeLittle(data(kImage), c.controlWord, 2);
        run(kSnippet_x87FldcwEbx);
        EXPECT_EQ(get(REG_FPRM), c.rc);
        EXPECT_EQ(get(REG_FPCW), c.controlWord);
        EXPECT_EQ(fegetround(), c.host);
        // The fill shows how much FNSTCW writes: the upper two bytes must still be 0xAA.
        memset(data(kImage), 0xAA, 4);
        run(kSnippet_x87FnstcwEbx);
        EXPECT_EQ(word(kImage), 0xAAAA0000u | c.controlWord) << "two bytes";
    }
}

TEST_P(X87State, TopMovesWithFdecstpAndFincstpAndShowsInTheStatusWord)
{
    in->tag = 0;
    // Only TOP moves: 0 - 1 wraps to 7, and FINCSTP below wraps 7 back to 0.
    run(kSnippet_x87Fdecstp);
    EXPECT_EQ(in->x87Top(), 7u);
    run(kSnippet_x87FnstswAx);
    // TOP sits in bits 11 to 13 of the status word, so 7 << 11 gives 0x3800.
    EXPECT_EQ(get(REG_AX), 0x3800u);
    set(REG_EBX, kImage);
    memset(data(kImage), 0xAA, 4);
    run(kSnippet_x87FnstswEbx);
    EXPECT_EQ(word(kImage), 0xAAAA3800u);
    run(kSnippet_x87Fincstp);
    EXPECT_EQ(in->x87Top(), 0u);
}

TEST_P(X87State, FldenvTakesTopConditionCodesAndTheValidRegisters)
{
    // The status half 0x6941 breaks down into C3 (0x4000), TOP 5 (0x2800), C0 (0x0100), stack
    // fault (0x0040) and invalid (0x0001). The tag half 0xFFFC marks only register 0 as not empty.
    // The fifth word packs the opcode 0x12 above the selector 0x23.
    const uint32_t image[7] = {0xFFFF0C7F, 0xFFFF6941, 0xFFFFFFFC, 1, 0x00120023, 3, 0x2B};
    for (unsigned i = 0; i < 7; ++i)
        storeLittle(data(kImage + 4 * i), image[i], 4);
    set(REG_EBX, kImage);
    // All registers start valid, so the load has to clear seven bits and not merely set one.
    in->tag = 0xFFull << 24;
    run(kSnippet_x87FldenvEbx);
    EXPECT_EQ(in->x87Top(), 5u);
    // The image's tag goes by physical register, so bit 0 stays register 0 although TOP is now 5.
    EXPECT_EQ((in->tag >> 24) & 0xFF, 1u);
    EXPECT_NE(in->tag & 8, 0u);
    EXPECT_EQ(get(REG_FPC3), 1u);
    EXPECT_EQ(get(REG_FPC0), 1u);
    EXPECT_EQ(get(REG_FPC1), 0u);
    EXPECT_EQ(get(REG_FPIE), 1u);
    EXPECT_EQ(get(REG_FPRM), 3u);
    EXPECT_EQ(get(REG_FPTAG), 0xFFFCu);
    EXPECT_EQ(get(REG_FP_IPTR_SEL), 0x23u);
    EXPECT_EQ(get(REG_FP_LASTOPCODE), 0x12u);
}

TEST_P(X87State, FnstenvWritesTheImageAndMasksEveryException)
{
    set(REG_EBX, kImage);
    run(kSnippet_x87Fninit);
    run(kSnippet_x87FnstenvEbx);
    // The upper halves of the first three words are stored as ones. After FNINIT the four pointer
    // words hold the fixed pattern 0xDEADBEEF.
    const uint32_t expected[7] = {0xFFFF037F, 0xFFFF0000, 0xFFFFFFFF, 0xDEADBEEF,
                                  0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF};
    for (unsigned i = 0; i < 7; ++i)
        EXPECT_EQ(word(kImage + 4 * i), expected[i]) << i;
    set(REG_FPRM, 3);
    in->tag = 5ull << 43;
    // The arguments run from C3 down to C0, so this sets C3 and C0.
    in->setX87ConditionCodes(1, 0, 0, 1);
    run(kSnippet_x87FnstenvEbx);
    // The stored rounding field comes from REG_FPRM: 0x037F with 3 << 10 added is 0x0F7F, while
    // REG_FPCW itself still reads 0x37F below.
    EXPECT_EQ(word(kImage), 0xFFFF0F7Fu);
    // C3 is 0x4000, TOP 5 is 0x2800 and C0 is 0x0100, together 0x6900.
    EXPECT_EQ(word(kImage + 4), 0xFFFF6900u);
    EXPECT_EQ(get(REG_FPCW), 0x37Fu);
    // Unmasked exceptions are stored as they are and masked afterwards, as on the x87.
    set(REG_FPCW, 0x372);
    run(kSnippet_x87FnstenvEbx);
    // In 0x372 the mask bits 0, 2 and 3 are clear. The image keeps them clear, and the register
    // then has its low six bits set: 0x372 | 0x3F is 0x37F.
    EXPECT_EQ(word(kImage), 0xFFFF0F72u);
    EXPECT_EQ(get(REG_FPCW), 0x37Fu);
}

TEST_P(X87State, TagWordClassifiesByThePrecisionInForce)
{
    // Register 0 is the one valid register, so its code shows in the lowest two bits: 0 valid, 1
    // zero, 2 special. The smallest double denormal counts as valid because it is a normal number
    // at 80 bits, while an 80-bit denormal is special.
    struct Case {
        bool extended;
        floatx80 value;
        double doubleValue;
        uint32_t tagWord;
    } cases[] = {
        {false, {}, 1.0, 0xFFFFFFFC},
        {false, {}, -0.0, 0xFFFFFFFD},
        {false, {}, bitsToDouble(0x7FF8000000000000ull), 0xFFFFFFFE},
        {false, {}, bitsToDouble(1), 0xFFFFFFFC},
        {true, {0x0000000000000001ull, 0}, 0, 0xFFFFFFFE},
        {true, {0x8000000000000000ull, 0x3FFF}, 0, 0xFFFFFFFC},
        {true, {0x0000000000000000ull, 0x8000}, 0, 0xFFFFFFFD},
        {true, {0x8000000000000000ull, 0x8000}, 0, 0xFFFFFFFE}, // a pseudo-denormal is special
    };
    set(REG_EBX, kImage);
    for (const Case& c : cases) {
        // Bit 7 has to be right before the value is written and classified, since it chooses which
        // form of the slot counts.
        in->tag = (1ull << 24) | (c.extended ? 0x80 : 0);
        if (c.extended)
            in->writeExtendedSlot(x87RegisterId(0), c.value);
        else
            in->writeDoubleSlot(x87RegisterId(0), c.doubleValue);
        run(kSnippet_x87FnstenvEbx);
        EXPECT_EQ(word(kImage + 8), c.tagWord) << std::hex << c.tagWord;
    }
}

TEST_P(X87State, FnsaveThenFrstorRestoresEveryBitAt80Bits)
{
    // Type 1 keeps the unit at 80 bits, so save and restore need no switch in between.
    X87_PRECISION_TYPE = 1;
    // TOP is 3, and 0xB5 marks registers 0, 2, 4, 5 and 7 as valid. The gaps show that a restore
    // does not simply mark everything.
    in->tag = 0x80 | (3ull << 43) | (0xB5ull << 24) | 8;
    // Each register gets its own significand and exponent, the empty ones too, so a mix-up between
    // physical and stack order would show.
    for (unsigned p = 0; p < 8; ++p)
        in->writeExtendedSlot(x87RegisterId(p), floatx80{0x8123456789ABCDEFull + p, uint16_t(0x3FF0 + p)});
    in->writeExtendedSlot(x87RegisterId(2), floatx80{0x0000000000000123ull, 0x8000}); // denormal
    // Matches the control word set next: bits 10 and 11 of 0x0B7F are 2, rounding up.
    in->setFpuRM(2);
    set(REG_FPCW, 0x0B7F);
    in->setX87ConditionCodes(1, 0, 1, 0);
    set(REG_FPIE, 1);
    floatx80 before[8];
    for (unsigned p = 0; p < 8; ++p)
        before[p] = in->readExtendedSlot(x87RegisterId(p));
    const uint64_t tagBefore = in->tag;
    set(REG_EBX, kImage);
    run(kSnippet_x87FnsaveEbx);
    // FNSAVE ends with the same reset as FNINIT, so what follows can only come from the image.
    EXPECT_EQ(in->tag & ((0xFFull << 24) | (7ull << 43) | 8), 0u);
    EXPECT_EQ(get(REG_FPCW), 0x37Fu);
    EXPECT_EQ(fegetround(), FE_TONEAREST);
    run(kSnippet_x87FrstorEbx);
    // Compares the whole tag, which takes in TOP, the valid registers, the stack fault and the
    // 80-bit mark together.
    EXPECT_EQ(in->tag, tagBefore);
    for (unsigned p = 0; p < 8; ++p) {
        floatx80 v = in->readExtendedSlot(x87RegisterId(p));
        EXPECT_EQ(v.low, before[p].low) << p;
        EXPECT_EQ(v.high, before[p].high) << p;
    }
    EXPECT_EQ(get(REG_FPCW), 0x0B7Fu);
    EXPECT_EQ(get(REG_FPRM), 2u);
    EXPECT_EQ(fegetround(), FE_UPWARD);
    EXPECT_EQ(get(REG_FPC3), 1u);
    EXPECT_EQ(get(REG_FPC1), 1u);
    EXPECT_EQ(get(REG_FPIE), 1u);
    EXPECT_EQ(get(REG_FP_IPTR_OFFSET), 0xDEADBEEFu);
    // The image's fifth word is 0xDEADBEEF as well: its low half becomes the selector and its high
    // half the opcode.
    EXPECT_EQ(get(REG_FP_IPTR_SEL), 0xBEEFu);
    EXPECT_EQ(get(REG_FP_LASTOPCODE), 0xDEADu);
    EXPECT_EQ(get(REG_FPTAG), (word(kImage + 8) & 0xFFFF));
}

// 64BIT_PLUS: FNSAVE at 80 bits returns to double precision; FRSTOR of the image moves the
// thread to 80-bit registers again and brings the value back bit for bit, in every rounding
// mode, with no exact integer left beside it.
TEST_P(X87State, MixedModeRestoreSwitchesBackToEightyBits)
{
    X87_PRECISION_TYPE = 2;
    // One third rounded to a 64-bit significand. A double has room for 53 of these bits, so a
    // detour through double precision would change the value.
    const floatx80 third = {0xAAAAAAAAAAAAAAABull, 0x3FFD};
    set(REG_EBX, kImage);
    for (unsigned rc = 0; rc < 4; ++rc) {
        // One valid register, 7, at 80 bits. FNSAVE then leaves the stack empty, which is what
        // lets the thread fall back to double precision.
        in->tag = 0x80 | (7ull << 43) | (1ull << 31);
        in->writeExtendedSlot(x87RegisterId(7), third);
        run(kSnippet_x87FnsaveEbx);
        EXPECT_EQ(in->tag & 0x80, 0u);
        in->tag |= 1ull << 15; // a stale exact-integer mark that the restore must drop
        // The switch converts registers and the restore loads them, and neither may round, so each
        // host rounding mode is tried.
        in->setFpuRM(rc);
        run(kSnippet_x87FrstorEbx); // switches and stops at the restart
        EXPECT_EQ(in->tag & 0x80, 0x80u) << rc;
        // The second run does the actual restore, now with bit 7 already set.
        run(kSnippet_x87FrstorEbx);
        EXPECT_EQ(in->tag & 0x80, 0x80u) << rc;
        EXPECT_EQ(in->tag & (0xFFull << 8), 0u) << rc;
        const floatx80 back = in->readExtendedSlot(x87RegisterId(7));
        EXPECT_EQ(back.low, third.low) << rc;
        EXPECT_EQ(back.high, third.high) << rc;
    }
}

// The stores come first: a fault on the image's last page leaves the x87 state whole.
ThreadContext* faultingThread;

void hostFaultHandler(int, siginfo_t* info, void* context)
{
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
    // The host instruction pointer goes along with the fault information, so the delivery can tell
    // where in the host code the access failed.
    deliverInterpreterFault(faultingThread, info, uc->uc_mcontext.gp_regs[PT_NIP]);
    // If the delivery returns, the failed access runs again as soon as the handler ends. With the
    // default action back in place that ends the process instead of looping for ever.
    signal(SIGSEGV, SIG_DFL);
}

TEST_P(X87State, FaultOnTheLastPageOfAnFnsaveImageLeavesTheStateAsItWas)
{
    const uint32_t end = kCodeBase + kWindowSize;
    // The test needs memory that cannot be read right behind the window; otherwise the store would
    // not fault.
    ASSERT_FALSE(isHostWordReadable(reinterpret_cast<void*>(uintptr_t(end))));
    in->tag = kTop6Two;
    in->writeDoubleSlot(x87RegisterId(6), 1.5);
    in->writeDoubleSlot(x87RegisterId(7), -2.0);
    set(REG_FPCW, 0x37F);
    set(REG_EBX, kImage);
    // A first save to ordinary memory yields the reference image of 108 bytes: 28 for the
    // environment and 8 times 10 for the registers. It also resets the unit, so FRSTOR has to
    // bring the state back.
    run(kSnippet_x87FnsaveEbx);
    uint8_t whole[108];
    memcpy(whole, data(kImage), 108);
    run(kSnippet_x87FrstorEbx);
    const uint64_t tagBefore = in->tag;

    faultingThread = thread;
    thread->interpreter = in;
    struct sigaction action = {};
    struct sigaction old;
    action.sa_sigaction = hostFaultHandler;
    // SA_NODEFER keeps SIGSEGV unblocked while the handler runs, so a later fault can still be
    // delivered if the handler is left without returning.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGSEGV, &action, &old);
    set(REG_EBX, end - 60);
    // Calls runOne directly, as run() would assert that the instruction completes.
    bool completed = runOne(kCodeBase + kSnippet_x87FnsaveEbx);
    // The old action returns before the checks, so a fault in the checks themselves is not taken
    // for an interpreter fault.
    sigaction(SIGSEGV, &old, nullptr);
    thread->interpreter = nullptr;
    EXPECT_FALSE(completed);
    // The top byte carries the x86 trap number, 14 for a page fault, above the signal number.
    EXPECT_EQ(raisedSignal.signo, (14 << 24) | SIGSEGV);
    EXPECT_EQ(raisedSignal.stateAddress, kCodeBase + kSnippet_x87FnsaveEbx);
    EXPECT_EQ(in->tag, tagBefore);
    EXPECT_EQ(in->readDoubleSlot(x87RegisterId(6)), 1.5);
    // Sixty bytes fit before the end. The environment takes 28 and three registers take 30, which
    // makes 58; the fourth register would cover bytes 58 to 67 and crosses the end.
    EXPECT_EQ(memcmp(data(end - 60), whole, 58), 0) << "the registers before the one that faults";
}

TEST_P(X87State, FfreeEmptiesARegisterAndFfreepOfSt0IsAStackFault)
{
    in->tag = kTop6Two;
    run(kSnippet_x87FfreeSt1);
    // ST(1) is register 7 here, so bit 7 of the valid mask goes and 0x40, register 6, stays.
    EXPECT_EQ((in->tag >> 24) & 0xFF, 0x40u);
    EXPECT_EQ(in->x87Top(), 6u);
    EXPECT_EQ(in->tag & 8, 0u);
    // FFREEP first frees ST(0) and then pops it. The pop meets a register that is already empty,
    // hence the stack fault, and TOP still moves on to 7.
    run(kSnippet_x87FfreepSt0);
    EXPECT_EQ((in->tag >> 24) & 0xFF, 0u);
    EXPECT_EQ(in->x87Top(), 7u);
    EXPECT_NE(in->tag & 8, 0u);
}

// Interpreting only, nothing takes an instruction the interpreter leaves: FNCLEX and FTST run
// here. FNCLEX clears the exception flags and the stack fault and keeps the condition codes.
TEST_P(X87State, FnclexClearsTheExceptionFlagsAndKeepsTheConditionCodes)
{
    in->tag = kTop6Two | 8;
    in->setX87ConditionCodes(1, 0, 1, 1);
    set(REG_FPIE, 1);
    set(REG_FPDE, 1);
    run(kSnippet_x87Fnclex);
    EXPECT_EQ(in->tag & 8, 0u);
    EXPECT_EQ(get(REG_FPIE) & 1, 0u);
    EXPECT_EQ(get(REG_FPDE) & 1, 0u);
    // An exact comparison: C3, TOP 6, C1 and C0 remain, and no exception or stack fault bit is
    // left.
    EXPECT_EQ(in->x87StatusWord(), (1u << 14) | (6u << 11) | (1u << 9) | (1u << 8));
    EXPECT_EQ(in->x87Top(), 6u);
}

// FTST compares ST(0) with +0: C3 for either zero, C0 below, none above, all three unordered.
TEST_P(X87State, FtstComparesStZeroWithZero)
{
    struct Row {
        double value;
        uint16_t codes;
    };
    const double nan = bitsToDouble(0x7FF8000000000000ull);
    const Row rows[] = {{2.5, 0},           {-2.5, 1u << 8},  {0.0, 1u << 14},
                        {-0.0, 1u << 14},   {nan, (1u << 14) | (1u << 10) | (1u << 8)}};
    for (const Row& row : rows) {
        in->tag = kTop6Two;
        in->writeDoubleSlot(x87RegisterId(6), row.value);
        // Starts with all four codes set, so the cleared ones must be written and not just left
        // alone.
        in->setX87ConditionCodes(1, 1, 1, 1);
        run(kSnippet_x87Ftst);
        // The mask 0x4700 takes C3, C2, C1 and C0. No row expects C1, so FTST has to clear it.
        EXPECT_EQ(in->x87StatusWord() & 0x4700u, row.codes) << row.value;
        EXPECT_EQ(in->x87Top(), 6u) << "FTST pops nothing";
        const double kept = in->readDoubleSlot(x87RegisterId(6));
        // Comparing bytes tells -0.0 from 0.0 and lets the NaN match itself.
        EXPECT_EQ(memcmp(&kept, &row.value, sizeof kept), 0) << row.value;
    }
    in->tag = 7ull << 43; // empty stack: an underflow, unordered
    run(kSnippet_x87Ftst);
    EXPECT_NE(in->tag & 8, 0u);
    EXPECT_EQ(in->x87StatusWord() & 0x4500u, (1u << 14) | (1u << 10) | (1u << 8));
}

// 64BIT_PLUS: FLD m80 and FBLD in double precision convert the registers exactly, count the
// restart as an entry of its block and run again at 80 bits; an empty stack goes back.
TEST_P(X87State, MixedModeSwitchesForEightyBitLoadsAndReturnsWhenTheStackEmpties)
{
    X87_PRECISION_TYPE = 2;
    const floatx80 third = {0xAAAAAAAAAAAAAAABull, 0x3FFD};
    // Packed decimal with the lowest digits first: 45 23 01 reads as 12345, and 0x80 in the last
    // byte makes it negative.
    const uint8_t packed[10] = {0x45, 0x23, 0x01, 0, 0, 0, 0, 0, 0, 0x80};
    struct Case {
        uint32_t snippet;
        // For FBLD, 12345 is 0x3039, which shifted up to the top bit is 0xC0E4 followed by zeros.
        // Its exponent is 0x3FFF + 13, or 0x400C, and the sign makes that 0xC00C.
        floatx80 loaded;
    } cases[] = {{kSnippet_x87FldtEbx, third}, {kSnippet_x87FbldEbx, {0xC0E4000000000000ull, 0xC00C}}};
    for (const Case& c : cases) {
        in->tag = kTop6Two;
        in->writeDoubleSlot(x87RegisterId(6), 1.5);
        in->writeDoubleSlot(x87RegisterId(7), -0.1);
        storeLittle(data(kImage), third.low, 8);
        storeLittle(data(kImage + 8), third.high, 2);
        if (c.snippet == kSnippet_x87FbldEbx)
            memcpy(data(kImage), packed, 10);
        set(REG_EBX, kImage);
        const uint32_t address = kCodeBase + c.snippet;
        // The program counter must be set before countBlockEntry, which takes no address of its
        // own.
        in->pc = address;
        in->countBlockEntry(); // the block is known to the execution counts
        const uint32_t countBefore = GenericSubjectInterpreter::lookupExecutionCount(address);
        // This first run only switches the registers to 80 bits; the load itself happens in the
        // second run below.
        ASSERT_TRUE(runOne(address));
        EXPECT_EQ(in->pc, address) << "the instruction runs again";
        EXPECT_NE(in->tag & 0x80, 0u);
        EXPECT_EQ(GenericSubjectInterpreter::lookupExecutionCount(address), countBefore + 1);
        floatx80 converted = in->readExtendedSlot(x87RegisterId(7));
        // The 53-bit significand 0x1999999999999A moved up by 11 bits, so the low bits are zeros
        // and not further digits of 0.1.
        EXPECT_EQ(converted.low, 0xCCCCCCCCCCCCD000ull); // -0.1 as a double, widened exactly
        EXPECT_EQ(converted.high, 0xBFFB);
        run(c.snippet);
        // With two values on the stack from TOP 6, the load lands in register 5.
        floatx80 v = in->readExtendedSlot(x87RegisterId(5));
        EXPECT_EQ(v.low, c.loaded.low);
        EXPECT_EQ(v.high, c.loaded.high);
        // Three pops remove the loaded value and the two that were there before; the last one
        // empties the stack.
        for (int i = 0; i < 3; ++i)
            run(kSnippet_x87FstpSt0);
        EXPECT_EQ(in->tag & 0x80, 0u) << "double precision again once the stack is empty";
    }
    // Types 0 and 1 fix the precision, so one run both loads and completes, and bit 7 stays as it
    // was.
    for (uint32_t fixed : {0u, 1u}) {
        X87_PRECISION_TYPE = fixed;
        in->tag = fixed ? 0x80 : 0;
        run(kSnippet_x87FldtEbx);
        EXPECT_EQ(in->tag & 0x80, fixed ? 0x80u : 0u) << "never switches";
        EXPECT_EQ(in->x87Top(), 7u);
    }
}

// Host order and byte-reversed order are both covered, since a slot read or written with the wrong
// order can go unnoticed in one of them.
INSTANTIATE_TEST_SUITE_P(SwapModes, X87State,
                         ::testing::Values(uint32_t(SWAP_MODE_HOST_ORDER),
                                           uint32_t(SWAP_MODE_BYTE_REVERSED)));

} // namespace
