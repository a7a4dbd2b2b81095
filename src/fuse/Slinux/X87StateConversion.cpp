// The x87 status and tag words and register values of the i386 formats, from and into the
// translator's form: TOP, the stack-fault bit and the in-use and integer bits in the state
// word; each register an 80-bit value, or a double with an exact 64-bit integer beside it.
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/X87RegisterImage.h"

#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X87ExceptionFlags.h"
#include "platform/HostExceptionFlags.h"
#include "softfloat/softfloat.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <string.h>

namespace {

constexpr unsigned kInUseShift = 24;
constexpr unsigned kIntegerShift = 8;
constexpr uint16_t kExponentMask = 0x7fff;
constexpr uint32_t kTagValid = 0;
constexpr uint32_t kTagZero = 1;
constexpr uint32_t kTagSpecial = 2;
constexpr uint32_t kTagEmpty = 3;

unsigned topOf(uint64_t stateWord)
{
    return unsigned(stateWord >> kWordTopShift) & 7;
}

bool bitSet(uint64_t word, unsigned bit)
{
    return ((word >> bit) & 1) != 0;
}

uint32_t valueSlot(int r)
{
    return uint32_t(x87RegisterId(unsigned(r)));
}

uint32_t integerSlot(int r)
{
    return uint32_t(REG_FP_INT_0_L) + 2 * uint32_t(r);
}

floatx80 loadExtended(ThreadContext* t, int r)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&t->registerBlock[valueSlot(r)]);
    uint64_t significand;
    uint16_t signExponent;
    memcpy(&significand, bytes, sizeof significand);
    memcpy(&signExponent, bytes + 8, sizeof signExponent);
    if (swapModeReversesBytes()) {
        significand = reverseBytes(significand);
        signExponent = __builtin_bswap16(signExponent);
    }
    return floatx80{significand, signExponent};
}

void storeExtended(ThreadContext* t, int r, floatx80 value)
{
    uint64_t significand = value.low;
    uint16_t signExponent = value.high;
    if (swapModeReversesBytes()) {
        significand = reverseBytes(significand);
        signExponent = __builtin_bswap16(signExponent);
    }
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&t->registerBlock[valueSlot(r)]);
    memcpy(bytes, &significand, sizeof significand);
    memcpy(bytes + 8, &signExponent, sizeof signExponent);
}

float64 loadDoubleBits(ThreadContext* t, int r)
{
    return loadRegisterSlotPair(t->registerBlock, valueSlot(r));
}

} // namespace

// The exception flags are the thread's: its IE and DE slots and the host's sticky bits, which
// its arithmetic raised in either precision (the caller runs on the thread itself).
uint16_t SubjectConventions::getX87StatusWord(ThreadContext* t, const uint64_t* stateWord)
{
    const uint32_t* slots = t->registerBlock;
    auto condition = [slots](RegisterID slot) { return loadRegisterSlot(slots, slot) & 1; };
    const uint32_t exceptions = x87flags::statusExceptionBits(
        loadRegisterSlot(slots, REG_FPIE), loadRegisterSlot(slots, REG_FPDE),
        loadRegisterSlot(slots, REG_FPCW));
    return uint16_t((condition(REG_FPC3) << 14) | (topOf(*stateWord) << 11) |
                    (condition(REG_FPC2) << 10) | (condition(REG_FPC1) << 9) |
                    (condition(REG_FPC0) << 8) | ((*stateWord & kWordStackFault) != 0 ? 0x40 : 0) |
                    exceptions);
}

// The image's flags become the thread's: zero divide, overflow, underflow and precision in the
// host's sticky bits, invalid and denormal in the slots.
void SubjectConventions::setX87StatusWord(ThreadContext* t, SubjectExecutionState* state,
                                          uint16_t sw)
{
    uint64_t word = state->stateWord & ~((uint64_t(7) << kWordTopShift) | kWordStackFault);
    word |= uint64_t((sw >> 11) & 7) << kWordTopShift;
    if ((sw & 0x40) != 0)
        word |= kWordStackFault;
    state->stateWord = word;
    storeRegisterSlot(t->registerBlock, REG_FPC0, (sw >> 8) & 1);
    storeRegisterSlot(t->registerBlock, REG_FPC1, (sw >> 9) & 1);
    storeRegisterSlot(t->registerBlock, REG_FPC2, (sw >> 10) & 1);
    storeRegisterSlot(t->registerBlock, REG_FPC3, (sw >> 14) & 1);
    const uint32_t kept = x87flags::loadFlags(sw);
    storeRegisterSlot(t->registerBlock, REG_FPIE, kept & 1);
    storeRegisterSlot(t->registerBlock, REG_FPDE, (kept >> 1) & 1);
}

uint32_t SubjectConventions::getX87TagWord(ThreadContext* t, uint64_t stateWord, uint64_t,
                                           int physicalRegister)
{
    if ((stateWord & kWordX87Extended) != 0) {
        const floatx80 value = loadExtended(t, physicalRegister);
        const uint16_t exponent = value.high & kExponentMask;
        if (exponent == kExponentMask)
            return value.low == 0 ? kTagValid : kTagSpecial;
        if (exponent != 0)
            return kTagValid;
        return value.low == 0 ? kTagZero : kTagValid;
    }
    const float64 bits = loadDoubleBits(t, physicalRegister);
    const uint64_t exponent = (bits >> 52) & 0x7ff;
    if ((bits & ~(uint64_t(1) << 63)) == 0)
        return kTagZero;
    return exponent == 0x7ff ? kTagSpecial : kTagValid;
}

uint16_t SubjectConventions::getFullX87TagWord(ThreadContext* t, uint64_t stateWord)
{
    uint16_t tags = 0;
    for (int r = 7; r >= 0; --r) {
        const uint32_t tag = bitSet(stateWord, kInUseShift + unsigned(r))
                                 ? getX87TagWord(t, stateWord, 0, r)
                                 : kTagEmpty;
        tags = uint16_t((tags << 2) | tag);
    }
    return tags;
}

void SubjectConventions::getX87Register(X87Value* out, ThreadContext* t, uint64_t stateWord,
                                        uint64_t, int physicalRegister)
{
    floatx80 value;
    if ((stateWord & kWordX87Extended) != 0)
        value = loadExtended(t, physicalRegister);
    else if (bitSet(stateWord, kIntegerShift + unsigned(physicalRegister)))
        value = int64_to_floatx80(
            int64(loadRegisterSlotPair(t->registerBlock, integerSlot(physicalRegister))));
    else
        value = float64_to_floatx80(loadDoubleBits(t, physicalRegister));
    out->significand = value.low;
    out->signExponent = value.high;
}

// Converting the image's registers to doubles raises what the conversions raise (precision,
// invalid for a NaN's integer copy): the thread's flags are the image's status word alone.
namespace {

class X87FlagsKept {
public:
    X87FlagsKept() : host_(readHostExceptionFlags()), softFloat_(float_exception_flags) {}
    ~X87FlagsKept()
    {
        clearHostExceptionFlags();
        raiseHostExceptionFlags(host_);
        float_exception_flags = softFloat_;
    }

private:
    unsigned host_;
    int8 softFloat_;
};

} // namespace

void SubjectConventions::putX87Registers(ThreadContext* t, SubjectExecutionState* state,
                                         uint16_t tagWord, int top, const X87Value image[8])
{
    const X87FlagsKept kept;
    uint64_t word = state->stateWord;
    const bool extended = (word & kWordX87Extended) != 0;
    for (int r = 0; r < 8; ++r) {
        const unsigned inUse = kInUseShift + unsigned(r);
        const unsigned integer = kIntegerShift + unsigned(r);
        if (((tagWord >> (2 * r)) & 3) == kTagEmpty) {
            // An empty register is not in use, whatever it held before.
            word &= ~(uint64_t(1) << inUse);
            continue;
        }
        word |= uint64_t(1) << inUse;
        // The integer copy is decided anew for the value written: a stale one would win.
        word &= ~(uint64_t(1) << integer);
        const X87Value& slot = image[(r - top) & 7];
        const floatx80 value{slot.significand, slot.signExponent};
        if (extended) {
            storeExtended(t, r, value);
            continue;
        }
        storeRegisterSlotPair(t->registerBlock, valueSlot(r),
                              floatx80_to_float64(value, float_round_nearest_even));
        const int64 asInteger = floatx80_to_int64(value, float_round_nearest_even);
        const floatx80 back = int64_to_floatx80(asInteger);
        if (!floatx80_is_nan(value) && back.low == value.low && back.high == value.high) {
            storeRegisterSlotPair(t->registerBlock, integerSlot(r), uint64_t(asInteger));
            word |= uint64_t(1) << integer;
        }
    }
    state->stateWord = word;
}

void SubjectConventions::applyPrecisionBit(uint64_t* stateWord, uint16_t tagWord)
{
    bool extended;
    if (SubjectMachineStateManagerConfig::isPrecision64BitPlus())
        extended = tagWord != 0xffff;
    else
        extended = SubjectMachineStateManagerConfig::getInitialFPPrecisionSW() != 0;
    if (extended)
        *stateWord |= kWordX87Extended;
    else
        *stateWord &= ~kWordX87Extended;
}
