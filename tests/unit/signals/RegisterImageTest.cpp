// The i386 register images of a thread: the x87 tag and status words, the values of the
// stack in either precision, and the user_regs image with the parts it does not apply.
#include "SignalTestSupport.h"

#include "fuse/Slinux/X87RegisterImage.h"
#include "irConstructor/Sx86/X87ExceptionFlags.h"
#include "platform/HostExceptionFlags.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"
#include "subjectMachineStateManager/common/SwapMode.h"

#include <math.h>
#include <string.h>

namespace {

constexpr uint64_t kTopShift = 43;
constexpr uint64_t kExtended = 0x80;

uint64_t inUse(int r)
{
    return uint64_t(1) << (24 + r);
}

uint64_t integerBit(int r)
{
    return uint64_t(1) << (8 + r);
}

// 80-bit values as the x87 holds them.
const X87Value kOne = {0x8000000000000000ull, 0x3fff, {}};
const X87Value kThree = {0xc000000000000000ull, 0x4000, {}};
const X87Value kHalf = {0x8000000000000000ull, 0x3ffe, {}};
const X87Value kZero = {0, 0, {}};

class RegisterImages : public SignalFixture {
protected:
    void SetUp() override
    {
        SignalFixture::SetUp();
        savedPrecision_ = X87_PRECISION_TYPE;
    }
    void TearDown() override
    {
        X87_PRECISION_TYPE = savedPrecision_;
        SignalFixture::TearDown();
    }
    double doubleIn(int r)
    {
        return X86DataManagement::getDoubleSlot(&t_.thread, x87RegisterId(unsigned(r)));
    }
    void setDouble(int r, double value)
    {
        X86DataManagement::setDoubleSlot(&t_.thread, x87RegisterId(unsigned(r)), value);
    }
    uint64_t integerIn(int r)
    {
        return loadRegisterSlotPair(t_.thread.registerBlock, REG_FP_INT_0_L + 2 * uint32_t(r));
    }
    // Puts `values` as ST(0), ST(1), ... with TOP `top`; the rest tagged empty.
    SubjectExecutionState putStack(uint64_t word, int top, std::initializer_list<X87Value> values)
    {
        X87RegisterImage image;
        memset(&image, 0, sizeof image);
        image.swd = uint32_t(top) << 11;
        image.twd = 0xffff;
        int i = 0;
        for (const X87Value& value : values) {
            image.st[i] = value;
            const int physical = (top + i) & 7;
            image.twd &= ~(3u << (2 * physical));
            ++i;
        }
        SubjectExecutionState state(word, 0x08048000);
        t_.conventions.putFPRegs(&image, &t_.thread, &state);
        return state;
    }
    uint32_t savedPrecision_ = 0;
};

TEST_F(RegisterImages, TwoPushedValuesShowInTheTagWordAndTheImagesFirstSlots)
{
    X87_PRECISION_TYPE = 1;
    const SubjectExecutionState state = putStack(0, 6, {kOne, kZero});
    EXPECT_EQ(state.stateWord & (0xffull << 24), inUse(6) | inUse(7));
    EXPECT_EQ((state.stateWord >> kTopShift) & 7, 6u);
    X87RegisterImage out;
    memset(&out, 0xAA, sizeof out);
    t_.conventions.getFPXRegs(&out, &t_.thread, state);
    // Registers 0 to 5 empty (3), 6 valid (0), 7 zero (1).
    EXPECT_EQ(out.twd, 0x4fffu);
    EXPECT_EQ(out.swd, 6u << 11);
    EXPECT_EQ(out.cwd, 0u) << "the control word is not part of this image";
    EXPECT_EQ(out.st[0].significand, kOne.significand);
    EXPECT_EQ(out.st[0].signExponent, kOne.signExponent);
    EXPECT_EQ(out.st[1].significand, 0u);
    EXPECT_EQ(out.st[1].signExponent, 0u);
    EXPECT_EQ(out.st[2].signExponent, 0u) << "empty registers read as zero";
}

TEST_F(RegisterImages, InDoublePrecisionAnExactIntegerIsKeptBesideTheDouble)
{
    X87_PRECISION_TYPE = 0;
    SubjectExecutionState state = putStack(0, 6, {kThree, kHalf});
    EXPECT_EQ(state.stateWord & kExtended, 0u);
    EXPECT_EQ(doubleIn(6), 3.0);
    EXPECT_EQ(doubleIn(7), 0.5);
    EXPECT_NE(state.stateWord & integerBit(6), 0u);
    EXPECT_EQ(integerIn(6), 3u);
    EXPECT_EQ(state.stateWord & integerBit(7), 0u);

    // The register that held the exact 3 now gets 0.5: it must not read back as 3.
    X87RegisterImage image;
    memset(&image, 0, sizeof image);
    image.swd = 6u << 11;
    image.twd = 0xafff;  // 6 and 7 tagged special: any tag but 3 puts a value
    image.st[0] = kHalf;
    image.st[1] = kThree;
    t_.conventions.putFPRegs(&image, &t_.thread, &state);
    EXPECT_EQ(state.stateWord & integerBit(6), 0u);
    EXPECT_NE(state.stateWord & integerBit(7), 0u);
    X87Value back;
    t_.conventions.getX87Register(&back, &t_.thread, state.stateWord, 0, 6);
    EXPECT_EQ(back.significand, kHalf.significand);
    EXPECT_EQ(back.signExponent, kHalf.signExponent);

    // Emptied registers are no longer in use.
    state = putStack(state.stateWord, 7, {kOne});
    EXPECT_EQ(state.stateWord & (0xffull << 24), inUse(7));
}

// The exception flags a thread's arithmetic left in the host's sticky bits (double arithmetic on
// the host unit; 80-bit arithmetic raises there too) are in the image's status word, with the
// invalid and denormal slots; an image put back hands its flags to the same places.
TEST_F(RegisterImages, TheStatusWordCarriesTheExceptionFlagsBothWays)
{
    static volatile double one = 1.0, zero = 0.0, sink;
    for (uint32_t precision : {0u, 1u}) {
        X87_PRECISION_TYPE = precision;
        storeRegisterSlot(t_.thread.registerBlock, REG_FPCW, 0x37f);
        storeRegisterSlot(t_.thread.registerBlock, REG_FPIE, 0);
        storeRegisterSlot(t_.thread.registerBlock, REG_FPDE, 1);
        x87flags::clearHostFlags();
        sink = one / zero; // ZE in the host's sticky bits
        SubjectExecutionState state = putStack(0, 6, {kOne});
        // Putting the image took its flags (none): the division's are gone, DE with them.
        X87RegisterImage out;
        t_.conventions.getFPXRegs(&out, &t_.thread, state);
        EXPECT_EQ(out.swd & 0x3f, 0u) << precision;

        sink = one / zero;
        t_.conventions.getFPXRegs(&out, &t_.thread, state);
        EXPECT_EQ(out.swd & 0x3f, 0x04u) << precision;
        EXPECT_EQ(out.swd & 0x3800, 6u << 11) << precision;

        // Unmasked, a raised flag shows the summary and busy bits.
        storeRegisterSlot(t_.thread.registerBlock, REG_FPCW, 0x37b);
        t_.conventions.getFPXRegs(&out, &t_.thread, state);
        EXPECT_EQ(out.swd & 0x80ff, 0x8084u) << precision;
        storeRegisterSlot(t_.thread.registerBlock, REG_FPCW, 0x37f);

        // Invalid, overflow and precision put back: IE to its slot, the others to the host.
        out.swd = (out.swd & ~0x3fu) | 0x01 | 0x08 | 0x20;
        t_.conventions.putFPRegs(&out, &t_.thread, &state);
        EXPECT_EQ(loadRegisterSlot(t_.thread.registerBlock, REG_FPIE), 1u) << precision;
        EXPECT_EQ(loadRegisterSlot(t_.thread.registerBlock, REG_FPDE), 0u) << precision;
        EXPECT_EQ(readHostExceptionFlags(), 0x28u) << precision;
        X87RegisterImage again;
        t_.conventions.getFPXRegs(&again, &t_.thread, state);
        EXPECT_EQ(again.swd & 0x3f, 0x29u) << precision;
        x87flags::clearHostFlags();
    }
    (void)sink;
}

TEST_F(RegisterImages, DoubleTagsFollowTheValueKind)
{
    X87_PRECISION_TYPE = 0;
    struct Case {
        double value;
        uint32_t tag;
    } cases[] = {{0.0, 1}, {-0.0, 1}, {1.5, 0}, {-1e300, 0},
                 {INFINITY, 2}, {-INFINITY, 2}, {NAN, 2}};
    for (const Case& c : cases) {
        setDouble(3, c.value);
        EXPECT_EQ(t_.conventions.getX87TagWord(&t_.thread, inUse(3), 0, 3), c.tag) << c.value;
    }
}

TEST_F(RegisterImages, UserRegsIgnoreSegmentChangesAndApplyTheDirectionFlag)
{
    X86DataManagement::setRegister(&t_.thread, REG_DS, 0x2b);
    X86DataManagement::setRegister(&t_.thread, REG_EBX, 0x11111111);
    SubjectExecutionState state(0, 0x08048123);
    uint32_t image[17];
    t_.conventions.getUserRegs(image, &t_.thread, state);
    EXPECT_EQ(image[0], 0x11111111u);
    EXPECT_EQ(image[7], 0x2bu);
    EXPECT_EQ(image[12], 0x08048123u);
    EXPECT_EQ(image[14] & (1u << 10), 0u);
    EXPECT_NE(image[14] & 2u, 0u) << "bit 1 is always set";
    EXPECT_NE(image[14] & 0x200u, 0u) << "user mode always runs with IF set";

    image[7] = 0x7b;            // DS
    image[0] = 0x22222222;      // EBX
    image[12] = 0x08049000;     // EIP
    image[14] |= (1u << 10) | 1u;  // DF and CF
    t_.conventions.putUserRegs(image, &t_.thread, &state);
    EXPECT_EQ(t_.reg(REG_DS), 0x2bu);
    EXPECT_EQ(t_.reg(REG_EBX), 0x22222222u);
    EXPECT_EQ(state.subjectAddress(), 0x08049000u);
    EXPECT_NE(state.stateWord & 0x10, 0u);
    uint32_t again[17];
    t_.conventions.getUserRegs(again, &t_.thread, state);
    EXPECT_EQ(again[14] & ((1u << 10) | 1u), (1u << 10) | 1u);
}

} // namespace
